// The rating table of a reach of any kind: one function a geometry, chosen
// by the reach's alternative.
#pragma once

#include "reach/reach_values.h"

namespace reachrate {

// into: every row up to its ROWS set anew.
void rate_reach(const reach& r, rating_table& into);

}  // namespace reachrate
