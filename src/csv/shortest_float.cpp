#include "csv/shortest_float.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace reachrate {
namespace {

constexpr std::uint64_t powers_of_ten[] = {1,         10,         100,         1000,         10000,
                                           100000,    1000000,    10000000,    100000000,    1000000000,
                                           10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull};

constexpr int digit_count(std::uint64_t n) {
  const int guess = (64 - std::countl_zero(n | 1)) * 1233 >> 12;  // about log10 of n
  return guess + (n >= powers_of_ten[guess] ? 1 : 0);
}

constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline const char* digit_pair(std::size_t n) { return digit_pairs + 2 * n; }

// The digits of n, ending at end, two at a time.
template <typename Unsigned>
inline void put_digits(char* end, Unsigned n) {
  while (n >= 100) {
    end -= 2;
    std::memcpy(end, digit_pair(n % 100), 2);
    n /= 100;
  }
  if (n >= 10) {
    std::memcpy(end - 2, digit_pair(n), 2);
  } else {
    end[-1] = static_cast<char>('0' + n);
  }
}

// The digits of n < 10^8 as byte values 0 to 9, leading zeros among them,
// the first in the lowest byte: split in one register, four digits in
// each half, two in each quarter, one in each byte, with no table to load
// and no digit stored to memory and read back.
inline std::uint64_t eight_digit_values(std::uint32_t n) {
  const std::uint64_t halves = n / 10000 | std::uint64_t{n % 10000} << 32;
  const std::uint64_t hundreds = (halves * 10486) >> 20 & 0x0000007F0000007Full;  // each half / 100
  const std::uint64_t quarters = (halves - 100 * hundreds) << 16 | hundreds;
  const std::uint64_t tens = (quarters * 103) >> 10 & 0x000F000F000F000Full;  // each quarter / 10
  return tens | (quarters - 10 * tens) << 8;
}

constexpr std::uint64_t ascii_zeros = 0x3030303030303030ull;

// The ASCII digits of n < 10^8, leading zeros among them, the first in the
// lowest byte.
inline std::uint64_t eight_digits(std::uint32_t n) { return eight_digit_values(n) | ascii_zeros; }

// A text of at most 16 characters in two registers, its first character
// in the lowest byte of low.
struct text_bytes {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};

// The bytes of value (at most 8) put at text position at, 1 to 10.
inline void place_bytes(text_bytes& t, std::uint64_t value, int at) {
  if (at < 8) {
    t.low |= value << (8 * at);
    t.high |= value >> (64 - 8 * at);
  } else {
    t.high |= value << (8 * (at - 8));
  }
}

bool has_digits(float magnitude) { return magnitude != 0.0F && magnitude <= std::numeric_limits<float>::max(); }

// The shortest digits that read back as the float, the nearest of them:
// value = significand * 10^exponent, with no trailing zero.
inline shortest_decimal find_digits(float magnitude) {
  const auto decimal = fmt::detail::dragonbox::to_decimal(magnitude);
  return {decimal.significand, decimal.exponent, 0};
}

#if defined(__SSE2__)
// eight_digit_values of two significands at once, in the vector unit, which
// the composing of the texts leaves idle: the same steps in lanes, a
// product's high half in place of a shift of a wider one.
inline void split_two_significands(shortest_decimal& a, shortest_decimal& b) {
  const __m128i both = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&a)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&b)));
  const __m128i n = _mm_and_si128(both, _mm_set1_epi64x(0xFFFFFFFF));  // each significand in a 64-bit lane
  const __m128i high = _mm_srli_epi64(_mm_mul_epu32(n, _mm_set1_epi32(109951163)), 40);  // n / 10000
  const __m128i low = _mm_sub_epi64(n, _mm_mul_epu32(high, _mm_set1_epi32(10000)));
  const __m128i halves = _mm_or_si128(high, _mm_slli_epi64(low, 32));
  const __m128i hundreds = _mm_srli_epi16(_mm_mulhi_epu16(halves, _mm_set1_epi16(5243)), 3);  // each half / 100
  const __m128i quarters =
      _mm_or_si128(hundreds, _mm_slli_epi32(_mm_sub_epi16(halves, _mm_mullo_epi16(hundreds, _mm_set1_epi16(100))), 16));
  const __m128i tens = _mm_mulhi_epu16(quarters, _mm_set1_epi16(6554));  // each quarter / 10
  const __m128i units = _mm_sub_epi16(quarters, _mm_mullo_epi16(tens, _mm_set1_epi16(10)));
  const __m128i values = _mm_or_si128(tens, _mm_slli_epi16(units, 8));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&a.digit_values), values);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&b.digit_values), _mm_unpackhi_epi64(values, values));
}
#endif

