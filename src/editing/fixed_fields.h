// The characters of one output field: Iw for an integer, Fw.d for a float.
// Each writes exactly w characters, right-justified, or w asterisks when the
// value does not fit. A float times 10^d is exact in a double, so rounding
// it there to an integer (ties to even) rounds exactly from the binary value;
// the characters then come from digit tables, composed in whole words.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace reachrate {

namespace fixed_fields_detail {

inline constexpr std::uint64_t powers_of_ten[] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
};

inline constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of value ending just before `end`; returns the
// position of the first digit. At least `min_digits` digits, zero-filled.
inline char* put_digits_backwards(char* end, std::uint64_t value, unsigned min_digits) {
  char* p = end;
  while (value >= 100) {
    const unsigned pair = static_cast<unsigned>(value % 100) * 2;
    value /= 100;
    p -= 2;
    p[0] = digit_pairs[pair];
    p[1] = digit_pairs[pair + 1];
  }
  if (value >= 10) {
    const unsigned pair = static_cast<unsigned>(value) * 2;
    p -= 2;
    p[0] = digit_pairs[pair];
    p[1] = digit_pairs[pair + 1];
  } else {
    *--p = static_cast<char>('0' + value);
  }
  while (static_cast<unsigned>(end - p) < min_digits) *--p = '0';
  return p;
}

}  // namespace fixed_fields_detail

// Iw: the magnitude's digits, a minus sign for a negative value, no plus sign.
template <unsigned W>
inline void write_integer_field(char* out, std::int32_t value) {
  static_assert(W >= 1 && W <= 18);
  using namespace fixed_fields_detail;
  const bool negative = value < 0;
  const std::uint64_t magnitude =
      negative ? std::uint64_t{0} - static_cast<std::uint64_t>(static_cast<std::int64_t>(value))
               : static_cast<std::uint64_t>(value);
  const unsigned room = negative ? W - 1 : W;
  if (room == 0 || magnitude >= powers_of_ten[room]) {
    std::memset(out, '*', W);
    return;
  }
  char* first = put_digits_backwards(out + W, magnitude, 1);
  if (negative) *--first = '-';
  std::memset(out, ' ', static_cast<std::size_t>(first - out));
}

namespace fixed_fields_detail {

// 0 to 9999 as four characters in one 32-bit word, the first in the lowest
// byte: zero-filled ("0042") and blank-filled ("  42").
struct four_digit_table {
  std::uint32_t zero_filled[10000];
  std::uint32_t blank_filled[10000];
  constexpr four_digit_table() : zero_filled{}, blank_filled{} {
    for (std::uint32_t i = 0; i < 10000; ++i) {
      const std::uint32_t digits[4] = {i / 1000, i / 100 % 10, i / 10 % 10, i % 10};
      const std::uint32_t first = i >= 1000 ? 0 : i >= 100 ? 1 : i >= 10 ? 2 : 3;  // of the digits shown
      for (std::uint32_t k = 0; k < 4; ++k) {
        zero_filled[i] |= ('0' + digits[k]) << (8 * k);
        blank_filled[i] |= (k < first ? ' ' : '0' + digits[k]) << (8 * k);
      }
    }
  }
};
inline constexpr four_digit_table four_digits{};

// n < 10^8 as eight characters, blank-filled: at least one digit, no
// leading zero.
inline std::uint64_t eight_blank_filled(std::uint64_t n) {
  const std::uint64_t high = n / 10000;
  const std::uint64_t low = n - high * 10000;
  return high != 0 ? four_digits.blank_filled[high] | (static_cast<std::uint64_t>(four_digits.zero_filled[low]) << 32)
                   : 0x20202020u | (static_cast<std::uint64_t>(four_digits.blank_filled[low]) << 32);
}

// "000" to "999", four characters apart.
struct three_digit_table {
  char text[4000];
  constexpr three_digit_table() : text{} {
    for (std::size_t i = 0; i < 1000; ++i) {
      text[4 * i] = static_cast<char>('0' + i / 100);
      text[4 * i + 1] = static_cast<char>('0' + i / 10 % 10);
      text[4 * i + 2] = static_cast<char>('0' + i % 10);
      text[4 * i + 3] = ' ';
    }
  }
};
inline constexpr three_digit_table three_digits{};

}  // namespace fixed_fields_detail

// Room a field writer may use beyond its w characters: fixed-point fields
// are composed as 16 characters and stored at once.
inline constexpr std::size_t field_write_slack = 16;

