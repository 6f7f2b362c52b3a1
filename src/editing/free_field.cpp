#include "editing/free_field.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace reachrate {
namespace {

// The significant digits of a finite value and the power of ten of the
// first: value = d1.d2d3... x 10^exponent.
struct decimal_digits {
  char digits[16];
  int count = 0;
  int exponent = 0;
};

// count 0: the shortest digits that read back as the value; else that many,
// correctly rounded from the float's exact binary value.
decimal_digits digits_of(float magnitude, int count) {
  char text[48];
  const std::to_chars_result done =
      count == 0 ? std::to_chars(text, text + sizeof(text), magnitude, std::chars_format::scientific)
                 : std::to_chars(text, text + sizeof(text), magnitude, std::chars_format::scientific, count - 1);
  decimal_digits d;
  const char* p = text;
  for (; p < done.ptr && *p != 'e'; ++p)
    if (*p != '.') d.digits[d.count++] = *p;
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;  // of a rounding: the same value, shorter
  // "e+05", "e-12"
  const bool below_one = p + 1 < done.ptr && p[1] == '-';
  (void)std::from_chars(p + 2, done.ptr, d.exponent);
  if (below_one) d.exponent = -d.exponent;
  return d;
}

// "123.45", ".00012", "1200.": no leading zero, a point always.
std::size_t compose_plain(char* text, bool negative, const decimal_digits& d) {
  char* p = text;
  if (negative) *p++ = '-';
  if (d.exponent < 0) {
    *p++ = '.';
    for (int i = -1; i > d.exponent; --i) *p++ = '0';
    for (int i = 0; i < d.count; ++i) *p++ = d.digits[i];
  } else {
    for (int i = 0; i <= d.exponent || i < d.count; ++i) {
      if (i == d.exponent + 1) *p++ = '.';
      *p++ = i < d.count ? d.digits[i] : '0';
    }
    if (d.count <= d.exponent + 1) *p++ = '.';
  }
  return static_cast<std::size_t>(p - text);
}

// "1.2345E-7", "3.E12": no plus sign, no leading zeros in the exponent.
std::size_t compose_with_exponent(char* text, bool negative, const decimal_digits& d) {
  char* p = text;
  if (negative) *p++ = '-';
  *p++ = d.digits[0];
  *p++ = '.';
  for (int i = 1; i < d.count; ++i) *p++ = d.digits[i];
  *p++ = 'E';
  p = std::to_chars(p, p + 8, d.exponent).ptr;
  return static_cast<std::size_t>(p - text);
}

void put_right_justified(char* out, unsigned width, const char* text, std::size_t length) {
  std::memset(out, ' ', width - length);
  std::memcpy(out + (width - length), text, length);
}

}  // namespace

void write_free_field(char* out, float value, unsigned width) {
  char text[64];
  if (!std::isfinite(value)) {
    const char* word = std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
    const std::size_t length = std::strlen(word);
    if (length <= width)
      put_right_justified(out, width, word, length);
    else
      std::memset(out, '*', width);
    return;
  }
  const bool negative = value < 0;
  const float magnitude = std::fabs(value);
  const decimal_digits shortest = digits_of(magnitude, 0);
  // The most digits first: the shortest text, then each rounding to one digit fewer.
  for (int count = shortest.count; count >= 1; --count) {
    const decimal_digits d = count == shortest.count ? shortest : digits_of(magnitude, count);
    std::size_t length = compose_plain(text, negative, d);
    if (length > width) length = compose_with_exponent(text, negative, d);
    if (length <= width) {
      put_right_justified(out, width, text, length);
      return;
    }
  }
  std::memset(out, '*', width);
}

}  // namespace reachrate
