/*
 * Rates a reach of cross-sections in two passes. The first folds the sections into a
 * reach_outline, from which list_row_depths sets the depths; the second adds each section's
 * hydraulics at those depths into reach_sums, and finish_rows turns the sums into table rows. The
 * depths must be settled before the second pass, start_sums must come before the first
 * add_to_sums, and both passes need the sections in reach order. A section's length is held back
 * until the next section arrives.
 */
#include "rating/section_table.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace reachrate {
namespace {

constexpr double square_feet_per_acre = 43560.0;
constexpr double seconds_per_minute = 60.0;

}  // namespace

void add_to_outline(reach_outline& o, const cross_section& s) {
  const double lowest = lowest_elevation(s);
  // The lower bank decides, since water leaves the channel there first; the end points below are
  // treated the same way.
  const double bank = std::min(ground_elevation_at(s, s.BANK_LEFT), ground_elevation_at(s, s.BANK_RIGHT)) - lowest;
  const double end = std::min(s.POINTS.front().ELEVATION, s.POINTS.back().ELEVATION) - lowest;
  // The first section sets the minima outright, because a minimum against the initial 0 would stay
  // at 0.
  if (o.SECTIONS == 0) {
    o.FIRST_LOWEST = lowest;
    o.BANKFULL_DEPTH = bank;
    o.END_DEPTH = end;
  } else {
    // A length counts only when another section follows, so the last one's never does: lengths of
    // 100, 200 and 50 ft make a reach of 300 ft.
    o.LENGTH += o.LATEST_LENGTH;
    o.BANKFULL_DEPTH = std::min(o.BANKFULL_DEPTH, bank);
    o.END_DEPTH = std::min(o.END_DEPTH, end);
  }
  o.LAST_LOWEST = lowest;
  o.LATEST_LENGTH = s.LENGTH_CHANNEL;
  ++o.SECTIONS;
}

reach_outline outline_of(const section_set& set) {
  reach_outline outline;
  for (const cross_section& s : set.SECTIONS) add_to_outline(outline, s);
  return outline;
}

double reach_length(const reach_outline& o, const section_set& set) {
  // One section has no next one to measure to, so its length comes from the set, or is 0 if none
  // is given.
  if (o.SECTIONS == 1) return set.LENGTH_GIVEN ? static_cast<double>(set.LENGTH) : 0;
  return o.LENGTH;
}

std::vector<float> list_row_depths(const reach_outline& o, const table_shape& shape, bool& top_beyond_ends) {
  // At least two rows means at least one step, so the divisions by steps are never by 0.
  const int rows = std::clamp(shape.ROWS, 2, largest_section_rows);
  const double top = shape.MAX_DEPTH_GIVEN ? static_cast<double>(shape.MAX_DEPTH) : o.END_DEPTH;
  top_beyond_ends = top > o.END_DEPTH;
  const double bankfull = o.BANKFULL_DEPTH;
  const int steps = rows - 1;
  // An odd step goes above bankfull: 20 rows have 19 steps, 9 below and 10 above. Two rows have
  // one step and none below, which takes the equal spacing.
  const int below = steps / 2;
  std::vector<float> depths(static_cast<std::size_t>(rows), 0.0f);
  if (below == 0 || !(bankfull > 0) || !(bankfull < top)) {
    for (int i = 1; i <= steps; ++i) depths[static_cast<std::size_t>(i)] = static_cast<float>(top * i / steps);
    return depths;
  }
  // With 5 rows, bankfull at 4 ft and the top at 10 ft there are two steps on each side, giving
  // depths 0, 2, 4, 7 and 10.
  const int above = steps - below;
  for (int i = 1; i <= below; ++i) depths[static_cast<std::size_t>(i)] = static_cast<float>(bankfull * i / below);
  for (int j = 1; j <= above; ++j)
    depths[static_cast<std::size_t>(below) + static_cast<std::size_t>(j)] =
        static_cast<float>(bankfull + (top - bankfull) * j / above);
  return depths;
}

void start_sums(reach_sums& sums, std::size_t rows) {
  // The latest values are sized here too, as add_to_sums writes them by row index without
  // resizing.
  for (std::vector<double>* v : {&sums.volume, &sums.area, &sums.channel, &sums.overbanks, &sums.latest_water,
                                 &sums.latest_width, &sums.latest_channel, &sums.latest_overbanks})
    v->assign(rows, 0);
  sums.latest_length = 0;
  sums.sections = 0;
}

