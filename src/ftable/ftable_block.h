// The FTABLE block of one reach in the output file: opening line, size line,
// two heading lines, the table's rows and the closing line with an empty
// line after it; 26 lines for a reach of the record's kind. A row of zeros
// is written as the fixed zero row.
#pragma once

#include <cstddef>

#include "reach/reach_values.h"
#include "editing/layout.h"
#include "editing/output_stream.h"
#include "editing/write_record.h"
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
// A table of several exits: the size line counts its columns, a discharge
// heading each exit, and the flow-through time where the row has room. A
// heading line is a comment for the model's reader by its *** within the
// 80 columns it reads: at the line's start where the headings fill them.
inline constexpr layout ftable_sizes_layout{"(2I5)"};
inline constexpr layout ftable_exits_row_layouts[most_exits + 1] = {
    layout{"(F10.3)"},
    layout{"(F10.3,F10.3,F10.2,F10.2,F10.1)"},
    layout{"(F10.3,F10.3,F10.2,2F10.2,F10.1)"},
    layout{"(F10.3,F10.3,F10.2,3F10.2,F10.1)"},
    layout{"(F10.3,F10.3,F10.2,4F10.2,F10.1)"},
    layout{"(F10.3,F10.3,F10.2,5F10.2)"}};
inline constexpr layout ftable_exits_column_heading_layouts[most_exits + 1] = {
    layout{"('')"},
    layout{"('     DEPTH      AREA    VOLUME     DISCH  FLO-THRU ***')"},
    layout{"('     DEPTH      AREA    VOLUME    DISCH1    DISCH2  FLO-THRU ***')"},
    layout{"('     DEPTH      AREA    VOLUME    DISCH1    DISCH2    DISCH3  FLO-THRU ***')"},
    layout{"('***  DEPTH      AREA    VOLUME    DISCH1    DISCH2    DISCH3    DISCH4  FLO-THRU')"},
    layout{"('***  DEPTH      AREA    VOLUME    DISCH1    DISCH2    DISCH3    DISCH4    DISCH5')"}};
inline constexpr layout ftable_exits_units_heading_layouts[most_exits + 1] = {
    layout{"('')"},
    layout{"('      (FT)   (ACRES)   (AC-FT)     (CFS)     (MIN) ***')"},
    layout{"('      (FT)   (ACRES)   (AC-FT)     (CFS)     (CFS)     (MIN) ***')"},
    layout{"('      (FT)   (ACRES)   (AC-FT)     (CFS)     (CFS)     (CFS)     (MIN) ***')"},
    layout{"('***   (FT)   (ACRES)   (AC-FT)     (CFS)     (CFS)     (CFS)     (CFS)     (MIN)')"},
    layout{"('***   (FT)   (ACRES)   (AC-FT)     (CFS)     (CFS)     (CFS)     (CFS)     (CFS)')"}};
inline constexpr layout ftable_exits_zero_row_layouts[most_exits + 1] = {
    layout{"('')"},
    layout{"('      .000      .000     .0000      .000       0.0')"},
    layout{"('      .000      .000     .0000      .000      .000       0.0')"},
    layout{"('      .000      .000     .0000      .000      .000      .000       0.0')"},
    layout{"('      .000      .000     .0000      .000      .000      .000      .000       0.0')"},
    layout{"('      .000      .000     .0000      .000      .000      .000      .000      .000')"}};
inline constexpr layout ftable_closing_layout{"('  END FTABLE',I4,/)"};

void write_ftable_block(output_stream& out, const reach_record& record);
// The same block for a table already computed.
void write_ftable_block(output_stream& out, std::int32_t RCH, const rating_table& table);
inline void write_ftable_block(output_stream& out, const reach_record& record, const rating_table& table) {
  write_ftable_block(out, record.RCH, table);
}
// The lines between the opening and closing lines: the size line, the two
// heading lines and the rows.
void write_ftable_rows(output_stream& out, const rating_table& table);
// Whether every value of the row is +0, which the fixed zero row shows.
bool is_zero_row(const rating_row& row, int exits);

// The lines of count rows of one exit in ftable_row_layout, 51 characters
// each, composed at p; returns their end and stores up to 16 characters
// past it. Where the processor has AVX2 the digits of a row's fields are
// split and composed together in the vector unit; the same characters on
// either path.
inline constexpr std::size_t ftable_row_chars = ftable_row_layout.max_output_chars();
char* compose_ftable_rows(char* p, const rating_row* rows, int count);
char* compose_ftable_rows_scalar(char* p, const rating_row* rows, int count);
char* compose_ftable_rows_avx2(char* p, const rating_row* rows, int count);  // where has_avx2() holds
char* compose_ftable_rows_avx512(char* p, const rating_row* rows, int count);  // where has_avx512_rows() holds
bool has_avx512_rows();

// A table of the record's kind: one exit, the zero row and 18 computed rows.
bool is_trapezoid_table(const rating_table& table);
// Its lines from the size heading to the last row, composed at p.
inline constexpr std::size_t trapezoid_rows_chars =
    ftable_size_heading_layout.max_output_chars() + ftable_size_layout.max_output_chars() +
    ftable_column_heading_layout.max_output_chars() + ftable_units_heading_layout.max_output_chars() +
    ftable_zero_row_layout.max_output_chars() + (trapezoid_rows - 1) * ftable_row_chars;
char* compose_trapezoid_rows(char* p, const rating_table& table);

// The block of a table of the record's kind in one write, opened and closed
// by the lines of Opening and Closing, where the buffer has room for all of
// it: written out at the moments its lines one at a time would be. False,
// with nothing composed, where it has not, the table is of another kind or
// the output's first write is still to come.
template <layout Opening, layout Closing>
bool write_whole_trapezoid_block(output_stream& out, std::int32_t RCH, const rating_table& table) {
  constexpr std::size_t block_chars = Opening.max_output_chars() + trapezoid_rows_chars + Closing.max_output_chars();
  // The first write of a file opens it, and a failure names that write's layout.
  if (!out.began.load(std::memory_order_relaxed) ||
      out.capacity - out.committed.load(std::memory_order_relaxed) < block_chars + field_write_slack ||
      !is_trapezoid_table(table))
    return false;
  char* p = begin_write(out, block_chars + field_write_slack, Closing.text());
  p = compose_record<Opening>(p, RCH);
  p = compose_trapezoid_rows(p, table);
  end_write(out, compose_record<Closing>(p, RCH));
  return true;
}

}  // namespace reachrate
