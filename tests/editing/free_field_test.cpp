// The free-number field (Gw) of the model layout's rows: every digit that
// fits, the float's own shortest text where it fits, and an exponent only
// where it gives more digits.
#include "editing/free_field.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace reachrate {
namespace {

std::string free_field(float value, unsigned width = 10) {
  std::string text(width, '?');
  write_free_field(text.data(), value, width);
  return text;
}

TEST(FreeField, WritesTheMostDigitsThatFit) {
  struct field_case {
    float value;
    unsigned width;
    const char* text;
  };
  const field_case cases[] = {
      {0.0f, 10, "        0."},
      {-0.0f, 10, "        0."},
      {24.0f, 10, "       24."},
      {0.5f, 10, "        .5"},
      {-1.5f, 10, "      -1.5"},
      {0.083333336f, 10, ".083333336"},  // the shortest text, 10 columns
      {0.0032907957f, 10, ".003290796"},  // one digit fewer, correctly rounded
      {0.0012345678f, 10, ".001234568"},
      {1.5e-7f, 10, " .00000015"},        // plain where the shortest fits so
      {1.2345678e-7f, 10, "1.23457E-7"},  // an exponent where it gives more digits
      {1.2345678e-4f, 10, ".000123457"},  // and plain where it gives as many
      {123456792.0f, 10, "123456790."},
      {1234567936.0f, 10, "1.234568E9"},
      {1e30f, 10, "     1.E30"},
      {std::numeric_limits<float>::max(), 10, "3.40282E38"},
      {-std::numeric_limits<float>::max(), 10, "-3.4028E38"},
      {std::numeric_limits<float>::denorm_min(), 10, "    1.E-45"},
      {999999.94f, 6, "  1.E6"},  // rounding up carries into the exponent
      {12345.0f, 4, "1.E4"},
      {12345.0f, 3, "***"},
      {std::numeric_limits<float>::infinity(), 10, "       inf"},
      {-std::numeric_limits<float>::infinity(), 10, "      -inf"},
      {std::numeric_limits<float>::quiet_NaN(), 10, "       nan"},
      {-std::numeric_limits<float>::infinity(), 3, "***"},
  };
  for (const field_case& c : cases) EXPECT_EQ(free_field(c.value, c.width), std::string(c.text)) << c.value;
}

// The shortest text's two forms, as the C++ library writes them, without a
// leading zero or an exponent's plus sign and zeros, with a point.
std::size_t shortest_plain_length(float value) {
  char text[64];
  std::string s(text, std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed).ptr);
  const std::size_t sign = s[0] == '-' ? 1 : 0;
  if (s.compare(sign, 2, "0.") == 0) s.erase(sign, 1);
  if (s == "0" || s.find('.') == std::string::npos) s += '.';
  return s.size();
}

std::size_t shortest_exponent_length(float value) {
  char text[64];
  std::string s(text, std::to_chars(text, text + sizeof(text), value, std::chars_format::scientific).ptr);
  const std::size_t e = s.find('e');
  std::string exponent = s.substr(e + 1);
  const bool minus = exponent[0] == '-';
  exponent.erase(0, 1);
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  std::string mantissa = s.substr(0, e);
  if (mantissa.find('.') == std::string::npos) mantissa += '.';
  return mantissa.size() + 1 + (minus ? 1 : 0) + exponent.size();
}

std::size_t significant_digits(const std::string& text) {
  std::size_t digits = 0;
  bool leading = true;
  for (const char c : text) {
    if (c == 'E') break;
    if (c < '0' || c > '9') continue;
    if (c != '0') leading = false;
    if (!leading) ++digits;
  }
  return digits;
}

// On random floats at each width: the field is right-justified and reads as
// a number; it reads back as the float exactly when one of the shortest
// text's forms fits, else within half a unit of its last digit.
TEST(FreeField, ReadsBackAsTheFloatWhereItsShortestTextFits) {
  std::mt19937 random(35);
  int exact = 0;
  for (int i = 0; i < 200000; ++i) {
    const float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (!std::isfinite(value)) continue;
    for (const unsigned width : {7u, 10u}) {
      const std::string text = free_field(value, width);
      ASSERT_EQ(text.size(), width);
      const std::size_t first = text.find_first_not_of(' ');
      ASSERT_NE(first, std::string::npos);
      ASSERT_EQ(text.find(' ', first), std::string::npos) << text;
      if (text[first] == '*') {
        EXPECT_LT(width, 8u) << value;  // -1.E-38, the longest, fits in 10
        continue;
      }
      EXPECT_NE(text.find('.'), std::string::npos) << text;
      double read = 0;
      const auto done = std::from_chars(text.data() + first, text.data() + width, read);
      ASSERT_TRUE(done.ec == std::errc{} && done.ptr == text.data() + width) << text;
      const bool shortest_fits =
          shortest_plain_length(value) <= width || shortest_exponent_length(value) <= width;
      if (shortest_fits) {
        EXPECT_EQ(static_cast<float>(read), value) << text;
        exact += width == 10;
      } else {
        const double digits = static_cast<double>(significant_digits(text));
        EXPECT_LE(std::fabs(read - value), std::fabs(value) * 5.0 * std::pow(10.0, -digits))
            << value << " " << text;
      }
    }
  }
  EXPECT_GT(exact, 1000);
}

}  // namespace
}  // namespace reachrate
