// Which sections make which reach. By default each HEC-RAS reach (the
// sections of one `River Reach=` block, one after another) is one model
// reach, numbered 1, 2, ... in file order. A reach map, a CSV of
// RCH,RIVER,REACH,RS_FROM,RS_TO (optional LENGTH, SLOPE, NCH, NFP), gives
// runs of sections their numbers: the sections of RIVER and REACH whose
// river station lies from RS_FROM to RS_TO, in either order, both
// included; sections in no run are left out and counted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "columns/field_value.h"
#include "columns/reach_columns.h"
#include "editing/input_stream.h"
#include "reach/reach_values.h"
#include "reach/sections.h"

namespace reachrate {

struct reach_run {
  reach_map_row ROW;
  std::uint64_t LINE = 0;
};
struct reach_map {
  std::vector<reach_run> RUNS;
};

// The whole map: read_success, or read_bad_csv_row with the problem (a bad
// row, a number given twice, two runs that share a section's station).
int read_reach_map(input_stream& in, char separator, reach_map& map, row_problem& problem);

// The run a section belongs to, or -1.
int find_run(const reach_map& map, const cross_section& section);

// Sections gathered into reaches as they come, in file order.
struct section_grouping {
  const reach_map* map = nullptr;  // none: each HEC-RAS reach is a model reach
  bool open = false;     // `gathered` holds sections of the reach being gathered
  int run = -1;          // its run of the map
  std::string river, reach_name;
  reach gathered;
  std::int32_t numbered = 0;      // reaches numbered so far without a map
  std::uint64_t left_out = 0;     // sections in no run
  std::vector<unsigned char> finished;  // of each run: its reach was handed on
  std::string problem;            // a run whose sections do not follow one another
};

// Adds the section; where it begins another reach, the one before is
// moved into `done` (its number, its first section's line, the run's
// multipliers, length and slope) and handed_on set. False with
// grouping.problem where a run's reach was handed on before.
bool group_section(section_grouping& grouping, cross_section&& section, reach& done, bool& handed_on);
// The last reach, if one is open: true with it in `done`.
bool finish_grouping(section_grouping& grouping, reach& done);

}  // namespace reachrate
