#include "driver/run_opening.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/dialogue.h"
#include "progress/progress_line.h"

namespace reachrate {

void report_batch_failure(run_files& files, std::string_view message) {
  flush_output(files.console);
  erase_progress_from_screen();
  std::string text = "reachrate: ";
  text += message;
  text += '\n';
  if (::write(2, text.data(), text.size()) < 0) { /* the status still tells */ }
}

namespace {

std::string quoted_failure(std::string_view what, const std::string& name, int error) {
  return std::string("cannot open ") + std::string(what) + " '" + name + "': " + std::strerror(error);
}

}  // namespace

bool console_lines_shown(const run_options& options) {
  const bool dry_run = options.check && options.batch && options.output_name.empty();
  return !(options.quiet || dry_run || (options.batch && options.output_name == standard_stream_name));
}

namespace {

// The console stream that writes into the regular file of info, which the
// run's own lines would then corrupt: standard error, or standard output
// where the console lines go to it. nullptr for none.
const char* console_stream_into(const struct stat& info, bool console_lines) {
  if (!S_ISREG(info.st_mode)) return nullptr;
  struct stat stream {};
  const auto same = [&] { return stream.st_dev == info.st_dev && stream.st_ino == info.st_ino; };
  if (::fstat(STDERR_FILENO, &stream) == 0 && same()) return "standard error";
  if (console_lines && ::fstat(STDOUT_FILENO, &stream) == 0 && same()) return "standard output";
  return nullptr;
}

}  // namespace

void report_console_conflict(run_files& files, const char* stream, const std::string& other) {
  if (std::string_view(stream) != "standard error")
    report_batch_failure(files, std::string(stream) + " and " + other + " are the same file");
}

// The two opens of the dialogue, each asked again, with a line on standard
// error that says why, until it succeeds; with --update, the input alone.
void open_files_by_dialogue(run_files& files, bool input_only, bool console_lines) {
  while (true) {
    std::string name = ask_file_name(file_question::input, files);
    const open_result opened = open_input_file(name);
    if (opened.fd >= 0) {
      attach_input(files.input, opened.fd, std::move(name), &files.console);
      break;
    }
    report_failed_open(files, describe_failed_open(name, opened));
  }
  while (!input_only) {
    std::string name = ask_file_name(file_question::output, files);
    const open_result opened = open_output_file(name, files.input.fd);
    const char* stream = opened.fd >= 0 ? console_stream_into(opened.info, console_lines) : nullptr;
    if (opened.fd >= 0 && stream == nullptr) {
      attach_output_file(files.output, opened.fd, std::move(name), opened.read_only, opened.info);
      break;
    }
    if (opened.fd >= 0) ::close(opened.fd);
    report_failed_open(files, describe_failed_open(name, opened, stream));
  }
}

namespace {

// Standard output as the output file, unless it is the input file itself
// (reading a file while appending to it would never end). Where either
// cannot be learned, it does not open.
open_result open_standard_output(int input_fd) {
  open_result result;
  struct stat input {};
  if (::fstat(STDOUT_FILENO, &result.info) != 0 || ::fstat(input_fd, &input) != 0) {
    result.error = errno;
    return result;
  }
  if (S_ISREG(result.info.st_mode) && result.info.st_dev == input.st_dev && result.info.st_ino == input.st_ino) {
    result.same_as_input = true;
    return result;
  }
  result.fd = STDOUT_FILENO;
  return result;
}

}  // namespace

namespace {

// Why a file opened for reading only cannot be opened for writing through
// its descriptor, as its first write would; 0 when it can.
int write_refusal(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int writable = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (writable < 0) return errno == ENOENT ? EACCES : errno;
  ::close(writable);
  return 0;
}

}  // namespace

// Batch mode opens by the same rules; where the dialogue would ask again,
// the run ends with a message.
bool open_files_by_name(run_files& files, const run_options& options) {
  const bool input_is_standard = options.input_name == standard_stream_name;
  const open_result input =
      input_is_standard ? open_result{STDIN_FILENO} : open_input_file(options.input_name);
  if (input.fd < 0) {
    report_batch_failure(files, quoted_failure("input file", options.input_name, input.error));
    return false;
  }
  // The fitted file is the input read once more at the end: a pipe's bytes
  // are gone by then, and its second open would wait for a writer for ever.
  if (!options.fitted_name.empty() && !input_is_standard && !S_ISREG(input.info.st_mode)) {
    ::close(input.fd);
    report_batch_failure(files, "--fitted reads the input once more: '" + options.input_name + "' is not a regular file");
    return false;
  }
  attach_input(files.input, input.fd, options.input_name, &files.console);
  if (options.output_name.empty()) return true;  // a dry run of --check
  const bool output_is_standard = options.output_name == standard_stream_name;
  const open_result output = output_is_standard ? open_standard_output(files.input.fd)
                                                : open_output_file(options.output_name, files.input.fd);
  if (output.fd < 0) {
    report_batch_failure(files, output.same_as_input ? std::string("input and output are the same file")
                                : output.in_use
                                    ? "output file '" + options.output_name + "' is in use by another run"
                                    : quoted_failure("output file", options.output_name, output.error));
    return false;
  }
  if (const char* stream = console_stream_into(output.info, console_lines_shown(options))) {
    if (!output_is_standard) ::close(output.fd);
    report_console_conflict(files, stream, "the output");
    return false;
  }
  // Standard output into a regular file is locked as a named output is.
  if (output_is_standard && S_ISREG(output.info.st_mode) && ::flock(output.fd, LOCK_EX | LOCK_NB) != 0 &&
      errno == EWOULDBLOCK) {
    report_batch_failure(files, "standard output's file is in use by another run");
    return false;
  }
  if (output.read_only) {
    // Batch mode learns now, not at the first write, that the file cannot be written.
    if (const int error = write_refusal(output.fd); error != 0) {
      ::close(output.fd);
      report_batch_failure(files, "cannot write output file '" + options.output_name + "': " + std::strerror(error));
      return false;
    }
  }
  files.output_made = output.created;
  if (output_is_standard)
    attach_standard_output(files.output, output.fd, options.output_name, output.info);
  else
    attach_output_file(files.output, output.fd, options.output_name, output.read_only, output.info);
  return true;
}

bool same_file(int a, int b) {
  struct stat first {}, second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace reachrate
