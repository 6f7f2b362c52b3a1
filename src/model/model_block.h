// The model layout: the FTABLE blocks inside one FTABLES section, as model
// input files hold them. A block is the FTABLE block of ftable/ but for its
// opening and closing lines, whose table number is an I3 field in columns
// 13-15, the columns model input readers take it from, and for its computed
// rows: model input readers take each field of a row as a free number, so
// each value has as many significant digits as its 10 columns hold (G10),
// and a flow-through time that is not finite, a column they do not keep,
// is left blank.
#pragma once

#include <cstddef>
#include <cstdint>

#include "editing/layout.h"
#include "editing/output_stream.h"
#include "reach/reach_values.h"

namespace reachrate {

inline constexpr layout model_opening_layout{"('  FTABLE    ',I3)"};
inline constexpr layout model_closing_layout{"('  END FTABLE',I3,/)"};
inline constexpr layout model_section_opening_layout{"('FTABLES')"};
inline constexpr layout model_section_closing_layout{"('END FTABLES')"};
inline constexpr layout model_row_layout{"(5G10)"};
inline constexpr layout model_row_without_time_layout{"(4G10,'          ')"};
// A table of several exits: a free field each discharge, the flow-through
// time after them where the row has room.
inline constexpr layout model_exits_row_layouts[most_exits + 1] = {
    layout{"(G10)"}, layout{"(5G10)"}, layout{"(6G10)"}, layout{"(7G10)"}, layout{"(8G10)"}, layout{"(8G10)"}};
inline constexpr layout model_exits_row_without_time_layouts[most_exits + 1] = {
    layout{"(G10)"},
    layout{"(4G10,'          ')"},
    layout{"(5G10,'          ')"},
    layout{"(6G10,'          ')"},
    layout{"(7G10,'          ')"},
    layout{"(8G10)"}};

// The numbers a table may have, and the most tables model input readers
// take from one section.
inline constexpr std::int32_t lowest_table_number = 1;
inline constexpr std::int32_t highest_table_number = 999;
inline constexpr std::size_t most_section_tables = 500;

void write_model_block(output_stream& out, std::int32_t RCH, const rating_table& table);
inline void write_model_block(output_stream& out, const reach_record& record, const rating_table& table) {
  write_model_block(out, record.RCH, table);
}
// One computed row of the model layout, of a table of exits discharge columns.
void write_model_row(output_stream& out, const rating_row& row, int exits = 1);
void write_model_section_opening(output_stream& out);
void write_model_section_closing(output_stream& out);

}  // namespace reachrate
