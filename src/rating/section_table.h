// The rating table of a reach of cross-sections. The water surface stands
// at one depth above every section's lowest point. Rows: depth 0, then
// half of the rest in equal steps up to the reach's bankfull depth (the
// lowest bank-station ground above its section's lowest point, over the
// sections) and half from there to the top: by default the depth at which
// the water first reaches one of a section's end points. A top at or below
// bankfull, or a bankfull depth of 0, takes equal steps from 0 to the top.
// Per row, over consecutive sections i, i+1 with the channel length L_i
// from i to the next: volume Σ (A_i + A_i+1) / 2 × L_i with A all the water
// a section holds; surface area the same with the top widths of that water;
// discharge √S × Σ (K_i + K_i+1) / 2 × L_i / Σ L_i with S the bed slope
// from the first section's lowest point to the last's over Σ L_i (or the
// reach's given slope; no discharge at a slope of 0 or below); flow-through
// time volume over discharge. A reach of one section takes its length and
// slope as given.
//
// A reach is rated in two passes over its sections, each a fold that keeps
// two sections' values at most, so a reach of any length fits in memory:
// the outline (depths), then the sums (rows).
#pragma once

#include <cstdint>
#include <vector>

#include "rating/sections.h"
#include "reach/reach_values.h"
#include "reach/sections.h"

namespace reachrate {

inline constexpr int default_section_rows = table_shape{}.ROWS;
inline constexpr int largest_section_rows = most_rating_rows;

struct reach_outline {
  std::uint64_t SECTIONS = 0;
  double FIRST_LOWEST = 0;     // ft, the first section's lowest point
  double LAST_LOWEST = 0;      // ft, the latest section's
  double LENGTH = 0;           // ft, Σ L_i up to the latest section
  double LATEST_LENGTH = 0;    // ft, the latest section's length to the next
  double BANKFULL_DEPTH = 0;   // ft
  double END_DEPTH = 0;        // ft, where the water first reaches an end point
};
void add_to_outline(reach_outline& outline, const cross_section& section);
reach_outline outline_of(const section_set& set);
// The reach's length: Σ L_i, or a reach of one section's given length (ft).
double reach_length(const reach_outline& outline, const section_set& set);

// The depths of the rows; top_beyond_ends where the top stands above
// where the water reaches a section's end.
std::vector<float> list_row_depths(const reach_outline& outline, const table_shape& shape, bool& top_beyond_ends);

struct reach_sums {
  std::vector<double> volume, area;                  // ft³, ft²
  std::vector<double> channel, overbanks;            // conveyance × length, cfs × ft
  std::vector<double> latest_water, latest_width, latest_channel, latest_overbanks;
  double latest_length = 0;
  std::uint64_t sections = 0;
  std::vector<double> elevations;
  std::vector<section_hydraulics> rows;
  section_scratch scratch;
};
void start_sums(reach_sums& sums, std::size_t rows);
void add_to_sums(reach_sums& sums, const cross_section& section, const std::vector<float>& depths, float NCH,
                 float NFP);

// The rows from the sums, with the set's given length and slope: a table
// of one discharge column.
void finish_rows(const reach_sums& sums, const reach_outline& outline, const std::vector<float>& depths,
                 const section_set& set, rating_table& into);
// Each row's discharge in two parts: the channel's and the overbanks'.
void split_discharge_rows(const reach_sums& sums, const reach_outline& outline, const section_set& set,
                          std::vector<double>& channel, std::vector<double>& overbanks);

// Both passes over a set held in memory, with the reach's multipliers;
// where channel is given, the two parts of each row's discharge too.
void rate_section_set(const section_set& set, float NCH, float NFP, rating_table& into, bool& top_beyond_ends,
                      std::vector<double>* channel = nullptr, std::vector<double>* overbanks = nullptr);

// The slope the table uses: the given one, or the beds' fall over Σ L_i.
double reach_slope(const reach_outline& outline, const section_set& set);

}  // namespace reachrate
