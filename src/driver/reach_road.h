// The work for one accepted reach, written once: its echo line on the
// console (unless options.quiet) and its block or its CSV rows in the output. The one-thread loop calls it with
// the run's own streams; the parallel run with the text buffers of a chunk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check/check_run.h"
#include "driver/reach_record.h"
#include "driver/run_driver.h"
#include "editing/output_stream.h"
#include "fit/fit_reach.h"
#include "fit/fitted_file.h"

namespace reachrate {

// table: the record's, where it is computed already (by observe_reach).
void write_reach(output_stream& console, output_stream& output, const reach_record& record,
                 const run_options& options, const rating_table* table = nullptr);

// --observed: the reach compared with its points, and with --fit its
// record fitted in place, first on its road: the echo line, table,
// findings and figure that follow are those of the record as fitted.
// Its notes are composed here too, with the reach's file and line, so that
// the main thread of a parallel run only appends them.
struct observed_reach {
  std::int64_t index = -1;  // into options.observed->reaches; -1: no points
  reach_fit fit;
  std::string notes;
};
// table: the reach's, where it has points (index >= 0). reach is set anew,
// its notes' room kept from the reach before.
void observe_reach(reach_record& record, const run_options& options, std::string_view file, std::uint64_t line,
                   rating_table& table, observed_reach& reach);

// What the main thread keeps of the observed reaches, in input order.
struct observed_run {
  std::vector<bool> met;  // by index into the observed reaches
  bool reporting = false;  // --fit-report
  std::string report;
  bool keeping_fitted = false;  // --fitted
  std::vector<fitted_record> fitted;
};
// The reach's notes among the finding lines of check, its report row, its
// fitted fields; the caller marks them (mark_findings) and writes them out.
void note_observed_reach(observed_run& run, check_run& check, std::uint64_t line, std::int32_t RCH,
                         const observed_reach& reach);

}  // namespace reachrate
