// The plain values of surveyed cross-sections: the ground of each section
// as station-elevation points from left to right (looking downstream), its
// roughness by station, bank stations, the lengths to the next section
// downstream, and the areas that hold water without conveying it, the
// levees and the obstructions. Stations, elevations and lengths in feet.
// Depends on nothing but the standard library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reachrate {

struct section_point {
  float STATION = 0;    // ft, rising from left to right
  float ELEVATION = 0;  // ft
};

// n applies from STATION to the next break's station (the last to the end).
struct roughness_break {
  float STATION = 0;
  float N = 0;
};

// How the roughness was given: the three values of the left overbank,
// the channel and the right overbank, or any number across the section.
enum class roughness_mode : unsigned char { three_values, horizontal };

// An ineffective area or an obstruction: the stations START to END,
// holding (or blocking) what lies below ELEVATION.
struct station_block {
  float START = 0;
  float END = 0;
  float ELEVATION = 0;
  bool PERMANENT = false;  // ineffective areas: below ELEVATION at every water level
};

// Blocks either as one area on each side of the channel (the first from
// the section's left end to its END, the second from its START to the
// right end), or as a list of blocks at their own stations.
enum class block_form : unsigned char { sides, blocks };

struct levee_side {
  bool PRESENT = false;
  float STATION = 0;
  float ELEVATION = 0;  // no water beyond STATION until the water rises above it
};

// The elevations tabulated for the section: START + i x INCREMENT for
// i = 0 ... COUNT, after its lowest point.
struct table_elevations {
  bool GIVEN = false;
  float START = 0;
  float INCREMENT = 0;
  int COUNT = 0;
};

struct cross_section {
  std::string RIVER;
  std::string REACH;
  std::string RS;              // river station, as written
  std::uint64_t LINE = 0;      // of the section's first line in its file
  std::vector<section_point> POINTS;
  roughness_mode ROUGHNESS_MODE = roughness_mode::three_values;
  std::vector<roughness_break> ROUGHNESS;  // by rising station
  float BANK_LEFT = 0;
  float BANK_RIGHT = 0;
  float LENGTH_LOB = 0;  // ft, to the next section downstream
  float LENGTH_CHANNEL = 0;
  float LENGTH_ROB = 0;
  block_form INEFFECTIVE_FORM = block_form::blocks;
  std::vector<station_block> INEFFECTIVE;
  levee_side LEVEE_LEFT;
  levee_side LEVEE_RIGHT;
  block_form OBSTRUCTION_FORM = block_form::blocks;
  std::vector<station_block> OBSTRUCTIONS;
  table_elevations TABLE;
};

// The rows of a reach's table: ROWS of them, up to MAX_DEPTH where given,
// else to where the water first reaches a section's end.
struct table_shape {
  int ROWS = 25;
  bool MAX_DEPTH_GIVEN = false;
  float MAX_DEPTH = 0;  // ft
};

// The sections of one reach, upstream to downstream, each with the lengths
// to the next. A reach of one section takes LENGTH and SLOPE from here;
// SLOPE, where given, stands for the bed slope of any reach. The reach's
// NCH multiplies the channel's n, its NFP the overbanks'.
struct section_set {
  std::vector<cross_section> SECTIONS;
  bool LENGTH_GIVEN = false;
  float LENGTH = 0;  // ft
  bool SLOPE_GIVEN = false;
  float SLOPE = 0;  // rise over run
  table_shape SHAPE;
};

}  // namespace reachrate
