// A reach of cross-sections against its observed points, as fit_reach
// compares and fits a reach of the record's kind: the channel's points are
// those at or below the reach's bankfull depth; NCH divides the channel's
// conveyance, NFP the overbanks'.
#pragma once

#include <span>

#include "fit/fit_reach.h"
#include "reach/reach_values.h"

namespace reachrate {

// table: the reach's table, rated with the fitted multipliers where --fit
// changed them (item's NCH and NFP then hold them).
reach_fit fit_section_reach(reach& item, const section_set& sections, std::span<const observed_point> points,
                            bool fit, rating_table& table);

}  // namespace reachrate
