#include "driver/run_driver.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "check/check_reach.h"
#include "check/check_run.h"
#include "csv/csv_output.h"
#include "driver/calibration_run.h"
#include "driver/dialogue.h"
#include "driver/end_files.h"
#include "driver/parallel_run.h"
#include "driver/reach_record.h"
#include "driver/reach_road.h"
#include "driver/run_end.h"
#include "driver/table_input.h"
#include "editing/read_record.h"
#include "progress/progress_line.h"
#include "ftable/ftable_block.h"
#include "model/model_block.h"
#include "model/model_update.h"
#include "rating/rating_table.h"
#include "plot/figure_file.h"
#include "plot/rating_curves.h"

namespace reachrate {
namespace {

void report_batch_failure(run_files& files, std::string_view message) {
  flush_output(files.console);
  erase_progress_from_screen();
  std::string text = "reachrate: ";
  text += message;
  text += '\n';
  if (::write(2, text.data(), text.size()) < 0) { /* the status still tells */ }
}

std::string quoted_failure(std::string_view what, const std::string& name, int error) {
  return std::string("cannot open ") + std::string(what) + " '" + name + "': " + std::strerror(error);
}

// Whether the console heading and the echo lines go to standard output.
bool console_lines_shown(const run_options& options) {
  const bool dry_run = options.check && options.batch && options.output_name.empty() && options.update_name.empty();
  return !(options.quiet || dry_run || (options.batch && options.output_name == standard_stream_name));
}

// The console stream that writes into the regular file of info, which the
// run's own lines would then corrupt: standard error, or standard output
// where the console lines go to it. nullptr for none.
const char* console_stream_into(const struct stat& info, bool console_lines) {
  if (!S_ISREG(info.st_mode)) return nullptr;
  struct stat stream {};
  const auto same = [&] { return stream.st_dev == info.st_dev && stream.st_ino == info.st_ino; };
  if (::fstat(STDERR_FILENO, &stream) == 0 && same()) return "standard error";
  if (console_lines && ::fstat(STDOUT_FILENO, &stream) == 0 && same()) return "standard output";
  return nullptr;
}

// A message that would be written into the refused file itself is left out:
// the status tells.
void report_console_conflict(run_files& files, const char* stream, const std::string& other) {
  if (std::string_view(stream) != "standard error")
    report_batch_failure(files, std::string(stream) + " and " + other + " are the same file");
}

// The two opens of the dialogue, each asked again until it succeeds; with
// --update, the input alone.
void open_files_by_dialogue(run_files& files, bool input_only, bool console_lines) {
  while (true) {
    std::string name = ask_file_name(file_question::input, files);
    const open_result opened = open_input_file(name);
    if (opened.fd >= 0) {
      attach_input(files.input, opened.fd, std::move(name), &files.console);
      break;
    }
  }
  while (!input_only) {
    std::string name = ask_file_name(file_question::output, files);
    const open_result opened = open_output_file(name, files.input.fd);
    if (opened.fd >= 0 && console_stream_into(opened.info, console_lines) != nullptr) {
      ::close(opened.fd);
    } else if (opened.fd >= 0) {
      attach_output_file(files.output, opened.fd, std::move(name), opened.read_only, opened.info);
      break;
    }
  }
}

// Standard output as the output file, unless it is the input file itself
// (reading a file while appending to it would never end). Where either
// cannot be learned, it does not open.
open_result open_standard_output(int input_fd) {
  open_result result;
  struct stat input {};
  if (::fstat(STDOUT_FILENO, &result.info) != 0 || ::fstat(input_fd, &input) != 0) {
    result.error = errno;
    return result;
  }
  if (S_ISREG(result.info.st_mode) && result.info.st_dev == input.st_dev && result.info.st_ino == input.st_ino) {
    result.same_as_input = true;
    return result;
  }
  result.fd = STDOUT_FILENO;
  return result;
}

// Why a file opened for reading only cannot be opened for writing through
// its descriptor, as its first write would; 0 when it can.
int write_refusal(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int writable = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (writable < 0) return errno == ENOENT ? EACCES : errno;
  ::close(writable);
  return 0;
}

// Batch mode opens by the same rules; where the dialogue would ask again,
// the run ends with a message.
bool open_files_by_name(run_files& files, const run_options& options) {
  const bool input_is_standard = options.input_name == standard_stream_name;
  const open_result input =
      input_is_standard ? open_result{STDIN_FILENO} : open_input_file(options.input_name);
  if (input.fd < 0) {
    report_batch_failure(files, quoted_failure("input file", options.input_name, input.error));
    return false;
  }
  attach_input(files.input, input.fd, options.input_name, &files.console);
  if (options.output_name.empty()) return true;  // a dry run of --check
  const bool output_is_standard = options.output_name == standard_stream_name;
  const open_result output = output_is_standard ? open_standard_output(files.input.fd)
                                                : open_output_file(options.output_name, files.input.fd);
  if (output.fd < 0) {
    report_batch_failure(files, output.same_as_input ? std::string("input and output are the same file")
                                : output.in_use
                                    ? "output file '" + options.output_name + "' is in use by another run"
                                    : quoted_failure("output file", options.output_name, output.error));
    return false;
  }
  if (const char* stream = console_stream_into(output.info, console_lines_shown(options))) {
    if (!output_is_standard) ::close(output.fd);
    report_console_conflict(files, stream, "the output");
    return false;
  }
  // Standard output into a regular file is locked as a named output is.
  if (output_is_standard && S_ISREG(output.info.st_mode) && ::flock(output.fd, LOCK_EX | LOCK_NB) != 0 &&
      errno == EWOULDBLOCK) {
    report_batch_failure(files, "standard output's file is in use by another run");
    return false;
  }
  if (output.read_only) {
    // Batch mode learns now, not at the first write, that the file cannot be written.
    if (const int error = write_refusal(output.fd); error != 0) {
      ::close(output.fd);
      report_batch_failure(files, "cannot write output file '" + options.output_name + "': " + std::strerror(error));
      return false;
    }
  }
  if (output_is_standard)
    attach_standard_output(files.output, output.fd, options.output_name, output.info);
  else
    attach_output_file(files.output, output.fd, options.output_name, output.read_only, output.info);
  return true;
}

// The message of a bad CSV row, after the findings of the rows before it;
// the files closed as at a normal end.
void end_run_at_bad_csv_row(run_files& files, const row_problem& problem, check_run& check) {
  write_findings(check);
  report_batch_failure(files, describe_row_problem(files.input.name, problem));
  if (!close_run_files(files)) abort_run(output_failure_diagnostic(files), files);
  watch_run_files(nullptr);
}

// -1 from a read that failed is not the end of the input. A bad CSV row
// ends the run with its message; the blocks before it stay complete.
int read_next_record(run_files& files, const run_options& options, table_input& table, reach_record& record,
                     check_run& check, progress_line* progress = nullptr) {
  const int outcome = options.from != input_format::fixed ? read_table_record(table, files.input, record)
                                                          : read_reach_record(files.input, record);
  if (outcome == read_end_of_input && files.input.read_errno != 0) {
    if (progress != nullptr) erase_progress(*progress);
    write_findings(check);
    abort_run(read_failure_diagnostic(files), files);
  }
  if (outcome == read_bad_csv_row) {
    if (progress != nullptr) erase_progress(*progress);
    end_run_at_bad_csv_row(files, table_problem(table), check);
  }
  return outcome;
}

std::int64_t bytes_read(const input_stream& in) {
  const off_t at = ::lseek(in.fd, 0, SEEK_CUR);
  return at < 0 ? -1 : static_cast<std::int64_t>(at) - static_cast<std::int64_t>(in.end - in.begin);
}

// The block goes to the output as without --check; its text is then the
// end of the output buffer, unless the buffer was flushed in the middle of
// it, when it is composed once more in memory. A dry run composes it only.
// CSV rows are their exact numbers, judged as such.
void write_checked_reach(run_files& files, const run_options& options, check_run& check, std::uint64_t line,
                         const reach_record& record, observed_run* observed, const observed_reach& seen) {
  const rating_table table = compute_rating_table(record);
  output_stream& out = files.output;
  std::string_view text;
  if (options.to == output_format::csv) {
    if (out.fd.load(std::memory_order_relaxed) >= 0) write_csv_rows(out, record, table);
  } else if (out.fd.load(std::memory_order_relaxed) >= 0) {
    const std::size_t start = out.committed.load(std::memory_order_relaxed);
    const off_t base = out.base.load(std::memory_order_relaxed);
    write_ftable_block(out, record, table);
    if (out.base.load(std::memory_order_relaxed) == base) text = finished_lines(out).substr(start);
  }
  // The block is written: a signal now waits until its notes and findings are noted and marked.
  const findings_unsettled unsettled;
  if (observed != nullptr) note_observed_reach(*observed, check, line, record.RCH, seen);
  if (text.empty() && options.to == output_format::ftable) {
    clear_memory_output(check.block);
    write_ftable_block(check.block, record, table);
    text = finished_lines(check.block);
  }
  const std::string_view record_line =
      options.from == input_format::fixed
          ? std::string_view(files.input.latest_line.chars, files.input.latest_line.length)
          : std::string_view{};
  note_checked_reach(check, files.input.name, line, record, text, check_reach(record, table, text, 0, record_line));
  mark_findings(check, finished_end(out));
}

bool same_file(int a, int b) {
  struct stat first {}, second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The tables of the model layout written so far; with --update, where
// each is in the output, which is then in memory.
struct model_tables {
  std::size_t count = 0;
  bool updating = false;
  std::vector<new_table> places;
};

// The model layout: the block composed in memory and judged as model input
// readers read it. One they would reject or misread, or whose number came
// before, is left out; its errors go to standard error.
void write_model_reach(run_files& files, const run_options& options, check_run& check, std::uint64_t line,
                       const reach_record& record, bool dry_run, model_tables& tables) {
  const rating_table table = compute_rating_table(record);
  const std::string_view record_line =
      options.from == input_format::fixed
          ? std::string_view(files.input.latest_line.chars, files.input.latest_line.length)
          : std::string_view{};
  clear_memory_output(check.block);
  write_model_block(check.block, record, table);
  const std::string_view text = finished_lines(check.block);
  const std::uint64_t errors_before = check.tally.errors;
  note_checked_reach(check, files.input.name, line, record, text,
                     check_reach(record, table, text, 0, record_line, judged_layout::model));
  // Marked where the block will end: its lines count once the output holds it.
  const bool left_out = check.tally.errors != errors_before || dry_run;
  mark_findings(check, finished_end(files.output) + static_cast<off_t>(left_out ? 0 : text.size()));
  if (left_out) return;
  const std::size_t begin = files.output.committed.load(std::memory_order_relaxed);
  append_finished_lines(files.output, text.data(), text.size(), model_closing_layout.text());
  ++tables.count;
  if (tables.updating)
    tables.places.push_back({record.RCH, begin, files.output.committed.load(std::memory_order_relaxed)});
}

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
// if no reach was left out; the warning of a section with many tables.
// Returns the run's status.
int end_model_run(run_files& files, const run_options& options, const model_tables& tables, model_file& model,
                  const model_section& section, int status) {
  std::size_t section_tables = tables.count;
  if (tables.updating) {
    if (status == reaches_left_out_status) {
      report_batch_failure(files, "'" + options.update_name + "' is left as it was: reaches were left out");
    } else if (status == 0 && tables.count > 0) {
      const std::string text =
          splice_model_tables(model.text, section, finished_lines(files.output), tables.places, section_tables);
      const std::string problem = replace_model_file(model, text);
      if (!problem.empty()) {
        report_batch_failure(files, problem);
        status = model_file_failure_status;
      }
    }
    close_model_file(model);
  }
  const std::string warning =
      many_tables_warning(tables.updating ? options.update_name : files.output.name, section_tables);
  if (status == 0 && !warning.empty() && ::write(2, warning.data(), warning.size()) < 0) { /* a warning only */ }
  return status;
}

[[noreturn]] void end_run_fatally(const fatal_diagnostic& diagnostic, run_files& files, progress_line& progress,
                                  check_run* check = nullptr) {
  erase_progress(progress);
  if (check != nullptr) write_findings(*check);
  abort_run(diagnostic, files);
}

// A failed write to the output. In batch mode a reader that closed the pipe
// ends the run quietly, as it ends any program that writes to a pipe.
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

// Batch mode: the line that names the malformed record, then the four
// diagnostic lines (scripts look for them), and the end of a bad CSV row.
// files.input names the record's line.
int end_run_at_malformed_record(run_files& files, progress_line& progress, check_run& check) {
  erase_progress(progress);
  write_findings(check);
  report_batch_failure(files, files.input.name + ":" + std::to_string(files.input.line_number) +
                                  ": malformed record: " + describe_malformed_field(files.input.latest_line));
  write_fatal_diagnostic(malformed_record_diagnostic(files));
  if (!close_run_files(files)) abort_run(output_failure_diagnostic(files), files);
  watch_run_files(nullptr);
  return bad_input_status;
}

// What a run that wrote no reach did to the output, for its message.
std::string untouched_output(const run_files& files, const run_options& options) {
  if (!options.update_name.empty()) return "'" + options.update_name + "' is left as it was";
  if (options.output_name.empty()) return {};  // a dry run of --check
  if (options.output_name == standard_stream_name) return "nothing was written to standard output";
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
// written is, with --check, the finding of the run.
void say_no_reach_was_written(run_files& files, const run_options& options, const first_record_seen& seen,
                              check_run& check) {
  const std::string reason = first_record_reason(seen.view);
  const std::string untouched = untouched_output(files, options);
  const std::string message = files.input.name + ":" + std::to_string(seen.line_number) +
                              ": no reach was written: " + reason +
                              (untouched.empty() ? "" : reason.back() == '?' ? " " : "; ") + untouched;
  if (!options.check) {
    report_batch_failure(files, message);
    return;
  }
  count_findings(check.tally, {{finding_level::error, reason}}, false);
  const findings_unsettled unsettled;
  check.text += "reachrate: " + message + "\n";
}

}  // namespace

int run_driver(const run_options& options) {
  run_files files;
  attach_console_output(files.console, STDOUT_FILENO);
  attach_input(files.console_input, STDIN_FILENO, "", &files.console, 4096);
  // The input may be standard input itself: a reply must leave its records.
  files.console_input.byte_at_a_time = true;
  watch_run_files(&files);

  const bool plotting = !options.plot_name.empty();
  end_files ends = name_end_files(options);
  if (const end_file_problem problem = check_end_file_names(ends, options, console_lines_shown(options));
      !problem.text.empty()) {
    if (!problem.silent) report_batch_failure(files, problem.text);
    watch_run_files(nullptr);
    return batch_open_failure_status;
  }
  const bool observing = !options.observed_name.empty();
  observed_points observed;
  if (observing) {
    int status = 0;
    const std::string problem = read_observed_file(options, observed, status);
    if (status != 0) {
      report_batch_failure(files, problem);
      watch_run_files(nullptr);
      return status;
    }
  }
  observed_run observed_reaches = start_observed_run(options, observed);
  if (options.batch) {
    if (!open_files_by_name(files, options)) {
      close_run_files(files);
      watch_run_files(nullptr);
      return batch_open_failure_status;
    }
  } else {
    open_files_by_dialogue(files, !options.update_name.empty(), console_lines_shown(options));
  }
  const bool model = options.to == output_format::model;
  model_tables tables;
  tables.updating = !options.update_name.empty();
  model_file model_file;
  model_section section;
  if (tables.updating) {
    if (const int status = open_model_file_to_update(files, options, model_file, section); status != 0)
      return status;
    attach_memory_output(files.output, std::size_t{1} << 16);  // the blocks, spliced into the file at the end
  }
  if (const std::string problem = check_and_lock_end_files(ends, files.input.fd, files.output.fd.load(), model_file.fd,
                                                           options.observed_name);
      !problem.empty()) {
    report_batch_failure(files, problem);
    close_end_files(ends);
    close_run_files(files);
    watch_run_files(nullptr);
    return batch_open_failure_status;
  }
  rating_curves curves;
  curves.by_list = !options.plot_reach_text.empty();
  curves.list = options.plot_reaches;
  curves.list_text = options.plot_reach_text;

  // Standard output as the output file holds nothing but the output; a dry
  // run of --check writes nothing but its findings.
  const bool dry_run = options.check && options.batch && options.output_name.empty() && !tables.updating;
  const bool quiet = !console_lines_shown(options);
  table_input table;
  csv_header csv_columns;
  if (const std::string problem = open_table_input(table, options, files.input.name); !problem.empty()) {
    report_batch_failure(files, problem);
    close_run_files(files);
    watch_run_files(nullptr);
    return batch_open_failure_status;
  }
  if (const std::string& warnings = table_warnings(table);
      !warnings.empty() && ::write(2, warnings.data(), warnings.size()) < 0) { /* a warning only */ }
  check_run check;
  const findings_watched watched(options.check || model || observing ? &check : nullptr);
  // The lines follow what the output holds at a signal; a dry run or the
  // model file of --update holds none of them until the end.
  if (files.output.fd.load() >= 0 && !files.output.in_memory) check.output = &files.output;
  if (options.check || model) attach_memory_output(check.block, std::size_t{1} << 12);
  if (model) {
    check.layout = judged_layout::model;
    check.errors_only = !options.check;
  }
  // The line of the record read last, in the input's own counting.
  auto record_line = [&] {
    return options.from != input_format::fixed ? table_row_line(table) : files.input.line_number;
  };
  reach_record record;
  bool no_reach_written = false;
  int outcome = read_next_record(files, options, table, record, check);
  if (outcome == read_bad_csv_row) return bad_csv_row_status;
  // Carriage returns alone in the first line make the file one line, of which
  // one record would be read and the rest lost.
  const bool one_line_of_records = options.batch && options.from == input_format::fixed &&
                                   outcome == read_success &&
                                   std::string_view(files.input.latest_line.chars, files.input.latest_line.length)
                                           .find('\r') != std::string_view::npos;
  if (outcome == read_success && record.RCH > 0 && !one_line_of_records) {
    if (!quiet) write_console_heading(files.console);
    if (options.to == output_format::csv && !dry_run) write_csv_header(files.output);
    if (model && !dry_run && !tables.updating) write_model_section_opening(files.output);
    // The options the road of a reach follows.
    run_options road = options;
    road.quiet = quiet;
    if (observing) road.observed = &observed;
    // In the dialogue the echo lines, or their absence, are what the user asked for.
    // A table read by name has no share of its file read to show.
    const bool read_by_name = options.from == input_format::gpkg || options.from == input_format::dbf;
    progress_line progress = start_progress(quiet && options.batch, read_by_name ? -1 : files.input.fd);
    // A model file holds at most 999 tables, which one thread rates in a
    // few milliseconds: the model layout keeps to it.
    const int threads = model ? 1 : resolve_job_count(options.jobs);
    // Kept from reach to reach; a reach with points sets both anew.
    observed_reach seen;
    rating_table seen_table;
    auto write_one_reach = [&] {
      if (observing) observe_reach(record, road, files.input.name, record_line(), seen_table, seen);
      if (model) {
        if (!quiet) write_echo_line(files.console, record);
        if (observing) note_observed_reach(observed_reaches, check, record_line(), record.RCH, seen);
        write_model_reach(files, options, check, record_line(), record, dry_run, tables);
        write_findings_if_many(check);
      } else if (options.check) {
        if (!quiet) write_echo_line(files.console, record);
        write_checked_reach(files, options, check, record_line(), record, observing ? &observed_reaches : nullptr,
                            seen);
        write_findings_if_many(check);
      } else {
        write_reach(files.console, files.output, record, road, seen.index >= 0 ? &seen_table : nullptr);
        if (observing) {
          {
            // The block is written: a signal now waits until its notes are noted and marked.
            const findings_unsettled unsettled;
            note_observed_reach(observed_reaches, check, record_line(), record.RCH, seen);
            mark_findings(check, finished_end(files.output));
          }
          write_findings_if_many(check);
        }
      }
      if (plotting) keep_plotted_reach(curves, record);
      if (files.output.failure != output_failure::none) end_run_at_output_failure(files, options, &progress, check);
    };
    write_one_reach();
    // The header's columns, for --fitted: a parallel run takes the reader.
    if (observing) csv_columns = table.csv.header;
    std::uint64_t reaches_done = 1;
    const auto run = threads > 1 ? start_parallel_run(files, road, table, threads, progress.enabled) : nullptr;
    if (run == nullptr) {
      while (true) {
        outcome = read_next_record(files, options, table, record, check, &progress);
        if (outcome == read_end_of_input) break;
        if (outcome == read_bad_csv_row) return bad_csv_row_status;
        if (outcome == read_malformed) {
          if (options.batch) return end_run_at_malformed_record(files, progress, check);
          end_run_fatally(malformed_record_diagnostic(files), files, progress, &check);
        }
        write_one_reach();
        if ((++reaches_done & 1023) == 0 && progress.enabled)
          update_progress(progress, reaches_done, bytes_read(files.input));
      }
    } else {
      row_problem problem;
      switch (write_parallel_reaches(*run, files, progress, reaches_done, problem, plotting ? &curves : nullptr,
                                     options.check ? &check : nullptr, observing ? &observed_reaches : nullptr,
                                     &check)) {
        case reach_loop_end::input_ended: break;
        case reach_loop_end::malformed: {
          if (!options.batch) end_run_fatally(malformed_record_diagnostic(files), files, progress, &check);
          const int status = end_run_at_malformed_record(files, progress, check);
          if (!input_never_waits(*run)) ::_exit(status);  // as at a bad CSV row
          finish_parallel_run(*run);
          return status;
        }
        case reach_loop_end::read_failed: end_run_fatally(read_failure_diagnostic(files), files, progress, &check);
        case reach_loop_end::write_failed: end_run_at_output_failure(files, options, &progress, check);
        case reach_loop_end::bad_csv_row:
          erase_progress(progress);
          end_run_at_bad_csv_row(files, problem, check);
          // The files are closed; a thread reading a pipe may wait for input that never ends.
          if (!input_never_waits(*run)) ::_exit(bad_csv_row_status);
          finish_parallel_run(*run);
          return bad_csv_row_status;
      }
      finish_parallel_run(*run);
    }
    erase_progress(progress);
    if (model && !dry_run && !tables.updating) write_model_section_closing(files.output);
  } else {
    first_record_seen seen;
    see_first_record(seen, files, options, table, outcome, record);
    if (options.batch) {
      no_reach_written = true;
      say_no_reach_was_written(files, options, seen, check);
    } else if (options.check) {
      note_findings(check, files.input.name, seen.line_number, false, 0, {first_record_finding(seen.view)});
    }
  }
  if (!close_run_files(files)) end_run_at_output_failure(files, options, nullptr, check);
  watch_run_files(nullptr);
  int status = no_reach_written ? bad_input_status : 0;
  // A batch run that wrote no reach is bad input, which writes no report,
  // fitted file or figure.
  std::string end_problem =
      observing && !no_reach_written
          ? finish_calibration(options, observed, observed_reaches, files.input.name, csv_columns, check.text, ends)
          : "";
  if (options.check || model) {
    if (options.check) {
      const findings_unsettled unsettled;
      check.text += summary_line(check.tally);
    }
    if (check.tally.errors > 0 && status == 0) status = model ? reaches_left_out_status : check_found_errors_status;
  }
  write_findings(check);  // the notes of the observed reaches too
  if (model && !dry_run) status = end_model_run(files, options, tables, model_file, section, status);
  if (plotting && !no_reach_written && end_problem.empty()) {
    files.output.buffer.reset();  // the figure is drawn in the memory the output file's buffer held
    if (observing) mark_observed_points(curves, observed);
    const bool from_standard_input = options.batch && options.input_name == standard_stream_name;
    end_problem = write_end_file(
        ends, figure_file_what, draw_rating_curves(curves, from_standard_input ? "standard input" : files.input.name));
  }
  // The report, the fitted file and the figure replace their files together or not at all.
  if (end_problem.empty()) end_problem = rename_end_files(ends);
  close_end_files(ends);
  if (!end_problem.empty()) {
    report_batch_failure(files, end_problem);
    return batch_open_failure_status;
  }
  if (plotting && !no_reach_written && options.batch && curves.by_list) {
    const std::string missing = reaches_not_in_input(curves);
    if (!missing.empty()) report_batch_failure(files, "--reach: " + missing);
  }
  return status;
}

bool names_csv_file(std::string_view name) {
  constexpr std::string_view suffix = ".csv";
  if (name.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const char c = name[name.size() - suffix.size() + i];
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
  if (ends_with(".dbf") || ends_with(".shp")) return input_format::dbf;
  return input_format::fixed;
}

}  // namespace reachrate
