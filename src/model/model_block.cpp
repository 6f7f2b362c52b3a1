#include "model/model_block.h"

#include <cmath>

#include "editing/write_record.h"
#include "ftable/ftable_block.h"

namespace reachrate {

void write_model_block(output_stream& out, const reach_record& record, const rating_table& table) {
  write_record<model_opening_layout>(out, record.RCH);
  write_record<ftable_size_heading_layout>(out);
  write_record<ftable_size_layout>(out, std::int32_t{rating_row_count});
  write_record<ftable_column_heading_layout>(out);
  write_record<ftable_units_heading_layout>(out);
  write_record<ftable_zero_row_layout>(out);
  for (int row = 1; row < rating_row_count; ++row) write_model_row(out, table.rows[row]);
  write_record<model_closing_layout>(out, record.RCH);
}

void write_model_row(output_stream& out, const rating_row& r) {
  if (std::isfinite(r.FLO_THRU))
    write_record<model_row_layout>(out, r.DEPTH, r.AREA, r.VOLUME, r.DISCH, r.FLO_THRU);
  else
    write_record<model_row_without_time_layout>(out, r.DEPTH, r.AREA, r.VOLUME, r.DISCH);
}

void write_model_section_opening(output_stream& out) { write_record<model_section_opening_layout>(out); }

void write_model_section_closing(output_stream& out) { write_record<model_section_closing_layout>(out); }

}  // namespace reachrate
