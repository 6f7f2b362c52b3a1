// The characters of one output field: Iw for an integer, Fw.d for a float.
// Each writes exactly w characters, right-justified, or w asterisks when the
// value does not fit. Fixed-point digits are made by integer arithmetic on
// the float's bits, exactly rounded (ties to even) from its binary value.
#pragma once

#include <bit>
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

template <unsigned W>
inline void put_asterisks(char* out) {
  std::memset(out, '*', W);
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
    put_asterisks<W>(out);
    return;
  }
  char* first = put_digits_backwards(out + W, magnitude, 1);
  if (negative) *--first = '-';
  std::memset(out, ' ', static_cast<std::size_t>(first - out));
}

// Fw.d: the magnitude rounded to d decimals, at least one digit before the
// point; a minus sign only for a value below zero that does not round to
// zero. Infinities and NaNs are written as "inf" and "nan" from their
// magnitude, so a NaN never shows a sign.
template <unsigned W, unsigned D>
inline void write_fixed_field(char* out, float value) {
  static_assert(W >= 2 && W <= 18 && D < W && D <= 9);
  using namespace fixed_fields_detail;
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const bool sign_bit = (bits >> 31) != 0;
  const std::uint32_t exponent_bits = (bits >> 23) & 0xFFu;
  const std::uint32_t fraction_bits = bits & 0x7FFFFFu;

  if (exponent_bits == 0xFFu) {
    const bool minus = sign_bit && fraction_bits == 0;
    const unsigned length = 3 + (minus ? 1 : 0);
    if (length > W) {
      put_asterisks<W>(out);
      return;
    }
    std::memset(out, ' ', W - length);
    char* p = out + (W - length);
    if (minus) *p++ = '-';
    std::memcpy(p, fraction_bits == 0 ? "inf" : "nan", 3);
    return;
  }

  // value = mantissa * 2^exponent, exactly.
  const std::uint64_t mantissa = exponent_bits != 0 ? (fraction_bits | 0x800000u) : fraction_bits;
  const int exponent = exponent_bits != 0 ? static_cast<int>(exponent_bits) - 150 : -149;
  const bool negative = sign_bit && mantissa != 0;

  // Every text that fits has fewer than W - 1 integer-and-decimal digits.
  constexpr std::uint64_t scaled_limit = powers_of_ten[W - 1];
  std::uint64_t scaled;  // the magnitude times 10^D, rounded to an integer
  if (exponent >= 0) {
    if (exponent > 40) {
      put_asterisks<W>(out);
      return;
    }
    const std::uint64_t whole = mantissa << exponent;
    if (whole >= scaled_limit / powers_of_ten[D]) {
      put_asterisks<W>(out);
      return;
    }
    scaled = whole * powers_of_ten[D];
  } else {
    const unsigned shift = static_cast<unsigned>(-exponent);
    const std::uint64_t numerator = mantissa * powers_of_ten[D];  // below 2^54
    if (shift >= 64) {
      scaled = 0;  // below 2^-10: rounds to zero at every D
    } else {
      scaled = numerator >> shift;
      const std::uint64_t remainder = numerator & ((std::uint64_t{1} << shift) - 1);
      const std::uint64_t half = std::uint64_t{1} << (shift - 1);
      if (remainder > half || (remainder == half && (scaled & 1) != 0)) ++scaled;
    }
  }

  const bool minus = negative && scaled != 0;
  const bool below_one = scaled < powers_of_ten[D];
  unsigned length;
  if (below_one) {
    length = D + 2;
  } else {
    unsigned digits = D + 1;
    while (digits < 19 && scaled >= powers_of_ten[digits]) ++digits;
    length = digits + 1;
  }
  length += minus ? 1 : 0;
  bool drop_leading_zero = false;
  if (length > W) {
    if (below_one && length == W + 1) {
      drop_leading_zero = true;
      --length;
    } else {
      put_asterisks<W>(out);
      return;
    }
  }

  char* end = out + W;
  char* p = end;
  if constexpr (D > 0) {
    put_digits_backwards(end, scaled % powers_of_ten[D], D);
    p -= D;
  }
  *--p = '.';
  if (!below_one) {
    p = put_digits_backwards(p, scaled / powers_of_ten[D], 1);
  } else if (!drop_leading_zero) {
    *--p = '0';
  }
  if (minus) *--p = '-';
  std::memset(out, ' ', static_cast<std::size_t>(p - out));
}

}  // namespace reachrate
