// Opening a run's files: by the dialogue, each asked again until it opens,
// or by name in batch mode, where what the dialogue would ask again ends
// the run with its message; and the one way a batch run's messages reach
// standard error.
#pragma once

#include <string>
#include <string_view>

#include "driver/run_driver.h"
#include "driver/run_end.h"

namespace reachrate {

// "reachrate: MESSAGE" on standard error, after the console's lines.
void report_batch_failure(run_files& files, std::string_view message);
// Whether the console heading and the echo lines go to standard output.
bool console_lines_shown(const run_options& options);
// A message that would be written into the refused file itself is left out:
// the status tells.
void report_console_conflict(run_files& files, const char* stream, const std::string& other);
// The two opens of the dialogue, each asked again with a line that says
// why; with --update, the input alone.
void open_files_by_dialogue(run_files& files, bool input_only, bool console_lines);
// Batch mode: false, the message written, where a file does not open.
bool open_files_by_name(run_files& files, const run_options& options);
bool same_file(int a, int b);

}  // namespace reachrate
