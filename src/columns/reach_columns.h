// The columns of a table (a reach input as CSV, GeoPackage or DBF, the
// observed points, a reservoir's storage survey or its outlet works) that
// give its fields: the ten of a reach record; RCH, DEPTH and DISCH of an
// observed point; RCH, ELEVATION, AREA and CAPACITY of a survey row; RCH,
// EXIT, TYPE and the structure's fields of an outlet row. A column is named FIELD,
// FIELD_UNIT, FIELD (UNIT) or FIELD [UNIT], in any case; --columns names
// the table's column for a field where the names differ. Every reader
// matches its column names here, so all of them take the same headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace reachrate {

// Every field a table may give: those of a reach, of an observed point, of
// a survey row and of an outlet row, then those of a cross-section's point
// and of a reach map's run. A weir's LENGTH is in ft, a reach's in miles:
// two fields of one label, in tables of their own.
inline constexpr std::size_t field_count = 33;
inline constexpr std::string_view field_labels[field_count] = {
    "RCH",       "LENGTH", "ELUP",  "ELDN",   "W1",     "W2",       "BKFH",       "SFP", "NCH",
    "NFP",       "DEPTH",  "DISCH", "ELEVATION", "AREA", "CAPACITY", "EXIT",      "TYPE", "CREST",
    "LENGTH",    "COEFF",  "INVERT", "DIAMETER", "WEIR_COEFF", "ON", "RATE",
    "STATION",   "N",      "BANK",  "SLOPE",  "RIVER",  "REACH",    "RS_FROM",    "RS_TO"};
inline constexpr std::size_t reach_field_count = 10;
inline constexpr std::span<const std::string_view, reach_field_count> reach_field_labels{field_labels,
                                                                                          reach_field_count};
inline constexpr std::size_t rch_field = 0;
inline constexpr std::size_t length_field = 1;
inline constexpr std::size_t nch_field = 8;
inline constexpr std::size_t nfp_field = 9;
inline constexpr std::size_t depth_field = 10;
inline constexpr std::size_t discharge_field = 11;
inline constexpr std::size_t elevation_field = 12;
inline constexpr std::size_t area_field = 13;
inline constexpr std::size_t capacity_field = 14;
inline constexpr std::size_t exit_field = 15;
inline constexpr std::size_t type_field = 16;
inline constexpr std::size_t crest_field = 17;
inline constexpr std::size_t weir_length_field = 18;
inline constexpr std::size_t coeff_field = 19;
inline constexpr std::size_t invert_field = 20;
inline constexpr std::size_t diameter_field = 21;
inline constexpr std::size_t weir_coeff_field = 22;
inline constexpr std::size_t on_field = 23;
inline constexpr std::size_t rate_field = 24;
inline constexpr std::size_t station_field = 25;
inline constexpr std::size_t roughness_field = 26;
inline constexpr std::size_t bank_field = 27;
inline constexpr std::size_t slope_field = 28;
inline constexpr std::size_t river_field = 29;
inline constexpr std::size_t reach_name_field = 30;
inline constexpr std::size_t rs_from_field = 31;
inline constexpr std::size_t rs_to_field = 32;
inline constexpr std::size_t no_field = field_count;

// The fields a table reader reads: the ten of a reach, those of an observed
// point, of a survey row or of an outlet row; of a cross-section's point
// (sections) or of a reach map's run.
enum class field_set : unsigned char { reach, observed, survey, outlets, sections, reach_map };
std::span<const std::size_t> fields_of(field_set set);
bool has_field(field_set set, std::size_t field);
// Whether a table of the set must have a column for the field: every field
// of a reach and an observed point; RCH, ELEVATION and AREA of a survey;
// RCH, EXIT and TYPE of the outlet works, whose other fields each type
// takes of its own; all but NCH and NFP of a cross-section's points; RCH,
// RIVER, REACH, RS_FROM and RS_TO of a reach map.
bool needs_column(field_set set, std::size_t field);

// The unit a column's values are in; the records hold miles, feet, cfs,
// acres and acre-ft. Each has one name in messages (mi, km, m, ft, cfs,
// cms, ac, ha, m2, ft2, acft, m3) and a few more spellings a name may use
// (miles, feet, m3/s, m³/s, ...).
enum class value_unit : unsigned char { none, mi, km, m, ft, cfs, cms, ac, ha, m2, ft2, acft, m3 };

// A column name read as a field of the set and its unit. `field` is
// no_field for a name that is no field's; `problem` tells of a unit the
// field does not take.
struct field_name {
  std::size_t field = no_field;
  value_unit unit = value_unit::none;
  bool unit_given = false;  // named with the name; else the field's default
  std::string problem;
};
field_name read_field_name(std::string_view name, field_set set = field_set::reach);

// A column name's base and unit: NAME_UNIT, NAME (UNIT) or NAME [UNIT],
// blanks around them left out; unit_given is false for a plain NAME.
struct column_name_parts {
  std::string_view base;
  std::string_view unit;
  bool unit_given = false;
};
column_name_parts split_column_name(std::string_view name);

// --columns=FIELD[_UNIT]=COLUMN,...: fields of a reach or of an observed
// point, each table taking the choices of its own fields. The unit of a
// field is the one the map names, else the one the column's own name
// gives (STAGE_M, Length (km)), else the field's default; a map and a
// column's name that give two units are an error.
struct column_choice {
  std::size_t field = no_field;
  value_unit unit = value_unit::none;
  bool unit_given = false;
  std::string column;
};
struct column_map {
  std::vector<column_choice> choices;
};
// An empty text, or what is wrong with the map.
std::string parse_column_map(std::string_view text, column_map& map);
// Whether the map names a field of the set other than RCH, which every table has.
bool maps_own_field(const column_map& map, field_set set);

// Where a field's values are, and in what unit.
struct field_column {
  std::size_t column = 0;
  std::size_t field = 0;
  value_unit unit = value_unit::none;
};
// The most fields a table's set has: those of the outlet works.
inline constexpr std::size_t most_planned_fields = 11;
struct column_plan {
  field_column fields[most_planned_fields]{};  // in column order, the first `count`
  std::size_t count = reach_field_count;
};

// What is wrong with a table's column names: `column` names the column
// concerned, if one is; `what` reads after "the header", "layer 'x'" or
// "the table" where no column is named ("lacks ELUP and W1 (it has ...)").
struct column_problem {
  std::string column;
  std::string what;
};

// A bad row (or header) of a table: the line of a CSV, the feature id or
// record number of a GeoPackage or DBF row, 0 for the table as a whole.
struct row_problem {
  std::uint64_t line = 0;
  std::string column;  // the column's name or number; empty where no column is concerned
  std::string what;
};
// "FILE:LINE: column NAME: what", leaving out what is not known.
std::string describe_row_problem(std::string_view file_name, const row_problem& problem);

// The plan for a table of the set whose columns have these names (control
// characters and all); false with the problem where a field that needs a
// column has none, or where a field has two. A field that needs no column
// and has none is not in the plan.
bool plan_columns(std::span<const std::string> names, const column_map& map, column_plan& plan,
                  column_problem& problem, field_set set = field_set::reach);

// The first 40 characters of a text, control characters as escapes, so
// that a message stays one plain line.
std::string show_text(std::string_view text);
// 'text', shown, with ... after it where it is longer than shown.
std::string quote_text(std::string_view text, bool cut = false);

bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace reachrate
