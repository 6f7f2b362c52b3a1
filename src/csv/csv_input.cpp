#include "csv/csv_input.h"

#include <algorithm>
#include <cmath>

#include "editing/read_record.h"

namespace reachrate {
namespace {

constexpr int end_of_input = -1;
constexpr std::size_t shown_value_chars = 40;
constexpr std::size_t named_columns = 4096;

constexpr float reach_record::*number_fields[reach_field_count] = {
    nullptr,          &reach_record::LENGTH, &reach_record::ELUP, &reach_record::ELDN, &reach_record::W1,
    &reach_record::W2, &reach_record::BKFH,  &reach_record::SFP,  &reach_record::NCH,  &reach_record::NFP};

constexpr bool is_blank(int c) { return c == ' ' || c == '\t'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The text of one field without its quotes, blanks around it left out.
struct cell_text {
  char chars[csv_value_capacity];
  std::size_t length = 0;
  bool too_long = false;

  void add(int c) {
    if (length == 0 && is_blank(c)) return;
    if (length < sizeof(chars)) {
      chars[length++] = static_cast<char>(c);
    } else if (!is_blank(c)) {
      too_long = true;
    }
  }
  std::string_view text() {
    while (length > 0 && is_blank(chars[length - 1])) --length;
    return {chars, length};
  }
};

// read_char, with the common case (a character in the buffer that is no
// carriage return) taken at once.
inline int next_char(input_stream& in, csv_input& csv) {
  if (csv.pending_next < csv.pending_count) [[unlikely]]
    return csv.pending[csv.pending_next++];
  if (in.begin < in.end && in.buffer[in.begin] != '\r') [[likely]]
    return static_cast<unsigned char>(in.buffer[in.begin++]);
  return read_char(in);
}

void skip_byte_order_mark(input_stream& in, csv_input& csv) {
  csv.started = true;
  static constexpr int mark[3] = {0xEF, 0xBB, 0xBF};
  for (int i = 0; i < 3; ++i) {
    const int c = read_char(in);
    if (c == end_of_input) return;
    csv.pending[csv.pending_count++] = c;
    if (c != mark[i]) return;
  }
  csv.pending_count = 0;
}

// The first character of the next row (blanks before it skipped), or the
// end of the input. Empty and blank lines are skipped, and so are comment
// lines while the header is still to come.
int skip_to_row(input_stream& in, csv_input& csv) {
  while (true) {
    int c = next_char(in, csv);
    while (is_blank(c)) c = next_char(in, csv);
    if (c == '#' && !csv.header_read) {
      while (c != '\n' && c != end_of_input) c = next_char(in, csv);
    }
    if (c != '\n') return c;
    ++csv.line;
  }
}

// What is wrong with a field's quotes, as the message says it.
constexpr const char* quote_not_closed = "quote not closed before the end of the input";
constexpr const char* text_after_quote = "text after the closing quote";

// One field from its first character c, its text into cell (if any).
// Returns what ended it: a comma, a line end (consumed) or the end of the
// input; fault is set when the input ended inside quotes or more than
// blanks follow the closing quote.
int read_field(input_stream& in, csv_input& csv, int c, cell_text* cell, const char*& fault) {
  while (is_blank(c)) c = next_char(in, csv);
  if (c == '"') {
    while (true) {
      c = next_char(in, csv);
      if (c == end_of_input) {
        fault = quote_not_closed;
        return c;
      }
      if (c == '"') {
        c = next_char(in, csv);
        if (c != '"') break;
      } else if (c == '\n') {
        ++csv.line;
      }
      if (cell != nullptr) cell->add(c);
    }
    while (is_blank(c)) c = next_char(in, csv);
    // A carriage return alone is left to the header's check of line ends.
    if (c != ',' && c != '\n' && c != '\r' && c != end_of_input) fault = text_after_quote;
  }
  while (c != ',' && c != '\n' && c != end_of_input) {
    if (cell != nullptr) cell->add(c);
    c = next_char(in, csv);
  }
  if (c == '\n') ++csv.line;
  return c;
}

// The first 40 characters of a text, control characters shown as escapes,
// so that a message stays one plain line.
std::string show_text(std::string_view text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size() && i < shown_value_chars; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      static constexpr char hex[] = "0123456789abcdef";
      shown += "\\x";
      shown += hex[c >> 4];
      shown += hex[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

std::string quote_value(std::string_view text, bool cut) {
  std::string quoted(1, '\'');
  quoted += show_text(text);
  quoted += '\'';
  if (cut || text.size() > shown_value_chars) quoted += "...";
  return quoted;
}

std::string column_label(const csv_input& csv, std::size_t column) {
  if (column < csv.column_names.size() && !csv.column_names[column].empty()) return csv.column_names[column];
  return std::to_string(column + 1);
}

struct number_text {
  bool negative = false;
  bool point_or_exponent = false;
  char digits[csv_value_capacity];
  std::size_t digit_count = 0;
  long scale = 0;
};

// [sign] digits [. [digits]] | [sign] . digits, then [e|E [sign] digits].
bool parse_number(std::string_view text, number_text& number) {
  std::size_t p = 0;
  const std::size_t end = text.size();
  if (p < end && (text[p] == '+' || text[p] == '-')) number.negative = text[p++] == '-';
  long fraction_digits = 0;
  while (p < end && is_digit(text[p])) number.digits[number.digit_count++] = text[p++];
  if (p < end && text[p] == '.') {
    number.point_or_exponent = true;
    ++p;
    while (p < end && is_digit(text[p])) {
      number.digits[number.digit_count++] = text[p++];
      ++fraction_digits;
    }
  }
  if (number.digit_count == 0) return false;
  long exponent = 0;
  if (p < end && (text[p] == 'e' || text[p] == 'E')) {
    number.point_or_exponent = true;
    ++p;
    bool exponent_negative = false;
    if (p < end && (text[p] == '+' || text[p] == '-')) exponent_negative = text[p++] == '-';
    if (p == end || !is_digit(text[p])) return false;
    while (p < end && is_digit(text[p])) {
      if (exponent < 100000) exponent = exponent * 10 + (text[p] - '0');
      ++p;
    }
    if (exponent_negative) exponent = -exponent;
  }
  number.scale = exponent - fraction_digits;
  return p == end;
}

// Converts one value into its field of the record; false, with `what` set,
// when the value is not acceptable.
bool convert_value(cell_text& cell, std::size_t field, reach_record& record, std::string& what) {
  const std::string_view text = cell.text();
  if (cell.too_long) {
    what = quote_value(text, true) + " is longer than " + std::to_string(csv_value_capacity) + " characters";
    return false;
  }
  if (text.empty()) {
    what = "empty value";
    return false;
  }
  number_text number;
  if (!parse_number(text, number)) {
    what = quote_value(text, false) + " is not a number";
    return false;
  }
  if (field == 0) {
    if (number.point_or_exponent) {
      what = quote_value(text, false) + " is not an integer";
      return false;
    }
    std::int64_t value = 0;
    for (std::size_t i = 0; i < number.digit_count && value <= 99999; ++i)
      value = value * 10 + (number.digits[i] - '0');
    if (number.negative) value = -value;
    if (value < 1 || value > 99999) {
      what = quote_value(text, false) + " is out of range 1 to 99999";
      return false;
    }
    record.RCH = static_cast<std::int32_t>(value);
    return true;
  }
  const float magnitude = round_decimal_to_float(number.digits, number.digit_count, number.scale);
  if (std::isinf(magnitude)) {
    what = quote_value(text, false) + " is too large for a 32-bit float";
    return false;
  }
  record.*number_fields[field] = number.negative ? -magnitude : magnitude;
  return true;
}

bool fail(csv_input& csv, std::size_t line, std::string column, std::string what) {
  csv.problem = {line, std::move(column), std::move(what)};
  return false;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

bool read_header(input_stream& in, csv_input& csv, int c, cell_text& cell) {
  csv.row_line = csv.line;
  constexpr std::size_t absent = static_cast<std::size_t>(-1);
  std::size_t column_of_field[reach_field_count];
  std::fill(std::begin(column_of_field), std::end(column_of_field), absent);
  std::size_t column = 0;
  while (true) {
    const std::size_t field_line = csv.line;
    cell.length = 0;
    cell.too_long = false;
    const char* fault = nullptr;
    const int end = read_field(in, csv, c, &cell, fault);
    if (fault != nullptr) return fail(csv, field_line, std::to_string(column + 1), fault);
    const std::string_view name = cell.text();
    // Old spreadsheet exports: the whole file would be one header line.
    if (name.find('\r') != std::string_view::npos)
      return fail(csv, csv.row_line, "",
                  "the lines end in carriage returns alone; save the file with line feeds (LF or CR LF)");
    if (column < named_columns) csv.column_names.push_back(show_text(name));
    for (std::size_t field = 0; field < reach_field_count; ++field) {
      if (cell.too_long || !equal_ignoring_case(name, reach_field_labels[field])) continue;
      if (column_of_field[field] != absent)
        return fail(csv, field_line, std::string(reach_field_labels[field]),
                    "named twice in the header, in columns " + std::to_string(column_of_field[field] + 1) +
                        " and " + std::to_string(column + 1));
      column_of_field[field] = column;
    }
    ++column;
    if (end != ',') break;
    c = next_char(in, csv);
  }
  for (std::size_t field = 0; field < reach_field_count; ++field) {
    if (column_of_field[field] == absent)
      return fail(csv, csv.row_line, std::string(reach_field_labels[field]), "missing from the header");
    csv.field_columns[field] = {column_of_field[field], field};
  }
  std::sort(std::begin(csv.field_columns), std::end(csv.field_columns),
            [](const auto& a, const auto& b) { return a.column < b.column; });
  csv.column_count = column;
  csv.header_read = true;
  return true;
}

bool read_row(input_stream& in, csv_input& csv, int c, reach_record& record, cell_text& cell) {
  csv.row_line = csv.line;
  std::size_t column = 0;
  std::size_t next_field = 0;  // into csv.field_columns
  int end = end_of_input;
  while (true) {
    const std::size_t field_line = csv.line;
    if (column == csv.column_count)
      return fail(csv, field_line, std::to_string(column + 1),
                  "a field beyond the " + std::to_string(csv.column_count) + " columns of the header");
    const bool wanted = next_field < reach_field_count && csv.field_columns[next_field].column == column;
    cell.length = 0;
    cell.too_long = false;
    const char* fault = nullptr;
    end = read_field(in, csv, c, wanted ? &cell : nullptr, fault);
    if (fault != nullptr) return fail(csv, field_line, column_label(csv, column), fault);
    if (wanted) {
      std::string what;
      if (!convert_value(cell, csv.field_columns[next_field].field, record, what))
        return fail(csv, field_line, column_label(csv, column), std::move(what));
      ++next_field;
    }
    ++column;
    if (end != ',') break;
    c = next_char(in, csv);
  }
  if (column < csv.column_count) {
    const std::size_t end_line = end == '\n' ? csv.line - 1 : csv.line;
    return fail(csv, end_line, column_label(csv, column),
                "missing: the row has " + std::to_string(column) + (column == 1 ? " field" : " fields") +
                    ", the header " + std::to_string(csv.column_count));
  }
  return true;
}

}  // namespace

int read_csv_record(input_stream& in, csv_input& csv, reach_record& record) {
  if (!csv.started) skip_byte_order_mark(in, csv);
  cell_text cell;
  bool read = true;
  if (!csv.header_read) {
    const int c = skip_to_row(in, csv);
    if (c == end_of_input) return read_end_of_input;
    read = read_header(in, csv, c, cell);
  }
  if (read) {
    const int c = skip_to_row(in, csv);
    if (c == end_of_input) return read_end_of_input;
    read = read_row(in, csv, c, record, cell);
  }
  // A row cut short by a failed read is no row.
  if (in.read_errno != 0) return read_end_of_input;
  return read ? read_success : read_bad_csv_row;
}

std::string describe_csv_problem(std::string_view file_name, const csv_problem& problem) {
  std::string text(file_name);
  text += ':';
  text += std::to_string(problem.line);
  text += ": ";
  if (!problem.column.empty()) {
    text += "column ";
    text += problem.column;
    text += ": ";
  }
  text += problem.what;
  return text;
}

}  // namespace reachrate
