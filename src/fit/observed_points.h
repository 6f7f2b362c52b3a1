// Observed points of a calibration: depths and discharges measured at
// reaches, read from a CSV table before the reaches by the reach CSV's
// reader (csv/): its separators, quotes, line ends and header rules, with
// the fields RCH, DEPTH (ft, m) and DISCH (cfs, cms), units as a reach
// table's header writes them (DEPTH_M, DISCH (cms)) and --columns; then
// one point per row, any number per reach in any order, kept by reach number.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "columns/field_value.h"
#include "columns/reach_columns.h"
#include "editing/input_stream.h"

namespace reachrate {

// The points in blocks: those of the rows in order of reach number as they
// were read (a share of the rows each), the others grouped by reach.
struct observed_points {
  struct reach_points {
    std::int32_t RCH = 0;
    std::uint32_t block = 0;  // into blocks
    std::uint32_t first = 0;  // into that block
    std::uint32_t count = 0;
  };
  std::vector<reach_points> reaches;  // by RCH
  std::vector<std::vector<observed_point>> blocks;  // each reach's points together, in the order of the file
  std::size_t point_count = 0;
  std::vector<std::int32_t> index_of;  // by RCH, into reaches; -1 where RCH has no points
};

// DEPTH_M and DISCH_CMS are divided by these into ft and cfs.
inline constexpr double metres_per_foot = 0.3048;
inline constexpr double cubic_metres_per_cubic_foot = 0.028316846592;

// How the table is read: --csv-separator ('\0': found from its header),
// its column map (--observed-columns, else --columns), and the threads.
// A regular file is read from a map of it: a program that shortens it
// meanwhile ends the process with one line and cut_short_status.
struct observed_reading {
  char separator = '\0';
  const column_map* columns = nullptr;
  int threads = 1;
  int cut_short_status = 2;
};

// Every point of the table; an empty string, or the problem of the first
// bad row or header as "FILE:LINE: column NAME: what is wrong". With more
// than one thread, the rows after the header are read whole and cut into a
// share for each, at row ends; the points and the problem are the same.
std::string read_observed_points(input_stream& in, observed_points& observed, const observed_reading& reading = {});

// The index into observed.reaches of RCH's points, or -1.
std::int64_t find_observed_reach(const observed_points& observed, std::int32_t RCH);
std::span<const observed_point> points_of(const observed_points& observed, std::size_t reach_index);

}  // namespace reachrate
