// Surveyed sections from a CSV table: one section a reach, one row a point,
// from the left end to the right (looking downstream). Columns, in any
// order and case, units as in a reach table's header:
//   RCH        the reach number, 1 to 99999; a reach's rows are consecutive
//   STATION    ft (or STATION_M), rising from row to row
//   ELEVATION  ft (or ELEVATION_M)
//   N          Manning's n from this point to the next; empty: the n
//              before it (the first point's is needed)
//   BANK       L at the left bank's point, R at the right's, else empty
//   LENGTH     the reach's length, mi (or _KM, _M, _FT), on its first row
//   SLOPE      its bed slope, rise over run, on its first row
//   NCH, NFP   optional multipliers of the channel's and the overbanks' n
// LENGTH, SLOPE, NCH and NFP stand on a reach's first row; later rows leave
// them empty or repeat them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "columns/field_value.h"
#include "csv/csv_input.h"
#include "editing/input_stream.h"
#include "reach/sections.h"

namespace reachrate {

struct survey_input {
  csv_input csv;
  bool holding = false;  // `next` is the first row of the next reach, read ahead
  section_survey_row next;
  std::size_t next_line = 0;
  std::unordered_set<std::int32_t> seen;  // reach numbers read, to find one met again
  row_problem problem;
};

// The next reach's section into set (its LENGTH and SLOPE too), its
// multipliers into NCH and NFP: read_success, read_end_of_input, or
// read_bad_csv_row with the problem.
int read_survey_reach(input_stream& in, survey_input& survey, section_set& set, std::int32_t& RCH,
                      std::uint64_t& first_line, float& NCH, float& NFP);

}  // namespace reachrate
