/*
 * Brings the observed points into a run: they are read into memory first, then a record of the run
 * is opened with one flag per observed reach, and that record is turned into notes and end files
 * once the reaches are done. The flags share the index of the observed reaches, so the same points
 * must be passed at the start and at the finish. Problems come back as text, and an empty string
 * lets the run go on.
 */
#include "driver/calibration_run.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "csv/csv_output.h"
#include "driver/dialogue.h"
#include "fit/fit_notes.h"
#include "fit/fitted_file.h"
#include "driver/parallel_run.h"

namespace reachrate {
namespace {

// error is an errno value saved at the failure, as later calls may overwrite errno itself.
std::string open_failure(const char* what, const std::string& name, int error) {
  return std::string("cannot open ") + what + " '" + name + "': " + std::strerror(error);
}

// The whole input, read once more for --fitted.
bool read_whole_file(const std::string& name, std::string& text, int& error) {
  const open_result opened = open_input_file(name);
  if (opened.fd < 0) {
    error = opened.error;
    return false;
  }
  char block[1 << 16];
  while (true) {
    const ssize_t n = ::read(opened.fd, block, sizeof(block));
    // A signal that interrupts the read before any byte arrives is no failure, so the read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before the close, which may set errno anew.
      error = errno;
      ::close(opened.fd);
      return false;
    }
    if (n == 0) break;
    text.append(block, static_cast<std::size_t>(n));
  }
  ::close(opened.fd);
  return true;
}

}  // namespace

std::string read_observed_file(const run_options& options, observed_points& observed, int& status) {
  // Set ahead of the open so that the early return below already carries it.
  status = batch_open_failure_status;
  const open_result opened = open_input_file(options.observed_name);
  if (opened.fd < 0) return open_failure("observed points", options.observed_name, opened.error);
  input_stream in;
  attach_input(in, opened.fd, options.observed_name, nullptr);
  // Columns chosen for the observed file win over the general ones as a whole; the two are not
  // merged. With neither given, the reading gets a null pointer.
  const column_map& columns = !options.observed_columns.choices.empty() ? options.observed_columns : options.columns;
  const observed_reading reading{options.csv_separator, columns.choices.empty() ? nullptr : &columns,
                                 resolve_job_count(options.jobs), batch_open_failure_status};
  std::string problem = read_observed_points(in, observed, reading);
  ::close(in.fd);
  // A file that cannot be read is as one that does not open.
  status = problem.empty() ? 0 : in.read_errno != 0 ? batch_open_failure_status : bad_observed_row_status;
  return problem;
}

observed_run start_observed_run(const run_options& options, const observed_points& observed) {
  observed_run run;
  run.met.assign(observed.reaches.size(), false);
  run.reporting = !options.fit_report_name.empty();
  // The report starts with its header, so it has that line even where no reach adds a row.
  if (run.reporting) run.report = fit_report_header;
  run.keeping_fitted = !options.fitted_name.empty();
  return run;
}

std::string finish_calibration(const run_options& options, const observed_points& observed, const observed_run& run,
                               const std::string& input_name, const csv_header& header, std::string& notes,
                               end_files& ends) {
  const std::string warning = unmet_reaches_warning(options.observed_name, observed, run.met);
  {
    const findings_unsettled unsettled;
    notes += warning;
  }
  if (run.reporting) {
    // A copy, because the separator is applied in place and run is const.
    std::string report = run.report;
    apply_csv_separator(report, options.csv_separator);
    std::string problem = write_end_file(ends, fit_report_what, report);
    if (!problem.empty()) return problem;
  }
  if (!run.keeping_fitted) return {};
  fitted_layout layout;
  layout.csv = options.from == input_format::csv;
  layout.separator = header.separator;
  // A label not found among the planned fields leaves its column at the layout's default.
  for (const field_column& column : header.plan.fields) {
    if (reach_field_labels[column.field] == "NCH") layout.NCH_column = column.column;
    if (reach_field_labels[column.field] == "NFP") layout.NFP_column = column.column;
  }
  std::string input;
  int error = 0;
  if (!read_whole_file(input_name, input, error)) return open_failure("input file", input_name, error);
  return write_end_file(ends, fitted_file_what, compose_fitted_text(input, layout, run.fitted));
}

void mark_observed_points(rating_curves& curves, const observed_points& observed) {
  for (reach_curve& curve : curves.drawn) {
    const std::int64_t at = find_observed_reach(observed, curve.RCH);
    if (at < 0) continue;
    // The points are appended, so a second call on the same curves would double them.
    for (const observed_point& point : points_of(observed, static_cast<std::size_t>(at)))
      curve.observed.push_back({point.DEPTH, point.DISCH});
  }
}

}  // namespace reachrate
