// The rating table of a reach as CSV rows: one header line, then one line
// per row of every reach (0 to 18 for a reach of the record's kind), a
// discharge column an exit and the flow-through time always. Each value is the shortest text that
// reads back as exactly the stored float; infinities and NaNs are written
// as inf, -inf and nan. Lines end in LF. The separator is a comma, or a
// semicolon with decimal commas (for spreadsheets that read numbers so), or
// a tab.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "reach/reach_values.h"
#include "editing/output_stream.h"
#include "rating/rating_table.h"

namespace reachrate {

inline constexpr std::string_view csv_header_text = "RCH,ROW,DEPTH_FT,AREA_AC,VOLUME_ACFT,DISCH_CFS,FLOTHRU_MIN";

// exits: the most discharge columns of the run's tables; with one, the
// column is DISCH_CFS, else DISCH1_CFS and on. separator: ',', ';' or '\t';
// '\0' for the comma.
std::string csv_header_of(int exits);
void write_csv_header(output_stream& out, char separator = ',', int exits = 1);
// The lines of one reach, finished together where they fit one write; a
// table of fewer exits than the header leaves the others' fields empty.
void write_csv_rows(output_stream& out, std::int32_t RCH, const rating_table& table, char separator = ',',
                    int header_exits = 1);
inline void write_csv_rows(output_stream& out, const reach_record& record, const rating_table& table,
                           char separator = ',') {
  write_csv_rows(out, record.RCH, table, separator);
}
// Comma-separated text with decimal points, [begin, end) or all of text,
// made over for the separator: under ';' the points become decimal commas.
void apply_csv_separator(char* begin, char* end, char separator);
void apply_csv_separator(std::string& text, char separator);

}  // namespace reachrate
