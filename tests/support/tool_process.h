// Runs the built reachrate binary as a child process with a given standard
// input, in a given folder, and collects its console, standard error and
// exit status. A started process can be fed, watched and signalled.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace reachrate::testing {

struct tool_result {
  std::string out;
  std::string err;
  int exit_code = -1;  // when it exited
  int signal = 0;      // when a signal ended it
};

struct tool_launch {
  std::vector<std::string> arguments;  // after the program name
  std::string folder = ".";
  std::string input;                 // standard input, then closed
  bool keep_input_open = false;      // leave standard input open for send_input
  bool ignore_interrupt = false;     // start with SIGINT ignored
  bool ignore_hangup = false;        // start with SIGHUP ignored, as nohup does
  bool as_nobody = false;            // run as another user when root: uid/gid nobody_id
  // 65534; a test that limits that user's processes takes an id of its own,
  // so that the tools other tests run at the same time do not count.
  unsigned nobody_id = 65534;
  long file_size_limit = -1;         // RLIMIT_FSIZE in bytes, in the child only
  std::string stdout_path;           // standard output to this file instead of a pipe
  bool append_stdout = false;        // stdout_path opened as >> opens it, not emptied
  bool stderr_to_stdout = false;     // standard error onto standard output's file, as 2>&1
  std::size_t close_stdout_after = 0;  // stop reading (close) the console pipe after this many bytes
  std::string peak_rss_file;           // run through peak_rss, which writes the tool's own peak here
  bool stall_stdout = false;           // keep the console pipe open but read nothing from it
  std::vector<int> closed_descriptors;   // of 0, 1 and 2: closed when the tool starts
  std::vector<int> ignored_signals;      // set to be ignored when the tool starts
  long address_space_limit = -1;         // RLIMIT_AS in bytes, in the child only
  long process_limit = -1;               // RLIMIT_NPROC, in the child only; binding on a user other than root
  bool one_core = false;                 // allowed to run on one processor only
  std::vector<std::string> environment;  // NAME=value entries added to the tool's environment
};

struct tool_process {
  pid_t pid = -1;
  int input_fd = -1;
  int out_fd = -1;
  int err_fd = -1;
  std::size_t close_stdout_after = 0;
  bool stall_stdout = false;
  tool_result result;
};

std::string tool_binary();
// The tool binary where uid 65534 can run it: the built one, or a copy in a
// temporary folder when the build folder is closed to other users; empty
// when neither works (tests that need it skip).
std::string binary_for_nobody();
tool_process start_tool(const tool_launch& launch);
void send_input(tool_process& process, const std::string& text);
void close_input(tool_process& process);
// Reads the console until it holds `text`, or the time runs out.
bool wait_for_output(tool_process& process, const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(20));
void send_signal(tool_process& process, int signal_number);
tool_result finish_tool(tool_process& process, std::chrono::seconds limit = std::chrono::seconds(120));

tool_result run_tool(const tool_launch& launch);

}  // namespace reachrate::testing
