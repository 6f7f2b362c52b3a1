// The run driver: the whole run from the first question to the end. It
// opens the two files, reads the reach records, applies the first-record
// test, and hands each reach to its echo line and its FTABLE block.
#pragma once

#include <string>
#include <string_view>

#include "columns/reach_columns.h"
#include "reach/sections.h"
#include "plot/reach_list.h"

namespace reachrate {

struct observed_points;

// ras: HEC-RAS geometry text, survey: a survey CSV of sections (ras/).
enum class input_format : unsigned char { fixed, csv, gpkg, dbf, ras, survey };
// model: the FTABLE blocks in an FTABLES section, as model input files hold them (model/);
// properties: the hydraulic property table of each cross-section (properties/).
enum class output_format : unsigned char { ftable, csv, model, properties };
// Whether the input holds cross-sections.
constexpr bool reads_sections(input_format format) {
  return format == input_format::ras || format == input_format::survey;
}

// In batch mode, INPUT or OUTPUT "-" is standard input or standard output.
inline constexpr std::string_view standard_stream_name = "-";

struct run_options {
  bool batch = false;  // names given on the command line: no dialogue
  std::string input_name;
  std::string output_name;
  bool quiet = false;  // no console heading and no echo lines
  int jobs = 1;        // threads in all; 0: as many as help on this machine
  std::string plot_name;        // --plot: the figure of rating curves; empty for none
  std::string plot_reach_text;  // --reach as given; empty: the first reaches of the input
  reach_list plot_reaches;
  input_format from = input_format::fixed;
  char csv_separator = '\0';  // --csv-separator; '\0': found from the header
  column_map columns;         // --columns
  std::string layer;          // --layer: the GeoPackage's table
  // Cross-sections: --reach-map, the runs of sections that make each reach;
  // --max-depth, the top of a reach's table (its rows: `rows` below).
  std::string reach_map_name;
  table_shape shape;
  output_format to = output_format::ftable;
  bool check = false;  // findings on standard error; with no output_name in batch mode, a dry run
  std::string update_name;  // --update: the model input file the tables go into; no output_name then
  // Calibration: the observed points (--observed), read before the reaches
  // into `observed`; --fit, and the two files written at the end.
  std::string observed_name;
  column_map observed_columns;  // --observed-columns: the observed points' map in place of --columns
  bool fit = false;
  std::string fit_report_name;
  std::string fitted_name;
  const observed_points* observed = nullptr;
  // --outlets: the reservoirs' outlet works, INPUT their storage survey;
  // --rows: the rows of each reservoir's table, or of a reach of
  // cross-sections (0: the default).
  std::string outlets_name;
  int rows = 0;
};

inline constexpr int batch_open_failure_status = 2;
// Batch mode: a bad CSV row, a malformed record, or no reach written.
inline constexpr int bad_input_status = 3;
inline constexpr int bad_csv_row_status = bad_input_status;
inline constexpr int check_found_errors_status = 4;
inline constexpr int figure_failure_status = 2;
inline constexpr int bad_observed_row_status = 3;
inline constexpr int model_file_failure_status = 2;
inline constexpr int bad_model_section_status = 3;
inline constexpr int reaches_left_out_status = 4;
// Batch mode: the reader of the output closed the pipe (128 + SIGPIPE, as the shell shows a process it ended).
inline constexpr int closed_pipe_status = 141;

// A name that ends in ".csv", in any case: CSV unless an option says otherwise.
bool names_csv_file(std::string_view name);
// The input format a name chooses: .csv, .gpkg, .dbf or .shp (any case),
// .g01 to .g99 (HEC-RAS geometry), else fixed.
input_format input_format_of_name(std::string_view name);

// Returns the exit status of a normal end; the fatal, interrupt and
// termination ends leave the process from inside.
int run_driver(const run_options& options = {});

}  // namespace reachrate
