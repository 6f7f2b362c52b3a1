// A reservoir: its storage survey (surface area by elevation) and its
// outlet works, the structures that feed the table's discharge columns.
// Plain values, read by the reservoir tables' reader and rated by
// rating/reservoir; a reach's geometry (reach_values.h). Depends on nothing.
#pragma once

#include <cstdint>
#include <vector>

namespace reachrate {

// One row of the survey, in ft, acres and acre-ft; LINE is where it was read.
struct survey_point {
  float ELEVATION = 0;
  float AREA = 0;
  float CAPACITY = 0;  // where CAPACITY_GIVEN
  bool CAPACITY_GIVEN = false;
  std::uint64_t LINE = 0;
};

enum class outlet_type : unsigned char { weir, orifice, riser, pump };

// One structure of the outlet works. Each type uses its own fields:
//   weir     CREST, LENGTH, COEFF (C of C L H^1.5, ft^0.5/s)
//   orifice  INVERT, DIAMETER, COEFF (C of C A sqrt(2 g H)), WEIR_COEFF
//   riser    CREST, DIAMETER, COEFF (orifice), WEIR_COEFF (over the rim)
//   pump     ON, RATE
// Elevations and sizes in ft, RATE in cfs.
struct outlet_structure {
  std::int32_t EXIT = 1;  // 1 to 5: the discharge column the structure feeds
  outlet_type TYPE = outlet_type::weir;
  float CREST = 0;
  float LENGTH = 0;
  float COEFF = 0;
  float INVERT = 0;
  float DIAMETER = 0;
  float WEIR_COEFF = 0;
  float ON = 0;
  float RATE = 0;
  std::uint64_t LINE = 0;
};

inline constexpr std::int32_t most_reservoir_exits = 5;

// SURVEY holds at least two points by strictly rising elevation; OUTLETS
// at least one structure for each exit 1 to EXITS, by exit and then as
// read. ROWS is the number of rows its table has.
struct reservoir {
  std::vector<survey_point> SURVEY;
  std::vector<outlet_structure> OUTLETS;
  std::int32_t EXITS = 1;
  std::int32_t ROWS = 0;
};

}  // namespace reachrate
