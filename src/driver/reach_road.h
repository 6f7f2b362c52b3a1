// The work for one accepted reach, written once: its echo line on the
// console (unless options.quiet) and its block or its CSV rows in the output. The one-thread loop calls it with
// the run's own streams; the parallel run with the text buffers of a chunk.
#pragma once

#include "driver/reach_record.h"
#include "driver/run_driver.h"
#include "editing/output_stream.h"

namespace reachrate {

void write_reach(output_stream& console, output_stream& output, const reach_record& record,
                 const run_options& options);

}  // namespace reachrate
