/*
 * Judges a reach whose rating table comes with cross-sections. The findings of check_table_reach
 * come first, then an error for a slope that is not above 0, then a warning where the table's top
 * overtops the ends of sections. A separate yes-or-no test runs the row checks and looks for an
 * error among their findings.
 */
#include "check/check_sections.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "columns/reach_columns.h"
#include "rating/section_table.h"
#include "rating/sections.h"

namespace reachrate {
namespace {

std::string shown(double value) {
  char text[32];
  (void)std::snprintf(text, sizeof(text), "%.6g", value);
  return text;
}

}  // namespace

// The end depth is the lower of the first and last points above the section's lowest: ends at 12
// and 10 ft over a bottom at 3 ft give 7, so a top of 7.5 counts the section and a top of 7 does
// not.
finding overtopped_ends_finding(const section_set& sections, const rating_table& table) {
  if (table.ROWS < 2) return {};
  const float top = table.rows[static_cast<std::size_t>(table.ROWS - 1)].DEPTH;
  std::size_t overtopped = 0;
  const cross_section* first = nullptr;
  for (const cross_section& s : sections.SECTIONS) {
    // As the table's depths are: the nearest float.
    const double end_depth =
        static_cast<double>(std::min(s.POINTS.front().ELEVATION, s.POINTS.back().ELEVATION)) - lowest_elevation(s);
    // Without the cast a top equal to the end could count as above it: 0.1 as a float is slightly
    // more than 0.1 as a double.
    if (!(top > static_cast<float>(end_depth))) continue;
    if (first == nullptr) first = &s;
    ++overtopped;
  }
  if (first == nullptr) return {};
  std::string message = "the table's top, " + shown(top) + " ft, stands above the ends of " +
                        std::to_string(overtopped) + (overtopped == 1 ? " section" : " sections") +
                        " (the first: section " + show_text(first->RS) + " on line " + std::to_string(first->LINE) +
                        "), whose water is taken as held by walls there";
  return {finding_level::warning, std::move(message)};
}

bool section_table_is_usable(std::int32_t RCH, const rating_table& table, bool exact_rows) {
  if (!exact_rows && (RCH > 9999 || RCH < -999)) return false;
  std::vector<finding> findings;
  // With no block text no asterisks are looked for. Warnings do not count here: a table whose
  // discharge falls is still usable.
  check_table_rows(table, {}, findings);
  for (const finding& f : findings)
    if (f.level == finding_level::error) return false;
  return true;
}

std::vector<finding> check_section_reach(const reach& item, const section_set& sections, const rating_table& table,
                                         std::string_view block_text, judged_layout layout) {
  std::vector<finding> findings = check_table_reach(item.RCH, table, block_text, layout);
  const reach_outline outline = outline_of(sections);
  const double slope = reach_slope(outline, sections);
  // Negated so that a NaN slope is told as well.
  if (!(slope > 0)) {
    const std::string from = sections.SLOPE_GIVEN ? "the given SLOPE is " + shown(slope)
                             : outline.SECTIONS < 2
                                 ? std::string("a reach of one section has no slope of its own: give SLOPE")
                                 : "the bed slope is " + shown(slope) + " (the lowest points fall from " +
                                       shown(outline.FIRST_LOWEST) + " ft to " + shown(outline.LAST_LOWEST) +
                                       " ft over " + shown(outline.LENGTH) + " ft)";
    findings.push_back({finding_level::error, from + ": a slope of 0 or below gives no flow (DISCH 0 in every row)"});
  }
  if (finding f = overtopped_ends_finding(sections, table); !f.message.empty()) findings.push_back(std::move(f));
  return findings;
}

}  // namespace reachrate
