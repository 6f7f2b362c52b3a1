/*
 * Starts the tool in a forked child with pipes or a file on its standard streams, then feeds it
 * and gathers what it prints until it ends. Limits, signal settings, folder and user are changed
 * in the child between fork and exec, so the test process keeps its own. The parent's side rests
 * on one read step that sending, waiting and finishing share, so output keeps draining meanwhile.
 * A started process has to go to finish_tool in the end, which reaps the child and closes the
 * descriptors still open.
 */
#include "support/tool_process.h"

#include <fcntl.h>
#include <sched.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/temp_folder.h"

namespace reachrate::testing {
namespace {

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is there from the console and error pipes; waits at most
// timeout_ms for something to arrive. Returns false when both are closed.
bool pump(tool_process& p, int timeout_ms) {
  pollfd fds[2];
  int count = 0;
  // A stalled console is left out of the poll, so its pipe can fill up and block the tool's
  // writes.
  if (p.out_fd >= 0 && !p.stall_stdout) fds[count++] = {p.out_fd, POLLIN, 0};
  if (p.err_fd >= 0) fds[count++] = {p.err_fd, POLLIN, 0};
  if (count == 0) return false;
  // A timeout or an interrupted poll still returns true: a pipe is open and the caller may try
  // again.
  if (::poll(fds, static_cast<nfds_t>(count), timeout_ms) <= 0) return true;
  for (int i = 0; i < count; ++i) {
    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(fds[i].fd, chunk, sizeof(chunk));
    const bool is_out = fds[i].fd == p.out_fd;
    if (n > 0) {
      (is_out ? p.result.out : p.result.err).append(chunk, static_cast<std::size_t>(n));
      // The limit is checked after a whole chunk is stored, so more can be kept: with a limit of
      // 10 and 4096 bytes read, all 4096 stay in the result. Later writes by the tool then meet a
      // broken pipe.
      if (is_out && p.close_stdout_after > 0 && p.result.out.size() >= p.close_stdout_after) {
        ::close(p.out_fd);
        p.out_fd = -1;
      }
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      ::close(fds[i].fd);
      (is_out ? p.out_fd : p.err_fd) = -1;
    }
  }
  return true;
}

}  // namespace

std::string tool_binary() { return REACHRATE_BINARY; }

namespace {

// The check runs in a forked child because a process that gives up root this way cannot take it
// back. access tests the real user id, which setuid changes too when root calls it.
bool nobody_can_execute(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The groups go first, since setgroups and setgid need the rights that setuid drops. Status 2
    // means the switch failed, which the parent treats like "cannot execute".
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(::access(path.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string binary_for_nobody() {
  // Worked out once and kept for later calls. The folder of the copy is static as well, so the
  // file lasts until the test program exits.
  static const std::string path = [] {
    // Without root no user switch takes place, so the built binary serves as it is.
    if (::geteuid() != 0 || nobody_can_execute(tool_binary())) return tool_binary();
    static temp_folder copies;
    const std::string copy = copies.file("reachrate");
    std::error_code error;
    std::filesystem::copy_file(tool_binary(), copy, error);
    if (error || ::chmod(copy.c_str(), 0755) != 0 || !nobody_can_execute(copy)) return std::string();
    return copy;
  }();
  return path;
}

tool_process start_tool(const tool_launch& launch) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the tool. If it inherited the write end of
  // its own input pipe, closing the parent's end would never give it end of file. The copies made
  // by dup2 do not carry the flag.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> argv_text{launch.as_nobody ? binary_for_nobody() : tool_binary()};
  if (argv_text[0].empty()) throw std::runtime_error("uid 65534 cannot run the tool; see binary_for_nobody");
  if (!launch.peak_rss_file.empty()) argv_text = {PEAK_RSS_BINARY, launch.peak_rss_file, tool_binary()};
  argv_text.insert(argv_text.end(), launch.arguments.begin(), launch.arguments.end());
  // These pointers lead into argv_text, which must not change from here until the exec.
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    // Opened before the chdir below, so a relative stdout_path is taken from the test's working
    // folder, not from launch.folder.
    if (!launch.stdout_path.empty()) {
      const int fd = ::open(launch.stdout_path.c_str(),
                            O_WRONLY | O_CREAT | (launch.append_stdout ? O_APPEND : O_TRUNC), 0644);
      ::dup2(fd, 1);
    } else {
      ::dup2(out_pipe[1], 1);
    }
    ::dup2(launch.stderr_to_stdout ? 1 : err_pipe[1], 2);
    // Comes after the redirections, which would otherwise open these descriptors again.
    for (const int fd : launch.closed_descriptors) ::close(fd);
    // The exit status tells set-up failures apart: 124 for the processor choice, 125 for the user
    // switch, 126 for the folder, 127 for the exec.
    if (::chdir(launch.folder.c_str()) != 0) ::_exit(126);
    struct sigaction action {};
    // An ignored signal stays ignored across exec, so the disposition is set either way instead of
    // being inherited from the test runner.
    action.sa_handler = launch.ignore_interrupt ? SIG_IGN : SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    action.sa_handler = launch.ignore_hangup ? SIG_IGN : SIG_DFL;
    ::sigaction(SIGHUP, &action, nullptr);
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &action, nullptr);
    action.sa_handler = SIG_IGN;
    // Comes after the defaults above, so a signal listed here wins, even SIGPIPE.
    for (const int signal_number : launch.ignored_signals) ::sigaction(signal_number, &action, nullptr);
    // The signal mask survives exec too; a signal blocked in the test process would otherwise
    // never reach the tool.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A negative value keeps the inherited limit, while 0 is a real limit. Soft and hard values
    // are equal, so an unprivileged tool cannot raise it again.
    if (launch.file_size_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(launch.file_size_limit), static_cast<rlim_t>(launch.file_size_limit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (launch.address_space_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(launch.address_space_limit), static_cast<rlim_t>(launch.address_space_limit)};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (launch.process_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(launch.process_limit), static_cast<rlim_t>(launch.process_limit)};
      ::setrlimit(RLIMIT_NPROC, &limit);
    }
    if (launch.one_core) {
      cpu_set_t allowed;
      CPU_ZERO(&allowed);
      if (::sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        cpu_set_t first;
        CPU_ZERO(&first);
        // Takes the lowest processor in the inherited mask, since processor 0 may be outside it:
        // of {2, 3} it picks 2.
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
          if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &first);
            break;
          }
        if (::sched_setaffinity(0, sizeof(first), &first) != 0) ::_exit(124);
      }
    }
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // putenv keeps the pointer it is given; the strings belong to launch, which stays alive up to
    // the exec.
    for (const std::string& entry : launch.environment) ::putenv(const_cast<char*>(entry.c_str()));
    // Done last, so the steps above still have root's rights. When the tests do not run as root,
    // the tool simply keeps their user.
    if (launch.as_nobody && ::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(launch.nobody_id) != 0 || ::setuid(launch.nobody_id) != 0)
        ::_exit(125);
    }
    // Sanitizer runs of the tool report leaks too, as the tests themselves do.
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  tool_process p;
  p.pid = pid;
  p.input_fd = in_pipe[1];
  p.out_fd = out_pipe[0];
  p.err_fd = err_pipe[0];
  p.close_stdout_after = launch.close_stdout_after;
  p.stall_stdout = launch.stall_stdout;
  set_nonblocking(p.out_fd);
  set_nonblocking(p.err_fd);
  // With a file as standard output this pipe carries nothing, and -1 keeps pump from polling it.
  if (!launch.stdout_path.empty()) {
    ::close(p.out_fd);
    p.out_fd = -1;
  }
  send_input(p, launch.input);
  if (!launch.keep_input_open) close_input(p);
  return p;
}

void send_input(tool_process& p, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size() && p.input_fd >= 0) {
    pollfd fd{p.input_fd, POLLOUT, 0};
    ::poll(&fd, 1, 50);
    const ssize_t n = ::write(p.input_fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EPIPE) {
      // The child has closed its input, so the rest of the text is dropped.
      break;
    }
    pump(p, 0);  // keep the child's console moving so it never stalls
  }
}

