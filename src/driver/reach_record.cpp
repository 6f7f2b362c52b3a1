/*
 * Reads reaches from lines of fixed columns and writes the console's headings and echo lines. A
 * read passes over blank lines and hands the first other line to the line parser, which tries a
 * quick path for full-length lines before the general one. A caller that gathers several records
 * asks first whether the next is already in the buffer, so that it need not wait for input. The
 * writers pass their values to record layouts, which set the columns.
 */
#include "driver/reach_record.h"

#include <cstring>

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

// Only looks: in.begin stays where it is, so the read that follows meets the same lines. Once the
// source has ended it answers true even with nothing left, as a read can then no longer wait.
bool next_record_buffered(const input_stream& in) {
  if (in.source_ended || in.end_reported) return true;
  const char* p = in.buffer.get() + in.begin;
  const char* const end = in.buffer.get() + in.end;
  while (p < end) {
    const char* const line_feed = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    // A last line still without its line feed may be incomplete, so it does not count as held.
    if (line_feed == nullptr) return false;
    std::size_t length = static_cast<std::size_t>(line_feed - p);
    // Without this, an empty line ending in CR LF would pass for a record, as a carriage return is
    // not a space.
    if (length > 0 && p[length - 1] == '\r') --length;
    if (!is_blank_line({p, length, true, true})) return true;
    p = line_feed + 1;
  }
  return false;
}

int read_reach_record(input_stream& in, reach_record& record) {
  while (!in.end_reported) {
    const input_line line = read_line(in);
    if (!line.exists) break;
    if (!is_blank_line(line)) return read_reach_record_line(line, record);
  }
  // Later calls then return at once, without another read_line.
  in.end_reported = true;
  return read_end_of_input;
}

int read_reach_record_line(const input_line& line, reach_record& record) {
  // The common record, a line of all 77 columns: the number, the first eight
  // number fields together, then the last; any other line field by field.
  constexpr std::size_t number_columns = 5;
  constexpr std::size_t record_columns = reach_record_layout.max_output_chars() - 1;
  static_assert(record_columns == number_columns + std::size_t{9} * 8);
  if (line.length >= record_columns) {
    field_cursor cursor{line.chars, line.chars + line.length, true};
    float first[8];
    // The eight fields are taken at fixed offsets, so the cursor must stand exactly at column 5;
    // they fill 64 characters, and the last field starts at offset 69 of 77.
    if (read_integer_field(cursor, number_columns, record.RCH) == field_status::read &&
        cursor.p == line.chars + number_columns && read_eight_plain_fields(cursor.p, 0, first)) {
      cursor.p += 64;
      if (read_number_field(cursor, 8, 0, record.NFP) == field_status::read) {
        record.LENGTH = first[0], record.ELUP = first[1], record.ELDN = first[2], record.W1 = first[3];
        record.W2 = first[4], record.BKFH = first[5], record.SFP = first[6], record.NCH = first[7];
        return read_success;
      }
    }
  }
  // Starts again from the whole line, so whatever the quick path left in record does not matter.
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

// SURVEY must hold at least one point, for front() and back().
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
  // Capped before the cast, so a huge count cannot overflow 32 bits.
  const std::int32_t count = static_cast<std::int32_t>(std::min<std::uint64_t>(outline.SECTIONS, 99999999));
  // Length becomes miles and slope feet per mile: 10560 gives 2, and 0.001 gives 5.28.
  write_record<section_echo_layout>(console, item.RCH, count,
                                    static_cast<float>(reach_length(outline, sections) / feet_per_mile),
                                    static_cast<float>(reach_slope(outline, sections) * feet_per_mile), item.NCH,
                                    item.NFP);
}

}  // namespace reachrate
