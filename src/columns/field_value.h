// The one conversion of a table's values into a record's fields (those of
// a reach, or of an observed point): decimal text to the nearest double, a
// stored number as it is; then the unit's conversion, one double operation
// (km to mi: / 1.609344, m to mi: / 1609.344, ft to mi: / 5280, m to ft:
// / 0.3048, cms to cfs: / 0.028316846592); then the nearest float. RCH
// takes an integral number in 1 to 99999, however written; an observed
// DEPTH or DISCH a number above zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "columns/reach_columns.h"
#include "reach/reach_values.h"

namespace reachrate {

// Longest value text read; a longer value is an error.
inline constexpr std::size_t value_text_capacity = 1000;

// A decimal number's text taken apart: the value is digits × 10^scale.
struct decimal_text {
  bool negative = false;
  char digits[value_text_capacity];
  std::size_t digit_count = 0;
  long scale = 0;
};

// [sign] digits [point [digits]] | [sign] point digits, then [e|E [sign] digits];
// the point is '.', or also ',' where `comma` says so. text holds at most
// value_text_capacity characters.
bool parse_decimal(std::string_view text, bool comma, decimal_text& number);

struct text_rules {
  bool decimal_comma = false;  // a comma as well as a point (CSV under ';' or tab)
  bool comma_hint = false;     // a value that reads with its comma as a point says so
};

// One row of the observed points, in ft and cfs.
struct observed_row {
  std::int32_t RCH = 0;
  float DEPTH = 0;
  float DISCH = 0;
};

// Each stores the value in the column's field, or returns false with what
// is wrong with it (its text quoted). text is the value without quotes and
// blanks around it.
bool store_text_value(std::string_view text, const field_column& column, text_rules rules, reach_record& record,
                      std::string& what);
bool store_text_value(std::string_view text, const field_column& column, text_rules rules, observed_row& row,
                      std::string& what);
bool store_real_value(double value, const field_column& column, reach_record& record, std::string& what);
bool store_integer_value(std::int64_t value, const field_column& column, reach_record& record, std::string& what);

// The value in US units as the records hold them, before its rounding to a float.
double to_record_unit(double value, std::size_t field, value_unit unit);

}  // namespace reachrate
