#include "driver/reach_loop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "csv/csv_output.h"
#include "driver/parallel_run.h"
#include "driver/reservoir_run.h"
#include "driver/reach_record.h"
#include "driver/run_opening.h"
#include "editing/read_record.h"
#include "model/model_block.h"
#include "progress/progress_line.h"
#include "properties/property_table.h"
#include "rating/rate_reach.h"

namespace reachrate {
namespace {

// The message of a bad CSV row, after the findings of the rows before it;
// the files closed as at a normal end.
void end_run_at_bad_csv_row(run_files& files, const row_problem& problem, check_run& check) {
  write_findings(check);
  report_batch_failure(files, describe_row_problem(files.input.name, problem));
  if (!close_run_files(files)) abort_run(output_failure_diagnostic(files), files);
  watch_run_files(nullptr);
}

// A read that failed ends the run fatally; a bad row with its message, the
// blocks before it complete.
void end_run_at_bad_read(run_files& files, int outcome, const table_input& table, check_run& check,
                         progress_line* progress) {
  if (outcome == read_end_of_input && files.input.read_errno != 0) {
    if (progress != nullptr) erase_progress(*progress);
    write_findings(check);
    abort_run(read_failure_diagnostic(files), files);
  }
  if (outcome == read_bad_csv_row) {
    if (progress != nullptr) erase_progress(*progress);
    end_run_at_bad_csv_row(files, table_problem(table), check);
  }
}

// -1 from a read that failed is not the end of the input. A bad CSV row
// ends the run with its message; the blocks before it stay complete.
int read_next_record(run_files& files, const run_options& options, table_input& table, reach_record& record,
                     check_run& check, progress_line* progress = nullptr) {
  const int outcome = options.from != input_format::fixed ? read_table_record(table, files.input, record)
                                                          : read_reach_record(files.input, record);
  end_run_at_bad_read(files, outcome, table, check, progress);
  return outcome;
}

// The next reach of cross-sections, as read_next_record reads a record.
int read_next_section_reach(run_files& files, table_input& table, reach& item, check_run& check,
                            progress_line* progress = nullptr) {
  const int outcome = read_section_input(table, files.input, item);
  if (outcome == read_bad_csv_row) {
    check.text.append(table.sections.notes);
    table.sections.notes.clear();
  }
  end_run_at_bad_read(files, outcome, table, check, progress);
  return outcome;
}

std::int64_t bytes_read(const input_stream& in) {
  const off_t at = ::lseek(in.fd, 0, SEEK_CUR);
  return at < 0 ? -1 : static_cast<std::int64_t>(at) - static_cast<std::int64_t>(in.end - in.begin);
}

[[noreturn]] void end_run_fatally(const fatal_diagnostic& diagnostic, run_files& files, progress_line& progress,
                                  check_run* check = nullptr) {
  erase_progress(progress);
  if (check != nullptr) write_findings(*check);
  abort_run(diagnostic, files);
}

}  // namespace

[[noreturn]] void end_run_at_output_failure(run_files& files, const run_options& options, progress_line* progress,
                                            check_run& check) {
  if (progress != nullptr) erase_progress(*progress);
  write_findings(check);
  if (options.batch && files.output.failure == output_failure::write && files.output.failure_errno == EPIPE) {
    (void)close_run_files(files);
    watch_run_files(nullptr);
    ::_exit(closed_pipe_status);
  }
  abort_run(output_failure_diagnostic(files), files);
}

namespace {

// Batch mode: the one line that names the malformed record, and the end
// of a bad CSV row. files.input names the record's line.
int end_run_at_malformed_record(run_files& files, progress_line& progress, check_run& check) {
  erase_progress(progress);
  write_findings(check);
  report_batch_failure(files, files.input.name + ":" + std::to_string(files.input.line_number) +
                                  ": malformed record: " + describe_malformed_field(files.input.latest_line));
  if (!close_run_files(files)) abort_run(output_failure_diagnostic(files), files);
  watch_run_files(nullptr);
  return bad_input_status;
}

// What a run that wrote no reach did to the output, for its message.
std::string untouched_output(const run_files& files, const run_options& options) {
  if (!options.update_name.empty()) return "'" + options.update_name + "' is left as it was";
  if (options.output_name.empty()) return {};  // a dry run of --check
  if (options.output_name == standard_stream_name) return "nothing was written to standard output";
  if (output_stays_unmade(files)) return "'" + options.output_name + "' is not created";
  struct stat info {};
  const bool empty = ::fstat(files.output.fd.load(std::memory_order_relaxed), &info) == 0 && S_ISREG(info.st_mode) &&
                     info.st_size == 0;
  return "'" + options.output_name + (empty ? "' is left empty" : "' is left as it was");
}

// What the reader saw of an input whose first record ended the run. After #
// lines it reads on: the line after them may be the header of a CSV file.
struct first_record_seen {
  first_record_view view;
  std::uint64_t line_number = 0;
  std::string first_line;
  input_line line;
  std::string after_comments;
};

void see_first_record(first_record_seen& seen, run_files& files, const run_options& options, const table_input& table,
                      int outcome, const reach_record& record) {
  const bool by_lines = options.from == input_format::fixed;
  // A GeoPackage or DBF table has its columns, as a header read, and is never an empty file.
  const bool from_csv = options.from == input_format::csv;
  const csv_input& csv = table.csv;
  const input_line& latest = files.input.latest_line;
  seen.view.outcome = outcome;
  seen.view.record = record;
  seen.view.input_empty =
      by_lines ? files.input.line_number == 0 : from_csv && csv.line == 1 && csv.pending_count == 0;
  seen.view.header_read = !from_csv || csv.header_read;
  seen.view.table = !by_lines && !from_csv;
  seen.line_number = std::max<std::uint64_t>(by_lines ? files.input.line_number : table_row_line(table), 1);
  if (!by_lines) return;
  if (latest.exists) seen.first_line.assign(latest.chars, latest.length);
  seen.line = {seen.first_line.data(), seen.first_line.size(), true, latest.exists};
  seen.view.line = &seen.line;
  const auto is_comment = [](const input_line& l) { return l.length > 0 && l.chars[0] == '#'; };
  if (outcome != read_malformed || !is_comment(seen.line)) return;
  for (int looked = 0; looked < 100; ++looked) {
    const input_line next = read_line(files.input);
    if (!next.exists) break;
    if (is_comment(next) || is_blank_line(next)) continue;
    seen.after_comments.assign(next.chars, next.length);
    break;
  }
  seen.view.after_comments = seen.after_comments;
}

// Batch mode: never a silent success. The line that says why nothing was
// written is, with --check, the finding of the run, in the form of the others.
void say_no_reach_was_written(run_files& files, const run_options& options, const first_record_seen& seen,
                              check_run& check) {
  const std::string reason = first_record_reason(seen.view);
  const std::string untouched = untouched_output(files, options);
  const std::string place = files.input.name + ":" + std::to_string(seen.line_number) + ": ";
  const std::string message =
      "no reach was written: " + reason + (untouched.empty() ? "" : reason.back() == '?' ? " " : "; ") + untouched;
  if (!options.check) {
    report_batch_failure(files, place + message);
    return;
  }
  count_findings(check.tally, {{finding_level::error, reason}}, false);
  const findings_unsettled unsettled;
  check.text += place + "error: " + message + "\n";
}

// A HEC-RAS geometry or a survey that gave no reach: every section in no
// run of the map, or a survey with no row.
void say_no_section_reach_was_written(run_files& files, const run_options& options, check_run& check) {
  const std::string reason = options.reach_map_name.empty()
                                 ? std::string("the survey holds no point of a section")
                                 : "no section of the file is in a run of the reach map '" + options.reach_map_name + "'";
  const std::string untouched = untouched_output(files, options);
  const std::string place = files.input.name + ": ";
  const std::string message = "no reach was written: " + reason + (untouched.empty() ? "" : "; " + untouched);
  if (!options.batch) return;
  if (!options.check) {
    write_findings(check);
    report_batch_failure(files, place + message);
    return;
  }
  count_findings(check.tally, {{finding_level::error, reason}}, false);
  const findings_unsettled unsettled;
  check.text += place + "error: " + message + "\n";
}

}  // namespace

// After the last reach of cross-sections: the notes of the nodes after it,
// and the warning of the sections that no run of the map holds.
void note_section_source_end(section_source& source, run_files& files, const run_options& options,
                             check_run& check) {
  const findings_unsettled unsettled;
  check.text.append(source.notes);
  source.notes.clear();
  check.text += left_out_warning(source, files.input.name, options.reach_map_name);
}

int run_reaches(run_state& run, const run_options& options) {
  if (run.reservoir_source) return run_reservoir_reaches(run, options);
  run_files& files = run.files;
  check_run& check = run.check;
  const reach_road& road = run.road;
  const bool model = road.sink == reach_sink::model;
  const bool quiet = run.road_options.quiet;
  // The line of the record read last, in the input's own counting.
  auto record_line = [&] {
    return options.from != input_format::fixed ? table_row_line(run.source) : files.input.line_number;
  };
  const bool sections = reads_sections(options.from);
  reach_record record;
  // Kept from reach to reach.
  reach item;
  taken_reach taken;
  rating_table table;
  int outcome = sections ? read_next_section_reach(files, run.source, item, check)
                         : read_next_record(files, options, run.source, record, check);
  if (outcome == read_bad_csv_row) return bad_csv_row_status;
  if (sections && outcome != read_success) {
    check.text.append(run.source.sections.notes);
    say_no_section_reach_was_written(files, options, check);
    run.no_reach_written = options.batch;
    return 0;
  }
  // Carriage returns alone in the first line make the file one line, of which
  // one record would be read and the rest lost.
  const bool one_line_of_records = options.batch && options.from == input_format::fixed &&
                                   outcome == read_success &&
                                   std::string_view(files.input.latest_line.chars, files.input.latest_line.length)
                                           .find('\r') != std::string_view::npos;
  if (!sections && (outcome != read_success || record.RCH <= 0 || one_line_of_records)) {
    first_record_seen seen;
    see_first_record(seen, files, options, run.source, outcome, record);
    if (options.batch) {
      run.no_reach_written = true;
      say_no_reach_was_written(files, options, seen, check);
    } else if (options.check) {
      note_findings(check, files.input.name, seen.line_number, false, 0, {first_record_finding(seen.view)});
    }
    return 0;
  }
  if (!quiet) (sections ? write_section_heading : write_console_heading)(files.console);
  if (road.sink == reach_sink::csv) write_csv_header(files.output, options.csv_separator);
  if (road.sink == reach_sink::properties) write_property_header(files.output);
  if (model && !run.dry_run && !run.model.tables.updating) write_model_section_opening(files.output);
  road_keeping keeping;
  keeping.observed = road.observe ? &run.observe.reaches : nullptr;
  keeping.notes = &check;
  keeping.check = road.check || model ? &check : nullptr;
  keeping.curves = road.plot ? &run.plot.curves : nullptr;
  keeping.tables = &run.model.tables;
  // In the dialogue the echo lines, or their absence, are what the user asked for.
  // A table read by name has no share of its file read to show.
  const bool read_by_name = options.from == input_format::gpkg || options.from == input_format::dbf;
  progress_line progress = start_progress(quiet && options.batch, read_by_name ? -1 : files.input.fd);
  // A model file holds at most 999 tables, which one thread rates in a
  // few milliseconds: the model layout keeps to it.
  const int threads = model ? 1 : resolve_job_count(options.jobs);
  auto take_one_reach = [&] {
    if (sections) {
      taken.notes = std::move(run.source.sections.notes);
      run.source.sections.notes.clear();
    } else {
      item = reach_of_record(record, record_line(),
                             options.from == input_format::fixed
                                 ? std::string_view(files.input.latest_line.chars, files.input.latest_line.length)
                                 : std::string_view{});
    }
    std::optional<findings_unsettled> held;
    take_reach(road, item, files.input.name, table, files.console, files.output, check.block, taken,
               &held);
    note_reach(road, keeping, files.input.name, item, taken, {}, files.output);
    held.reset();
    if (keeping.check != nullptr || road.observe) write_findings_if_many(check);  // the model layout's errors too: memory stays bounded
    if (files.output.failure != output_failure::none) end_run_at_output_failure(files, options, &progress, check);
  };
  take_one_reach();
  // The header's columns, for --fitted: a parallel run takes the reader.
  if (road.observe) run.observe.columns = run.source.csv.header;
  std::uint64_t reaches_done = 1;
  const auto parallel =
      threads > 1 ? start_parallel_run(files, run.road_options, road, run.source, threads, progress.enabled) : nullptr;
  if (parallel == nullptr) {
    // Records whose lines the input holds already are read on and rated
    // together, then taken one by one as before; a record never waits for
    // a later line to be read.
    const bool together = !sections && options.from == input_format::fixed && rated_together(road);
    std::unique_ptr<reach[]> batch;
    std::unique_ptr<rating_table[]> tables;
    while (true) {
      outcome = sections ? read_next_section_reach(files, run.source, item, check, &progress)
                         : read_next_record(files, options, run.source, record, check, &progress);
      if (outcome == read_end_of_input) break;
      if (outcome == read_bad_csv_row) return bad_csv_row_status;
      if (outcome == read_malformed) {
        if (options.batch) return end_run_at_malformed_record(files, progress, check);
        end_run_fatally(malformed_record_diagnostic(files), files, progress, &check);
      }
      const std::uint64_t done_before = reaches_done;
      if (!together) {
        take_one_reach();
        ++reaches_done;
      } else {
        if (batch == nullptr) {
          batch = std::make_unique<reach[]>(reaches_rated_together);
          tables = std::make_unique_for_overwrite<rating_table[]>(reaches_rated_together);
        }
        int count = 0;
        const auto add_reach = [&] {
          batch[count++] = reach_of_record(record, record_line(),
                                           {files.input.latest_line.chars, files.input.latest_line.length});
        };
        add_reach();
        while (count < reaches_rated_together && next_record_buffered(files.input)) {
          outcome = read_reach_record(files.input, record);
          if (outcome != read_success) break;
          add_reach();
        }
        rate_reaches(batch.get(), count, tables.get());
        for (int i = 0; i < count; ++i) {
          std::optional<findings_unsettled> held;
          take_reach(road, batch[i], files.input.name, tables[i], files.console, files.output, check.block, taken,
                     &held, rated_with_others(batch[i]));
          note_reach(road, keeping, files.input.name, batch[i], taken, {}, files.output);
          held.reset();
          if (keeping.check != nullptr || road.observe) write_findings_if_many(check);
          if (files.output.failure != output_failure::none) end_run_at_output_failure(files, options, &progress, check);
        }
        reaches_done += static_cast<std::uint64_t>(count);
        // The record after them, malformed: ends the run as one read alone does.
        if (outcome == read_malformed) {
          if (options.batch) return end_run_at_malformed_record(files, progress, check);
          end_run_fatally(malformed_record_diagnostic(files), files, progress, &check);
        }
      }
      if ((done_before >> 10) != (reaches_done >> 10) && progress.enabled)
        update_progress(progress, reaches_done, bytes_read(files.input));
    }
  } else {
    row_problem problem;
    switch (write_parallel_reaches(*parallel, files, progress, reaches_done, problem, keeping)) {
      case reach_loop_end::input_ended: break;
      case reach_loop_end::malformed: {
        if (!options.batch) end_run_fatally(malformed_record_diagnostic(files), files, progress, &check);
        const int status = end_run_at_malformed_record(files, progress, check);
        if (!input_never_waits(*parallel)) ::_exit(status);  // as at a bad CSV row
        finish_parallel_run(*parallel);
        return status;
      }
      case reach_loop_end::read_failed: end_run_fatally(read_failure_diagnostic(files), files, progress, &check);
      case reach_loop_end::write_failed: end_run_at_output_failure(files, options, &progress, check);
      case reach_loop_end::bad_csv_row:
        erase_progress(progress);
        end_run_at_bad_csv_row(files, problem, check);
        // The files are closed; a thread reading a pipe may wait for input that never ends.
        if (!input_never_waits(*parallel)) ::_exit(bad_csv_row_status);
        finish_parallel_run(*parallel);
        return bad_csv_row_status;
    }
    finish_parallel_run(*parallel);
  }
  erase_progress(progress);
  // A parallel run's chunks told the source's end.
  if (sections && parallel == nullptr) note_section_source_end(run.source.sections, files, options, check);
  if (model && !run.dry_run && !run.model.tables.updating) write_model_section_closing(files.output);
  return 0;
}

}  // namespace reachrate
