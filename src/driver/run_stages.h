// A run as the options choose it: a source of reaches, the stages each
// reach passes and one sink, with what each keeps over the run. Each stage
// and the sink has a start (some also a preparation before any file opens,
// so that a bad target is told before anything is read), its per-reach
// steps on the reach's road (reach_road.h) and an end; the run driver calls
// them in one fixed order, and every end of a run is in one place.
#pragma once

#include <string>

#include "check/check_run.h"
#include "columns/reach_columns.h"
#include "driver/end_files.h"
#include "driver/reach_road.h"
#include "driver/run_driver.h"
#include "driver/run_end.h"
#include "driver/table_input.h"
#include "fit/observed_points.h"
#include "model/model_update.h"
#include "plot/rating_curves.h"
#include "reservoir/reservoir_tables.h"

namespace reachrate {

// --observed: the points, read before any file opens, what the reaches told.
struct observe_stage {
  observed_points points;
  observed_run reaches;
  csv_header columns;  // of a CSV input, for --fitted
};

// --plot: the reaches drawn, and the figure's file held from the start.
struct plot_stage {
  rating_curves curves;
};

// The model layout: the tables written, and with --update the model file.
struct model_sink {
  model_tables tables;
  model_file file;
  model_section section;
};

struct run_state {
  run_files files;
  run_options road_options;  // the options the reach's road and the threads read
  reach_road road;
  bool dry_run = false;  // --check in batch mode with no output: nothing written
  table_input source;
  reach_map map;  // --reach-map
  check_run check;  // --check's findings and the model's judging; the observed reaches' notes too
  observe_stage observe;
  plot_stage plot;
  model_sink model;
  end_files ends;  // the figure, the fit report, the fitted file
  bool no_reach_written = false;
  // --outlets: the reservoirs, read whole by the source's start.
  bool reservoir_source = false;
  reservoir_set reservoirs;
};

// The choice, once: the road every reach takes and the options it reads.
void choose_run(run_state& run, const run_options& options);

// Each returns 0, or the status the run ends with, its message written and
// the files closed.
using run_step = int (*)(run_state& run, const run_options& options);
int prepare_end_files(run_state& run, const run_options& options);  // the figure's, report's, fitted file's names
int prepare_observe(run_state& run, const run_options& options);  // the observed points read
int open_run_files(run_state& run, const run_options& options);   // by the dialogue or by name
int start_sink(run_state& run, const run_options& options);       // --update: the model file read and held
int start_end_files(run_state& run, const run_options& options);  // those against the files, locked
int start_plot(run_state& run, const run_options& options);       // the figure's reaches
int start_source(run_state& run, const run_options& options);     // a table input's reader; the reach map or the reservoirs read
int start_check(run_state& run, const run_options& options);      // the findings' room and layout

// After the reaches: the files closed, then each stage's end in turn.
// Returns the run's status.
int end_run(run_state& run, const run_options& options);

}  // namespace reachrate
