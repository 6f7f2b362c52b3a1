// The one conversion of a table's values into a record's fields (those of
// a reach, or of an observed point): decimal text to the nearest double, a
// stored number as it is; then the unit's conversion, one double operation
// (km to mi: / 1.609344, m to mi: / 1609.344, ft to mi: / 5280, m to ft:
// / 0.3048, cms to cfs: / 0.028316846592, ha to acres: / 0.40468564224, m2
// to acres: / 4046.8564224, ft2 to acres: / 43560, m3 to acre-ft:
// / 1233.48183754752); then the nearest float. RCH
// takes an integral number in 1 to 99999, however written; an observed
// DEPTH or DISCH a number above zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "columns/reach_columns.h"
#include "editing/read_record.h"
#include "reach/reach_values.h"
#include "reach/reservoir.h"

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

// An observed point, and many rows of them kept as their reach numbers and
// their points apart, so that the points can be kept as they were read.
struct observed_point {
  float DEPTH = 0;  // ft
  float DISCH = 0;  // cfs
};
struct observed_rows {
  std::vector<std::int32_t> RCH;
  std::vector<observed_point> points;
  void push_back(const observed_row& row) {
    RCH.push_back(row.RCH);
    points.push_back({row.DEPTH, row.DISCH});
  }
  void reserve(std::size_t count) {
    RCH.reserve(count);
    points.reserve(count);
  }
  std::size_t size() const { return RCH.size(); }
};

// One row of a storage survey or of the outlet works, in ft, acres, acre-ft
// and cfs. RCH is read as a reach's; of the other fields a row keeps which
// were given (an empty value or NULL is none) and the first whose value did
// not read, so that the reservoirs' reader names the reach with it.
struct reservoir_row {
  std::int32_t RCH = 0;
  float value[field_count]{};  // by field
  std::uint64_t given = 0;     // a bit for each field given
  outlet_type TYPE = outlet_type::weir;
  std::size_t bad_field = no_field;
  std::string bad_what;
};
static_assert(field_count <= 64, "a bit for each field in reservoir_row::given");
constexpr std::uint64_t field_bit(std::size_t field) { return std::uint64_t{1} << field; }
constexpr bool is_given(const reservoir_row& row, std::size_t field) { return (row.given & field_bit(field)) != 0; }

// One point of a surveyed cross-section, in ft: the fields given are the
// bits field_bit(field) of GIVEN. BANK is 'L' or 'R' at a bank point, else '\0'.
struct section_survey_row {
  std::int32_t RCH = 0;
  float STATION = 0;
  float ELEVATION = 0;
  float N = 0;
  char BANK = '\0';
  float LENGTH = 0;  // ft
  float SLOPE = 0;
  float NCH = 1;
  float NFP = 1;
  std::uint64_t GIVEN = 0;
};

// One run of a reach map: the sections of RIVER and REACH from RS_FROM to
// RS_TO (in either order) make reach RCH.
struct reach_map_row {
  std::int32_t RCH = 0;
  std::string RIVER;
  std::string REACH;
  double RS_FROM = 0;
  double RS_TO = 0;
  std::string RS_FROM_TEXT;
  std::string RS_TO_TEXT;
  float LENGTH = 0;  // ft
  float SLOPE = 0;
  float NCH = 1;
  float NFP = 1;
  std::uint64_t GIVEN = 0;
};

constexpr bool is_given(std::uint64_t given, std::size_t field) { return (given & field_bit(field)) != 0; }

// A river station's text (a trailing * of an interpolated section left
// out) as a number; false where it is none.
bool read_river_station(std::string_view text, double& value);

// The names of the outlet types, as TYPE gives them.
inline constexpr std::string_view outlet_type_names[] = {"weir", "orifice", "riser", "pump"};

// Each stores the value in the column's field, or returns false with what
// is wrong with it (its text quoted). text is the value without quotes and
// blanks around it. Of a reservoir row only a bad RCH is false; another
// field's bad value is kept in the row.
bool store_text_value(std::string_view text, const field_column& column, text_rules rules, reach_record& record,
                      std::string& what);
bool store_text_value(std::string_view text, const field_column& column, text_rules rules, observed_row& row,
                      std::string& what);
bool store_text_value(std::string_view text, const field_column& column, text_rules rules, section_survey_row& row,
                      std::string& what);
bool store_text_value(std::string_view text, const field_column& column, text_rules rules, reach_map_row& row,
                      std::string& what);
bool store_text_value(std::string_view text, const field_column& column, text_rules rules, reservoir_row& row,
                      std::string& what);
