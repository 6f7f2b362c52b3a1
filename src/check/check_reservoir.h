// --check of a reservoir: what a model reading its table would choke on,
// and what of its outlet works the table never shows.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "check/check_reach.h"
#include "reach/reach_values.h"

namespace reachrate {

// The reach number's findings and those of the table's rows (check_reach,
// check_table_rows: a volume that does not rise is an error), then the
// warnings of the outlet works: a structure that begins to flow only at
// or above the top row (the survey's highest elevation), and an exit whose
// discharge is 0 in every row. outlets_file names the structures' lines.
std::vector<finding> check_reservoir(std::int32_t RCH, const reservoir& basin, const rating_table& table,
                                     std::string_view block_text, std::string_view outlets_file,
                                     judged_layout layout);

}  // namespace reachrate
