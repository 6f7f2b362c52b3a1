// The reach loop over several threads (-j N): each thread in turn cuts the
// next chunk of whole lines (or whole CSV rows, whose quoted fields may hold
// line ends) from the input, then reads the records of its chunk and
// takes each on the reach's road (take_reach) into the chunk's own text. The main thread, which
// alone writes to the console and the output file and alone takes the
// run-ending signals, hands the chunks' texts on to the output in input
// order, in place, and composes chunks too while it would wait.
#pragma once

#include <cstdint>
#include <memory>

#include "check/check_run.h"
#include "driver/reach_road.h"
#include "driver/run_driver.h"
#include "driver/run_end.h"
#include "driver/table_input.h"
#include "plot/rating_curves.h"
#include "progress/progress_line.h"

namespace reachrate {


// -j N: N threads in all; 0: as many as help for the output format, at most
// one per core this process may run on.
int resolve_job_count(int jobs);

enum class reach_loop_end : unsigned char {
  input_ended,  // the normal end
  malformed,    // a malformed record, named by files.input: the reaches before it are written
  read_failed,  // files.input.read_errno tells why
  write_failed,  // files.output.failure tells why
  bad_csv_row    // the problem given back tells why
};

struct parallel_run;
struct parallel_run_deleter {
  void operator()(parallel_run* run) const;
};
using parallel_run_handle = std::unique_ptr<parallel_run, parallel_run_deleter>;

// Moves the rest of files.input, and the reader of a table input, to the
// threads, which start at once. Where no thread can be created, nothing
// moves and it returns nullptr: the run goes on with one thread.
parallel_run_handle start_parallel_run(run_files& files, const run_options& options, const reach_road& road,
                                       table_input& table, int threads, bool track_input_offset);
// Writes the reaches in input order until the run ends, each noted into
// keeping as the one-thread loop notes it; reaches_done counts them. At a
// normal end the threads are done when it returns; at any other end it may
// still be at work, and the run is to end at once.
reach_loop_end write_parallel_reaches(parallel_run& run, run_files& files, progress_line& progress,
                                      std::uint64_t& reaches_done, row_problem& problem, road_keeping& keeping);
void finish_parallel_run(parallel_run& run);
// Whether the input is a regular file, whose reads never wait.
bool input_never_waits(const parallel_run& run);

}  // namespace reachrate
