// What --observed adds around the reach loop: the points read before any
// file opens, and at a normal end the warning of reaches the input lacked,
// the report, the fitted file and the points of the figure. Each returns an
// empty string or the problem.
#pragma once

#include <string>

#include "csv/csv_input.h"
#include "driver/end_files.h"
#include "driver/reach_road.h"
#include "driver/run_driver.h"
#include "fit/observed_points.h"
#include "plot/rating_curves.h"

namespace reachrate {

// status: 0, or the run's status for the problem.
std::string read_observed_file(const run_options& options, observed_points& observed, int& status);
observed_run start_observed_run(const run_options& options, const observed_points& observed);
// The warning joins notes; the report and the fitted file go to their
// temporary files among ends, to be renamed with the others; header is that
// of a CSV input, for its columns.
std::string finish_calibration(const run_options& options, const observed_points& observed, const observed_run& run,
                               const std::string& input_name, const csv_header& header, std::string& notes,
                               end_files& ends);
void mark_observed_points(rating_curves& curves, const observed_points& observed);

}  // namespace reachrate