// depths must have as many rows as start_sums was given.
void add_to_sums(reach_sums& sums, const cross_section& s, const std::vector<float>& depths, float NCH, float NFP) {
  const std::size_t rows = depths.size();
  const double lowest = lowest_elevation(s);
  sums.elevations.resize(rows);
  // One depth stands for a different elevation in each section, measured from that section's own
  // lowest point.
  for (std::size_t i = 0; i < rows; ++i) sums.elevations[i] = lowest + static_cast<double>(depths[i]);
  sums.rows.resize(rows);
  compute_section_hydraulics(s, sums.elevations, sums.rows, sums.scratch, NCH, NFP);
  for (std::size_t i = 0; i < rows; ++i) {
    const section_hydraulics& h = sums.rows[i];
    // Depth 0 is taken as dry whatever the hydraulics return there.
    const double water = depths[i] > 0 ? h.WATER_AREA : 0;
    const double width = depths[i] > 0 ? h.WATER_TOP_WIDTH : 0;
    const double channel = depths[i] > 0 ? h.CONVEYANCE[main_channel] : 0;
    const double overbanks = depths[i] > 0 ? h.CONVEYANCE[left_overbank] + h.CONVEYANCE[right_overbank] : 0;
    // Nothing is summed for the first section; it only becomes the latest. Water areas of 100 and
    // then 140 ft² over 50 ft add 120 x 50 = 6000 ft³.
    if (sums.sections > 0) {
      const double length = sums.latest_length;
      sums.volume[i] += (sums.latest_water[i] + water) / 2 * length;
      sums.area[i] += (sums.latest_width[i] + width) / 2 * length;
      sums.channel[i] += (sums.latest_channel[i] + channel) / 2 * length;
      sums.overbanks[i] += (sums.latest_overbanks[i] + overbanks) / 2 * length;
    }
    // The latest values are replaced only after the mean above has used them.
    sums.latest_water[i] = water;
    sums.latest_width[i] = width;
    sums.latest_channel[i] = channel;
    sums.latest_overbanks[i] = overbanks;
  }
  sums.latest_length = s.LENGTH_CHANNEL;
  ++sums.sections;
}

// A given slope wins over the beds. Otherwise a fall from 102 to 100 ft over 1000 ft gives 0.002,
// and a bed that rises along the reach gives a negative slope.
double reach_slope(const reach_outline& o, const section_set& set) {
  if (set.SLOPE_GIVEN) return set.SLOPE;
  if (o.SECTIONS < 2) return 0;
  return (o.FIRST_LOWEST - o.LAST_LOWEST) / o.LENGTH;
}

void finish_rows(const reach_sums& sums, const reach_outline& o, const std::vector<float>& depths,
                 const section_set& set, rating_table& into) {
  const std::size_t rows = depths.size();
  const bool one_section = sums.sections == 1;
  const double length = reach_length(o, set);
  const double slope = reach_slope(o, set);
  // A slope of 0 or below gives no discharge, and the square root is never taken of a negative
  // number.
  const double slope_term = slope > 0 ? std::sqrt(slope) : 0;
  into.ROWS = static_cast<int>(rows);
  into.EXITS = 1;
  // Row 0 is reset rather than computed, since its flow-through time would be 0 over 0.
  into.rows[0] = {};
  for (std::size_t i = 1; i < rows; ++i) {
    // A single section leaves the sums at 0, so its own latest values are used, as if the section
    // were the same along the whole length.
    const double volume = one_section ? sums.latest_water[i] * length : sums.volume[i];
    const double area = one_section ? sums.latest_width[i] * length : sums.area[i];
    // Dividing by the length turns conveyance times length back into the reach's mean conveyance.
    const double conveyance = one_section ? sums.latest_channel[i] + sums.latest_overbanks[i]
                                          : (sums.channel[i] + sums.overbanks[i]) / length;
    rating_row& r = into.rows[i];
    r.DEPTH = depths[i];
    r.AREA = static_cast<float>(area / square_feet_per_acre);
    r.VOLUME = static_cast<float>(volume / square_feet_per_acre);
    r.DISCH[0] = static_cast<float>(slope_term * conveyance);
    // Computed from the rounded volume and discharge of the row; a positive volume with no
    // discharge comes out as infinity.
    r.FLO_THRU = static_cast<float>(static_cast<double>(r.VOLUME) * square_feet_per_acre /
                                    (static_cast<double>(r.DISCH[0]) * seconds_per_minute));
  }
}

void split_discharge_rows(const reach_sums& sums, const reach_outline& o, const section_set& set,
                          std::vector<double>& channel, std::vector<double>& overbanks) {
  const std::size_t rows = sums.channel.size();
  const bool one_section = sums.sections == 1;
  const double length = reach_length(o, set);
  const double slope = reach_slope(o, set);
  const double slope_term = slope > 0 ? std::sqrt(slope) : 0;
  channel.assign(rows, 0);
  overbanks.assign(rows, 0);
  for (std::size_t i = 1; i < rows; ++i) {
    // The same slope term and length as in finish_rows, so that the two parts add up to the row's
    // discharge but for rounding.
    channel[i] = slope_term * (one_section ? sums.latest_channel[i] : sums.channel[i] / length);
    overbanks[i] = slope_term * (one_section ? sums.latest_overbanks[i] : sums.overbanks[i] / length);
  }
}

void rate_section_set(const section_set& set, float NCH, float NFP, rating_table& into, bool& top_beyond_ends,
                      std::vector<double>* channel, std::vector<double>* overbanks) {
  const reach_outline outline = outline_of(set);
  const std::vector<float> depths = list_row_depths(outline, set.SHAPE, top_beyond_ends);
  reach_sums sums;
  start_sums(sums, depths.size());
  for (const cross_section& s : set.SECTIONS) add_to_sums(sums, s, depths, NCH, NFP);
  finish_rows(sums, outline, depths, set, into);
  // The split is made only when both vectors are given.
  if (channel != nullptr && overbanks != nullptr) split_discharge_rows(sums, outline, set, *channel, *overbanks);
}

}  // namespace reachrate
