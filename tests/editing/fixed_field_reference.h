// A plain second implementation of the Iw and Fw.d output rules, on top of
// the standard conversion (std::to_chars with a precision), to check the tool's integer-arithmetic writers.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace reachrate::testing {

enum class standard_conversion { to_chars, printf };

// Rounds the magnitude first and sets the sign afterwards. A NaN is not below zero, so it never
// gets a minus; inf and nan go through as the words the conversion gives.
inline std::string reference_fixed_field(unsigned width, unsigned decimals, float value,
                                         standard_conversion conversion = standard_conversion::to_chars) {
  const bool negative = value < 0;
  const double magnitude = std::fabs(static_cast<double>(value));
  char text[128];
  std::string digits;
  if (conversion == standard_conversion::to_chars) {
    const auto converted =
        std::to_chars(text, text + sizeof(text), magnitude, std::chars_format::fixed, static_cast<int>(decimals));
    digits.assign(text, converted.ptr);
  } else {
    std::snprintf(text, sizeof(text), "%.*f", static_cast<int>(decimals), magnitude);
    digits = text;
  }
  // A value that rounds to nothing but zeros loses its minus: -0.0004 with three decimals is
  // 0.000.
  const bool rounds_to_zero = digits.find_first_not_of("0.") == std::string::npos;
  const bool minus = negative && !rounds_to_zero;
  std::size_t length = digits.size() + (minus ? 1 : 0);
  if (length > width) {
    // When the text is one character too long, the zero before the point may go. In F5.3, -0.5
    // needs six characters as -0.500 and becomes -.500; anything longer fills the field with
    // asterisks.
    if (digits[0] == '0' && length == width + 1) {
      digits.erase(0, 1);
      --length;
    } else {
      return std::string(width, '*');
    }
  }
  return std::string(width - length, ' ') + (minus ? "-" : "") + digits;
}

// The minus counts towards the width: -999 fits four columns, -1000 gives four asterisks.
inline std::string reference_integer_field(unsigned width, long long value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  const std::size_t length = digits.size() + (value < 0 ? 1 : 0);
  if (length > width) return std::string(width, '*');
  return std::string(width - length, ' ') + (value < 0 ? "-" : "") + digits;
}

}  // namespace reachrate::testing