// The text of a finite, nonzero magnitude with its digits, and its length.
inline text_bytes compose_magnitude(float magnitude, shortest_decimal decimal, int& length) {
  const std::uint32_t significand = decimal.significand;
  const int digits = digit_count(significand);
  const int exponent = decimal.exponent;
  const int scientific_exponent = digits - 1 + exponent;
  const int exponent_magnitude = scientific_exponent < 0 ? -scientific_exponent : scientific_exponent;
  const int scientific_length = digits + (digits > 1 ? 1 : 0) + 4;  // a float's exponent has two digits
  int fixed_length = 0;
  if (exponent >= 0)
    fixed_length = digits + exponent;
  else if (scientific_exponent >= 0)
    fixed_length = digits + 1;
  else
    fixed_length = digits + 1 - scientific_exponent;

  // The significant digits, the first in the lowest byte of first; a
  // ninth in ninth.
  std::uint64_t first = 0;
  std::uint64_t ninth = 0;
  if (digits == 9) {
    const std::uint64_t rest = eight_digits(significand % 100000000);
    first = ('0' + significand / 100000000) | (rest << 8);
    ninth = rest >> 56;
  } else {
    first = eight_digits(significand) >> (8 * (8 - digits));
  }
  text_bytes t;
  if (fixed_length <= scientific_length) {
    length = fixed_length;
    if (exponent >= 0) {
      // An integer: its exact value, which has as many digits as the
      // shortest ones padded with zeros and is nearer still.
      char text[16]{};
      put_digits(text + fixed_length, static_cast<std::uint64_t>(magnitude));
      std::memcpy(&t.low, text, 8);
      std::memcpy(&t.high, text + 8, 8);
      return t;
    }
    if (scientific_exponent >= 0) {
      const int whole = scientific_exponent + 1;  // 1 to 8 digits before the point
      if (whole == 8) {
        t.low = first;
        t.high = '.' | ninth << 8;
        return t;
      }
      const std::uint64_t kept = first & ((std::uint64_t{1} << (8 * whole)) - 1);
      t.low = kept | std::uint64_t{'.'} << (8 * whole);
      place_bytes(t, first >> (8 * whole), whole + 1);
      t.high |= ninth << 8;  // the ninth digit falls at position 9
      return t;
    }
    const int lead = 2 - scientific_exponent - 1;  // "0." and at most four zeros
    t.low = 0x3030303030302E30ull & ((std::uint64_t{1} << (8 * lead)) - 1);
    place_bytes(t, first, lead);
    t.high |= ninth << (8 * lead);  // at position lead + 8
    return t;
  }
  // d[.ddd]e±XX
  int at = 1;
  t.low = first & 0xFF;
  if (digits > 1) {
    t.low |= 0x2E00 | ((first >> 8) << 16);
    t.high = (first >> 56) | ninth << 8;
    at = digits + 1;
  }
  const std::uint64_t tail = 'e' | std::uint64_t(scientific_exponent < 0 ? '-' : '+') << 8 |
                             std::uint64_t('0' + exponent_magnitude / 10) << 16 |
                             std::uint64_t('0' + exponent_magnitude % 10) << 24;
  place_bytes(t, tail, at);
  length = at + 4;
  return t;
}

