#include "csv/shortest_float.h"

#include <fmt/format.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace reachrate {
namespace {

constexpr int digit_count(std::uint64_t n) {
  int count = 1;
  while (n >= 10) {
    n /= 10;
    ++count;
  }
  return count;
}

// The digits of n, ending at end.
void put_digits(char* end, std::uint64_t n) {
  do {
    *--end = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
}

}  // namespace

char* write_shortest_float(char* p, float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  if ((bits >> 31) != 0) *p++ = '-';
  const float magnitude = std::bit_cast<float>(bits & 0x7FFFFFFFu);
  if ((bits & 0x7F800000u) == 0x7F800000u) {  // the caller writes the NaNs
    std::memcpy(p, "inf", 3);
    return p + 3;
  }
  if (magnitude == 0.0F) {
    *p = '0';
    return p + 1;
  }
  // The shortest digits that read back as the float, the nearest of them:
  // value = significand * 10^exponent, with no trailing zero.
  const auto decimal = fmt::detail::dragonbox::to_decimal(magnitude);
  const std::uint64_t significand = decimal.significand;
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

  if (fixed_length <= scientific_length) {
    if (exponent >= 0) {
      // An integer: its exact value, which has as many digits as the
      // shortest ones padded with zeros and is nearer still.
      put_digits(p + fixed_length, static_cast<std::uint64_t>(magnitude));
      return p + fixed_length;
    }
    if (scientific_exponent >= 0) {
      const int whole = scientific_exponent + 1;
      put_digits(p + digits + 1, significand);
      std::memmove(p, p + 1, static_cast<std::size_t>(whole));
      p[whole] = '.';
      return p + fixed_length;
    }
    const int zeros = -scientific_exponent - 1;
    p[0] = '0';
    p[1] = '.';
    std::memset(p + 2, '0', static_cast<std::size_t>(zeros));
    put_digits(p + fixed_length, significand);
    return p + fixed_length;
  }
  // d[.ddd]e±XX
  char* const mantissa_end = p + digits + (digits > 1 ? 1 : 0);
  put_digits(mantissa_end, significand);
  if (digits > 1) {
    p[0] = p[1];
    p[1] = '.';
  }
  char* q = mantissa_end;
  *q++ = 'e';
  *q++ = scientific_exponent < 0 ? '-' : '+';
  *q++ = static_cast<char>('0' + exponent_magnitude / 10);
  *q++ = static_cast<char>('0' + exponent_magnitude % 10);
  return q;
}

}  // namespace reachrate
