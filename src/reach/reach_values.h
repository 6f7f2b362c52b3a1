// The plain values every room shares: a reach, its geometry and its rating
// table. Depends on nothing, so every other folder may include it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

#include "reach/sections.h"
#include "reach/reservoir.h"

namespace reachrate {

// A reach as the fixed-column record and the reach tables hold it: the
// number, a trapezoid and floodplain, and the two roughness multipliers.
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

// The geometry of a reach of the record's kind: a symmetric trapezoid up to
// bankfull, then a floodplain rising at SFP on both sides.
struct trapezoid {
  float LENGTH = 0, ELUP = 0, ELDN = 0, W1 = 0, W2 = 0, BKFH = 0, SFP = 0;
};

// Where a reach was read: the line of a text table, the feature id of a
// GeoPackage table, the record number of a DBF table. The file is the run's input.
struct reach_place {
  std::uint64_t line = 0;
  std::string_view text;  // a fixed-column record's own line, whose columns the check reads too; empty else
};

// One alternative a kind of reach; rating visits it. A reservoir's
// roughness multipliers are 1 and not used.
using reach_geometry = std::variant<trapezoid, section_set, reservoir>;

struct reach {
  std::int32_t RCH = 0;
  reach_place where;
  float NCH = 0;  // channel (or main channel) roughness multiplier
  float NFP = 0;  // floodplain (or overbank) roughness multiplier
  reach_geometry geometry;
};

inline reach_record trapezoid_record(std::int32_t RCH, const trapezoid& t, float NCH, float NFP) {
  return {RCH, t.LENGTH, t.ELUP, t.ELDN, t.W1, t.W2, t.BKFH, t.SFP, NCH, NFP};
}
inline reach_record trapezoid_record(const reach& r) {
  return trapezoid_record(r.RCH, std::get<trapezoid>(r.geometry), r.NCH, r.NFP);
}
inline reach reach_of_record(const reach_record& r, std::uint64_t line, std::string_view text = {}) {
  return {r.RCH, {line, text}, r.NCH, r.NFP, trapezoid{r.LENGTH, r.ELUP, r.ELDN, r.W1, r.W2, r.BKFH, r.SFP}};
}

// A table has 1 to most_rating_rows rows and 1 to most_exits discharge
// columns; ROWS x (3 + EXITS) stays within what the model's input reader
// takes (most_table_values), and the new kinds' defaults within
// most_portable_table_values, which every version of the model reads.
inline constexpr int most_rating_rows = 250;
inline constexpr int most_exits = 5;
static_assert(most_exits == most_reservoir_exits);
inline constexpr int most_table_values = 1000;
inline constexpr int most_portable_table_values = 500;
inline constexpr int trapezoid_rows = 19;  // the zero row and 18 computed rows
// A row of the FTABLE and model layouts holds eight 10-column fields: the
// flow-through time only where the discharges leave room for it.
inline constexpr int most_row_fields = 8;

// Why a table of this size is not one a model reads (empty where it is),
// and whether it holds more values than some versions of the model take.
inline const char* table_size_problem(int rows, int exits) {
  if (exits < 1 || exits > most_exits) return "a table has 1 to 5 discharge columns";
  if (rows < 1 || rows > most_rating_rows) return "a table has 1 to 250 rows";
  if (rows * (3 + exits) > most_table_values) return "a table holds at most 1000 values";
  return "";
}
inline bool beyond_portable_size(int rows, int exits) { return rows * (3 + exits) > most_portable_table_values; }

struct rating_row {
  float DEPTH;                          // ft
  float AREA;                           // acres
  float VOLUME;                         // acre-ft
  std::array<float, most_exits> DISCH;  // cfs, one an exit; the first is the reach's discharge
  float FLO_THRU;                       // minutes, at the total discharge
};

// Rows past ROWS and exits past EXITS are not set: a table is made in place
// for each reach, never cleared.
struct rating_table {
  int ROWS = 0;
  int EXITS = 1;
  std::array<rating_row, most_rating_rows> rows;
};

// The columns of the model's table: depth, area, volume and one a discharge.
constexpr int table_columns(const rating_table& table) { return 3 + table.EXITS; }
// Whether a row of the FTABLE and model layouts holds the flow-through time.
constexpr bool flow_through_written(const rating_table& table) { return table_columns(table) < most_row_fields; }

}  // namespace reachrate
