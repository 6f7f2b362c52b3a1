// The rating table of one reach: 19 rows of depth, surface area, volume,
// discharge and flow-through time, from its trapezoidal channel, floodplain
// and Manning's equation. A pure function of the record, exact to the bit.
#pragma once

#include <array>

#include "driver/reach_record.h"

namespace reachrate {

struct rating_row {
  float DEPTH = 0;     // ft
  float AREA = 0;      // acres
  float VOLUME = 0;    // acre-ft
  float DISCH = 0;     // cfs
  float FLO_THRU = 0;  // minutes
};

inline constexpr int rating_row_count = 19;  // the zero row and 18 computed rows

struct rating_table {
  std::array<rating_row, rating_row_count> rows{};
};

rating_table compute_rating_table(const reach_record& record);

}  // namespace reachrate
