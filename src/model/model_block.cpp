/*
 * Writes an FTABLE block line by line to an output stream: opening line, sizes, headings, rows,
 * closing line. The exit count is a run-time value, but each layout is a template argument, so a
 * switch turns the count into a constant before a row is written. A row that is_zero_row accepts
 * is written from a layout that takes no values. Other rows go through write_exits_model_row,
 * which the single-row entry point shares.
 */
#include "model/model_block.h"

#include <cmath>

#include "editing/write_record.h"
#include "ftable/ftable_block.h"

namespace reachrate {

namespace {

template <int Exits>
void write_exits_model_row(output_stream& out, const rating_row& r) {
  const auto& q = r.DISCH;
  // A time that is not finite is not passed on at all: the layout chosen then ends in ten literal
  // blanks, so the row keeps its width.
  const bool time = std::isfinite(r.FLO_THRU);
  if constexpr (Exits == 1) {
    if (time)
      write_record<model_row_layout>(out, r.DEPTH, r.AREA, r.VOLUME, q[0], r.FLO_THRU);
    else
      write_record<model_row_without_time_layout>(out, r.DEPTH, r.AREA, r.VOLUME, q[0]);
  } else if constexpr (Exits == 2) {
    if (time)
      write_record<model_exits_row_layouts[2]>(out, r.DEPTH, r.AREA, r.VOLUME, q[0], q[1], r.FLO_THRU);
    else
      write_record<model_exits_row_without_time_layouts[2]>(out, r.DEPTH, r.AREA, r.VOLUME, q[0], q[1]);
  } else if constexpr (Exits == 3) {
    if (time)
      write_record<model_exits_row_layouts[3]>(out, r.DEPTH, r.AREA, r.VOLUME, q[0], q[1], q[2], r.FLO_THRU);
    else
      write_record<model_exits_row_without_time_layouts[3]>(out, r.DEPTH, r.AREA, r.VOLUME, q[0], q[1], q[2]);
  } else if constexpr (Exits == 4) {
    if (time)
      write_record<model_exits_row_layouts[4]>(out, r.DEPTH, r.AREA, r.VOLUME, q[0], q[1], q[2], q[3], r.FLO_THRU);
    else
      write_record<model_exits_row_without_time_layouts[4]>(out, r.DEPTH, r.AREA, r.VOLUME, q[0], q[1], q[2], q[3]);
  } else {
    // Depth, area, volume and five discharges are 8 fields of 10 columns, all 80 of the line, so
    // FLO_THRU is not written here even when it is finite.
    write_record<model_exits_row_layouts[5]>(out, r.DEPTH, r.AREA, r.VOLUME, q[0], q[1], q[2], q[3], q[4]);
  }
}

template <int Exits>
void write_exits_model_rows(output_stream& out, const rating_table& table) {
  // The column count leaves out the flow-through time: two exits give 3 + 2 = 5, though a row may
  // carry a sixth field.
  write_record<ftable_sizes_layout>(out, std::int32_t{table.ROWS}, std::int32_t{3 + Exits});
  write_record<ftable_exits_column_heading_layouts[Exits]>(out);
  write_record<ftable_exits_units_heading_layouts[Exits]>(out);
  for (int row = 0; row < table.ROWS; ++row) {
    if (is_zero_row(table.rows[row], Exits))
      write_record<ftable_exits_zero_row_layouts[Exits]>(out);
    else
      write_exits_model_row<Exits>(out, table.rows[row]);
  }
}

}  // namespace

void write_model_block(output_stream& out, std::int32_t RCH, const rating_table& table) {
  write_record<model_opening_layout>(out, RCH);
  write_record<ftable_size_heading_layout>(out);
  // The layouts without an exit index serve one case: one exit, exactly trapezoid_rows rows and a
  // zero first row. That first row is written from its own layout, so the loop starts at row 1.
  if (table.EXITS == 1 && table.ROWS == trapezoid_rows && is_zero_row(table.rows[0], 1)) {
    write_record<ftable_size_layout>(out, std::int32_t{trapezoid_rows});
    write_record<ftable_column_heading_layout>(out);
    write_record<ftable_units_heading_layout>(out);
    write_record<ftable_zero_row_layout>(out);
    for (int row = 1; row < trapezoid_rows; ++row) write_exits_model_row<1>(out, table.rows[row]);
  } else {
    switch (table.EXITS) {
      case 1: write_exits_model_rows<1>(out, table); break;
      case 2: write_exits_model_rows<2>(out, table); break;
      case 3: write_exits_model_rows<3>(out, table); break;
      case 4: write_exits_model_rows<4>(out, table); break;
      // Any count outside 1 to 4 lands here and is written with five discharges, so EXITS has to
      // be 1 to 5.
      default: write_exits_model_rows<5>(out, table); break;
    }
  }
  // The slash at the end of the closing layout leaves an empty line after the block.
  write_record<model_closing_layout>(out, RCH);
}

void write_model_row(output_stream& out, const rating_row& row, int exits) {
  switch (exits) {
    case 1: write_exits_model_row<1>(out, row); break;
    case 2: write_exits_model_row<2>(out, row); break;
    case 3: write_exits_model_row<3>(out, row); break;
    case 4: write_exits_model_row<4>(out, row); break;
    default: write_exits_model_row<5>(out, row); break;
  }
}

void write_model_section_opening(output_stream& out) { write_record<model_section_opening_layout>(out); }

void write_model_section_closing(output_stream& out) { write_record<model_section_closing_layout>(out); }

}  // namespace reachrate