// Fw.d: the magnitude rounded to d decimals, at least one digit before the
// point; a minus sign only for a value below zero that does not round to
// zero. Infinities and NaNs are written as "inf" and "nan" from their
// magnitude, so a NaN never shows a sign. Stores 16 characters at out, of
// which the first w are the field (see field_write_slack).
template <unsigned W, unsigned D>
inline void write_fixed_field(char* out, float value) {
  static_assert(W >= D + 3 && W >= 4 && W <= 10, "one digit, the point and the decimals must fit");
  static_assert(std::endian::native == std::endian::little, "fields are composed in little-endian words");
  using namespace fixed_fields_detail;
  constexpr unsigned digit_count = W - 1;  // every digit of a field that fits, before and after the point
  constexpr std::uint64_t digit_limit = powers_of_ten[digit_count];
  // A float has 24 significant bits and 10^D at most 30, so the product is
  // exact in a double; adding and taking away 2^52 then rounds it to an
  // integer, ties to even, exactly as a correct conversion rounds.
  const bool sign_bit = std::signbit(value);
  const double magnitude_scaled = std::fabs(static_cast<double>(value)) * static_cast<double>(powers_of_ten[D]);
  if (!(magnitude_scaled < static_cast<double>(digit_limit))) {  // too wide, infinite or NaN
    if (std::isfinite(value)) {
      std::memset(out, '*', W);
    } else {
      std::memset(out, ' ', W);
      const bool nan = std::isnan(value);
      if (sign_bit && !nan) out[W - 4] = '-';
      const char* const word = nan ? "nan" : "inf";
      for (unsigned i = 0; i < 3; ++i) out[W - 3 + i] = word[i];
    }
    return;
  }
  constexpr double rounding_shift = 0x1p52;  // IEEE arithmetic keeps this sum and difference as written
  const double rounded = (magnitude_scaled + rounding_shift) - rounding_shift;
  const std::uint64_t scaled = static_cast<std::uint64_t>(rounded);
  const bool minus = sign_bit && scaled != 0;
  if (scaled >= (minus ? digit_limit / 10 : digit_limit)) {  // a minus sign takes one column
    std::memset(out, '*', W);
    return;
  }

  // The whole part in W - 1 - D columns, blank-filled, the point, the D
  // decimals; a minus sign goes in the blank just before the first digit.
  constexpr unsigned whole_width = W - 1 - D;
  static_assert(whole_width <= 8 && D <= 3, "the whole part fills at most the first word");
  const std::uint64_t whole = scaled / powers_of_ten[D];
  std::uint64_t first_word = eight_blank_filled(whole) >> (8 * (8 - whole_width));
  std::uint64_t second_word = 0x2020202020202020ull;
  if constexpr (whole_width < 8) {
    first_word |= std::uint64_t{'.'} << (8 * whole_width);
  } else {
    second_word = (second_word << 8) | '.';
  }
  if constexpr (D > 0) {
    std::uint32_t decimal_chars;  // the D decimals and spare characters after them
    std::memcpy(&decimal_chars, three_digits.text + 4 * ((scaled % powers_of_ten[D]) * powers_of_ten[3 - D]), 4);
    constexpr unsigned decimals_at = whole_width + 1;  // 2 to 9
    if constexpr (decimals_at < 8) {
      first_word |= static_cast<std::uint64_t>(decimal_chars) << (8 * decimals_at);
      if constexpr (decimals_at + D > 8)
        second_word = (second_word & ~((std::uint64_t{1} << (8 * (decimals_at + D - 8))) - 1)) |
                      ((static_cast<std::uint64_t>(decimal_chars) >> (8 * (8 - decimals_at))) &
                       ((std::uint64_t{1} << (8 * (decimals_at + D - 8))) - 1));
    } else {
      constexpr unsigned at = decimals_at - 8;
      const std::uint64_t mask = ((std::uint64_t{1} << (8 * D)) - 1) << (8 * at);
      second_word = (second_word & ~mask) | ((static_cast<std::uint64_t>(decimal_chars) << (8 * at)) & mask);
    }
  }
  if (minus) {
    const unsigned first_digit =
        static_cast<unsigned>(std::countr_zero(first_word ^ 0x2020202020202020ull)) / 8;  // at least 1 when minus
    first_word = (first_word & ~(std::uint64_t{0xFF} << (8 * (first_digit - 1)))) |
                 (std::uint64_t{'-'} << (8 * (first_digit - 1)));
  }
  std::memcpy(out, &first_word, 8);
  std::memcpy(out + 8, &second_word, 8);
}

}  // namespace reachrate
