// Reaches of cross-sections from a HEC-RAS geometry text or a survey CSV,
// one at a time in file order: each HEC-RAS reach a model reach, or the
// runs of a reach map; for the property table, each section on its own.
// The reader's notes (the nodes it skipped) are kept as finished lines for
// the caller to take.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "columns/reach_columns.h"
#include "editing/input_stream.h"
#include "ras/ras_input.h"
#include "ras/reach_map.h"
#include "ras/survey_input.h"
#include "reach/reach_values.h"

namespace reachrate {

enum class section_format : unsigned char { ras, survey };

struct section_source {
  section_format format = section_format::ras;
  bool by_section = false;  // each section a reach of its own (the property table)
  table_shape shape;        // of every reach's table
  const reach_map* map = nullptr;
  char separator = '\0';    // of a survey CSV; '\0': found from its header
  ras_input ras;
  survey_input survey;
  section_grouping grouping;
  bool ended = false;
  std::uint64_t reaches = 0;
  std::string notes;  // "FILE:LINE: note: ..." lines not yet taken
  row_problem problem;
};

// The next reach into item: read_success, read_end_of_input (also after a
// failed read of in), or read_bad_csv_row with source.problem, whose line
// and text name the section ("section RS: ...").
int read_section_reach(input_stream& in, section_source& source, reach& item);

// After the last reach: the warning of the sections in no run of the map
// ("FILE: warning: ..." with its line end), or an empty text.
std::string left_out_warning(const section_source& source, std::string_view file, std::string_view map_name);

}  // namespace reachrate