bool store_real_value(double value, const field_column& column, reach_record& record, std::string& what);
bool store_real_value(double value, const field_column& column, reservoir_row& row, std::string& what);
bool store_integer_value(std::int64_t value, const field_column& column, reach_record& record, std::string& what);
bool store_integer_value(std::int64_t value, const field_column& column, reservoir_row& row, std::string& what);
// A NULL of a table: a bad value of a reach; of a reservoir row a field
// not given (but RCH).
bool store_missing_value(const field_column& column, reach_record& record, std::string& what);
bool store_missing_value(const field_column& column, reservoir_row& row, std::string& what);

// The value in US units as the records hold them, before its rounding to a float.
inline double to_record_unit(double value, std::size_t field, value_unit unit) {
  switch (unit) {
    case value_unit::km: return value / 1.609344;
    case value_unit::m: return field == length_field ? value / 1609.344 : value / 0.3048;
    case value_unit::ft: return field == length_field ? value / 5280 : value;
    case value_unit::cms: return value / 0.028316846592;
    case value_unit::ha: return value / 0.40468564224;
    case value_unit::m2: return value / 4046.8564224;
    case value_unit::ft2: return value / 43560;
    case value_unit::m3: return value / 1233.48183754752;
    case value_unit::cfs:
    case value_unit::mi:
    case value_unit::ac:
    case value_unit::acft:
    case value_unit::none: break;
  }
  return value;
}

// The common shapes, read at once (inline: a table holds millions): a
// reach number of at most five digits, and [sign]digits[point digits]
// [e[sign]digits] of at most 15 digits at a scale within 10^-22 to 10^22,
// whose nearest double is one correctly rounded operation on two exact
// doubles, the digits' whole times or over a power of ten. Any other text
// takes the full reading of store_text_value.
inline bool read_short_integer(std::string_view text, std::int64_t& value) {
  if (text.size() > 5) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

[[gnu::always_inline]] inline bool read_short_decimal(std::string_view text, bool comma, double& value) {
  constexpr auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '+' || *p == '-')) ++p;
  std::uint64_t whole = 0;
  const char* const first = p;
  for (; p < end && is_digit(*p); ++p) whole = whole * 10 + static_cast<unsigned>(*p - '0');
  std::size_t digits = static_cast<std::size_t>(p - first);
  std::size_t fraction = 0;
  if (p < end && (*p == '.' || (comma && *p == ','))) {
    const char* const after_point = ++p;
    for (; p < end && is_digit(*p); ++p) whole = whole * 10 + static_cast<unsigned>(*p - '0');
    fraction = static_cast<std::size_t>(p - after_point);
    digits += fraction;
  }
  long scale = -static_cast<long>(fraction);
  if (p < end && (*p == 'e' || *p == 'E') && digits != 0) {
    ++p;
    const bool exponent_negative = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* const exponent_first = p;
    long exponent = 0;
    for (; p < end && is_digit(*p) && p - exponent_first < 3; ++p) exponent = exponent * 10 + (*p - '0');
    if (p == exponent_first) return false;
    scale += exponent_negative ? -exponent : exponent;
  }
  // More digits may have wrapped whole around: they take the full reading.
  if (p != end || digits == 0 || digits > 15 || scale < -22 || scale > 22) return false;
  const double magnitude = scale_exactly(whole, scale);
  value = negative ? -magnitude : magnitude;
  return true;
}

// An observed depth or discharge is good above zero and finite, in ft or cfs.
constexpr bool is_observed_value(float stored) {
  return (stored > 0) & (stored <= std::numeric_limits<float>::max());
}

// An observed depth or discharge read as the nearest double, stored where
// it is good, as store_text_value would store it.
[[gnu::always_inline]] inline bool store_observed_value(double value, const field_column& column, observed_row& row) {
  const float stored = static_cast<float>(to_record_unit(value, column.field, column.unit));
  if (!is_observed_value(stored)) return false;
  (column.field == depth_field ? row.DEPTH : row.DISCH) = stored;
  return true;
}

// An observed point's value in a short shape, stored where it is good, as
// store_text_value would store it; false, storing nothing, for any other
// text or a bad value, which store_text_value then reads and names.
[[gnu::always_inline]] inline bool store_short_value(std::string_view text, const field_column& column, bool comma,
                                                     observed_row& row) {
  if (column.field == rch_field) {
    std::int64_t value = 0;
    if (!read_short_integer(text, value) || value < 1 || value > 99999) return false;
    row.RCH = static_cast<std::int32_t>(value);
    return true;
  }
  double value = 0;
  return read_short_decimal(text, comma, value) && store_observed_value(value, column, row);
}

}  // namespace reachrate
