/*
 * Replaces a file by writing the new text to a temporary file beside it and renaming that over the
 * target. The temporary file's path and the flag that it exists are process-wide, shared with the
 * signal handler, so a successful open must be finished before the next one begins. Finishing
 * closes the descriptor and clears the flag, whether it succeeds or fails.
 */
#include "editing/replacement_file.h"

#include <fcntl.h>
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

// The temporary file must share the target's folder because rename cannot cross file systems.
// "a/b" gives "a", "/b" gives "/", and "b" gives ".".
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Continues after partial writes and interruptions. A write of zero bytes is turned into EIO, so
// that the caller finds an errno for every failure.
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

// May change errno, so callers save theirs first.
void remove_temporary() {
  run_ending_signals_blocked blocked;
  ::unlink(temporary_path);
  temporary_exists.store(false);
}

// The rename itself reaches the disk once the folder is forced there too;
// where the folder cannot be opened or forced, the file is in place anyway.
void force_folder(const std::string& target) {
  const int fd = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

replacement_file open_replacement_file(const std::string& target, std::string_view prefix) {
  replacement_file file;
  std::string pattern = folder_of(target) + "/";
  pattern += prefix;
  pattern += "XXXXXX";
  if (pattern.size() >= sizeof(temporary_path)) {
    file.error = ENAMETOOLONG;
    return file;
  }
  // Held until the flag is set; a signal between creating the file and setting it would leave the
  // file behind.
  run_ending_signals_blocked blocked;
  std::memcpy(temporary_path, pattern.c_str(), pattern.size() + 1);
  // mkostemp writes the chosen characters into temporary_path itself, the name that rename and
  // unlink use later.
  file.fd = ::mkostemp(temporary_path, O_CLOEXEC);
  if (file.fd < 0)
    file.error = errno;
  else
    temporary_exists.store(true);
  return file;
}

int finish_replacement_file(replacement_file& file, const std::string& target, std::string_view text, mode_t mode) {
  const int fd = file.fd;
  file.fd = -1;
  // The text and mode are forced to disk before the rename, so the target's name does not come to
  // stand for unwritten data.
  if (!write_whole(fd, text) || ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    remove_temporary();
    return error;
  }
  if (::close(fd) != 0 && errno != EINTR) {
    const int error = errno;
    remove_temporary();
    return error;
  }
  struct stat info {};
  // lstat looks at a link itself, and the rename replaces the link, not the file it points to. A
  // missing target passes.
  if (::lstat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
    remove_temporary();
    return target_not_regular;
  }
  {
    run_ending_signals_blocked blocked;
    if (::rename(temporary_path, target.c_str()) != 0) {
      const int error = errno;
      ::unlink(temporary_path);
      temporary_exists.store(false);
      return error;
    }
    temporary_exists.store(false);
  }
  force_folder(target);
  return 0;
}

int replace_file(const std::string& target, std::string_view text, mode_t mode, std::string_view prefix) {
  replacement_file file = open_replacement_file(target, prefix);
  if (file.fd < 0) return file.error;
  return finish_replacement_file(file, target, text, mode);
}

// umask can be read only by setting it, so it is put back at once. A mask of 022 gives 0644.
mode_t created_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

void remove_replacement_on_signal() noexcept {
  // Without the flag, temporary_path may hold a name already renamed or never created.
  if (temporary_exists.load()) ::unlink(temporary_path);
}

}  // namespace reachrate
