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
#include <vector>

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

// The rest of a table's rows read on several threads, each taking a range
// of the primary key on a connection of its own (SQLITE_OPEN_NOMUTEX), in
// key order: where the table has one integer primary key, the rows read so
// far (at least one) began at a key not below 0, and no other program can
// change the file while it is read (a rollback journal, whose readers keep
// a writer's commit out: every connection takes its read lock at once and
// keeps it to the end; or a file read as it stands). False, with nothing
// changed, where it cannot, and the rows are read one by one as before.
bool start_gpkg_ranges(gpkg_input& input, int readers);
// The next keys to read, holding at most rows rows; false after the last.
struct gpkg_key_range {
  std::int64_t first = 0;
  std::int64_t last = -1;
};
bool cut_gpkg_range(gpkg_input& input, std::size_t rows, gpkg_key_range& range);
// The rows of range on connection reader (one thread's, below readers),
// appended with their feature ids: read_success, or read_bad_csv_row with
// problem after the rows before it.
int read_gpkg_range(const gpkg_input& input, int reader, const gpkg_key_range& range,
                    std::vector<reach_record>& records, std::vector<std::uint64_t>& lines, row_problem& problem);

}  // namespace reachrate
