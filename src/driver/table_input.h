// The reader of a table input, switched on the input format: a CSV read
// from files.input, or a GeoPackage or DBF table read by its file's name.
#pragma once

#include <cstdint>
#include <string>

#include "columns/reach_columns.h"
#include "csv/csv_input.h"
#include "dbf/dbf_input.h"
#include "driver/run_driver.h"
#include "gpkg/gpkg_input.h"
#include "ras/section_source.h"

namespace reachrate {

struct table_input {
  input_format from = input_format::csv;
  csv_input csv;
  gpkg_input gpkg;
  dbf_input dbf;
  section_source sections;  // a HEC-RAS geometry or a survey: reaches of cross-sections
};

// The reader set up for the run's options; a GeoPackage or DBF table is
// opened by name. Returns an empty text, or what keeps it from being read.
// map: the reach map read already, if any.
std::string open_table_input(table_input& table, const run_options& options, const std::string& file_name,
                             const reach_map* map = nullptr);

// read_success, read_end_of_input (also after a failed read of in) or
// read_bad_csv_row.
int read_table_record(table_input& table, input_stream& in, reach_record& record);

// The next reach of cross-sections: read_success, read_end_of_input (also
// after a failed read of in) or read_bad_csv_row.
int read_section_input(table_input& table, input_stream& in, reach& item);

// The warnings of the open (a DBF table's), as whole lines.
const std::string& table_warnings(const table_input& table);

// The bad row, and the line (or feature id, or record number) of the row read last.
const row_problem& table_problem(const table_input& table);
std::uint64_t table_row_line(const table_input& table);

}  // namespace reachrate
