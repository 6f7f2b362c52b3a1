/*
 * Writes one reach's rating table as FTABLE lines; both block writers end in write_ftable_rows, so
 * the rows look the same whether the table was computed here or handed in.
 */
#include "ftable/ftable_block.h"

#include "editing/write_record.h"

namespace reachrate {

void write_ftable_block(output_stream& out, const reach_record& record) {
  write_ftable_block(out, record, compute_rating_table(record));
}

void write_ftable_block(output_stream& out, const reach_record& record, const rating_table& table) {
  write_record<ftable_opening_layout>(out, record.RCH);
  write_ftable_rows(out, table);
  write_record<ftable_closing_layout>(out, record.RCH);
}

void write_ftable_rows(output_stream& out, const rating_table& table) {
  write_record<ftable_size_heading_layout>(out);
  write_record<ftable_size_layout>(out, std::int32_t{rating_row_count});
  write_record<ftable_column_heading_layout>(out);
  write_record<ftable_units_heading_layout>(out);
  write_record<ftable_zero_row_layout>(out);
  // Starts at 1: the zero row is already out, from a layout with its numbers fixed, and
  // table.rows[0] is not read.
  for (int row = 1; row < rating_row_count; ++row) {
    const rating_row& r = table.rows[row];
    write_record<ftable_row_layout>(out, r.DEPTH, r.AREA, r.VOLUME, r.DISCH, r.FLO_THRU);
  }
}

}  // namespace reachrate
