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

void write_csv_header(output_stream& out) {
  char* p = begin_write(out, csv_header_text.size() + 1, csv_header_text);
  std::memcpy(p, csv_header_text.data(), csv_header_text.size());
  p += csv_header_text.size();
  *p++ = '\n';
  end_write(out, p);
}

void write_csv_rows(output_stream& out, const reach_record& record, const rating_table& table) {
  char* p = begin_write(out, rows_chars, csv_header_text);
  char reach_number[12];
  const std::size_t reach_number_length =
      static_cast<std::size_t>(std::to_chars(reach_number, reach_number + sizeof(reach_number), record.RCH).ptr -
                               reach_number);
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
    std::memcpy(p, reach_number, sizeof(reach_number));  // a fixed size, copied inline; the rest is written over
    p += reach_number_length;
    *p++ = ',';
    p = std::to_chars(p, p + 2, row).ptr;
    p = write_comma_values(p, values + row * row_values, digits + row * row_values, row_values);
    *p++ = '\n';
  }
  end_write(out, p);
}

}  // namespace reachrate