void close_input(tool_process& p) {
  if (p.input_fd >= 0) ::close(p.input_fd);
  // The -1 makes a second call harmless, which matters because finish_tool calls this again.
  p.input_fd = -1;
}

bool wait_for_output(tool_process& p, const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Searches the whole output so far, so text printed before this call matches at once.
  while (p.result.out.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!pump(p, 20)) return p.result.out.find(text) != std::string::npos;
  }
  return true;
}

void send_signal(tool_process& p, int signal_number) { ::kill(p.pid, signal_number); }

tool_result finish_tool(tool_process& p, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  rusage usage{};
  while (true) {
    // Reading goes on while waiting, because a tool blocked on a full pipe would never exit. Input
    // left open is closed only after the child has ended, so a tool that reads to end of file
    // needs close_input first.
    pump(p, 10);
    const pid_t done = ::wait4(p.pid, &status, WNOHANG, &usage);
    if (done == p.pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(p.pid, SIGKILL);
      ::wait4(p.pid, &status, 0, &usage);
      p.result.err += "\n[test harness: killed after the time limit]";
      break;
    }
  }
  // Output can remain in the pipes after the exit. Lifting the stall lets the loop below collect a
  // held-back console too.
  p.stall_stdout = false;
  while (pump(p, 10)) {
  }
  close_input(p);
  // A tool ended by a signal keeps exit_code at -1; one killed at the time limit shows SIGKILL in
  // signal.
  if (WIFEXITED(status)) p.result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) p.result.signal = WTERMSIG(status);
  return p.result;
}

tool_result run_tool(const tool_launch& launch) {
  tool_process p = start_tool(launch);
  return finish_tool(p);
}

}  // namespace reachrate::testing
