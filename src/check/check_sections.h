// --check of a reach of cross-sections: its number and its table's rows as
// for any reach, and what its sections tell: a bed slope of 0 or below,
// which gives no flow; a table whose top stands above the ends of some of
// its sections, where the water is held as if walls stood there.
#pragma once

#include <string_view>
#include <vector>

#include "check/check_reach.h"
#include "reach/reach_values.h"

namespace reachrate {

std::vector<finding> check_section_reach(const reach& item, const section_set& sections, const rating_table& table,
                                         std::string_view block_text, judged_layout layout);

// Whether the table as written is of use to a model: every value a number
// and the volume rising, and, in the blocks (not exact_rows), a reach
// number that fits their four columns.
bool section_table_is_usable(std::int32_t RCH, const rating_table& table, bool exact_rows);

// The warning of a table's top above sections' ends, or a finding with an
// empty message where the top overtops none.
finding overtopped_ends_finding(const section_set& sections, const rating_table& table);

}  // namespace reachrate
