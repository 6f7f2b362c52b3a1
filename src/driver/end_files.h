// The files a run writes whole at its end besides its output: the figure
// (--plot), the fit report (--fit-report) and the fitted file (--fitted).
// Their names are checked before anything is read, against one another,
// the output, the model file, the input, the observed points and the
// console; each target that exists is locked from the open of the files
// to the end, as an output file is. At the end each text goes to a
// temporary file beside its target, forced to the disk; only when every
// one is written are they renamed into place, one after the other, with the
// run-ending signals blocked from the first rename to the end of the
// process, so that a signal leaves every target as it was or the run ends
// as a success.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/run_driver.h"
#include "plot/figure_file.h"

namespace reachrate {

struct end_file {
  std::string name;  // as given
  std::string_view what;  // "figure", "fit report" or "fitted file", for messages
  int lock_fd = -1;
  figure_temporary temporary;
  bool written = false;  // its temporary file holds its text, forced to the disk
};

struct end_files {
  std::vector<end_file> files;  // those named, in that order
};

inline constexpr std::string_view figure_file_what = "figure";
inline constexpr std::string_view fit_report_what = "fit report";
inline constexpr std::string_view fitted_file_what = "fitted file";

end_files name_end_files(const run_options& options);

// Before anything is read: each target a regular file where it exists, in a
// folder that takes a new one; no two of the output, the model file and the
// files of the end naming one file, and none of the last two the input or
// the observed points; neither standard error nor, with the console lines
// on it, standard output writing into the model file or a file of the end.
// silent: the problem is standard error's, which would write it into the
// refused file, so that the status alone tells.
struct end_file_problem {
  std::string text;
  bool silent = false;
};
end_file_problem check_end_file_names(const end_files& ends, const run_options& options, bool console_lines);

// Once the input, the output and the model file are open (the dialogue's
// output named only now): no file of the end is one of them or the
// observed points; then every target that exists is locked.
std::string check_and_lock_end_files(end_files& ends, int input_fd, int output_fd, int model_fd,
                                     const std::string& observed_name);

// At the end: the text of the file `what` to its temporary file, its
// target locked first where it was made during the run.
std::string write_end_file(end_files& ends, std::string_view what, std::string_view text);
// Every file of the end written: each renamed over its target in turn. After
// a failed rename the others are not renamed and the problem says which were.
std::string rename_end_files(end_files& ends);
// The temporary files not renamed taken away, the locks let go.
void close_end_files(end_files& ends);

}  // namespace reachrate
