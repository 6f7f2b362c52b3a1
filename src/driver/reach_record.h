// The reach record: one line of the input file, its layout, the console
// heading and the echo line that show the records on the console.
#pragma once

#include "editing/input_stream.h"
#include "editing/layout.h"
#include "editing/output_stream.h"
#include "reach/reach_values.h"

namespace reachrate {

inline constexpr layout reach_record_layout{"(I5,9F8.0)"};
inline constexpr layout console_heading_layout{
    "(1X,'  RCH  LENGTH    ELUP    ELDN      W1      W2    BKFH','     SFP     NCH     NFP',/)"};
inline constexpr layout echo_line_layout{"(1X,I5,F8.3,2F8.1,2F8.1,F8.2,3F8.3)"};
// A reach of cross-sections: its number of sections, length (mi) and bed
// slope as the fall in ft a mile.
inline constexpr layout section_heading_layout{"(1X,'  RCH SECTIONS    LENGTH   FALL/MI     NCH     NFP',/)"};
inline constexpr layout section_echo_layout{"(1X,I5,I9,F10.3,F10.3,2F8.3)"};

// 0 a record, -1 end of input, 115 a malformed field (record not to be used).
// Blank lines are no reaches: they are skipped (and counted as lines).
int read_reach_record(input_stream& in, reach_record& record);
// The same for a line already read, which is not blank.
int read_reach_record_line(const input_line& line, reach_record& record);
// Empty, or blanks only.
bool is_blank_line(const input_line& line);
// Whether read_reach_record reads nothing more from the input for the next
// record: its line, after any blank lines, is whole in the buffer, or the
// input has ended. The lines read before it then stay where they are.
bool next_record_buffered(const input_stream& in);
void write_console_heading(output_stream& console);
void write_echo_line(output_stream& console, const reach_record& record);
void write_section_heading(output_stream& console);
void write_section_echo_line(output_stream& console, const reach& item, const section_set& sections);

// A reservoir's echo line: its number, the survey's lowest and highest
// elevations, its survey rows, structures and exits, and its table's rows.
inline constexpr layout reservoir_heading_layout{
    "(1X,'  RCH    BOTTOM       TOP  SURVEY   WORKS   EXITS    ROWS',/)"};
inline constexpr layout reservoir_echo_layout{"(1X,I5,2F10.2,4I8)"};
void write_reservoir_heading(output_stream& console);
void write_reservoir_echo_line(output_stream& console, std::int32_t RCH, const reservoir& basin,
                               const rating_table& table);

}  // namespace reachrate
