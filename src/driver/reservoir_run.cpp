/*
 * Reads a storage survey and a table of outlet works, joins them into reservoirs and takes each
 * one through take_reach and note_reach. start_reservoir_source must come first: it fills
 * run.reservoirs and widens run.road.csv_exits, which the CSV header in run_reservoir_reaches
 * relies on. Failures while reading report their message, close the run's files and return a
 * status. The loop moves each basin out of run.reservoirs, so the reservoirs can be run once.
 */
#include "driver/reservoir_run.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "csv/csv_output.h"
#include "driver/dialogue.h"
#include "driver/reach_loop.h"
#include "driver/reach_record.h"
#include "driver/run_opening.h"
#include "editing/read_record.h"
#include "model/model_block.h"

namespace reachrate {
namespace {

// The outlet works, read by their file's name: a GeoPackage of one layer,
// a DBF table, else a CSV. 0, or the status with its problem.
int read_outlet_works(const run_files& files, const run_options& options, std::vector<located_row>& rows,
                      std::string& problem) {
  const std::string& name = options.outlets_name;
  // Null where the options choose no columns, so the readers can tell this from a map with
  // choices.
  const column_map* columns = options.columns.choices.empty() ? nullptr : &options.columns;
  const input_format format = input_format_of_name(name);
  if (format == input_format::gpkg) {
    gpkg_input table;
    table.columns = columns;
    table.fields = field_set::outlets;
    problem = open_gpkg_input(table, name, "");
    // --layer chooses the survey's table, not this one.
    constexpr std::string_view layer_hint = "; --layer=NAME chooses one";
    // Cuts the hint off the end and puts the reason in its place; the message before it stays. A
    // problem with another ending passes unchanged.
    if (problem.ends_with(layer_hint))
      problem.replace(problem.size() - layer_hint.size(), layer_hint.size(),
                      ": the outlet works are read from a GeoPackage of one");
    if (!problem.empty()) return batch_open_failure_status;
    // A bad row is the one outcome treated as a failure here; its description comes from the
    // problem the table recorded.
    if (read_reservoir_rows(table, rows) != read_bad_csv_row) return 0;
    problem = describe_row_problem(name, table.problem);
    return bad_csv_row_status;
  }
  if (format == input_format::dbf) {
    dbf_input table;
    table.columns = columns;
    table.fields = field_set::outlets;
    problem = open_dbf_input(table, dbf_name_of(name));
    if (!problem.empty()) return batch_open_failure_status;
    if (read_reservoir_rows(table, rows) != read_bad_csv_row) return 0;
    problem = describe_row_problem(name, table.problem);
    return bad_csv_row_status;
  }
  const open_result opened = open_input_file(name);
  if (opened.fd < 0) {
    problem = "cannot open outlet works '" + name + "': " + std::strerror(opened.error);
    return batch_open_failure_status;
  }
  // Read whole before anything is written: never the file written over.
  if (files.output.fd.load(std::memory_order_relaxed) >= 0 &&
      same_file(opened.fd, files.output.fd.load(std::memory_order_relaxed))) {
    ::close(opened.fd);
    // The descriptor is not owned by the input stream here, so each way out after the open closes
    // it by hand.
    problem = "the outlet works and the output are the same file";
    return batch_open_failure_status;
  }
  input_stream in;
  attach_input(in, opened.fd, name, nullptr);
  csv_input csv;
  csv.separator = options.csv_separator;
  csv.columns = columns;
  csv.fields = field_set::outlets;
  const int outcome = read_reservoir_rows(in, csv, rows);
  ::close(opened.fd);
  // Asked before the outcome: after a failed read the rows may be cut short even where no row was
  // bad.
  if (in.read_errno != 0) {
    problem = "cannot read outlet works '" + name + "': " + std::strerror(in.read_errno);
    return batch_open_failure_status;
  }
  if (outcome != read_bad_csv_row) return 0;
  problem = describe_row_problem(name, csv.problem);
  return bad_csv_row_status;
}

// The GeoPackage and DBF readers hold their own input. Any other format is read as CSV from the
// run's input stream.
int read_survey(run_state& run, const run_options& options, std::vector<located_row>& rows) {
  table_input& survey = run.source;
  switch (options.from) {
    case input_format::gpkg: return read_reservoir_rows(survey.gpkg, rows);
    case input_format::dbf: return read_reservoir_rows(survey.dbf, rows);
    default: return read_reservoir_rows(run.files.input, survey.csv, rows);
  }
}

// The message goes out while the files are still open. Only after they are closed is the watch set
// by run_driver taken off. The status is handed back so that callers can return it in one step.
int end_reading(run_files& files, int status, const std::string& message) {
  report_batch_failure(files, message);
  close_run_files(files);
  watch_run_files(nullptr);
  return status;
}

}  // namespace

int start_reservoir_source(run_state& run, const run_options& options) {
  run_files& files = run.files;
  table_input& survey = run.source;
  // All three readers are told that they read a survey, before open_table_input uses the one the
  // input's format calls for.
  survey.csv.fields = field_set::survey;
  survey.gpkg.fields = field_set::survey;
  survey.dbf.fields = field_set::survey;
  if (const std::string problem = open_table_input(survey, options, files.input.name); !problem.empty())
    return end_reading(files, batch_open_failure_status, problem);
  std::vector<located_row> survey_rows;
  const int outcome = read_survey(run, options, survey_rows);
  // A read failure is handled before the outcome, so that it is not reported as a bad row.
  if (files.input.read_errno != 0) abort_run(read_failure_diagnostic(files), files);
  if (outcome == read_bad_csv_row)
    return end_reading(files, bad_csv_row_status, describe_row_problem(files.input.name, table_problem(survey)));
  std::vector<located_row> outlet_rows;
  std::string problem;
  if (const int status = read_outlet_works(files, options, outlet_rows, problem); status != 0)
    return end_reading(files, status, problem);
  run.reservoirs = make_reservoirs(files.input.name, survey_rows, options.outlets_name, outlet_rows, options.rows);
  // Warnings are written before the error is looked at, so a run that ends here still shows them.
  for (const std::string& warning : run.reservoirs.warnings) report_batch_failure(files, warning);
  if (!run.reservoirs.error.empty()) return end_reading(files, bad_input_status, run.reservoirs.error);
  run.reservoir_source = true;
  // The CSV header is written once and must fit the widest table: reservoirs with 1, 3 and 2 exits
  // give 3 columns of discharge.
  for (const reservoir_reach& r : run.reservoirs.reaches)
    run.road.csv_exits = std::max(run.road.csv_exits, r.basin.EXITS);
  return 0;
}

int run_reservoir_reaches(run_state& run, const run_options& options) {
  run_files& files = run.files;
  check_run& check = run.check;
  const reach_road& road = run.road;
  if (run.reservoirs.reaches.empty()) {
    // An empty survey still returns 0, and end_run goes on from there. In a batch run the flag and
    // the message record it, with a row line of 0 shown as 1.
    if (options.batch) {
      run.no_reach_written = true;
      const std::string line = files.input.name + ":" + std::to_string(std::max<std::uint64_t>(table_row_line(run.source), 1));
      report_batch_failure(files, line + ": no reach was written: the storage survey has no rows");
    }
    return 0;
  }
  const bool model = road.sink == reach_sink::model;
  // A plain run judges each table whole too, for the warning of tables a model cannot use.
  if (!road.check && !model) attach_memory_output(check.block, std::size_t{1} << 12);
  if (!run.road_options.quiet) write_reservoir_heading(files.console);
  if (road.sink == reach_sink::csv) write_csv_header(files.output, options.csv_separator, road.csv_exits);
  // An update places its tables in an existing section and a dry run writes none, so both go
  // without the opening; the closing below has the same condition and must keep it.
  if (model && !run.dry_run && !run.model.tables.updating) write_model_section_opening(files.output);
  road_keeping keeping;
  keeping.notes = &check;
  // The model sink needs check even without --check, because note_model_reach judges each block
  // through it. A null check makes note_reach report unusable tables instead.
  keeping.check = road.check || model ? &check : nullptr;
  keeping.curves = road.plot ? &run.plot.curves : nullptr;
  keeping.tables = &run.model.tables;
  // These three are reused for all the reservoirs, so each field that the road reads has to be set
  // again in each round.
  reach item;
  taken_reach taken;
  rating_table table;
  for (reservoir_reach& r : run.reservoirs.reaches) {
    item.RCH = r.RCH;
    item.where = {r.line, {}};
    item.NCH = 1;
    item.NFP = 1;
    item.geometry = std::move(r.basin);
    std::optional<findings_unsettled> held;
    take_reach(road, item, files.input.name, table, files.console, files.output, check.block, taken, &held);
    note_reach(road, keeping, files.input.name, item, taken, {}, files.output);
    // Released after note_reach has noted and marked the reach's lines, so a waiting signal finds
    // the block together with its findings.
    held.reset();
    if (keeping.check != nullptr || road.observe) write_findings_if_many(check);
    // Looked at after each reservoir, so a failed output ends the run here instead of after rating
    // the rest.
    if (files.output.failure != output_failure::none) end_run_at_output_failure(files, options, nullptr, check);
  }
  if (model && !run.dry_run && !run.model.tables.updating) write_model_section_closing(files.output);
  return 0;
}

}  // namespace reachrate
