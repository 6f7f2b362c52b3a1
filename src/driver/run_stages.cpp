#include "driver/run_stages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/calibration_run.h"
#include "driver/end_files.h"
#include "driver/reach_loop.h"
#include "driver/reservoir_run.h"
#include "driver/run_opening.h"
#include "editing/output_stream.h"
#include "model/model_block.h"
#include "plot/figure_file.h"

namespace reachrate {
namespace {

// --update, before any reach: the model file read, locked and its section
// judged; neither the input nor the figure. Returns 0 or the status of the
// run's end.
int open_model_file_to_update(run_files& files, const run_options& options, model_file& model,
                              model_section& section) {
  const std::string& name = options.update_name;
  std::string problem = open_model_file(name, model);
  int status = model_file_failure_status;
  model_problem bad;
  if (problem.empty() && same_file(model.fd, files.input.fd)) {
    problem = "the input and the model file are the same file";
  } else if (problem.empty() && !find_model_section(model.text, section, bad)) {
    problem = describe_model_problem(name, bad) + "; the file is left as it was";
    status = bad_model_section_status;
  }
  if (problem.empty()) return 0;
  report_batch_failure(files, problem);
  close_model_file(model);
  close_run_files(files);
  watch_run_files(nullptr);
  return status;
}

// The end of a run in the model layout: with --update, the file updated
// if no reach was left out. Returns the run's status.
int end_model_run(run_files& files, const run_options& options, const model_tables& tables, model_file& model,
                  const model_section& section, int status) {
  if (!tables.updating) return status;
  if (status == reaches_left_out_status) {
    report_batch_failure(files, "'" + options.update_name + "' is left as it was: reaches were left out");
  } else if (status == 0 && tables.count > 0) {
    std::size_t section_tables = 0;
    const std::string text =
        splice_model_tables(model.text, section, finished_lines(files.output), tables.places, section_tables);
    const std::string problem = replace_model_file(model, text);
    if (!problem.empty()) {
      report_batch_failure(files, problem);
      status = model_file_failure_status;
    } else if (const std::string warning = other_names_warning(model);
               !warning.empty() && ::write(2, warning.data(), warning.size()) < 0) { /* a warning only */
    }
  }
  return status;
}

}  // namespace

void choose_run(run_state& run, const run_options& options) {
  // Standard output as the output file holds nothing but the output; a dry
  // run of --check writes nothing but its findings, and with --update the
  // fate of each table.
  run.dry_run = options.check && ((options.batch && options.output_name.empty()) || !options.update_name.empty());
  run.model.tables.updating = !options.update_name.empty();
  run.model.tables.dry_run = run.dry_run;
  run.road_options = options;
  run.road_options.quiet = !console_lines_shown(options);
  if (!options.observed_name.empty()) run.road_options.observed = &run.observe.points;
  run.road = choose_road(run.road_options, !run.road_options.quiet, run.dry_run);
}

int prepare_end_files(run_state& run, const run_options& options) {
  run.ends = name_end_files(options);
  const end_file_problem problem = check_end_file_names(run.ends, options, console_lines_shown(options));
  if (problem.text.empty()) return 0;
  if (!problem.silent) report_batch_failure(run.files, problem.text);
  watch_run_files(nullptr);
  return batch_open_failure_status;
}

int prepare_observe(run_state& run, const run_options& options) {
  if (run.road.observe) {
    int status = 0;
    const std::string problem = read_observed_file(options, run.observe.points, status);
    if (status != 0) {
      report_batch_failure(run.files, problem);
      watch_run_files(nullptr);
      return status;
    }
  }
  run.observe.reaches = start_observed_run(options, run.observe.points);
  return 0;
}

int open_run_files(run_state& run, const run_options& options) {
  if (!options.batch) {
    open_files_by_dialogue(run.files, !options.update_name.empty(), console_lines_shown(options));
    return 0;
  }
  if (open_files_by_name(run.files, options)) return 0;
  close_run_files(run.files);
  watch_run_files(nullptr);
  return batch_open_failure_status;
}

int start_sink(run_state& run, const run_options& options) {
  model_tables& tables = run.model.tables;
  if (tables.updating) {
    if (const int status = open_model_file_to_update(run.files, options, run.model.file, run.model.section);
        status != 0)
      return status;
    attach_memory_output(run.files.output, std::size_t{1} << 16);  // the blocks, spliced into the file at the end
  }
  tables.plan = plan_section(run.model.section);
  tables.listing = tables.updating && options.check;
  return 0;
}

int start_end_files(run_state& run, const run_options& options) {
  const std::string problem = check_and_lock_end_files(run.ends, run.files.input.fd, run.files.output.fd.load(),
                                                       run.model.file.fd, options.observed_name);
  if (problem.empty()) return 0;
  report_batch_failure(run.files, problem);
  close_end_files(run.ends);
  close_run_files(run.files);
  watch_run_files(nullptr);
  return batch_open_failure_status;
}

int start_plot(run_state& run, const run_options& options) {
  if (!run.road.plot) return 0;
  rating_curves& curves = run.plot.curves;
  curves.by_list = !options.plot_reach_text.empty();
  curves.list = options.plot_reaches;
  curves.list_text = options.plot_reach_text;
  return 0;
}

namespace {

// --reach-map: the whole map, before any reach. Returns 0 or the status of
// the run's end, its message written.
int read_reach_map_file(run_state& run, const run_options& options) {
  const std::string& name = options.reach_map_name;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    report_batch_failure(run.files, "cannot open reach map '" + name + "': " + std::strerror(errno));
    return batch_open_failure_status;
  }
  input_stream in;
  attach_input(in, fd, name, nullptr);
  row_problem problem;
  const int outcome = read_reach_map(in, '\0', run.map, problem);
  const int read_errno = in.read_errno;
  ::close(fd);
  if (read_errno != 0) {
    report_batch_failure(run.files, "cannot read reach map '" + name + "': " + std::strerror(read_errno));
    return batch_open_failure_status;
  }
  if (outcome == read_success) return 0;
  report_batch_failure(run.files, describe_row_problem(name, problem));
  return bad_input_status;
}

}  // namespace

