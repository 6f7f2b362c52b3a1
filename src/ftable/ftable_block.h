// The FTABLE block of one reach in the output file: opening line, size line,
// two heading lines, the fixed zero row, the 18 computed rating rows and the
// closing line with an empty line after it. 26 lines for every reach.
#pragma once

#include "reach/reach_values.h"
#include "editing/layout.h"
#include "editing/output_stream.h"
#include "rating/rating_table.h"

namespace reachrate {

inline constexpr layout ftable_opening_layout{"('  FTABLE    ',I4)"};
inline constexpr layout ftable_size_heading_layout{"(' ROWS COLS ***')"};
inline constexpr layout ftable_size_layout{"(I5,'    4')"};
inline constexpr layout ftable_column_heading_layout{
    "('     DEPTH      AREA    VOLUME     DISCH  FLO-THRU ***')"};
inline constexpr layout ftable_units_heading_layout{
    "('      (FT)   (ACRES)   (AC-FT)     (CFS)     (MIN) ***')"};
inline constexpr layout ftable_zero_row_layout{"('      .000      .000     .0000      .000       0.0')"};
inline constexpr layout ftable_row_layout{"(F10.3,F10.3,F10.2,F10.2,F10.1)"};
inline constexpr layout ftable_closing_layout{"('  END FTABLE',I4,/)"};

void write_ftable_block(output_stream& out, const reach_record& record);
// The same block for a table already computed.
void write_ftable_block(output_stream& out, const reach_record& record, const rating_table& table);
// Lines 2 to 24 of the block: the size line, the two heading lines, the
// zero row and the computed rows, between the opening and closing lines.
void write_ftable_rows(output_stream& out, const rating_table& table);

}  // namespace reachrate
