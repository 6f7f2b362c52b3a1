// The hydraulics of one surveyed cross-section at given water-surface
// elevations: the flowing water's area, conveyance and wetted perimeter in
// the left overbank, the channel and the right overbank, its top width, and
// all the water the section holds.
//
// The rules: the overbanks are split at every change of n, and each part's
// conveyance K = (1.486 / n) A R^(2/3) is summed over its separate pools of
// water (ground that rises above the surface parts them); the channel is
// one subsection, with one n, or where its n varies a composite n
// (sum of P n^1.5 over P)^(2/3) when a side of it is steeper than 5H:1V
// (from the bank station's ground to the channel's lowest point), else its
// parts at the n changes, each with its own. Vertical walls at the
// section's ends add wetted perimeter. An ineffective area holds water but
// conveys none below its elevation: a permanent one at every water level
// (the water above it flows, over a bottom that is no wetted perimeter),
// another until the water rises above it. No water stands beyond a levee
// until the water rises above it; the levee's faces add wetted perimeter.
// Obstructions hold no water; their sides and tops add wetted perimeter.
//
// All the elevations of a section are found in one sweep over the sorted
// elevations of its points: the cost is in proportion to its points and
// the elevations asked for (and the pools standing at each), not to their
// product.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "reach/sections.h"

namespace reachrate {

inline constexpr int left_overbank = 0;
inline constexpr int main_channel = 1;
inline constexpr int right_overbank = 2;

struct section_hydraulics {
  double AREA[3]{};        // ft², of the flowing water: left overbank, channel, right overbank
  double CONVEYANCE[3]{};  // cfs
  double PERIMETER[3]{};   // ft, wetted
  double TOP_WIDTH = 0;        // ft, of the flowing water
  double WATER_AREA = 0;       // ft², all the water the section holds, ineffective areas included
  double WATER_TOP_WIDTH = 0;  // ft, of all that water
};

// Room reused from section to section: no allocation once it has grown.
struct section_workspace;
struct section_workspace_deleter {
  void operator()(section_workspace* work) const;
};
struct section_scratch {
  std::unique_ptr<section_workspace, section_workspace_deleter> work;
};

// The properties at each elevation (ft, in any order) into out, which has
// room for them; NCH multiplies the channel's n, NFP the overbanks'. The
// section is a good one (ras/ check_section).
void compute_section_hydraulics(const cross_section& section, std::span<const double> elevations,
                                std::span<section_hydraulics> out, section_scratch& scratch, float NCH = 1,
                                float NFP = 1);

// The section's lowest ground point's elevation.
float lowest_elevation(const cross_section& section);
// The ground's elevation at a station: the top of a wall that stands
// there; beyond the ends, the end point's.
double ground_elevation_at(const cross_section& section, double station);

}  // namespace reachrate
