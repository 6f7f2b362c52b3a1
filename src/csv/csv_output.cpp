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
static_assert(rating_row_count * max_row_chars <= largest_write_chars, "a reach's rows fit one write's bound");

char* put_value(char* p, float value) {
  if (std::isnan(value)) {  // never "-nan": a sign on a NaN means nothing to a reader
    *p++ = 'n';
    *p++ = 'a';
    *p++ = 'n';
    return p;
  }
  return write_shortest_float(p, value);
}

}  // namespace

void write_csv_header(output_stream& out) {
  char* p = begin_write(out, csv_header_text.size() + 1, csv_header_text);
  std::memcpy(p, csv_header_text.data(), csv_header_text.size());
  p += csv_header_text.size();
  *p++ = '\n';
  end_write(out, p);
}

void write_csv_rows(output_stream& out, const reach_record& record, const rating_table& table) {
  char* p = begin_write(out, rating_row_count * max_row_chars, csv_header_text);
  char reach_number[12];
  const std::size_t reach_number_length =
      static_cast<std::size_t>(std::to_chars(reach_number, reach_number + sizeof(reach_number), record.RCH).ptr -
                               reach_number);
  for (int row = 0; row < rating_row_count; ++row) {
    const rating_row& r = table.rows[row];
    std::memcpy(p, reach_number, sizeof(reach_number));  // a fixed size, copied inline; the rest is written over
    p += reach_number_length;
    *p++ = ',';
    p = std::to_chars(p, p + 2, row).ptr;
    for (const float value : {r.DEPTH, r.AREA, r.VOLUME, r.DISCH, r.FLO_THRU}) {
      *p++ = ',';
      p = put_value(p, value);
    }
    *p++ = '\n';
  }
  end_write(out, p);
}

}  // namespace reachrate
