#include "csv/shortest_float.h"

#include <fmt/format.h>

#include <bit>
#include <cstdint>
#include <cstring>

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

// The nine digits of n < 10^9, leading zeros among them, at text[0, 9), in
// the same steps whatever n is.
inline void put_nine_digits(char* text, std::uint32_t n) {
  const std::uint32_t low = n % 100000000;
  text[0] = static_cast<char>('0' + n / 100000000);
  const std::uint32_t high4 = low / 10000;
  const std::uint32_t low4 = low % 10000;
  std::memcpy(text + 1, digit_pair(high4 / 100), 2);
  std::memcpy(text + 3, digit_pair(high4 % 100), 2);
  std::memcpy(text + 5, digit_pair(low4 / 100), 2);
  std::memcpy(text + 7, digit_pair(low4 % 100), 2);
}

}  // namespace

namespace {

// The text of a finite, nonzero magnitude at p; returns its end.
inline char* write_magnitude(char* p, float magnitude) {
  // The shortest digits that read back as the float, the nearest of them:
  // value = significand * 10^exponent, with no trailing zero.
  const auto decimal = fmt::detail::dragonbox::to_decimal(magnitude);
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

  // The digits, then copies of fixed sizes: what they put past the end is
  // written over by the text that follows.
  char nine[32];
  put_nine_digits(nine, significand);
  const char* const first = nine + 9 - digits;
  if (fixed_length <= scientific_length) {
    if (exponent >= 0) {
      // An integer: its exact value, which has as many digits as the
      // shortest ones padded with zeros and is nearer still.
      put_digits(p + fixed_length, static_cast<std::uint64_t>(magnitude));
      return p + fixed_length;
    }
    if (scientific_exponent >= 0) {
      const int whole = scientific_exponent + 1;
      std::memcpy(p, first, 9);
      p[whole] = '.';
      std::memcpy(p + whole + 1, first + whole, 8);
      return p + fixed_length;
    }
    static constexpr char point_and_zeros[] = {'0', '.', '0', '0', '0', '0', '0', '0'};
    std::memcpy(p, point_and_zeros, sizeof(point_and_zeros));  // at most four zeros after the point
    std::memcpy(p + 1 - scientific_exponent, first, 9);
    return p + fixed_length;
  }
  // d[.ddd]e±XX
  p[0] = first[0];
  p[1] = '.';
  std::memcpy(p + 2, first + 1, 8);
  char* q = p + (digits > 1 ? digits + 1 : 1);
  q[0] = 'e';
  q[1] = scientific_exponent < 0 ? '-' : '+';
  std::memcpy(q + 2, digit_pair(static_cast<std::size_t>(exponent_magnitude)), 2);
  return q + 4;
}

}  // namespace

char* write_shortest_float(char* p, float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  if ((bits >> 31) != 0) *p++ = '-';
  const float magnitude = std::bit_cast<float>(bits & 0x7FFFFFFFu);
  if ((bits & 0x7F800000u) == 0x7F800000u) {  // the caller writes the NaNs
    static constexpr char infinity[] = {'i', 'n', 'f'};
    std::memcpy(p, infinity, sizeof(infinity));
    return p + 3;
  }
  if (magnitude == 0.0F) {
    *p = '0';
    return p + 1;
  }
  // Composed apart from p, so that the next value's digits need not wait
  // for this one's length.
  char text[32];
  const auto length = write_magnitude(text, magnitude) - text;
  std::memcpy(p, text, 14);  // the longest text of a magnitude
  return p + length;
}

}  // namespace reachrate
