// The reservoirs of a run from two tables, each a CSV, GeoPackage or DBF
// table read through columns/: the storage survey (RCH, ELEVATION, AREA and
// optionally CAPACITY, a row an elevation) and the outlet works (RCH, EXIT,
// TYPE and the type's fields, a row a structure). Rows come in any order;
// each table is read whole, its rows grouped by reach, the survey sorted by
// elevation and the structures by exit.
//
// What is wrong is named as FILE:LINE: reach RCH: with the field; the
// first such error ends the reading. Warnings: a CAPACITY more than 1% away
// from the storage integrated to its row, the outlet works of a reach the
// survey does not have, a structure whose flow begins below the survey.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "columns/field_value.h"
#include "csv/csv_input.h"
#include "dbf/dbf_input.h"
#include "editing/input_stream.h"
#include "gpkg/gpkg_input.h"
#include "reach/reservoir.h"

namespace reachrate {

// A row of either table and where it was read (a line, a feature id, a record number).
struct located_row {
  reservoir_row row;
  std::uint64_t line = 0;
};

// Every row of a table whose reader is set to field_set::survey or
// field_set::outlets: read_success, read_end_of_input after a failed read,
// or read_bad_csv_row with the reader's problem (a header that lacks a
// field, a bad RCH, a row of a bad shape).
int read_reservoir_rows(input_stream& in, csv_input& csv, std::vector<located_row>& rows);
int read_reservoir_rows(gpkg_input& input, std::vector<located_row>& rows);
int read_reservoir_rows(dbf_input& input, std::vector<located_row>& rows);

// A reservoir as a reach: its number, the line of its first survey row.
struct reservoir_reach {
  std::int32_t RCH = 0;
  std::uint64_t line = 0;
  reservoir basin;
};

struct reservoir_set {
  std::vector<reservoir_reach> reaches;  // in the order of their first survey rows
  std::vector<std::string> warnings;     // "FILE:LINE: reach RCH: warning: ..."
  std::string error;                     // "FILE:LINE: reach RCH: ..."; empty where both tables are good
};

// The tables' rows made reservoirs, each of `rows` rows (0: as many as
// ROWS x (3 + EXITS) <= 500 allows), or of its break elevations where those
// are more. The names are the files' as messages give them.
reservoir_set make_reservoirs(std::string_view survey_name, const std::vector<located_row>& survey,
                              std::string_view outlets_name, const std::vector<located_row>& outlets, int rows);

}  // namespace reachrate
