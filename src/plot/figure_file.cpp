#include "plot/figure_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "editing/replacement_file.h"

namespace reachrate {
namespace {

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string problem(const std::string& path, int error, std::string_view what = "figure") {
  return "cannot write " + std::string(what) + " '" + path + "': " + std::strerror(error);
}

std::string not_regular(const std::string& path, std::string_view what = "figure") {
  return "cannot write " + std::string(what) + " '" + path + "': not a regular file";
}

}  // namespace

// Follows links one by one, since the file at the end need not exist yet. Where plots/a.svg is a
// link to b.svg, the result is plots/b.svg; a name that is missing or no link ends the loop and
// stands.
std::string resolve_figure_target(const std::string& path) {
  std::string target = path;
  for (int links = 0; links < 40; ++links) {  // more is a loop, which the checks then meet
    char link[4096];
    const ssize_t n = ::readlink(target.c_str(), link, sizeof(link));
    // readlink cuts a long name without an error, so a full buffer may hold a cut name and is not
    // followed.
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

std::string check_figure_target(const std::string& path, std::string_view what) {
  struct stat info {};
  // The file as the system finds it, through links the names of their text
  // do not tell (those under /proc name a pipe as pipe:[N]).
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return problem(path, EISDIR, what);
    if (!S_ISREG(info.st_mode)) return not_regular(path, what);
  }
  const std::string target = resolve_figure_target(path);
  if (::stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return problem(path, EISDIR, what);
    if (!S_ISREG(info.st_mode)) return not_regular(path, what);
  } else if (errno != ENOENT) {
    return problem(path, errno, what);
  }
  const std::string folder = folder_of(target);
  if (::stat(folder.c_str(), &info) != 0) return problem(path, errno, what);
  if (!S_ISDIR(info.st_mode)) return problem(path, ENOTDIR, what);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return problem(path, errno, what);
  return {};
}

std::string lock_figure_target(const std::string& path, int& held_fd, std::string_view what) {
  held_fd = -1;
  const std::string target = resolve_figure_target(path);
  // O_NONBLOCK: a FIFO put in the file's place since the check does not hold
  // the open. A file this user can neither read nor write no run of its own
  // writes; the rename still replaces it.
  constexpr int flags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  int fd = ::open(target.c_str(), O_RDONLY | flags);
  if (fd < 0 && errno == EACCES) fd = ::open(target.c_str(), O_WRONLY | flags);
  // An empty return with held_fd at -1 means there was nothing to lock or nothing this user may
  // open. Where held_fd is set, the caller must keep it open for as long as the lock is needed.
  if (fd < 0) return errno == ENOENT || errno == EACCES ? std::string() : problem(path, errno, what);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return not_regular(path, what);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? std::string(what) + " '" + path + "' is in use by another run" : problem(path, error, what);
  }
  held_fd = fd;
  return {};
}

figure_temporary open_figure_temporary(const std::string& path, std::string_view what) {
  figure_temporary temporary;
  temporary.file = open_replacement_file(resolve_figure_target(path), ".reachrate-figure-");
  if (temporary.file.fd < 0) temporary.error = problem(path, temporary.file.error, what);
  return temporary;
}

std::string write_figure_temporary(figure_temporary& temporary, const std::string& path, std::string_view text,
                                   std::string_view what) {
  const int error = write_replacement_file(temporary.file, text, created_file_mode());
  return error == 0 ? std::string() : problem(path, error, what);
}

std::string rename_figure_temporary(figure_temporary& temporary, const std::string& path, std::string_view what) {
  // Through links, the file they name is replaced; the links stay.
  const int error = rename_replacement_file(temporary.file, resolve_figure_target(path));
  if (error == target_not_regular) return not_regular(path, what);
  return error == 0 ? std::string() : problem(path, error, what);
}

void discard_figure_temporary(figure_temporary& temporary) { discard_replacement_file(temporary.file); }

std::string check_figure_rename(const std::string& path, std::string_view what) {
  return replaceable_target(resolve_figure_target(path)) ? std::string() : not_regular(path, what);
}

void remove_figure_temporary_on_signal() noexcept { remove_replacement_on_signal(); }

}  // namespace reachrate
