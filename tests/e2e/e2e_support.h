// Shared texts and inputs of the whole-run tests, which drive the built
// binary through its dialogue in a temporary folder.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>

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

// Waits, by the change events of the file's folder, until the file's size
// is at least at_least and below below (an old text the run's first write
// cuts away); false when that has not come about within the limit.
inline bool wait_for_file_size(const std::string& path, off_t at_least, off_t below,
                               std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE) < 0) {
    if (watch >= 0) ::close(watch);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool reached = false;
  while (true) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && info.st_size >= at_least && info.st_size < below) {
      reached = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd events{watch, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&events, 1, static_cast<int>(left.count())) <= 0) break;
    char drained[4096];
    if (::read(watch, drained, sizeof(drained)) < 0) break;
  }
  ::close(watch);
  return reached;
}

// Waits until the pipe read at fd holds all but less than PIPE_BUF of what
// it can hold, its writer then held in a write; false when that has not
// come about within the limit.
inline bool wait_for_full_pipe(int fd, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int held = 0;
    if (capacity < 0 || ::ioctl(fd, FIONREAD, &held) != 0) return false;
    if (held > capacity - PIPE_BUF) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The environment in which the tool's fstat fails on one file from its
// from-th call on that file on; or, with grown above 0, tells a size that
// many bytes larger than the file's, as if the file had been cut short
// since. LD_PRELOAD splits at blanks, so the library goes by its bare name,
// found through LD_LIBRARY_PATH, which does not: the build may lie in a
// path with one.
inline std::vector<std::string> failing_fstat(const std::string& name, int from, long grown = 0) {
  const std::string library = FAILING_FSTAT_LIBRARY;
  const std::size_t slash = library.rfind('/');
  std::string asan_options = "ASAN_OPTIONS=verify_asan_link_order=0";
  if (const char* before = std::getenv("ASAN_OPTIONS")) asan_options += std::string(":") + before;
  std::vector<std::string> environment = {"LD_PRELOAD=" + library.substr(slash + 1),
                                          "LD_LIBRARY_PATH=" + library.substr(0, slash), "FAILING_FSTAT_NAME=" + name,
                                          "FAILING_FSTAT_FROM=" + std::to_string(from), asan_options};
  if (grown > 0) environment.push_back("FAILING_FSTAT_GROWN=" + std::to_string(grown));
  return environment;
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

// The tool reading its input through a named pipe from a thread of the
// test, which writes all of it but its last line at once, and that line
// only at finish_fed_run: until then the run cannot end by itself, so that
// a signal sent meanwhile arrives during the run, however busy the machine.
struct fed_run {
  tool_process process;
  std::promise<void> release;
  std::thread feeder;
};

inline void start_fed_run(fed_run& run, const temp_folder& folder, const std::string& pipe, const tool_launch& launch,
                          const std::string& input) {
  ::signal(SIGPIPE, SIG_IGN);  // the feeder's writes after the tool has ended fail instead
  if (::mkfifo(folder.file(pipe).c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
  run.process = start_tool(launch);
  const std::size_t last_line = input.rfind('\n', input.size() - 2) + 1;
  run.feeder = std::thread([path = folder.file(pipe), &input, last_line, released = run.release.get_future()] {
    const int writer = ::open(path.c_str(), O_WRONLY);
    if (writer < 0) return;
    const auto write_part = [&](std::size_t from, std::size_t to) {
      while (from < to) {
        const ssize_t n = ::write(writer, input.data() + from, to - from);
        if (n <= 0) return false;
        from += static_cast<std::size_t>(n);
      }
      return true;
    };
    if (write_part(0, last_line)) {
      released.wait();
      write_part(last_line, input.size());
    }
    ::close(writer);
  });
}

inline tool_result finish_fed_run(fed_run& run) {
  run.release.set_value();
  const tool_result result = finish_tool(run.process);
  run.feeder.join();
  return result;
}

}  // namespace reachrate::testing
