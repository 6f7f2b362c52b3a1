#include "plot/figure_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "editing/output_stream.h"

namespace reachrate {
namespace {

// The temporary file's name, where a signal handler can read it: set and
// cleared with the run-ending signals blocked, so that the name is whole
// and the file exists whenever temporary_exists is true.
char temporary_path[4096];
std::atomic<bool> temporary_exists{false};
static_assert(std::atomic<bool>::is_always_lock_free);

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string problem(const std::string& path, int error, std::string_view what = "figure") {
  return "cannot write " + std::string(what) + " '" + path + "': " + std::strerror(error);
}

bool write_whole(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void remove_temporary() {
  run_ending_signals_blocked blocked;
  ::unlink(temporary_path);
  temporary_exists.store(false);
}

}  // namespace

std::string check_figure_target(const std::string& path, std::string_view what) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return problem(path, EISDIR, what);
  const std::string folder = folder_of(path);
  if (::stat(folder.c_str(), &info) != 0) return problem(path, errno, what);
  if (!S_ISDIR(info.st_mode)) return problem(path, ENOTDIR, what);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return problem(path, errno, what);
  return {};
}

bool figure_target_is_open_file(const std::string& path, int fd) {
  struct stat target {}, open_file {};
  return fd >= 0 && ::stat(path.c_str(), &target) == 0 && ::fstat(fd, &open_file) == 0 &&
         target.st_dev == open_file.st_dev && target.st_ino == open_file.st_ino;
}

figure_temporary open_figure_temporary(const std::string& path, std::string_view what) {
  figure_temporary temporary;
  const std::string pattern = folder_of(path) + "/.reachrate-figure-XXXXXX";
  if (pattern.size() >= sizeof(temporary_path)) {
    temporary.error = problem(path, ENAMETOOLONG, what);
    return temporary;
  }
  run_ending_signals_blocked blocked;
  std::memcpy(temporary_path, pattern.c_str(), pattern.size() + 1);
  temporary.fd = ::mkstemp(temporary_path);
  if (temporary.fd < 0)
    temporary.error = problem(path, errno, what);
  else
    temporary_exists.store(true);
  return temporary;
}

std::string finish_figure_file(figure_temporary& temporary, const std::string& path, std::string_view text,
                               std::string_view what) {
  const int fd = temporary.fd;
  temporary.fd = -1;
  // A new file gets the mode any created file gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (!write_whole(fd, text) || ::fchmod(fd, 0666 & ~mask) != 0 || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    remove_temporary();
    return problem(path, error, what);
  }
  if (::close(fd) != 0 && errno != EINTR) {
    const int error = errno;
    remove_temporary();
    return problem(path, error, what);
  }
  run_ending_signals_blocked blocked;
  if (::rename(temporary_path, path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary_path);
    temporary_exists.store(false);
    return problem(path, error, what);
  }
  temporary_exists.store(false);
  return {};
}

std::string write_figure_file(const std::string& path, std::string_view text, std::string_view what) {
  figure_temporary temporary = open_figure_temporary(path, what);
  if (temporary.fd < 0) return temporary.error;
  return finish_figure_file(temporary, path, text, what);
}

void remove_figure_temporary_on_signal() noexcept {
  if (temporary_exists.load()) ::unlink(temporary_path);
}

}  // namespace reachrate
