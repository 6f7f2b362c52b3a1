#include "fit/observed_csv.h"

#include <array>
#include <cmath>
#include <cstring>

#include "columns/field_value.h"
#include "editing/read_record.h"

namespace reachrate {
namespace {

constexpr int end_of_input = -1;

constexpr bool is_blank(int c) { return c == ' ' || c == '\t'; }

// The text of one field without its quotes, blanks around it left out.
struct cell_text {
  char chars[table_value_capacity];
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
inline int next_char(input_stream& in, table_cells_input& csv) {
  if (csv.pending_next < csv.pending_count) [[unlikely]]
    return csv.pending[csv.pending_next++];
  if (in.begin < in.end && in.buffer[in.begin] != '\r') [[likely]]
    return static_cast<unsigned char>(in.buffer[in.begin++]);
  return read_char(in);
}

void skip_byte_order_mark(input_stream& in, table_cells_input& csv) {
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
int skip_to_row(input_stream& in, table_cells_input& csv) {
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

// One field from its first character c, its text into cell (if any).
// Returns what ended it: a comma, a line end (consumed) or the end of the
// input; `unclosed` when the input ended inside quotes.
int read_field(input_stream& in, table_cells_input& csv, int c, cell_text* cell, bool& unclosed) {
  while (is_blank(c)) c = next_char(in, csv);
  if (c == '"') {
    while (true) {
      c = next_char(in, csv);
      if (c == end_of_input) {
        unclosed = true;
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
  }
  while (c != ',' && c != '\n' && c != end_of_input) {
    if (cell != nullptr) cell->add(c);
    c = next_char(in, csv);
  }
  if (c == '\n') ++csv.line;
  return c;
}

bool fail(table_cells_input& csv, std::size_t line, std::string column, std::string what) {
  csv.problem = {line, std::move(column), std::move(what)};
  return false;
}

// How split_plain_line takes each character.
enum class plain_char : unsigned char { other, comma, blank, not_plain };
constexpr auto plain_classes = [] {
  std::array<plain_char, 256> classes{};
  classes[','] = plain_char::comma;
  classes[' '] = classes['\t'] = plain_char::blank;
  classes['"'] = classes['\r'] = plain_char::not_plain;
  return classes;
}();

// A row held whole in the buffer that split_plain_line can split: read at once.
bool read_plain_cells(input_stream& in, table_cells_input& csv, std::vector<std::string>& cells) {
  if (!csv.header_read || csv.pending_next < csv.pending_count) return false;
  const char* p = in.buffer.get() + in.begin;
  const char* line_end = static_cast<const char*>(std::memchr(p, '\n', in.end - in.begin));
  if (line_end == nullptr) return false;
  if (split_plain_line({p, static_cast<std::size_t>(line_end - p)}, cells) != plain_line::row) return false;
  in.begin = static_cast<std::size_t>(line_end + 1 - in.buffer.get());
  csv.row_line = csv.line++;
  return true;
}

}  // namespace

int read_table_cells(input_stream& in, table_cells_input& csv, std::vector<std::string>& cells) {
  if (read_plain_cells(in, csv, cells)) return read_success;
  if (!csv.started) skip_byte_order_mark(in, csv);
  int c = skip_to_row(in, csv);
  if (c == end_of_input) return read_end_of_input;
  csv.row_line = csv.line;
  cell_text cell;
  std::size_t count = 0;
  while (true) {
    const std::size_t field_line = csv.line;
    cell.length = 0;
    cell.too_long = false;
    bool unclosed = false;
    const int end = read_field(in, csv, c, &cell, unclosed);
    if (unclosed) {
      fail(csv, field_line, std::to_string(count + 1), "quote not closed before the end of the input");
      break;
    }
    const std::string_view text = cell.text();
    if (cell.too_long) {
      fail(csv, field_line, std::to_string(count + 1),
           quote_text(text, true) + " is longer than " + std::to_string(table_value_capacity) + " characters");
      break;
    }
    if (count == cells.size()) cells.emplace_back();
    cells[count++].assign(text);
    if (end != ',') {
      cells.resize(count);
      if (in.read_errno != 0) return read_end_of_input;
      return read_success;
    }
    c = next_char(in, csv);
  }
  if (in.read_errno != 0) return read_end_of_input;
  return read_bad_table_row;
}

bool read_table_number(std::string_view text, float& value, std::string& what) {
  if (text.size() > table_value_capacity) {
    what = quote_text(text, true) + " is longer than " + std::to_string(table_value_capacity) + " characters";
    return false;
  }
  if (text.empty()) {
    what = "empty value";
    return false;
  }
  static_assert(table_value_capacity <= value_text_capacity);
  decimal_text number;
  if (!parse_decimal(text, false, number)) {
    what = quote_text(text) + " is not a number";
    return false;
  }
  const float magnitude = round_decimal_to_float(number.digits, number.digit_count, number.scale);
  if (std::isinf(magnitude)) {
    what = quote_text(text) + " is too large for a 32-bit float";
    return false;
  }
  value = number.negative ? -magnitude : magnitude;
  return true;
}

plain_line split_plain_line(std::string_view line, std::vector<std::string>& cells) {
  if (line.size() > table_value_capacity) return plain_line::other;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t count = 0;
  const char* first = nullptr;  // of the field's text, blanks around it left out
  const char* last = nullptr;
  bool blank = true;
  auto end_field = [&] {
    if (count == cells.size()) cells.emplace_back();
    if (first == nullptr)
      cells[count++].clear();
    else
      cells[count++].assign(first, static_cast<std::size_t>(last - first));
    first = last = nullptr;
  };
  for (const char& c : line) {
    switch (plain_classes[static_cast<unsigned char>(c)]) {
      case plain_char::other:
        if (first == nullptr) first = &c;
        last = &c + 1;
        blank = false;
        break;
      case plain_char::comma:
        end_field();
        blank = false;
        break;
      case plain_char::blank:
        break;
      case plain_char::not_plain:
        return plain_line::other;
    }
  }
  if (blank) return plain_line::blank;
  end_field();
  cells.resize(count);
  return plain_line::row;
}

}  // namespace reachrate
