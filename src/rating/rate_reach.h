// The rating table of a reach of any kind: one function a geometry, chosen
// by the reach's alternative.
#pragma once

#include "reach/reach_values.h"

namespace reachrate {

// into: every row up to its ROWS set anew.
void rate_reach(const reach& r, rating_table& into);

// The tables of count reaches, each the one rate_reach gives, those of the
// record's kind several at once (compute_rating_tables).
inline constexpr int reaches_rated_together = 8;
void rate_reaches(const reach* items, int count, rating_table* into);

}  // namespace reachrate
