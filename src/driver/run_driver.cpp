#include "driver/run_driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "driver/dialogue.h"
#include "driver/reach_record.h"
#include "driver/run_end.h"
#include "editing/read_record.h"
#include "ftable/ftable_block.h"
#include "plot/figure_file.h"
#include "plot/rating_curves.h"

namespace reachrate {
namespace {

void report_batch_failure(run_files& files, std::string_view message) {
  flush_output(files.console);
  std::string text = "reachrate: ";
  text += message;
  text += '\n';
  if (::write(2, text.data(), text.size()) < 0) { /* the status still tells */ }
}

std::string quoted_failure(std::string_view what, const std::string& name, int error) {
  return std::string("cannot open ") + std::string(what) + " '" + name + "': " + std::strerror(error);
}

// The two opens of the dialogue, each asked again until it succeeds.
void open_files_by_dialogue(run_files& files) {
  while (true) {
    std::string name = ask_file_name(file_question::input, files);
    const open_result opened = open_input_file(name);
    if (opened.fd >= 0) {
      attach_input(files.input, opened.fd, std::move(name), &files.console);
      break;
    }
  }
  while (true) {
    std::string name = ask_file_name(file_question::output, files);
    const open_result opened = open_output_file(name, files.input.fd);
    if (opened.fd >= 0) {
      attach_output_file(files.output, opened.fd, std::move(name), opened.read_only);
      break;
    }
  }
}

// Batch mode opens by the same rules; where the dialogue would ask again,
// the run ends with a message.
bool open_files_by_name(run_files& files, const run_options& options) {
  const open_result input = open_input_file(options.input_name);
  if (input.fd < 0) {
    report_batch_failure(files, quoted_failure("input file", options.input_name, input.error));
    return false;
  }
  attach_input(files.input, input.fd, options.input_name, &files.console);
  const open_result output = open_output_file(options.output_name, files.input.fd);
  if (output.fd < 0) {
    report_batch_failure(files, output.same_as_input
                                    ? std::string("input and output are the same file")
                                    : quoted_failure("output file", options.output_name, output.error));
    return false;
  }
  attach_output_file(files.output, output.fd, options.output_name, output.read_only);
  return true;
}

// -1 from a read that failed is not the end of the input.
int read_next_record(run_files& files, reach_record& record) {
  const int outcome = read_reach_record(files.input, record);
  if (outcome == read_end_of_input && files.input.read_errno != 0)
    abort_run(read_failure_diagnostic(files), files);
  return outcome;
}

// Before any file opens: the figure's folder takes a new file.
bool check_figure(run_files& files, const std::string& plot_name) {
  const std::string problem = check_figure_target(plot_name);
  if (problem.empty()) return true;
  report_batch_failure(files, problem);
  watch_run_files(nullptr);
  return false;
}

// The figure is renamed over its target at the end: never over the input or the output.
bool check_figure_against_files(run_files& files, const std::string& plot_name) {
  const char* which = figure_target_is_open_file(plot_name, files.input.fd)    ? "input"
                      : figure_target_is_open_file(plot_name, files.output.fd) ? "output"
                                                                               : nullptr;
  if (which == nullptr) return true;
  report_batch_failure(files, std::string("the figure '") + plot_name + "' and the " + which + " are the same file");
  close_run_files(files);
  watch_run_files(nullptr);
  return false;
}

}  // namespace

int run_driver(const run_options& options) {
  run_files files;
  attach_console_output(files.console, STDOUT_FILENO);
  attach_input(files.console_input, STDIN_FILENO, "", &files.console, 4096);
  watch_run_files(&files);

  const bool plotting = !options.plot_name.empty();
  if (plotting && !check_figure(files, options.plot_name)) return figure_failure_status;
  if (options.batch) {
    if (!open_files_by_name(files, options)) {
      close_run_files(files);
      watch_run_files(nullptr);
      return batch_open_failure_status;
    }
  } else {
    open_files_by_dialogue(files);
  }
  if (plotting && !check_figure_against_files(files, options.plot_name)) return figure_failure_status;
  rating_curves curves;
  curves.by_list = !options.plot_reach_text.empty();
  curves.list = options.plot_reaches;
  curves.list_text = options.plot_reach_text;

  reach_record record;
  int outcome = read_next_record(files, record);
  if (outcome == read_success && record.RCH > 0) {
    if (!options.quiet) write_console_heading(files.console);
    while (true) {
      if (!options.quiet) write_echo_line(files.console, record);
      write_ftable_block(files.output, record);
      if (plotting) keep_plotted_reach(curves, record);
      if (files.output.failure != output_failure::none) abort_run(output_failure_diagnostic(files), files);
      outcome = read_next_record(files, record);
      if (outcome == read_end_of_input) break;
      if (outcome == read_malformed) abort_run(malformed_record_diagnostic(files), files);
    }
  }
  if (!close_run_files(files)) abort_run(output_failure_diagnostic(files), files);
  watch_run_files(nullptr);
  if (plotting) {
    files.output.buffer.reset();  // the figure is drawn in the memory the output file's buffer held
    const std::string problem = write_figure_file(options.plot_name, draw_rating_curves(curves, files.input.name));
    if (!problem.empty()) {
      report_batch_failure(files, problem);
      return figure_failure_status;
    }
  }
  return 0;
}

}  // namespace reachrate
