#include "csv/csv_output.h"

#include "csv/shortest_float.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace reachrate {
namespace {

// An int32, a row number and five floats of at most 15 characters, with
// their commas and the line end.
constexpr std::size_t max_row_chars = 11 + 1 + 2 + 5 * (1 + 15) + 1;
// write_comma_values stores 17 bytes past where a value begins.
constexpr std::size_t rows_chars = rating_row_count * max_row_chars + 2;
static_assert(rows_chars <= largest_write_chars, "a reach's rows fit one write's bound");

}  // namespace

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

void write_csv_header(output_stream& out, char separator) {
  char* const start = begin_write(out, csv_header_text.size() + 1, csv_header_text);
  char* p = start;
  std::memcpy(p, csv_header_text.data(), csv_header_text.size());
  p += csv_header_text.size();
  *p++ = '\n';
  apply_csv_separator(start, p, separator);
  end_write(out, p);
}

void write_csv_rows(output_stream& out, const reach_record& record, const rating_table& table, char separator) {
  char* const start = begin_write(out, rows_chars, csv_header_text);
  char* p = start;
  // Each row begins "RCH,ROW,": the reach number's text once, and the row
  // numbers' from a table, copied in fixed sizes (the rest is written over).
  char head[16];
  char* const head_end = std::to_chars(head, head + 11, record.RCH).ptr;
  *head_end = ',';
  const std::size_t head_length = static_cast<std::size_t>(head_end + 1 - head);
  static constexpr char row_texts[rating_row_count][4] = {"0",  "1",  "2",  "3",  "4",  "5",  "6",
                                                          "7",  "8",  "9",  "10", "11", "12", "13",
                                                          "14", "15", "16", "17", "18"};
  constexpr std::size_t row_values = 5;
  float values[rating_row_count * row_values];
  for (int row = 0; row < rating_row_count; ++row) {
    const rating_row& r = table.rows[row];
    float* v = values + row * row_values;
    v[0] = r.DEPTH, v[1] = r.AREA, v[2] = r.VOLUME, v[3] = r.DISCH, v[4] = r.FLO_THRU;
  }
  shortest_decimal digits[rating_row_count * row_values];
  find_shortest_digits(values, rating_row_count * row_values, digits);
  for (int row = 0; row < rating_row_count; ++row) {
    std::memcpy(p, head, sizeof(head));
    p += head_length;
    std::memcpy(p, row_texts[row], 4);
    p += row < 10 ? 1 : 2;
    p = write_comma_values(p, values + row * row_values, digits + row * row_values, row_values);
    *p++ = '\n';
  }
  apply_csv_separator(start, p, separator);
  end_write(out, p);
}

}  // namespace reachrate
