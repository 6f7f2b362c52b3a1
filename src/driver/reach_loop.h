// The loop over the reaches: the first record's test, then every reach on
// its road, on one thread or several (-j), and the ends a reach or a read
// can bring: a malformed record, a bad row, a failed read or write.
#pragma once

#include "driver/run_driver.h"
#include "driver/run_stages.h"
#include "progress/progress_line.h"

namespace reachrate {

// 0 when the run goes on to its end (end_run); else the status it ends with
// at once, its files closed. The fatal ends leave the process from inside.
int run_reaches(run_state& run, const run_options& options);

// After the last reach of cross-sections: the notes of the nodes after it,
// and the warning of the sections that no run of the map holds, among the
// finding lines.
void note_section_source_end(section_source& source, run_files& files, const run_options& options,
                             check_run& check);

// A failed write to the output. In batch mode a reader that closed the pipe
// ends the run quietly, as it ends any program that writes to a pipe.
[[noreturn]] void end_run_at_output_failure(run_files& files, const run_options& options, progress_line* progress,
                                            check_run& check);

}  // namespace reachrate
