/*
 * Turns one field's value, given as text, a real, an integer or a missing value, into a member of
 * a row. Text is tried first by the short readers and, where they decline, parsed in full into
 * decimal digits and a power of ten. Reach numbers then pass one range check, and other numbers
 * are brought to the record's unit and narrowed to a float. A refused value returns false with the
 * reason in what. Reservoir rows differ: a bad field other than RCH is kept in the row itself and
 * the call still returns true.
 */
#include "columns/field_value.h"

#include <charconv>
#include <cmath>

#include "editing/read_record.h"

namespace reachrate {
namespace {

// Also the point where the digit loops in store_text stop, which keeps their sums small.
constexpr std::int64_t largest_reach_number = 99999;

// Unlike std::isdigit, this takes a negative char and does not depend on the locale.
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Indexed by field number, so the order must follow the numbering of the fields. The first entry
// is null: number_field must not be called for it, and the callers turn RCH aside before.
constexpr float reach_record::*number_fields[reach_field_count] = {
    nullptr,           &reach_record::LENGTH, &reach_record::ELUP, &reach_record::ELDN, &reach_record::W1,
    &reach_record::W2, &reach_record::BKFH,   &reach_record::SFP,  &reach_record::NCH,  &reach_record::NFP};


// Serves the hints in messages only: the text has already failed under the file's own rules, and
// the number read here is dropped.
bool parses_with_comma(std::string_view text) {
  decimal_text number;
  return parse_decimal(text, true, number);
}

// A number written with a thousands separator, as spreadsheets show one
// (1.520,0, 12,345.5, 1 520,0): the text without its group marks, or empty.
// A lone group with no decimals (1,520) may be a decimal comma and is not one.
std::string without_group_marks(std::string_view text) {
  std::size_t at = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
  std::string plain(text.substr(0, at));
  const std::size_t lead = at;
  while (at < text.size() && is_digit(text[at])) plain += text[at++];
  // The first group has 1 to 3 digits after any sign, and something must follow it: 1520,0 is not
  // grouped.
  if (at == lead || at - lead > 3 || at == text.size()) return {};
  const char mark = text[at];
  if (mark != '.' && mark != ',' && mark != ' ' && mark != '\'') return {};
  int groups = 0;
  // Each group is the same mark and exactly three digits. In 12,345.5 one group is taken and .5 is
  // left for the decimals.
  while (at + 4 <= text.size() && text[at] == mark && is_digit(text[at + 1]) && is_digit(text[at + 2]) &&
         is_digit(text[at + 3])) {
    plain.append(text.substr(at + 1, 3));
    at += 4;
    ++groups;
  }
  if (groups == 0) return {};
  bool decimals = false;
  if (at < text.size()) {
    const char point = text[at];
    // What is left must be a decimal mark other than the group mark, with digits after it: 1,520,5
    // and 1,5200 both give empty.
    if ((point != '.' && point != ',') || point == mark || at + 1 == text.size()) return {};
    plain += point;
    for (++at; at < text.size(); ++at) {
      if (!is_digit(text[at])) return {};
      plain += text[at];
    }
    decimals = true;
  }
  // A space or an apostrophe is no decimal mark, so 1 520 passes with its one group, as 1,520,000
  // does with two.
  if (groups < 2 && !decimals && mark != ' ' && mark != '\'') return {};
  return plain;
}

// The value shown in a message is made only when one is written.
template <typename Shown, typename Record>
bool store_reach_number(std::int64_t value, const Shown& shown, Record& record, std::string& what) {
  // Tested on 64 bits, before the narrowing below could wrap a large value into the range.
  if (value < 1 || value > largest_reach_number) {
    what = shown() + " is out of range 1 to 99999";
    return false;
  }
  record.RCH = static_cast<std::int32_t>(value);
  return true;
}

// These overloads let store_float serve three kinds of row. For an observed row any field but the
// depth goes to DISCH, so the caller must pass no other.
float& number_field(reach_record& record, std::size_t field) { return record.*number_fields[field]; }
float& number_field(observed_row& row, std::size_t field) { return field == depth_field ? row.DEPTH : row.DISCH; }
float& number_field(reservoir_row& row, std::size_t field) { return row.value[field]; }

template <typename Shown, typename Record>
[[gnu::always_inline]] inline bool store_float(double value, const field_column& column, const Shown& shown,
                                               Record& record, std::string& what) {
  // The unit is converted in double and the result rounded to a float once. The tests below look
  // at the rounded value: 1e39 has become infinite, and a depth of 1e-50 has become 0 and is
  // refused. The record is untouched on failure.
  const float stored = static_cast<float>(to_record_unit(value, column.field, column.unit));
  if (std::isinf(stored)) {
    what = shown() + " is too large for a 32-bit float";
    return false;
  }
  // An observed depth or discharge of zero is no measurement.
  if ((column.field == depth_field || column.field == discharge_field) && !(stored > 0)) {
    what = shown() + " is not above zero";
    return false;
  }
  number_field(record, column.field) = stored;
  return true;
}

template <typename Record>
bool store_text(std::string_view text, const field_column& column, text_rules rules, Record& record,
                std::string& what) {
  if (text.size() > value_text_capacity) {
    what = quote_text(text, true) + " is longer than " + std::to_string(value_text_capacity) + " characters";
    return false;
  }
  if (text.empty()) {
    what = "empty value";
    return false;
  }
  const auto shown = [text] { return quote_text(text); };
  // The quick way for short texts. A false from either reader is no error yet: the full parse
  // below decides.
  if (column.field == rch_field) {
    if (std::int64_t value = 0; read_short_integer(text, value)) return store_reach_number(value, shown, record, what);
  } else if (double value = 0; read_short_decimal(text, rules.decimal_comma, value)) {
    return store_float(value, column, shown, record, what);
  }
  decimal_text number;
  if (!parse_decimal(text, rules.decimal_comma, number)) {
    what = quote_text(text) + " is not a number";
    // The thousands hint goes first, since 1.520,0 needs its group mark removed whatever the
    // decimal mark is.
    if (const std::string plain = without_group_marks(text); !plain.empty())
      what += " (a thousands separator? write it as " + plain + ")";
    else if (rules.comma_hint && parses_with_comma(text))
      what += " (a decimal comma? save the file with ';' as the separator, or with points)";
    return false;
  }
  if (column.field == rch_field) {
    // Integral however written: 1000, 1000.0, 1e3; the digits after the
    // value's last whole digit must all be zeros.
    std::size_t whole_digits = number.digit_count;
    // For 1000.0 the digits are 10000 and the scale -1: four whole digits, and the last must be 0.
    // For 10.5 the digits are 105, and the 5 left over refuses it. For 5e-3 no digit is whole.
    if (number.scale < 0) {
      const std::size_t fraction = static_cast<std::size_t>(-number.scale);
      whole_digits = fraction >= number.digit_count ? 0 : number.digit_count - fraction;
      for (std::size_t i = whole_digits; i < number.digit_count; ++i)
        if (number.digits[i] != '0') {
          what = quote_text(text) + " is not an integer";
          return false;
        }
    }
    // Both loops stop once the value passes 99999, so it stays under a million however long the
    // text. For 1e3 the first loop gives 1 and the second 1000; the test for 0 spares 0e99999 its
    // many turns.
    std::int64_t value = 0;
    for (std::size_t i = 0; i < whole_digits && value <= largest_reach_number; ++i)
      value = value * 10 + (number.digits[i] - '0');
    for (long i = 0; i < number.scale && value != 0 && value <= largest_reach_number; ++i) value *= 10;
    // A negative number goes through the same range check, whose message quotes the text as given.
    return store_reach_number(number.negative ? -value : value, shown, record, what);
  }
  const double magnitude = nearest_double(number.digits, number.digit_count, number.scale);
  return store_float(number.negative ? -magnitude : magnitude, column, shown, record, what);
}

// A reservoir row's field that did not read: the first is kept.
bool keep_bad_value(reservoir_row& row, std::size_t field, std::string what) {
  // Later bad fields of the row leave no mark. True is returned so that the caller goes on with
  // the row; bad_field tells that something was wrong.
  if (row.bad_field == no_field) {
    row.bad_field = field;
    row.bad_what = std::move(what);
  }
  return true;
}

std::string type_problem(const std::string& shown) {
  return shown + " is not a TYPE: weir, orifice, riser or pump";
}

// to_chars writes the shortest digits that read back as the same double, 0.1 and not
// 0.10000000000000001, and 40 characters hold any of them.
std::string shown_real(double value) {
  char digits[40];
  return std::string(digits, std::to_chars(digits, digits + sizeof(digits), value).ptr);
}

template <typename Record>
bool store_real(double value, const field_column& column, Record& record, std::string& what) {
  const auto shown = [value] { return shown_real(value); };
  if (column.field == rch_field) {
    // A NaN differs from itself and is refused here; an infinity equals its own truncation and
    // goes on to the clamp.
    if (std::trunc(value) != value) {
      what = shown() + " is not an integer";
      return false;
    }
    // Casting a double beyond the range of int64 is undefined, so it is clamped first. The limit
    // of 1e9 is itself out of range for a reach number, so the answer does not change, and the
    // message shows the value as given.
    const double clamped = std::fmax(std::fmin(value, 1e9), -1e9);
    return store_reach_number(static_cast<std::int64_t>(clamped), shown, record, what);
  }
  return store_float(value, column, shown, record, what);
}

template <typename Record>
bool store_integer(std::int64_t value, const field_column& column, Record& record, std::string& what) {
  const auto shown = [value] { return std::to_string(value); };
  if (column.field == rch_field) return store_reach_number(value, shown, record, what);
  return store_float(static_cast<double>(value), column, shown, record, what);
}

// A reservoir row's field other than RCH: marked given where store stores
// it, kept as the row's bad value where it does not.
template <typename Store>
bool store_reservoir_number(const field_column& column, reservoir_row& row, const Store& store) {
  std::string problem;
  if (!store(problem)) return keep_bad_value(row, column.field, std::move(problem));
  // Set only after a successful store, so a bad field is never marked as given.
  row.given |= field_bit(column.field);
  return true;
}

}  // namespace

// Reads a sign, digits, one decimal mark, digits and an exponent; the value is the digits times 10
// to the scale. For -12.5e3 the digits are 125, one of them a fraction, so the scale is 3 - 1 = 2.
// The number must come in fresh, since digits are added to those it holds, and the callers bound
// the text's length beforehand, as the digit count is not checked here.
bool parse_decimal(std::string_view text, bool comma, decimal_text& number) {
  std::size_t p = 0;
  const std::size_t end = text.size();
  if (p < end && (text[p] == '+' || text[p] == '-')) number.negative = text[p++] == '-';
  long fraction_digits = 0;
  while (p < end && is_digit(text[p])) number.digits[number.digit_count++] = text[p++];
  if (p < end && (text[p] == '.' || (comma && text[p] == ','))) {
    ++p;
    while (p < end && is_digit(text[p])) {
      number.digits[number.digit_count++] = text[p++];
      ++fraction_digits;
    }
  }
  // One digit on either side of the mark is enough: .5 and 5. both read, a lone point does not.
  if (number.digit_count == 0) return false;
  long exponent = 0;
  if (p < end && (text[p] == 'e' || text[p] == 'E')) {
    ++p;
    bool exponent_negative = false;
    if (p < end && (text[p] == '+' || text[p] == '-')) exponent_negative = text[p++] == '-';
    if (p == end || !is_digit(text[p])) return false;
    while (p < end && is_digit(text[p])) {
      // Further exponent digits are passed over once it reaches 100000, so it stays below a
      // million and cannot overflow.
      if (exponent < 100000) exponent = exponent * 10 + (text[p] - '0');
      ++p;
    }
    if (exponent_negative) exponent = -exponent;
  }
  number.scale = exponent - fraction_digits;
  // Anything left over, even a trailing space, refuses the text; number is then partly filled and
  // not to be used.
  return p == end;
}

bool store_text_value(std::string_view text, const field_column& column, text_rules rules, reach_record& record,
                      std::string& what) {
  return store_text(text, column, rules, record, what);
}

bool store_text_value(std::string_view text, const field_column& column, text_rules rules, observed_row& row,
                      std::string& what) {
  return store_text(text, column, rules, row, what);
}

bool store_text_value(std::string_view text, const field_column& column, text_rules rules, reservoir_row& row,
                      std::string& what) {
  // A bad reach number refuses the call, unlike the other fields, whose trouble is kept in the
  // row.
  if (column.field == rch_field) return store_text(text, column, rules, row, what);
  // An empty field is simply not given: its bit in given stays unset.
  if (text.empty()) return true;
  if (column.field == type_field) {
    // The index in outlet_type_names becomes the enum value, so the names must stand in the order
    // of outlet_type.
    for (std::size_t type = 0; type < std::size(outlet_type_names); ++type) {
      if (!equal_ignoring_case(text, outlet_type_names[type])) continue;
      row.TYPE = static_cast<outlet_type>(type);
      row.given |= field_bit(type_field);
      return true;
    }
    return keep_bad_value(row, column.field, type_problem(quote_text(text)));
  }
  return store_reservoir_number(column, row,
                                [&](std::string& problem) { return store_text(text, column, rules, row, problem); });
}

namespace {

// A value's text to the nearest double, as store_text reads it.
bool read_text_number(std::string_view text, text_rules rules, double& value, std::string& what) {
  if (text.size() > value_text_capacity) {
    what = quote_text(text, true) + " is longer than " + std::to_string(value_text_capacity) + " characters";
    return false;
  }
  if (read_short_decimal(text, rules.decimal_comma, value)) return true;
  decimal_text number;
  if (!parse_decimal(text, rules.decimal_comma, number)) {
    what = quote_text(text) + " is not a number";
    if (rules.comma_hint && parses_with_comma(text))
      what += " (a decimal comma? save the file with ';' as the separator, or with points)";
    return false;
  }
  const double magnitude = nearest_double(number.digits, number.digit_count, number.scale);
  value = number.negative ? -magnitude : magnitude;
  return true;
}

// A length in feet: mi × 5280, km / 0.0003048, m / 0.3048, one operation.
double to_feet(double value, value_unit unit) {
  // A unit not listed here is returned unchanged. As an example, 2 km becomes 2 / 0.0003048, about
  // 6561.68 ft.
  switch (unit) {
    case value_unit::mi: return value * 5280;
    case value_unit::km: return value / 0.0003048;
    case value_unit::m: return value / 0.3048;
    default: break;
  }
  return value;
}

bool store_finite(double value, std::string_view text, float& field, std::string& what) {
  const float stored = static_cast<float>(value);
  // Tested after narrowing, so a finite double such as 1e39 is refused too; field keeps its old
  // value then.
  if (!std::isfinite(stored)) {
    what = quote_text(text) + " is too large for a 32-bit float";
    return false;
  }
  field = stored;
  return true;
}

// The fields of a survey's point and of a reach map's run that both have.
template <typename Row>
bool store_shared(std::string_view text, const field_column& column, text_rules rules, Row& row, std::string& what,
                  bool& stored) {
  // Three outcomes: false for a bad value, true with stored set for a field dealt with here, even
  // an empty one, and true with stored cleared for a field the caller must handle itself.
  stored = true;
  if (column.field == rch_field) {
    // A scratch record borrows the reach number checks of store_text. RCH gets no bit in GIVEN,
    // and an empty one is an error.
    reach_record record;
    if (!store_text(text, column, rules, record, what)) return false;
    row.RCH = record.RCH;
    return true;
  }
  float* number = nullptr;
  if (column.field == slope_field) number = &row.SLOPE;
  if (column.field == nch_field) number = &row.NCH;
  if (column.field == nfp_field) number = &row.NFP;
  if (column.field == length_field) number = &row.LENGTH;
  if (number == nullptr) {
    stored = false;
    return true;
  }
  if (text.empty()) return true;  // not given
  double value = 0;
  if (!read_text_number(text, rules, value, what)) return false;
  // Only the length is converted; a slope or a roughness is taken as written.
  if (column.field == length_field) value = to_feet(value, column.unit);
  if (!store_finite(value, text, *number, what)) return false;
  row.GIVEN |= field_bit(column.field);
  return true;
}

}  // namespace

// Trailing asterisks and spaces and leading spaces are dropped first: " 1520.5* " reads as 1520.5,
// and a text of nothing else is refused. The value counts only when true is returned.
bool read_river_station(std::string_view text, double& value) {
  while (!text.empty() && (text.back() == '*' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty()) return false;
  std::string what;
  return read_text_number(text, {}, value, what) && std::isfinite(value);
}

bool store_text_value(std::string_view text, const field_column& column, text_rules rules, section_survey_row& row,
                      std::string& what) {
  bool stored = false;
  if (!store_shared(text, column, rules, row, what, stored)) return false;
  if (stored) return true;
  // An empty bank field is no mark and no error, since few points need one; the words are taken in
  // either case and kept as one letter.
  if (column.field == bank_field) {
    if (text.empty()) return true;
    if (equal_ignoring_case(text, "L") || equal_ignoring_case(text, "LEFT")) {
      row.BANK = 'L';
    } else if (equal_ignoring_case(text, "R") || equal_ignoring_case(text, "RIGHT")) {
      row.BANK = 'R';
    } else {
      what = quote_text(text) + " is no bank mark: L (or LEFT) at the left bank's point, R (or RIGHT) at the right's";
      return false;
    }
    row.GIVEN |= field_bit(bank_field);
    return true;
  }
  // Station and elevation must be given, while an empty roughness leaves its bit unset.
  if (text.empty()) {
    if (column.field == roughness_field) return true;  // the n of the point before
    what = "empty value";
    return false;
  }
  double value = 0;
  if (!read_text_number(text, rules, value, what)) return false;
  // A field that is neither station nor elevation lands in N, so the branches above must have
  // taken the others.
  float* const field = column.field == station_field     ? &row.STATION
                       : column.field == elevation_field ? &row.ELEVATION
                                                         : &row.N;
  if (column.field != roughness_field) value = to_record_unit(value, column.field, column.unit);
  if (!store_finite(value, text, *field, what)) return false;
  // Judged on the stored float, so a roughness that rounds to 0 is refused. N has been overwritten
  // by then, but its bit is not set.
  if (column.field == roughness_field && !(row.N > 0)) {
    what = quote_text(text) + " is not above zero";
    return false;
  }
  row.GIVEN |= field_bit(column.field);
  return true;
}

bool store_text_value(std::string_view text, const field_column& column, text_rules rules, reach_map_row& row,
                      std::string& what) {
  bool stored = false;
  if (!store_shared(text, column, rules, row, what, stored)) return false;
  if (stored) return true;
  // Names are stored as they stand, and even an empty one is marked as given.
  if (column.field == river_field || column.field == reach_name_field) {
    (column.field == river_field ? row.RIVER : row.REACH) = std::string(text);
    row.GIVEN |= field_bit(column.field);
    return true;
  }
  // Whatever field is left by now is taken as the start or the end station. Its number and its
  // text are both kept, the text with any asterisk it had.
  double& station = column.field == rs_from_field ? row.RS_FROM : row.RS_TO;
  if (text.empty()) {
    what = "empty value";
    return false;
  }
  if (!read_river_station(text, station)) {
    what = quote_text(text) + " is not a river station (a number)";
    return false;
  }
  (column.field == rs_from_field ? row.RS_FROM_TEXT : row.RS_TO_TEXT) = std::string(text);
  row.GIVEN |= field_bit(column.field);
  return true;
}

bool store_real_value(double value, const field_column& column, reach_record& record, std::string& what) {
  return store_real(value, column, record, what);
}

bool store_integer_value(std::int64_t value, const field_column& column, reach_record& record, std::string& what) {
  return store_integer(value, column, record, what);
}

bool store_real_value(double value, const field_column& column, reservoir_row& row, std::string& what) {
  if (column.field == rch_field) return store_real(value, column, row, what);
  return store_reservoir_number(column, row, [&](std::string& problem) {
    // A number is no TYPE: the comma expression sets the problem and yields false, so the field is
    // kept as the row's bad value.
    return column.field == type_field ? (problem = type_problem(shown_real(value)), false)
                                      : store_real(value, column, row, problem);
  });
}

bool store_integer_value(std::int64_t value, const field_column& column, reservoir_row& row, std::string& what) {
  if (column.field == rch_field) return store_integer(value, column, row, what);
  return store_reservoir_number(column, row, [&](std::string& problem) {
    return column.field == type_field ? (problem = type_problem(std::to_string(value)), false)
                                      : store_integer(value, column, row, problem);
  });
}

// A reach record has no optional field here, so a NULL is refused whatever the column.
bool store_missing_value(const field_column&, reach_record&, std::string& what) {
  what = "NULL";
  return false;
}

bool store_missing_value(const field_column& column, reservoir_row&, std::string& what) {
  // A NULL is like an empty text: no bit is set and the row stands, except for RCH, which a row
  // must have.
  if (column.field != rch_field) return true;
  what = "NULL";
  return false;
}

}  // namespace reachrate
