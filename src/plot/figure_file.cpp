#include "plot/figure_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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

std::string problem(const std::string& path, int error) {
  return "cannot write figure '" + path + "': " + std::strerror(error);
}

std::string not_regular(const std::string& path) { return "cannot write figure '" + path + "': not a regular file"; }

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

std::string resolve_figure_target(const std::string& path) {
  std::string target = path;
  for (int links = 0; links < 40; ++links) {  // more is a loop, which the checks then meet
    char link[4096];
    const ssize_t n = ::readlink(target.c_str(), link, sizeof(link));
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof(link)) break;
    const std::string next(link, static_cast<std::size_t>(n));
    const std::size_t slash = target.rfind('/');
    if (next.front() == '/' || slash == std::string::npos) {
      target = next;
    } else {
      target.resize(slash + 1);  // a relative link names a file beside it
      target += next;
    }
  }
  return target;
}

std::string check_figure_target(const std::string& path) {
  const std::string target = resolve_figure_target(path);
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return problem(path, EISDIR);
    if (!S_ISREG(info.st_mode)) return not_regular(path);
  } else if (errno != ENOENT) {
    return problem(path, errno);
  }
  const std::string folder = folder_of(target);
  if (::stat(folder.c_str(), &info) != 0) return problem(path, errno);
  if (!S_ISDIR(info.st_mode)) return problem(path, ENOTDIR);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return problem(path, errno);
  return {};
}

std::string lock_figure_target(const std::string& path, int& held_fd) {
  held_fd = -1;
  const std::string target = resolve_figure_target(path);
  // O_NONBLOCK: a FIFO put in the file's place since the check does not hold
  // the open. A file this user can neither read nor write no run of its own
  // writes; the rename still replaces it.
  constexpr int flags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  int fd = ::open(target.c_str(), O_RDONLY | flags);
  if (fd < 0 && errno == EACCES) fd = ::open(target.c_str(), O_WRONLY | flags);
  if (fd < 0) return errno == ENOENT || errno == EACCES ? std::string() : problem(path, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return not_regular(path);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? "figure '" + path + "' is in use by another run" : problem(path, error);
  }
  held_fd = fd;
  return {};
}

bool figure_target_is_open_file(const std::string& path, int fd) {
  struct stat target {}, open_file {};
  return fd >= 0 && ::stat(path.c_str(), &target) == 0 && ::fstat(fd, &open_file) == 0 &&
         target.st_dev == open_file.st_dev && target.st_ino == open_file.st_ino;
}

figure_temporary open_figure_temporary(const std::string& path) {
  figure_temporary temporary;
  const std::string pattern = folder_of(resolve_figure_target(path)) + "/.reachrate-figure-XXXXXX";
  if (pattern.size() >= sizeof(temporary_path)) {
    temporary.error = problem(path, ENAMETOOLONG);
    return temporary;
  }
  run_ending_signals_blocked blocked;
  std::memcpy(temporary_path, pattern.c_str(), pattern.size() + 1);
  temporary.fd = ::mkstemp(temporary_path);
  if (temporary.fd < 0)
    temporary.error = problem(path, errno);
  else
    temporary_exists.store(true);
  return temporary;
}

std::string finish_figure_file(figure_temporary& temporary, const std::string& path, std::string_view text) {
  const int fd = temporary.fd;
  temporary.fd = -1;
  // A new file gets the mode any created file gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (!write_whole(fd, text) || ::fchmod(fd, 0666 & ~mask) != 0 || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    remove_temporary();
    return problem(path, error);
  }
  if (::close(fd) != 0 && errno != EINTR) {
    const int error = errno;
    remove_temporary();
    return problem(path, error);
  }
  // The target may have changed kind during the run: only a regular file is replaced.
  const std::string target = resolve_figure_target(path);
  struct stat info {};
  const bool replaceable = ::lstat(target.c_str(), &info) != 0 || S_ISREG(info.st_mode);
  run_ending_signals_blocked blocked;
  if (!replaceable || ::rename(temporary_path, target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary_path);
    temporary_exists.store(false);
    return replaceable ? problem(path, error) : not_regular(path);
  }
  temporary_exists.store(false);
  return {};
}

std::string write_figure_file(const std::string& path, std::string_view text) {
  figure_temporary temporary = open_figure_temporary(path);
  if (temporary.fd < 0) return temporary.error;
  return finish_figure_file(temporary, path, text);
}

void remove_figure_temporary_on_signal() noexcept {
  if (temporary_exists.load()) ::unlink(temporary_path);
}

}  // namespace reachrate
