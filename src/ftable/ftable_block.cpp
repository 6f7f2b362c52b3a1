#include "ftable/ftable_block.h"

#include <bit>
#include <cstdint>

#include "editing/write_record.h"

namespace reachrate {

void write_ftable_block(output_stream& out, const reach_record& record) {
  write_ftable_block(out, record, compute_rating_table(record));
}

void write_ftable_block(output_stream& out, std::int32_t RCH, const rating_table& table) {
  write_record<ftable_opening_layout>(out, RCH);
  write_ftable_rows(out, table);
  write_record<ftable_closing_layout>(out, RCH);
}

bool is_zero_row(const rating_row& row, int exits) {
  const auto zero = [](float value) { return std::bit_cast<std::uint32_t>(value) == 0; };
  bool all = zero(row.DEPTH) && zero(row.AREA) && zero(row.VOLUME) && zero(row.FLO_THRU);
  for (int exit = 0; exit < exits; ++exit) all = all && zero(row.DISCH[exit]);
  return all;
}

namespace {

template <int Exits>
void write_exits_rows(output_stream& out, const rating_table& table) {
  write_record<ftable_sizes_layout>(out, std::int32_t{table.ROWS}, std::int32_t{3 + Exits});
  write_record<ftable_exits_column_heading_layouts[Exits]>(out);
  write_record<ftable_exits_units_heading_layouts[Exits]>(out);
  for (int row = 0; row < table.ROWS; ++row) {
    const rating_row& r = table.rows[row];
    if (is_zero_row(r, Exits)) {
      write_record<ftable_exits_zero_row_layouts[Exits]>(out);
      continue;
    }
    const auto& q = r.DISCH;
    if constexpr (Exits == 1) write_record<ftable_exits_row_layouts[1]>(out, r.DEPTH, r.AREA, r.VOLUME, q[0], r.FLO_THRU);
    if constexpr (Exits == 2)
      write_record<ftable_exits_row_layouts[2]>(out, r.DEPTH, r.AREA, r.VOLUME, q[0], q[1], r.FLO_THRU);
    if constexpr (Exits == 3)
      write_record<ftable_exits_row_layouts[3]>(out, r.DEPTH, r.AREA, r.VOLUME, q[0], q[1], q[2], r.FLO_THRU);
    if constexpr (Exits == 4)
      write_record<ftable_exits_row_layouts[4]>(out, r.DEPTH, r.AREA, r.VOLUME, q[0], q[1], q[2], q[3], r.FLO_THRU);
    if constexpr (Exits == 5)
      write_record<ftable_exits_row_layouts[5]>(out, r.DEPTH, r.AREA, r.VOLUME, q[0], q[1], q[2], q[3], q[4]);
  }
}

}  // namespace

void write_ftable_rows(output_stream& out, const rating_table& table) {
  write_record<ftable_size_heading_layout>(out);
  if (table.EXITS == 1 && table.ROWS == trapezoid_rows && is_zero_row(table.rows[0], 1)) {
    // A reach of the record's kind: the zero row, then 18 computed rows.
    write_record<ftable_size_layout>(out, std::int32_t{trapezoid_rows});
    write_record<ftable_column_heading_layout>(out);
    write_record<ftable_units_heading_layout>(out);
    write_record<ftable_zero_row_layout>(out);
    for (int row = 1; row < trapezoid_rows; ++row) {
      const rating_row& r = table.rows[row];
      write_record<ftable_row_layout>(out, r.DEPTH, r.AREA, r.VOLUME, r.DISCH[0], r.FLO_THRU);
    }
    return;
  }
  switch (table.EXITS) {
    case 1: write_exits_rows<1>(out, table); break;
    case 2: write_exits_rows<2>(out, table); break;
    case 3: write_exits_rows<3>(out, table); break;
    case 4: write_exits_rows<4>(out, table); break;
    default: write_exits_rows<5>(out, table); break;
  }
}

}  // namespace reachrate
