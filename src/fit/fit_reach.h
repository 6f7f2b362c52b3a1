// One reach against its observed points: the table's discharge at each
// observed depth, read as models read it (linearly between the two rows
// around the depth; the last row for a depth above it), compared in
// log10(table / observed); and, for --fit, the roughness multipliers that
// bring the table closest to the points, NCH and NFP together, each with
// its 95% interval, and kept where the points do not determine it.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "fit/observed_points.h"
#include "reach/reach_values.h"

namespace reachrate {

inline constexpr double least_multiplier = 0.05;
inline constexpr double most_multiplier = 20;

struct observed_comparison {
  std::uint32_t channel_points = 0;     // at or below bankfull
  std::uint32_t floodplain_points = 0;  // above it
  std::uint32_t beyond_table = 0;       // above the last row's depth, compared with that row
  std::uint32_t not_compared = 0;       // where the table's discharge is no positive number
  float last_depth = 0;                 // of row 18
  double bias = 0;  // mean of log10(table / observed) over the points compared
  double rms = 0;   // root mean square of the same
};

// Why a multiplier keeps its value from the input.
enum class kept_reason : std::uint8_t {
  fitted,          // it does not: it was fitted
  no_point,        // its band has no observed point
  not_compared,    // the table has no positive discharge at some point of its band
  not_determined,  // the points leave it open: its interval spans more than a factor of 2, or
                   // the misfit stays as low as at the interval's ends out to an end of the range
};

// A fitted multiplier: its text of 4 decimals, and the float an 8-column
// field reads from that text; its 95% interval.
struct fitted_multiplier {
  bool fitted = false;  // false: kept, for the reason below
  kept_reason kept = kept_reason::no_point;
  char text[8]{};  // "1.3000", ended by a zero
  float value = 0;
  // The 95% interval within 0.05 to 20, of a fitted multiplier; NaN for a kept one.
  double low = std::numeric_limits<double>::quiet_NaN();
  double high = std::numeric_limits<double>::quiet_NaN();
};

struct reach_fit {
  observed_comparison before;
  bool fit = false;  // --fit: the multipliers below, and the comparison after
  fitted_multiplier NCH;
  fitted_multiplier NFP;
  float NCH_before = 0;
  float NFP_before = 0;
  // Of the joint fit: the points it weighed, the multipliers it fitted
  // together, and the floodplain's share of the table's discharge at
  // those points at its least misfit (NaN where nothing was fitted).
  std::uint32_t fit_points = 0;
  std::uint32_t fit_multipliers = 0;
  double floodplain_share = std::numeric_limits<double>::quiet_NaN();
  observed_comparison after;
};

// The comparison of record's table with the points; with fit, record's
// NCH and NFP fitted in place, and the comparison of the fitted table.
// Either way table is the record's table, computed once for all of them.
reach_fit fit_reach(reach_record& record, std::span<const observed_point> points, bool fit, rating_table& table);
reach_fit fit_reach(reach_record& record, std::span<const observed_point> points, bool fit);

// Each row's discharge in the two parts the multipliers divide: the
// channel's, and the overbanks' (or the floodplain's).
struct split_discharges {
  std::vector<double> channel;
  std::vector<double> overbanks;
};

// The same for a table of any size whose discharges split so: compared
// with the points, the channel's points those at or below bankfull; with
// fit, the multipliers that fit (the channel band in closed form, the
// overbanks' by the floodplain's search), for the caller to rate the table
// with and then compare (compare_fitted_table).
reach_fit fit_split_table(const rating_table& table, const split_discharges& parts, float bankfull,
                          std::span<const observed_point> points, bool fit, float NCH, float NFP);
void compare_fitted_table(reach_fit& result, const rating_table& table, float bankfull,
                          std::span<const observed_point> points);

// A multiplier rounded to 4 decimals within 0.05 to 20: its text and value.
fitted_multiplier round_multiplier(double multiplier);

}  // namespace reachrate
