#include "driver/reach_record.h"

#include "editing/read_record.h"
#include "editing/write_record.h"
#include "rating/section_table.h"

#include <algorithm>

namespace reachrate {

bool is_blank_line(const input_line& line) {
  for (std::size_t i = 0; i < line.length; ++i)
    if (line.chars[i] != ' ') return false;
  return true;
}

int read_reach_record(input_stream& in, reach_record& record) {
  while (!in.end_reported) {
    const input_line line = read_line(in);
    if (!line.exists) break;
    if (!is_blank_line(line)) return read_reach_record_line(line, record);
  }
  in.end_reported = true;
  return read_end_of_input;
}

int read_reach_record_line(const input_line& line, reach_record& record) {
  return read_record_line<reach_record_layout>(line, record.RCH, record.LENGTH, record.ELUP, record.ELDN,
                                               record.W1, record.W2, record.BKFH, record.SFP, record.NCH,
                                               record.NFP);
}

void write_console_heading(output_stream& console) { write_record<console_heading_layout>(console); }

void write_echo_line(output_stream& console, const reach_record& record) {
  write_record<echo_line_layout>(console, record.RCH, record.LENGTH, record.ELUP, record.ELDN,
                                 record.W1, record.W2, record.BKFH, record.SFP, record.NCH, record.NFP);
}

void write_reservoir_heading(output_stream& console) { write_record<reservoir_heading_layout>(console); }

void write_reservoir_echo_line(output_stream& console, std::int32_t RCH, const reservoir& basin,
                               const rating_table& table) {
  write_record<reservoir_echo_layout>(console, RCH, basin.SURVEY.front().ELEVATION, basin.SURVEY.back().ELEVATION,
                                      static_cast<std::int32_t>(basin.SURVEY.size()),
                                      static_cast<std::int32_t>(basin.OUTLETS.size()), table.EXITS, table.ROWS);
}

}  // namespace reachrate

namespace reachrate {

void write_section_heading(output_stream& console) { write_record<section_heading_layout>(console); }

void write_section_echo_line(output_stream& console, const reach& item, const section_set& sections) {
  constexpr double feet_per_mile = 5280;
  const reach_outline outline = outline_of(sections);
  const std::int32_t count = static_cast<std::int32_t>(std::min<std::uint64_t>(outline.SECTIONS, 99999999));
  write_record<section_echo_layout>(console, item.RCH, count,
                                    static_cast<float>(reach_length(outline, sections) / feet_per_mile),
                                    static_cast<float>(reach_slope(outline, sections) * feet_per_mile), item.NCH,
                                    item.NFP);
}

}  // namespace reachrate
