// Reach records (or a reservoir's rows) from a dBase table (a shapefile's attribute table, .dbf),
// read through shapelib. Numeric fields are stored as text, and are read as
// CSV text is, so the same numbers give the same floats; deleted records
// are skipped; a NULL is a bad value (of a reservoir's row, a value not
// given). A record is numbered by its place in the file, from 1.
// The records the header counts are read; a file that ends before them is
// a bad row at the first one missing, and records beyond them, or deletion
// flags neither blank nor '*', are warnings of the open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "columns/field_value.h"
#include "columns/reach_columns.h"
#include "reach/reach_values.h"

namespace reachrate {

struct dbf_table;
struct dbf_table_deleter {
  void operator()(dbf_table* table) const;
};

struct dbf_input {
  std::unique_ptr<dbf_table, dbf_table_deleter> table;
  const column_map* columns = nullptr;  // --columns, if given
  field_set fields = field_set::reach;
  std::uint64_t row_line = 0;           // the number of the latest record
  row_problem problem;
  std::string warnings;                 // of the open: whole lines, each "reachrate: FILE: warning: ..."
};

// A name ending in .dbf or .shp, in any case.
bool names_dbf_table(std::string_view name);
// The table of a .shp name: the .dbf beside it (.DBF where only that is
// there); any other name as it is.
std::string dbf_name_of(const std::string& name);

// Returns an empty text, or what keeps the table from being read.
std::string open_dbf_input(dbf_input& input, const std::string& file_name);

// read_success, read_end_of_input, or read_bad_csv_row with input.problem.
int read_dbf_record(dbf_input& input, reach_record& record);
int read_dbf_record(dbf_input& input, reservoir_row& record);

// The rest of the records read on several threads, each a range of them
// at their fixed places in the file, read at once and taken apart field by
// field as the library takes them (a field's text up to a NUL, blanks
// trimmed; a numeric field of blanks or a leading '*', or a text field of
// blanks, NULL): after the records read so far (at least one). False, with
// nothing changed, where the file does not open again.
bool start_dbf_ranges(dbf_input& input);
// The next records to read, at most rows of them; false after the last.
struct dbf_record_range {
  int first = 0;
  int end = 0;
};
bool cut_dbf_range(dbf_input& input, std::size_t rows, dbf_record_range& range);
// The records of range that are not deleted, appended with their numbers:
// read_success, or read_bad_csv_row with problem after the records before
// it. buffer: the calling thread's, kept from range to range.
int read_dbf_range(const dbf_input& input, const dbf_record_range& range, std::vector<char>& buffer,
                   std::vector<reach_record>& records, std::vector<std::uint64_t>& lines, row_problem& problem);

}  // namespace reachrate
