// Reach records (or a reservoir's rows) from one table of a GeoPackage, read with SQLite: a feature
// or attribute table that the file's gpkg_contents lists, chosen by name
// or, where the file has one, by itself. Rows come in primary-key order;
// INTEGER and REAL values are taken as stored, TEXT values are read as CSV
// text is, and a NULL is a bad value (of a reservoir's row, a value not
// given). A row is numbered by its feature id.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "columns/field_value.h"
#include "columns/reach_columns.h"
#include "reach/reach_values.h"

namespace reachrate {

struct gpkg_table;
struct gpkg_table_deleter {
  void operator()(gpkg_table* table) const;
};

struct gpkg_input {
  std::unique_ptr<gpkg_table, gpkg_table_deleter> table;
  const column_map* columns = nullptr;  // --columns, if given
  field_set fields = field_set::reach;
  std::uint64_t row_line = 0;           // the feature id of the latest row
  row_problem problem;
};

// How long the open waits for another program's write to end.
inline constexpr int gpkg_busy_milliseconds = 1000;

// Opens the file read-only and chooses the table (layer empty: the only
// one). Returns an empty text, or what keeps the table from being read:
// another program's write that holds the file longer than a second is
// "locked by another program". A file in WAL mode whose folder takes no
// new file, and has no write-ahead log beside it, is read as it stands.
std::string open_gpkg_input(gpkg_input& input, const std::string& file_name, const std::string& layer);

// read_success, read_end_of_input, or read_bad_csv_row with input.problem.
int read_gpkg_record(gpkg_input& input, reach_record& record);
int read_gpkg_record(gpkg_input& input, reservoir_row& record);

// "name" with its double quotes doubled: an SQL identifier.
std::string quote_identifier(const std::string& name);

}  // namespace reachrate
