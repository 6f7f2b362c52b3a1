/*
 * Reads a reach map into runs and gathers a stream of sections into reaches. read_reach_map
 * refuses repeated numbers and overlapping stations, so find_run can return its first match
 * without ambiguity. group_section keeps the reach being built in the section_grouping between
 * calls and hands it on when a section that does not belong to it arrives. The last reach has no
 * such successor, so finish_grouping must be called after the last section.
 */
#include "ras/reach_map.h"

#include <algorithm>

#include "csv/csv_input.h"

namespace reachrate {
namespace {

// A run written from 500 to 100 has low end 100 and high end 500, so the range tests below work
// for either order.
double low_end(const reach_map_row& r) { return std::min(r.RS_FROM, r.RS_TO); }
double high_end(const reach_map_row& r) { return std::max(r.RS_FROM, r.RS_TO); }

// The set's values from the run, where given.
void take_run(section_set& set, const reach_map_row& r) {
  set.LENGTH_GIVEN = is_given(r.GIVEN, length_field);
  set.LENGTH = r.LENGTH;
  set.SLOPE_GIVEN = is_given(r.GIVEN, slope_field);
  set.SLOPE = r.SLOPE;
}

}  // namespace

int read_reach_map(input_stream& in, char separator, reach_map& map, row_problem& problem) {
  csv_input csv;
  csv.separator = separator;
  csv.fields = field_set::reach_map;
  map.RUNS.clear();
  while (true) {
    reach_map_row row;
    const int outcome = read_csv_record(in, csv, row);
    if (outcome == read_bad_csv_row) {
      problem = csv.problem;
      return outcome;
    }
    // End of input and a failed read both leave the loop here; read_errno tells them apart below.
    if (outcome != read_success) break;
    for (const reach_run& earlier : map.RUNS) {
      if (earlier.ROW.RCH == row.RCH) {
        problem = {csv.row_line, "RCH",
                   "reach " + std::to_string(row.RCH) + " is also the run on line " + std::to_string(earlier.LINE) +
                       ": a reach is one run of sections"};
        return read_bad_csv_row;
      }
      // Both ends count as inside, so runs 100 to 200 and 200 to 300 clash: 200 <= 200 and 100 <=
      // 300.
      if (earlier.ROW.RIVER == row.RIVER && earlier.ROW.REACH == row.REACH && low_end(row) <= high_end(earlier.ROW) &&
          low_end(earlier.ROW) <= high_end(row)) {
        problem = {csv.row_line, "RS_FROM",
                   "the run " + show_text(row.RS_FROM_TEXT) + " to " + show_text(row.RS_TO_TEXT) +
                       " shares stations with the run on line " + std::to_string(earlier.LINE) + " (" +
                       show_text(earlier.ROW.RS_FROM_TEXT) + " to " + show_text(earlier.ROW.RS_TO_TEXT) + ")"};
        return read_bad_csv_row;
      }
    }
    map.RUNS.push_back({std::move(row), csv.row_line});
  }
  if (in.read_errno != 0) return read_end_of_input;
  // A header with no rows passes and gives a map without runs.
  if (!csv.header_read) {
    problem = {1, "", "the reach map is empty: it needs the header RCH,RIVER,REACH,RS_FROM,RS_TO"};
    return read_bad_csv_row;
  }
  return read_success;
}

int find_run(const reach_map& map, const cross_section& s) {
  double station = 0;
  // A station text that does not read as a number gives -1, just like a section outside the runs.
  if (!read_river_station(s.RS, station)) return -1;
  for (std::size_t i = 0; i < map.RUNS.size(); ++i) {
    const reach_map_row& r = map.RUNS[i].ROW;
    if (r.RIVER == s.RIVER && r.REACH == s.REACH && station >= low_end(r) && station <= high_end(r))
      return static_cast<int>(i);
  }
  return -1;
}

bool group_section(section_grouping& g, cross_section&& s, reach& done, bool& handed_on) {
  handed_on = false;
  int run = -1;
  if (g.map != nullptr) {
    run = find_run(*g.map, s);
    // Resizing to the same count keeps the flags already set; new entries start at 0.
    g.finished.resize(g.map->RUNS.size(), 0);
  }
  const bool same = g.open && (g.map != nullptr ? run == g.run : s.RIVER == g.river && s.REACH == g.reach_name);
  // The finished reach is moved out before g.gathered is reset for the next one below.
  if (g.open && !same) {
    handed_on = finish_grouping(g, done);
  }
  // A left-out section also ends the open reach, since its -1 differs from g.run. Sections of run
  // 0, no run, run 0 therefore fail at the third.
  if (g.map != nullptr && run < 0) {
    ++g.left_out;
    return true;
  }
  if (!g.open) {
    if (run >= 0 && g.finished[static_cast<std::size_t>(run)]) {
      g.problem = "section " + show_text(s.RS) + " belongs to reach " +
                  std::to_string(g.map->RUNS[static_cast<std::size_t>(run)].ROW.RCH) +
                  " of the reach map, whose sections ended before it: a reach's sections follow one another";
      return false;
    }
    g.open = true;
    g.run = run;
    g.river = s.RIVER;
    g.reach_name = s.REACH;
    section_set set;
    g.gathered = {};
    g.gathered.where.line = s.LINE;
    g.gathered.NCH = 1;
    g.gathered.NFP = 1;
    if (run >= 0) {
      const reach_map_row& row = g.map->RUNS[static_cast<std::size_t>(run)].ROW;
      g.gathered.RCH = row.RCH;
      g.gathered.NCH = row.NCH;
      g.gathered.NFP = row.NFP;
      take_run(set, row);
    } else {
      // Incremented before use, so the first reach is number 1.
      g.gathered.RCH = ++g.numbered;
    }
    g.gathered.geometry = std::move(set);
  }
  std::get<section_set>(g.gathered.geometry).SECTIONS.push_back(std::move(s));
  return true;
}

bool finish_grouping(section_grouping& g, reach& done) {
  if (!g.open) return false;
  done = std::move(g.gathered);
  if (g.run >= 0) g.finished[static_cast<std::size_t>(g.run)] = 1;
  g.open = false;
  return true;
}

}  // namespace reachrate
