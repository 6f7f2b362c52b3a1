/*
 * Turns rating tables into CSV text, a header line and one line per table row. Text is composed
 * with commas and decimal points directly in the room begin_write gives, converted in place to the
 * chosen separator, and closed by end_write. A table of the common shape goes out as one block,
 * other shapes row by row. Header and rows need the same separator and exit count, or their
 * columns won't line up.
 */
#include "csv/csv_output.h"

#include "csv/shortest_float.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace reachrate {
namespace {

// An int32, a row number and five floats of at most 15 characters, with
// their commas and the line end.
constexpr std::size_t max_row_chars = 11 + 1 + 2 + 5 * (1 + 15) + 1;
// write_comma_values stores 17 bytes past where a value begins.
constexpr std::size_t rows_chars = trapezoid_rows * max_row_chars + 2;
static_assert(rows_chars <= largest_write_chars, "a reach's rows fit one write's bound");

}  // namespace

// A count of one or less, zero included, gives the fixed text. For 2 the discharge columns are
// DISCH1_CFS,DISCH2_CFS, placed before FLOTHRU_MIN as in the rows.
std::string csv_header_of(int exits) {
  if (exits <= 1) return std::string(csv_header_text);
  std::string text = "RCH,ROW,DEPTH_FT,AREA_AC,VOLUME_ACFT";
  for (int exit = 1; exit <= exits; ++exit) text += ",DISCH" + std::to_string(exit) + "_CFS";
  return text + ",FLOTHRU_MIN";
}

// One pass that tests the character as it was, so a point turned into a comma isn't then taken for
// a separator: under a semicolon "7,3,1.5" becomes "7;3;1,5". A second call on that text would
// turn the decimal comma into a semicolon too. Under a tab, points stay.
void apply_csv_separator(char* begin, char* end, char separator) {
  if (separator == '\0' || separator == ',') return;
  const char point = separator == ';' ? ',' : '.';
  for (char* c = begin; c < end; ++c) {
    if (*c == ',')
      *c = separator;
    else if (*c == '.')
      *c = point;
  }
}

void apply_csv_separator(std::string& text, char separator) {
  apply_csv_separator(text.data(), text.data() + text.size(), separator);
}

void write_csv_header(output_stream& out, char separator, int exits) {
  const std::string text = csv_header_of(exits);
  char* const start = begin_write(out, text.size() + 1, csv_header_text);
  char* p = std::copy(text.begin(), text.end(), start);
  *p++ = '\n';
  apply_csv_separator(start, p, separator);
  end_write(out, p);
}

namespace {

// One line a write: RCH, ROW, three values, the discharges and their empty
// fields, the flow-through time.
constexpr std::size_t general_row_chars = 11 + 1 + 4 + (4 + most_exits) * (1 + 15) + 1 + 17;
static_assert(general_row_chars <= largest_write_chars);

void write_general_csv_rows(output_stream& out, std::int32_t RCH, const rating_table& table, int header_exits,
                            char separator) {
  const int exits = table.EXITS;
  for (int row = 0; row < table.ROWS; ++row) {
    const rating_row& r = table.rows[row];
    // Depth, area and volume come before the discharges, so EXITS must not exceed most_exits or
    // the arrays overflow.
    float values[4 + most_exits];
    int count = 0;
    values[count++] = r.DEPTH, values[count++] = r.AREA, values[count++] = r.VOLUME;
    for (int exit = 0; exit < exits; ++exit) values[count++] = r.DISCH[exit];
    shortest_decimal digits[4 + most_exits];
    // Kept apart from the other values because empty discharge fields may have to go between them.
    const float thru[1] = {r.FLO_THRU};
    shortest_decimal thru_digits[1];
    find_shortest_digits(values, static_cast<std::size_t>(count), digits);
    find_shortest_digits(thru, 1, thru_digits);
    char* const start = begin_write(out, general_row_chars, csv_header_text);
    char* p = std::to_chars(start, start + 11, RCH).ptr;
    *p++ = ',';
    p = std::to_chars(p, p + 4, row).ptr;
    p = write_comma_values(p, values, digits, static_cast<std::size_t>(count));
    // With one exit under a three-exit header this adds two commas; the next call brings its own
    // comma, giving "d1,,,thru".
    for (int empty = exits; empty < header_exits; ++empty) *p++ = ',';
    p = write_comma_values(p, thru, thru_digits, 1);
    *p++ = '\n';
    apply_csv_separator(start, p, separator);
    end_write(out, p);
  }
}

}  // namespace

void write_csv_rows(output_stream& out, std::int32_t RCH, const rating_table& table, char separator,
                    int header_exits) {
  // The block below relies on this exact shape: its buffer and row texts are sized for
  // trapezoid_rows, and it reads DISCH[0] alone.
  if (table.ROWS != trapezoid_rows || table.EXITS != 1 || header_exits != 1) {
    // The count is raised to the table's own, so no discharge is dropped.
    write_general_csv_rows(out, RCH, table, header_exits < table.EXITS ? table.EXITS : header_exits, separator);
    return;
  }
  const reach_record record{RCH};
  char* const start = begin_write(out, rows_chars, csv_header_text);
  char* p = start;
  // Each row begins "RCH,ROW,": the reach number's text once, and the row
  // numbers' from a table, copied in fixed sizes (the rest is written over).
  char head[16];
  char* const head_end = std::to_chars(head, head + 11, record.RCH).ptr;
  *head_end = ',';
  const std::size_t head_length = static_cast<std::size_t>(head_end + 1 - head);
  static constexpr char row_texts[trapezoid_rows][4] = {"0",  "1",  "2",  "3",  "4",  "5",  "6",
                                                          "7",  "8",  "9",  "10", "11", "12", "13",
                                                          "14", "15", "16", "17", "18"};
  constexpr std::size_t row_values = 5;
  float values[trapezoid_rows * row_values];
  for (int row = 0; row < trapezoid_rows; ++row) {
    const rating_row& r = table.rows[row];
    float* v = values + row * row_values;
    v[0] = r.DEPTH, v[1] = r.AREA, v[2] = r.VOLUME, v[3] = r.DISCH[0], v[4] = r.FLO_THRU;
  }
  shortest_decimal digits[trapezoid_rows * row_values];
  find_shortest_digits(values, trapezoid_rows * row_values, digits);
  for (int row = 0; row < trapezoid_rows; ++row) {
    std::memcpy(p, head, sizeof(head));
    p += head_length;
    std::memcpy(p, row_texts[row], 4);
    // Steps over the digits alone, so the next comma overwrites the copied zero bytes. For reach
    // 42, row 10, p moves 3 and then 2, past "42,10".
    p += row < 10 ? 1 : 2;
    p = write_comma_values(p, values + row * row_values, digits + row * row_values, row_values);
    *p++ = '\n';
  }
  apply_csv_separator(start, p, separator);
  end_write(out, p);
}

}  // namespace reachrate