int start_source(run_state& run, const run_options& options) {
  if (!options.outlets_name.empty()) return start_reservoir_source(run, options);
  if (!options.reach_map_name.empty()) {
    if (const int status = read_reach_map_file(run, options); status != 0) {
      close_run_files(run.files);
      watch_run_files(nullptr);
      return status;
    }
  }
  const std::string problem =
      open_table_input(run.source, options, run.files.input.name, options.reach_map_name.empty() ? nullptr : &run.map);
  if (problem.empty()) {
    if (const std::string& warnings = table_warnings(run.source);
        !warnings.empty() && ::write(2, warnings.data(), warnings.size()) < 0) { /* a warning only */ }
    return 0;
  }
  report_batch_failure(run.files, problem);
  close_run_files(run.files);
  watch_run_files(nullptr);
  return batch_open_failure_status;
}

int start_check(run_state& run, const run_options& options) {
  const bool model = run.road.sink == reach_sink::model;
  // The lines follow what the output holds at a signal; a dry run or the
  // model file of --update holds none of them until the end.
  if (run.files.output.fd.load() >= 0 && !run.files.output.in_memory) run.check.output = &run.files.output;
  if (run.road.check || model) attach_memory_output(run.check.block, std::size_t{1} << 12);
  if (model) {
    run.check.layout = judged_layout::model;
    run.check.errors_only = !options.check;
  }
  return 0;
}

namespace {

// --plot, at a normal end: the figure's text to its temporary file, to be
// renamed with the other files of the end.
std::string end_plot(run_state& run, const run_options& options) {
  run_files& files = run.files;
  rating_curves& curves = run.plot.curves;
  files.output.buffer.reset();  // the figure is drawn in the memory the output file's buffer held
  if (run.road.observe) mark_observed_points(curves, run.observe.points);
  const bool from_standard_input = options.batch && options.input_name == standard_stream_name;
  return write_end_file(run.ends, figure_file_what,
                        draw_rating_curves(curves, from_standard_input ? "standard input" : files.input.name));
}

}  // namespace

int end_run(run_state& run, const run_options& options) {
  run_files& files = run.files;
  check_run& check = run.check;
  const bool model = run.road.sink == reach_sink::model;
  if (!close_run_files(files)) end_run_at_output_failure(files, options, nullptr, check);
  watch_run_files(nullptr);
  int status = run.no_reach_written ? bad_input_status : 0;
  // A batch run that wrote no reach is bad input, which writes no report,
  // fitted file or figure.
  std::string end_problem =
      run.road.observe && !run.no_reach_written
          ? finish_calibration(options, run.observe.points, run.observe.reaches, files.input.name,
                               run.observe.columns, check.text, run.ends)
          : "";
  if (model && !run.no_reach_written) {
    const section_plan& plan = run.model.tables.plan;
    if (const std::string problem = past_limit_problem(plan); !problem.empty())
      note_findings(check, files.input.name, plan.first_past_limit_line, true, plan.first_past_limit,
                    {{finding_level::error, problem}});
  }
  if (options.check || model) {
    if (options.check) {
      const findings_unsettled unsettled;
      check.text += summary_line(check.tally);
    }
    if (check.tally.errors > 0 && status == 0) status = model ? reaches_left_out_status : check_found_errors_status;
  }
  write_findings(check);  // the notes of the observed reaches too
  // A plain run keeps its status, and says once that a model cannot use some of its tables.
  const std::string unusable_warning =
      options.batch && !options.check && !model
          ? unusable_reaches_warning(check.unusable, files.input.name, options.to == output_format::csv)
          : std::string();
  model_sink& sink = run.model;
  if (model && !run.dry_run) status = end_model_run(files, options, sink.tables, sink.file, sink.section, status);
  if (sink.tables.listing && !run.no_reach_written) {
    const std::string said =
        dry_run_summary(sink.tables.plan, sink.file, sink.tables.left_out + sink.tables.plan.past_limit) +
        other_names_warning(sink.file);
    if (::write(2, said.data(), said.size()) < 0) { /* the status still tells */ }
  }
  if (sink.tables.updating) close_model_file(sink.file);
  if (run.road.plot && !run.no_reach_written && end_problem.empty()) end_problem = end_plot(run, options);
  // The report, the fitted file and the figure replace their files together or not at all.
  if (end_problem.empty()) end_problem = rename_end_files(run.ends);
  close_end_files(run.ends);
  if (!end_problem.empty()) {
    if (!unusable_warning.empty()) report_batch_failure(files, unusable_warning);
    report_batch_failure(files, end_problem);
    return batch_open_failure_status;
  }
  // Said only by a run that ends as a success: from here on a signal no
  // longer ends it, so that no run says both this and that it was killed.
  if (!unusable_warning.empty()) {
    block_run_ending_signals();
    report_batch_failure(files, unusable_warning);
  }
  if (run.road.plot && !run.no_reach_written && options.batch && run.plot.curves.by_list) {
    const std::string missing = reaches_not_in_input(run.plot.curves);
    if (!missing.empty()) report_batch_failure(files, "--reach: " + missing);
  }
  return status;
}

}  // namespace reachrate
