#include "plot/figure_file.h"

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

std::string problem(const std::string& path, int error) {
  return "cannot write figure '" + path + "': " + std::strerror(error);
}

}  // namespace

std::string check_figure_target(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return problem(path, EISDIR);
  const std::string folder = folder_of(path);
  if (::stat(folder.c_str(), &info) != 0) return problem(path, errno);
  if (!S_ISDIR(info.st_mode)) return problem(path, ENOTDIR);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return problem(path, errno);
  return {};
}

bool figure_target_is_open_file(const std::string& path, int fd) {
  struct stat target {}, open_file {};
  return fd >= 0 && ::stat(path.c_str(), &target) == 0 && ::fstat(fd, &open_file) == 0 &&
         target.st_dev == open_file.st_dev && target.st_ino == open_file.st_ino;
}

figure_temporary open_figure_temporary(const std::string& path) {
  const replacement_file file = open_replacement_file(path, ".reachrate-figure-");
  figure_temporary temporary;
  temporary.fd = file.fd;
  if (file.fd < 0) temporary.error = problem(path, file.error);
  return temporary;
}

std::string finish_figure_file(figure_temporary& temporary, const std::string& path, std::string_view text) {
  replacement_file file{temporary.fd, 0};
  temporary.fd = -1;
  const int error = finish_replacement_file(file, path, text, created_file_mode());
  if (error == target_not_regular) return "cannot write figure '" + path + "': not a regular file";
  return error == 0 ? std::string() : problem(path, error);
}

std::string write_figure_file(const std::string& path, std::string_view text) {
  figure_temporary temporary = open_figure_temporary(path);
  if (temporary.fd < 0) return temporary.error;
  return finish_figure_file(temporary, path, text);
}

void remove_figure_temporary_on_signal() noexcept { remove_replacement_on_signal(); }

}  // namespace reachrate
