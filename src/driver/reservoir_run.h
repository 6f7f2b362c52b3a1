// A run of reservoirs (--outlets): the source reads the storage survey
// (INPUT) and the outlet works whole, before any reach is written, and the
// loop takes each reservoir on the reach's road, on one thread: reservoirs
// are few, and each is read with all its rows at once.
#pragma once

#include "driver/run_driver.h"
#include "driver/run_stages.h"

namespace reachrate {

// The start of the source: both tables read and made reservoirs, their
// warnings written. 0, or the status the run ends with, its message
// written and the files closed: 2 where the outlet works do not open, 3 at
// bad input.
int start_reservoir_source(run_state& run, const run_options& options);

// The reservoirs on their road, in the order of the survey. 0 when the run
// goes on to its end.
int run_reservoir_reaches(run_state& run, const run_options& options);

}  // namespace reachrate
