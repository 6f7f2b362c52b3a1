/*
 * Tabulates the hydraulics of a cross-section over a list of elevations and writes them as CSV.
 * write_section_properties lists the elevations, has the hydraulics computed for the whole list in
 * one call, then formats row by row into room asked for in advance. That room is a compile-time
 * bound on the longest row, so the code that fills it does no length checks of its own.
 */
#include "properties/property_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "csv/shortest_float.h"

namespace reachrate {
namespace {

constexpr int default_steps = 100;
constexpr std::size_t value_count = 11;
// A name is cut to this many characters, so that a row fits one write.
constexpr std::size_t longest_name = 600;
constexpr std::size_t value_chars = 1 + 15;
// Each name takes at most 2 quotes, 1200 characters with all quotes doubled and a comma, so the
// sum is 3 x 1203 + 11 x 16 + 19 = 3804. A new column or a longer name must be counted here.
constexpr std::size_t row_chars = 3 * (2 + 2 * longest_name + 1) + value_count * value_chars + 2 + 17;
static_assert(row_chars <= largest_write_chars, "a row fits one write's bound");

// A name as a CSV field: in quotes, its quotes doubled, where it holds a
// separator, a quote, a line end or blanks at its ends.
char* write_name(char* p, std::string_view name) {
  // Cut before the quotes are doubled, as row_chars assumes.
  name = name.substr(0, longest_name);
  const bool quoted = name.find_first_of(",\"\r\n") != std::string_view::npos ||
                      (!name.empty() && (name.front() == ' ' || name.back() == ' '));
  if (!quoted) {
    std::memcpy(p, name.data(), name.size());
    return p + name.size();
  }
  *p++ = '"';
  for (const char c : name) {
    if (c == '"') *p++ = '"';
    *p++ = c;
  }
  *p++ = '"';
  return p;
}

}  // namespace

std::size_t count_table_elevations(const cross_section& s) {
  const int count = s.TABLE.GIVEN ? s.TABLE.COUNT : default_steps;
  // Must agree with list_table_elevations: the lowest point, then i = 0 to count, so 102 rows by
  // default. A count below -1 adds none, as the loop there then never runs.
  return 1 + static_cast<std::size_t>(std::max(count + 1, 0));
}

void list_table_elevations(const cross_section& s, std::vector<float>& elevations) {
  elevations.clear();
  // The section must have at least one point, since front() of an empty vector is undefined.
  float lowest = s.POINTS.front().ELEVATION;
  float highest = lowest;
  for (const section_point& p : s.POINTS) {
    lowest = std::min(lowest, p.ELEVATION);
    highest = std::max(highest, p.ELEVATION);
  }
  elevations.push_back(lowest);
  double start = lowest;
  double increment = (static_cast<double>(highest) - lowest) / default_steps;
  int count = default_steps;
  if (!(increment > 0)) increment = 1;
  if (s.TABLE.GIVEN) start = s.TABLE.START, increment = s.TABLE.INCREMENT, count = s.TABLE.COUNT;
  // Each elevation is worked out from start, so rounding does not build up from step to step. For
  // points from 10 to 20 ft the increment is 0.1 and the list reads 10, 10, 10.1 and so on to 20,
  // the lowest point standing in it twice.
  for (int i = 0; i <= count; ++i) elevations.push_back(static_cast<float>(start + i * increment));
}

void write_property_header(output_stream& out) {
  char* p = begin_write(out, property_header_text.size() + 1, property_header_text);
  std::memcpy(p, property_header_text.data(), property_header_text.size());
  p += property_header_text.size();
  *p++ = '\n';
  end_write(out, p);
}

void write_section_properties(output_stream& out, const cross_section& s, property_scratch& scratch, float NCH,
                              float NFP) {
  list_table_elevations(s, scratch.elevations);
  const std::size_t count = scratch.elevations.size();
  scratch.wide.assign(scratch.elevations.begin(), scratch.elevations.end());
  scratch.rows.resize(count);
  compute_section_hydraulics(s, scratch.wide, scratch.rows, scratch.hydraulics, NCH, NFP);
  for (std::size_t row = 0; row < count; ++row) {
    const section_hydraulics& h = scratch.rows[row];
    const double wide[value_count] = {scratch.elevations[row], h.AREA[0],      h.AREA[1],      h.AREA[2],
                                      h.CONVEYANCE[0],         h.CONVEYANCE[1], h.CONVEYANCE[2], h.PERIMETER[0],
                                      h.PERIMETER[1],          h.PERIMETER[2],  h.TOP_WIDTH};
    float values[value_count];
    // Narrowed before the digits are sought, because the shortest text is that of the float, not
    // of the double.
    for (std::size_t i = 0; i < value_count; ++i) values[i] = static_cast<float>(wide[i]);
    shortest_decimal digits[value_count];
    find_shortest_digits(values, value_count, digits);
    char* p = begin_write(out, row_chars, property_header_text);
    p = write_name(p, s.RIVER);
    *p++ = ',';
    p = write_name(p, s.REACH);
    *p++ = ',';
    p = write_name(p, s.RS);
    p = write_comma_values(p, values, digits, value_count);
    *p++ = '\n';
    end_write(out, p);
  }
}

}  // namespace reachrate
