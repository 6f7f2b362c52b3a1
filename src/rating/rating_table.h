// The rating table of one reach: 19 rows of depth, surface area, volume,
// discharge and flow-through time, from its trapezoidal channel, floodplain
// and Manning's equation. A pure function of the record, exact to the bit.
#pragma once

#include "reach/reach_values.h"

namespace reachrate {

rating_table compute_rating_table(const reach_record& record);

}  // namespace reachrate
