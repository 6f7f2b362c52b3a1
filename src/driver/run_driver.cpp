/*
 * Runs the program from chosen options to exit status: it sets up the console, passes one
 * run_state through the start steps, then runs the reaches and the end stage. Each step returns 0
 * to go on, and the first other status becomes the result. The two name tests choose formats by a
 * file's ending, whatever its case.
 */
#include "driver/run_driver.h"

#include <unistd.h>

#include "check/check_run.h"
#include "driver/reach_loop.h"
#include "driver/run_end.h"
#include "driver/run_stages.h"
#include "ras/ras_input.h"

namespace reachrate {

// choose_run comes first, since the steps and the findings watch rely on the road it sets in run.
int run_driver(const run_options& options) {
  run_state run;
  choose_run(run, options);
  run_files& files = run.files;
  attach_console_output(files.console, STDOUT_FILENO);
  attach_input(files.console_input, STDIN_FILENO, "", &files.console, 4096);
  // The input may be standard input itself: a reply must leave its records.
  files.console_input.byte_at_a_time = true;
  watch_run_files(&files);
  // Targets are judged before anything is read, the files opened, then each
  // stage started; the first that fails ends the run.
  for (const run_step step : {prepare_end_files, prepare_observe, open_run_files, start_sink, start_end_files,
                              start_plot, start_source, start_check})
    if (const int status = step(run, options); status != 0) return status;
  // Stays in scope through run_reaches and end_run; null where none of the three conditions holds.
  const findings_watched watched(options.check || run.road.sink == reach_sink::model || run.road.observe ? &run.check
                                                                                                        : nullptr);
  if (const int status = run_reaches(run, options); status != 0) return status;
  return end_run(run, options);
}

bool names_csv_file(std::string_view name) {
  constexpr std::string_view suffix = ".csv";
  if (name.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const char c = name[name.size() - suffix.size() + i];
    // Lowers ASCII letters by hand, so the locale plays no part: RIVER.CSV matches, and so does a
    // bare .csv.
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != suffix[i]) return false;
  }
  return true;
}

input_format input_format_of_name(std::string_view name) {
  const auto ends_with = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && equal_ignoring_case(name.substr(name.size() - suffix.size()), suffix);
  };
  if (ends_with(".csv")) return input_format::csv;
  if (ends_with(".gpkg")) return input_format::gpkg;
  // A shapefile's attributes are in its DBF table, so both endings choose that reader.
  if (ends_with(".dbf") || ends_with(".shp")) return input_format::dbf;
  // Tried after the plain endings; a name that matches nothing is read as fixed-width records.
  if (is_geometry_file_name(name)) return input_format::ras;
  return input_format::fixed;
}

}  // namespace reachrate
