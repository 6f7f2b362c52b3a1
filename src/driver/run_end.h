// The ends of a run: the files a run holds, the fatal diagnostic and
// abort_run, and the handlers that close the files on an interrupt or a
// termination request.
#pragma once

#include <string>
#include <string_view>

#include "editing/input_stream.h"
#include "editing/output_stream.h"

namespace reachrate {

// Stream numbers the fatal diagnostic names.
inline constexpr int console_input_unit = 5;
inline constexpr int output_file_unit = 7;
inline constexpr int input_file_unit = 8;

struct run_files {
  output_stream console;
  input_stream console_input;
  bool console_input_ended = false;  // a reply met the end of standard input
  input_stream input;
  output_stream output;
  // Batch mode: the output file was made by this run, and is removed again
  // at an end that wrote nothing to it.
  bool output_made = false;
};

struct fatal_diagnostic {
  std::string first_line;  // context word, ": ", message
  int unit = 0;
  std::string unit_name;   // empty for the console input: "(unnamed)"
  std::string_view last_format;
  bool writing = false;
};

fatal_diagnostic malformed_record_diagnostic(const run_files& files);
fatal_diagnostic read_failure_diagnostic(const run_files& files);
fatal_diagnostic console_ended_diagnostic(std::string_view context);  // "list in", "read start"
fatal_diagnostic output_failure_diagnostic(const run_files& files);

// The four diagnostic lines on standard error.
void write_fatal_diagnostic(const fatal_diagnostic& diagnostic);
// The four diagnostic lines on standard error, the files closed as at a
// normal end, and the end through abort(): never returns, status never 0.
[[noreturn]] void abort_run(const fatal_diagnostic& diagnostic, run_files& files);

// Closes both files at a normal end. Returns false if the output file
// could not be completed (flush, cut or close failed). An output file made
// by the run that nothing was written to is removed.
bool close_run_files(run_files& files);
// Whether the output file will be removed at the close: made by the run, nothing written.
bool output_stays_unmade(const run_files& files);

// Process start, before anything else: /dev/null opened onto each closed
// one of descriptors 0, 1 and 2, so that no file a run opens takes their
// place. Returns false if that failed.
bool open_closed_standard_descriptors();
// Out of memory: "reachrate: out of memory", the files closed as at a
// normal end, and the end through abort().
void install_out_of_memory_handler();
// That end, for an allocation that failed and for any other failure of the
// thread library (a mutex or a condition that cannot be used).
[[noreturn]] void end_run_out_of_memory();

// Process start: interrupt, termination and hang-up handlers, and the same
// end for the other signals of run_ending_signals (any of them but the
// termination request that is ignored at start stays ignored); broken pipes
// and file-size limits show as failed writes instead of killing the process.
void install_signal_handlers();
// The files the handlers close; nullptr when no run is under way.
void watch_run_files(run_files* files);

}  // namespace reachrate
