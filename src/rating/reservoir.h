// The rating table of a reservoir: storage from its survey by the conic
// rule, outflow from its outlet works, one discharge column per exit.
//
// Storage. From the lowest survey row (storage 0) each step between two
// rows adds the volume of a frustum, h/3 (A1 + A2 + sqrt(A1 A2)) acre-ft
// for a rise of h ft between areas A1 and A2 acres. Between two rows the
// basin is that frustum: the square root of the area rises linearly with
// the elevation, so a row between takes the frustum's area and volume, and
// the rule is exact for a prism, a cone and a frustum.
//
// Outflow, free (no tailwater), in cfs at elevation h, g = 32.174 ft/s^2:
//   weir     C L H^1.5, H = h - CREST above the crest, else 0;
//   orifice  a weir of length D over the invert, Cw D y^1.5 with
//            y = h - INVERT, while the opening is partly submerged
//            (y < D); from its top on (y >= D) the smaller of that and
//            the orifice's C (pi D^2/4) sqrt(2 g (h - centre)), the head
//            from the opening's centre INVERT + D/2;
//   riser    the smaller of the weir over its rim, Cw (pi D) H^1.5, and
//            the orifice through its area, C (pi D^2/4) sqrt(2 g H), with
//            H = h - CREST;
//   pump     RATE from the ON elevation up, else 0.
// An exit's discharge is the sum of its structures'.
//
// Rows. Depth 0 is the lowest survey elevation and the last row the
// highest. Every survey elevation and every break of a structure's curve
// within them is a row: a crest, an invert, an opening's top, the ON
// elevation, and the elevations where a riser's or an orifice's flow
// turns from the weir's to the orifice's. The remaining rows, up to the
// reservoir's ROWS, each halve the step whose midpoint lies farthest from
// the straight line between its ends, in any exit's discharge as a share
// of that exit's discharge at the top (the widest step where none bends).
// A break row's values are computed at the break's elevation itself.
#pragma once

#include <vector>

#include "reach/reach_values.h"

namespace reachrate {

inline constexpr double gravity = 32.174;  // ft/s^2

// The model's columns of a table of `exits` discharge columns, and the rows
// a reservoir's table has by default (within the values every version of
// the model reads) and at most.
constexpr int reservoir_columns(int exits) { return 3 + exits; }
constexpr int default_reservoir_rows(int exits) {
  const int rows = most_portable_table_values / reservoir_columns(exits);
  return rows < most_rating_rows ? rows : most_rating_rows;
}
constexpr int largest_reservoir_rows(int exits) {
  const int rows = most_table_values / reservoir_columns(exits);
  return rows < most_rating_rows ? rows : most_rating_rows;
}

// The flow at an elevation, or its limit from below, where a pump's and
// some orifices' curves step.
enum class flow_side : unsigned char { at, below };
double structure_flow(const outlet_structure& structure, double elevation, flow_side side = flow_side::at);
// Of exit 1 to EXITS.
double exit_flow(const reservoir& basin, int exit, double elevation, flow_side side = flow_side::at);

// The storage at each survey row, in acre-ft.
std::vector<double> survey_volumes(const reservoir& basin);
struct storage {
  double AREA = 0;    // acres
  double VOLUME = 0;  // acre-ft
};
// Within the survey's elevations; volumes from survey_volumes.
storage storage_at(const reservoir& basin, const std::vector<double>& volumes, double elevation);

// The elevations every table has a row at, rising, from the lowest survey
// elevation to the highest.
std::vector<double> break_elevations(const reservoir& basin);

// The table of basin.ROWS rows (or of its break elevations, where those are
// more), at most most_rating_rows; a row's flow-through time is 0 at depth
// 0 and inf where nothing flows out.
void rate_reservoir(const reservoir& basin, rating_table& table);

}  // namespace reachrate
