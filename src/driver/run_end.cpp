/*
 * Ends a run along four routes: the normal close, a fatal diagnostic, exhausted memory and a
 * signal. The signal and memory routes have no arguments to work with and find the run's files
 * through one shared atomic pointer, so it has to be set while files are held and cleared once
 * they are closed. The signal route leaves through _exit, the fatal and memory routes through
 * abort after blocking signals, and the normal route returns to its caller.
 */
#include "driver/run_end.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "check/check_run.h"
#include "driver/reach_record.h"
#include "plot/figure_file.h"
#include "progress/progress_line.h"

namespace reachrate {
namespace {

std::atomic<run_files*> watched_files{nullptr};

// Async-signal-safe: the file made by the run, still at its name, empty.
void remove_unwritten_output(const run_files& files) noexcept {
  const output_stream& out = files.output;
  // Needs the descriptor still open, so this has to run before the output is closed.
  if (!files.output_made || out.began.load() || out.fd.load() < 0) return;
  struct stat info {};
  // Device and inode must match the opened file: another file put under the name meanwhile is
  // kept.
  if (::stat(out.name.c_str(), &info) == 0 && info.st_dev == out.device && info.st_ino == out.inode &&
      S_ISREG(info.st_mode) && info.st_size == 0)
    ::unlink(out.name.c_str());
}

void write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    // A short write goes on with the rest; a result of 0 or an error other than EINTR gives up, as
    // an end has nowhere to report it.
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

extern "C" void end_run_on_signal(int signal_number) {
  // When this holds the signal, the handler returns and the interrupted code goes on with its
  // files open.
  if (hold_signal_while_findings_unsettled(signal_number)) return;
  run_files* files = watched_files.load();
  off_t output_end = -1;  // the findings and notes follow the reaches the output holds
  if (files != nullptr) {
    remove_unwritten_output(*files);
    output_end = close_output_on_signal(files->output);
    close_output_on_signal(files->console);
  }
  remove_figure_temporary_on_signal();
  erase_progress_from_screen();
  write_findings_on_signal(output_end);
  // Any signal but SIGINT reads "Killed". _exit skips exit handlers and static destructors, which
  // are not safe to run inside a signal handler.
  write_all(2, signal_number == SIGINT ? "Interrupt\n" : "Killed\n");
  ::_exit(1);
}

pthread_t main_thread = pthread_self();

}  // namespace

// Only the main thread writes the files: in a thread of a -j run the end is
// as after a kill, the file a prefix.
void end_run_out_of_memory() {
  block_run_ending_signals();
  erase_progress_from_screen();
  run_files* files = watched_files.load();
  if (pthread_equal(pthread_self(), main_thread) != 0) {
    write_findings_on_signal(-1);  // of the reaches written, which the close writes; the main thread alone changes them
    if (files != nullptr) {
      // Cleared before the close, so that the signal end cannot find files that are half closed.
      watch_run_files(nullptr);
      close_run_files(*files);
    }
  }
  write_all(2, "reachrate: out of memory\n");
  remove_figure_temporary_on_signal();
  std::abort();
}

fatal_diagnostic malformed_record_diagnostic(const run_files& files) {
  return {"fmt: read unexpected character", input_file_unit, files.input.name,
          reach_record_layout.text(), false};
}

fatal_diagnostic read_failure_diagnostic(const run_files& files) {
  return {std::string("read: ") + std::strerror(files.input.read_errno), input_file_unit,
          files.input.name, reach_record_layout.text(), false};
}

fatal_diagnostic console_ended_diagnostic(std::string_view context) {
  return {std::string(context) + ": end of file", console_input_unit, "", "list io", false};
}

fatal_diagnostic output_failure_diagnostic(const run_files& files) {
  const output_stream& out = files.output;
  // A write_start failure has a fixed text; any other takes its words from the saved errno.
  std::string first = out.failure == output_failure::write_start
                          ? std::string("write start: can't write file")
                          : std::string("write: ") + std::strerror(out.failure_errno);
  return {std::move(first), output_file_unit, out.name, out.failure_layout_text, true};
}

// Builds strings, so it is unfit for the signal handler. For the console input the second line is
// "apparent state: unit 5 (unnamed)".
void write_fatal_diagnostic(const fatal_diagnostic& diagnostic) {
  erase_progress_from_screen();
  std::string text = diagnostic.first_line;
  text += "\napparent state: unit ";
  text += std::to_string(diagnostic.unit);
  text += diagnostic.unit_name.empty() ? std::string(" (unnamed)") : " named " + diagnostic.unit_name;
  text += "\nlast format: ";
  text += diagnostic.last_format;
  text += diagnostic.writing ? "\nlately writing" : "\nlately reading";
  text += " sequential formatted external IO\n";
  write_all(2, text);
}

void abort_run(const fatal_diagnostic& diagnostic, run_files& files) {
  block_run_ending_signals();
  // Flushed first, so that the echo lines come out before the diagnostic.
  flush_output(files.console);
  write_fatal_diagnostic(diagnostic);
  if (files.input.fd >= 0) ::close(files.input.fd);
  files.input.fd = -1;
  close_output(files.output);
  watch_run_files(nullptr);
  std::abort();
}

bool close_run_files(run_files& files) {
  if (files.input.fd >= 0) ::close(files.input.fd);
  // With -1 here a second call cannot close a descriptor number since given to another file.
  files.input.fd = -1;
  flush_output(files.console);
  remove_unwritten_output(files);  // while its lock is held
  return close_output(files.output);
}

// Meaningful only before the close, and judged without looking at the disk.
bool output_stays_unmade(const run_files& files) {
  return files.output_made && !files.output.began.load() && files.output.fd.load() >= 0;
}

bool open_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: 0 to fd-1 are open by now.
    const int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
    // Covers a failed open (-1) as well as a wrong number. With 0 and 2 closed, the first pass
    // opens 0, the second skips 1 and the third opens 2.
    if (null != fd) {
      if (null >= 0) ::close(null);
      return false;
    }
  }
  return true;
}

void install_out_of_memory_handler() {
  // Must be called from the main thread: the memory end closes files only in the thread recorded
  // here.
  main_thread = pthread_self();
  std::set_new_handler(end_run_out_of_memory);
}

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = end_run_on_signal;
  // The whole set is blocked while the handler runs, so a second such signal cannot start the
  // closing again.
  action.sa_mask = run_ending_signals();
  // Matters when the handler returns: an interrupted read or write resumes where it can.
  action.sa_flags = SA_RESTART;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&action.sa_mask, signal_number) != 1) continue;
    struct sigaction previous {};
    sigaction(signal_number, nullptr, &previous);
    // Under nohup, for example, SIGHUP arrives ignored and stays so.
    if (signal_number != SIGTERM && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

void watch_run_files(run_files* files) { watched_files.store(files); }

}  // namespace reachrate
