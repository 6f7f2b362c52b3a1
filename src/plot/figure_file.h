// The one file of a figure: written whole at the end of a run, to a
// temporary file in the target's folder that is then renamed over the
// target, so that the target is never a half figure. A signal handler
// removes a temporary file that exists at that moment.
#pragma once

#include <string>
#include <string_view>

#include "editing/replacement_file.h"

namespace reachrate {

// The file a figure's name stands for: symbolic links followed to the file
// they name, which need not exist yet. That file is the one replaced, as an
// editor saving through a link replaces it; the link stays.
std::string resolve_figure_target(const std::string& path);
// Before the run: the target's folder exists and can take a new file, and
// the target, if it exists, is a regular file (never a device, a FIFO or a
// folder), as the system finds it through every link (/dev/stdout names
// the pipe or terminal of standard output). Returns an empty string or the
// problem.
std::string check_figure_target(const std::string& path, std::string_view what = "figure");

// The target, where it exists, locked (flock) as a run locks its output
// file, so that no run's output is replaced by a figure while it is written,
// and no run starts writing into the file a figure replaces. Returns an
// empty string or the problem; held_fd is the locked descriptor or -1.
std::string lock_figure_target(const std::string& path, int& held_fd, std::string_view what = "figure");
// The writing of a figure, in steps: the temporary file, created in the
// target's folder and known to the signal handlers from then on; its text
// written and forced to the disk; its rename over the target. The other
// files written whole at the end of a run (--fit-report, --fitted) take the
// same road, their problems naming them as `what`, each the first two
// steps, then the renames one after the other. Returns an empty string or
// the problem; nothing is left behind on failure.
struct figure_temporary {
  replacement_file file;
  std::string error;  // when file.fd < 0
};
figure_temporary open_figure_temporary(const std::string& path, std::string_view what = "figure");
std::string write_figure_temporary(figure_temporary& temporary, const std::string& path, std::string_view text,
                                   std::string_view what = "figure");
std::string rename_figure_temporary(figure_temporary& temporary, const std::string& path,
                                    std::string_view what = "figure");
void discard_figure_temporary(figure_temporary& temporary);
// What its rename would find now at path: "" or the problem.
std::string check_figure_rename(const std::string& path, std::string_view what = "figure");

// For signal handlers: removes the temporary files of figures (and of the
// other files written whole at the end) being written or waiting for their
// rename, with async-signal-safe calls only.
void remove_figure_temporary_on_signal() noexcept;

}  // namespace reachrate
