// The rating table of a reach of any kind: one function a geometry, chosen
// by the reach's alternative.
#pragma once

#include "reach/reach_values.h"

namespace reachrate {

// into: every row up to its ROWS set anew.
void rate_reach(const reach& r, rating_table& into);

// The tables of the reaches of the record's kind among count reaches, each
// the one rate_reach gives, several at once (compute_rating_tables); the
// tables of the other kinds are left to their own roads.
inline constexpr int reaches_rated_together = 8;
void rate_reaches(const reach* items, int count, rating_table* into);
inline bool rated_with_others(const reach& item) { return std::holds_alternative<trapezoid>(item.geometry); }

}  // namespace reachrate
