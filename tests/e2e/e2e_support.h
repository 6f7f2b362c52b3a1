// Shared texts and inputs of the whole-run tests, which drive the built
// binary through its dialogue in a temporary folder.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <stdexcept>

#include <string>
#include <utility>
#include <vector>

#include "support/temp_folder.h"
#include "support/tool_process.h"

namespace reachrate::testing {

inline const std::string worked_line =
    "    1     2.5   820.0   800.0    20.0    40.0     6.0    0.02     1.0     1.0\n";
inline const std::string second_line =
    "    2    1.25    97.5    96.0    8.00    14.5    2.25    0.05    0.80    1.50\n";
inline const std::string input_prompt = "  ENTER INPUT FILENAME: \n";
inline const std::string output_prompt = "  ENTER OUTPUT FILENAME: \n";
inline const std::string console_heading =
    "   RCH  LENGTH    ELUP    ELDN      W1      W2    BKFH     SFP     NCH     NFP\n\n";
inline const std::string worked_echo =
    "     1   2.500   820.0   800.0    20.0    40.0    6.00   0.020   1.000   1.000\n";

inline std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

inline std::string worked_block() {
  return read_file(REACHRATE_SOURCE_DIR "/tests/ftable/golden/worked_example_block.txt");
}

inline std::string diagnostic(const std::string& first, const std::string& state, const std::string& format,
                              const char* direction) {
  return first + "\napparent state: " + state + "\nlast format: " + format + "\nlately " + direction +
         " sequential formatted external IO\n";
}

// The dialogue answered with two names, in a folder.
inline tool_result run_dialogue(const temp_folder& folder, const std::string& replies) {
  tool_launch launch;
  launch.folder = folder.path;
  launch.input = replies;
  return run_tool(launch);
}

// A batch run in a folder, with the arguments given and, if any, standard input.
inline tool_result run_with(const temp_folder& folder, std::vector<std::string> arguments, std::string input = "") {
  tool_launch launch;
  launch.folder = folder.path;
  launch.arguments = std::move(arguments);
  launch.input = std::move(input);
  return run_tool(launch);
}

inline bool ended_by_abort(const tool_result& r) { return r.signal == SIGABRT; }

// The devices a test writes to are made in its own folder, never taken from
// the system's: null_device as /dev/null is, full_device as /dev/full. The
// device's path, or empty where this user may not make one or the folder's
// file system opens none (the tests that need it then skip).
inline constexpr unsigned null_device = 3;
inline constexpr unsigned full_device = 7;
inline std::string make_device(const temp_folder& folder, const std::string& name, unsigned device) {
  const std::string path = folder.file(name);
  if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, device)) != 0) return "";
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) {
    ::unlink(path.c_str());
    return "";
  }
  ::close(fd);
  return path;
}

inline void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) throw std::runtime_error("write to a pipe failed");
    done += static_cast<std::size_t>(n);
  }
}

// The tool started with a named pipe in the folder to read; writer is the
// pipe's other end, open once the tool has opened its end.
struct piped_run {
  tool_process process;
  int writer = -1;
};

inline piped_run start_tool_on_pipe(const temp_folder& folder, const std::string& pipe, const tool_launch& launch) {
  if (::mkfifo(folder.file(pipe).c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
  piped_run run{start_tool(launch)};
  run.writer = ::open(folder.file(pipe).c_str(), O_WRONLY);
  if (run.writer < 0) throw std::runtime_error("cannot open the pipe");
  return run;
}

}  // namespace reachrate::testing
