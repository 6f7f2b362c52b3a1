// The road of one reach, written once for the one-thread loop and the
// threads of a parallel run. A run is a source of reaches, the stages each
// reach passes (observe and fit, check, keep for the figure) and one sink
// (FTABLE blocks, CSV rows, a model section or update, or none in a dry
// run), chosen once from the options. Each stage has its start and end in
// the run driver; per reach it has two steps: take_reach, on whichever
// thread composes the reach, and note_reach, on the main thread in input
// order, where what the run keeps (findings, notes, the figure's reaches,
// the model's tables) is changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/check_reach.h"
#include "check/check_run.h"
#include "driver/reach_record.h"
#include "driver/run_driver.h"
#include "editing/output_stream.h"
#include "fit/fit_reach.h"
#include "fit/fitted_file.h"
#include "model/model_update.h"

namespace reachrate {

struct rating_curves;

// properties: each cross-section's property table, in place of a rating table.
enum class reach_sink : unsigned char { ftable, csv, model, properties, none };

struct reach_road {
  const run_options* options = nullptr;  // the observed points, the fit's settings
  bool echo = false;     // the echo line on the console
  bool observe = false;  // --observed: compared with its points (and fitted) first
  bool check = false;    // --check: the findings of its table and block
  bool plot = false;     // --plot: kept for the figure, if chosen
  reach_sink sink = reach_sink::ftable;
  int csv_exits = 1;  // the discharge columns of the CSV header: the most of the run's tables
};

// The road the options choose; console_lines: whether echo lines are shown,
// dry_run: whether nothing is written.
reach_road choose_road(const run_options& options, bool console_lines, bool dry_run);

// --observed: what a reach's points tell. Its notes are composed where the
// reach is taken, with the reach's file and line, so that the main thread of
// a parallel run only appends them.
struct observed_reach {
  std::int64_t index = -1;  // into options.observed->reaches; -1: no points
  reach_fit fit;
  std::string notes;
};

// What take_reach leaves for note_reach.
struct taken_reach {
  observed_reach observed;
  std::vector<finding> findings;  // --check and the model sink: found with no earlier reach of its number in mind
  std::string_view block;         // the block as written (or composed), where it was judged
  int columns = 0;                // of its table, as the model reads them
  bool usable = true;             // a plain run's: the table as written is of use to a model (table_is_usable)
  std::string notes;              // lines of the source's notes before the reach, and of its table's warnings
};

// The table written to the road's sink: FTABLE blocks, CSV rows, or the
// model layout's block composed into block_room; taken.block the block as
// written where `judged` and output holds it whole.
void write_to_sink(const reach_road& road, std::int32_t RCH, const rating_table& table, output_stream& output,
                   output_stream& block_room, bool judged, taken_reach& taken);

// take_reach for a reach of cross-sections (section_road.cpp).
void take_section_reach(const reach_road& road, reach& item, const section_set& sections, std::string_view file,
                        rating_table& table, output_stream& console, output_stream& output,
                        output_stream& block_room, taken_reach& taken, std::optional<findings_unsettled>* held);

// The one reach, on any thread: observed (and fitted, the record changed in
// place, so that all that follows is the fitted reach's), rated into table,
// its echo line to console and its block or rows to output (the model sink
// composes its block into block_room), and its findings. A block that output
// does not hold whole (its buffer was written out part way) is composed once
// more into block_room to be judged. held (the one-thread loop's):
// from the block's write on, a run-ending signal waits until its findings
// are noted and held is reset, so that the handler finds every block written
// with its findings. rated: table holds the reach's table already, rated
// with others (rate_reaches) where rated_together holds.
void take_reach(const reach_road& road, reach& item, std::string_view file,
                rating_table& table, output_stream& console, output_stream& output, output_stream& block_room,
                taken_reach& taken, std::optional<findings_unsettled>* held = nullptr, bool rated = false);
// Whether the road's reaches may be rated several at once before they are
// taken: not where the observed points fit each one first.
inline bool rated_together(const reach_road& road) { return !road.observe; }

// Right after a reach's block or rows are written, where the reach has lines
// to note: a run-ending signal held until they are noted and marked (the
// model sink's block aside, which is written where it is noted).
void hold_after_write(const reach_road& road, std::optional<findings_unsettled>* held);
// Into a file or a device, whose finished lines the handler writes out, the
// hold starts before the write instead: a block finished in the buffer is
// then written only with its lines noted. (Into a pipe, whose write may
// wait, the handler drops the lines the buffer still holds.)
void hold_before_write(const reach_road& road, std::optional<findings_unsettled>* held, const output_stream& output);
// A judged reach's block as written, or composed into block_room where the
// output does not hold it whole. Returns whether the block's text is judged
// (CSV rows are their exact numbers, judged as such).
bool find_judged_block(const reach_road& road, const reach& item, const rating_table& table,
                       output_stream& block_room, taken_reach& taken);

// What the main thread keeps of the observed reaches, in input order.
struct observed_run {
  std::vector<bool> met;  // by index into the observed reaches
  bool reporting = false;  // --fit-report
  std::string report;
  bool keeping_fitted = false;  // --fitted
  std::vector<fitted_record> fitted;
};

// The tables of the model layout written so far; with --update, where
// each is in the output, which is then in memory.
struct model_tables {
  std::size_t count = 0;
  bool updating = false;
  bool dry_run = false;
  bool listing = false;      // the dry run of --update: each reach's table told
  std::size_t left_out = 0;  // for their errors
  section_plan plan;         // of the model file's section, or of none
  std::vector<new_table> places;
};

// What the run keeps, reach by reach; nullptr where its stage is not on the road.
struct road_keeping {
  observed_run* observed = nullptr;
  check_run* notes = nullptr;  // where the observed reaches' notes go: check's, or the run's own
  check_run* check = nullptr;  // --check, and the model sink's judging
  rating_curves* curves = nullptr;
  model_tables* tables = nullptr;  // the model sink
};

// The reach's notes, findings, report row, fitted fields and figure, in input
// order; the model sink's block written to output where it was judged sound.
// finding_lines: the lines of taken.findings where the thread that took the
// reach composed them already.
// mark_at: where the reach's text ends in the output; -1: where the output
// ends now.
void note_reach(const reach_road& road, road_keeping& keeping, std::string_view file, const reach& item,
                const taken_reach& taken, std::string_view finding_lines, output_stream& output, off_t mark_at = -1);

// The reach's notes among the finding lines of check, its report row, its
// fitted fields; the caller marks them (mark_findings) and writes them out.
void note_observed_reach(observed_run& run, check_run& check, std::uint64_t line, std::int32_t RCH,
                         const observed_reach& reach);

}  // namespace reachrate