// Whether the value's text is its digits with a point among them and no
// more than eight digits, as most of a table's values are: a point after
// the first digit at least and before the last.
inline bool has_point_inside(shortest_decimal decimal) {
  const unsigned fraction_digits = static_cast<unsigned>(-decimal.exponent);
  return fraction_digits - 1 < 7 && decimal.significand < 100000000 &&
         decimal.significand >= powers_of_ten[fraction_digits];
}

// The text of a value for which has_point_inside holds, and its length;
// the same as compose_magnitude's, in fewer steps and with no branch.
inline text_bytes compose_point_inside(shortest_decimal decimal, int& length) {
  const std::uint64_t values = decimal.digit_values;
  const int leading_zeros = std::countr_zero(values) / 8;
  const std::uint64_t digits = (values | ascii_zeros) >> (8 * leading_zeros);
  const int whole = 8 - leading_zeros + decimal.exponent;  // 1 to 7
  const std::uint64_t whole_mask = (std::uint64_t{1} << (8 * whole)) - 1;
  text_bytes t;
  t.low = (digits & whole_mask) | std::uint64_t{'.'} << (8 * whole) | (digits & ~whole_mask) << 8;
  t.high = digits >> 56;  // an eighth digit, pushed past the register by the point
  length = 9 - leading_zeros;
  return t;
}

// A value's text, its digits found already where it has any.
inline char* write_value(char* p, float value, shortest_decimal decimal) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  if (has_point_inside(decimal)) {
    *p = '-';
    p += bits >> 31;
    int length = 0;
    const text_bytes text = compose_point_inside(decimal, length);
    std::memcpy(p, &text.low, 8);
    std::memcpy(p + 8, &text.high, 8);
    return p + length;
  }
  if ((bits >> 31) != 0) *p++ = '-';
  const float magnitude = std::bit_cast<float>(bits & 0x7FFFFFFFu);
  if ((bits & 0x7F800000u) == 0x7F800000u) {  // NaNs are the callers'
    static constexpr char infinity[] = {'i', 'n', 'f'};
    std::memcpy(p, infinity, sizeof(infinity));
    return p + 3;
  }
  if (magnitude == 0.0F) {
    *p = '0';
    return p + 1;
  }
  int length = 0;
  const text_bytes text = compose_magnitude(magnitude, decimal, length);
  // Two stores; what lies past the end is written over by what follows.
  std::memcpy(p, &text.low, 8);
  std::memcpy(p + 8, &text.high, 8);
  return p + length;
}

}  // namespace

char* write_shortest_float(char* p, float value) {
  const float magnitude = std::fabs(value);
  shortest_decimal decimal = has_digits(magnitude) ? find_digits(magnitude) : shortest_decimal{};
  decimal.digit_values = eight_digit_values(decimal.significand);
  return write_value(p, value, decimal);
}

void find_shortest_digits(const float* values, std::size_t count, shortest_decimal* digits) {
  for (std::size_t i = 0; i < count; ++i) {
    const float magnitude = std::fabs(values[i]);
    digits[i] = has_digits(magnitude) ? find_digits(magnitude) : shortest_decimal{};
  }
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 1 < count; i += 2) split_two_significands(digits[i], digits[i + 1]);
#endif
  for (; i < count; ++i) digits[i].digit_values = eight_digit_values(digits[i].significand);
}

char* write_comma_values(char* p, const float* values, const shortest_decimal* digits, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    *p++ = ',';
    if (std::isnan(values[i])) {  // never "-nan": a sign on a NaN means nothing to a reader
      static constexpr char nan_text[] = {'n', 'a', 'n'};
      std::memcpy(p, nan_text, sizeof(nan_text));
      p += 3;
    } else {
      p = write_value(p, values[i], digits[i]);
    }
  }
  return p;
}

}  // namespace reachrate
