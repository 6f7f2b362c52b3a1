/*
 * Sets up one reader out of four, by the input format, and then sends each call to that same
 * reader. The open records the format in the table, and the later record, problem and row-line
 * calls switch on it, so the open has to come first. A GeoPackage or DBF table is opened here by
 * name, while CSV text and cross-sections come from the stream passed to each read.
 */
#include "driver/table_input.h"

namespace reachrate {

std::string open_table_input(table_input& table, const run_options& options, const std::string& file_name,
                             const reach_map* map) {
  table.from = options.from;
  if (reads_sections(options.from)) {
    section_source& sections = table.sections;
    sections.format = options.from == input_format::survey ? section_format::survey : section_format::ras;
    sections.by_section = options.to == output_format::properties;
    sections.shape = options.shape;
    // Zero rows means none were asked for, so the count already in the shape stays.
    if (options.rows != 0) sections.shape.ROWS = options.rows;
    sections.map = map;
    sections.separator = options.csv_separator;
    return {};
  }
  table.csv.separator = options.csv_separator;
  // The readers keep a pointer into the options, not a copy, so the options must outlive the
  // reading; null stands for no column choices.
  const column_map* columns = options.columns.choices.empty() ? nullptr : &options.columns;
  table.csv.columns = columns;
  table.gpkg.columns = columns;
  table.dbf.columns = columns;
  if (options.from == input_format::gpkg) return open_gpkg_input(table.gpkg, file_name, options.layer);
  // shapelib reads the .dbf of whatever name it is given: a name of another ending is refused.
  if (options.from == input_format::dbf && !names_dbf_table(file_name))
    return "a DBF table is read by its name ending in .dbf (or .shp): '" + file_name + "'";
  if (options.from == input_format::dbf) return open_dbf_input(table.dbf, dbf_name_of(file_name));
  return {};
}

int read_table_record(table_input& table, input_stream& in, reach_record& record) {
  switch (table.from) {
    case input_format::gpkg: return read_gpkg_record(table.gpkg, record);
    case input_format::dbf: return read_dbf_record(table.dbf, record);
    default: return read_csv_record(in, table.csv, record);
  }
}

// Does not look at the format: call it only after an open for a section format, since
// read_table_record would take such a table to the CSV reader.
int read_section_input(table_input& table, input_stream& in, reach& item) {
  return read_section_reach(in, table.sections, item);
}

const std::string& table_warnings(const table_input& table) { return table.dbf.warnings; }

const row_problem& table_problem(const table_input& table) {
  if (reads_sections(table.from)) return table.sections.problem;
  switch (table.from) {
    case input_format::gpkg: return table.gpkg.problem;
    case input_format::dbf: return table.dbf.problem;
    default: return table.csv.problem;
  }
}

std::uint64_t table_row_line(const table_input& table) {
  // Sections keep no separate row line, so this is the line held in their problem.
  if (reads_sections(table.from)) return table.sections.problem.line;
  switch (table.from) {
    case input_format::gpkg: return table.gpkg.row_line;
    case input_format::dbf: return table.dbf.row_line;
    default: return table.csv.row_line;
  }
}

}  // namespace reachrate
