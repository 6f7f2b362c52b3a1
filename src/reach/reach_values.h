// The plain values every room shares: one reach's record and its rating
// table. Depends on nothing, so every other folder may include it.
#pragma once

#include <array>
#include <cstdint>

namespace reachrate {

struct reach_record {
  std::int32_t RCH = 0;
  float LENGTH = 0;  // miles
  float ELUP = 0;    // ft, bed elevation upstream
  float ELDN = 0;    // ft, bed elevation downstream
  float W1 = 0;      // ft, channel bottom width
  float W2 = 0;      // ft, channel top width at bankfull
  float BKFH = 0;    // ft, bankfull height
  float SFP = 0;     // floodplain slope, rise over run
  float NCH = 0;     // channel roughness multiplier
  float NFP = 0;     // floodplain roughness multiplier
};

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

}  // namespace reachrate
