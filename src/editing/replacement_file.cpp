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

// The temporary files' names, where a signal handler can read them: set
// and cleared with the run-ending signals blocked, so that a name is whole
// and its file exists whenever its slot is in use.
struct temporary_slot {
  char path[4096];
  std::atomic<bool> exists{false};
};
temporary_slot temporaries[most_replacements];
static_assert(std::atomic<bool>::is_always_lock_free);

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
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

void remove_temporary(replacement_file& file) {
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
  if (file.slot < 0) return;
  run_ending_signals_blocked blocked;
  ::unlink(temporaries[file.slot].path);
  temporaries[file.slot].exists.store(false);
  file.slot = -1;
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
  if (pattern.size() >= sizeof(temporaries[0].path)) {
    file.error = ENAMETOOLONG;
    return file;
  }
  run_ending_signals_blocked blocked;
  for (int slot = 0; slot < most_replacements; ++slot) {
    temporary_slot& free = temporaries[slot];
    if (free.exists.load()) continue;
    std::memcpy(free.path, pattern.c_str(), pattern.size() + 1);
    file.fd = ::mkostemp(free.path, O_CLOEXEC);
    if (file.fd < 0) {
      file.error = errno;
      return file;
    }
    free.exists.store(true);
    file.slot = slot;
    return file;
  }
  file.error = EMFILE;
  return file;
}

int write_replacement_file(replacement_file& file, std::string_view text, mode_t mode) {
  if (!write_whole(file.fd, text) || ::fchmod(file.fd, mode) != 0 || ::fsync(file.fd) != 0) {
    const int error = errno;
    remove_temporary(file);
    return error;
  }
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    const int error = errno;
    remove_temporary(file);
    return error;
  }
  return 0;
}

int rename_replacement_file(replacement_file& file, const std::string& target) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
    remove_temporary(file);
    return target_not_regular;
  }
  {
    run_ending_signals_blocked blocked;
    temporary_slot& slot = temporaries[file.slot];
    if (::rename(slot.path, target.c_str()) != 0) {
      const int error = errno;
      ::unlink(slot.path);
      slot.exists.store(false);
      file.slot = -1;
      return error;
    }
    slot.exists.store(false);
    file.slot = -1;
  }
  force_folder(target);
  return 0;
}

void discard_replacement_file(replacement_file& file) { remove_temporary(file); }

int finish_replacement_file(replacement_file& file, const std::string& target, std::string_view text, mode_t mode) {
  if (const int error = write_replacement_file(file, text, mode); error != 0) return error;
  return rename_replacement_file(file, target);
}

int replace_file(const std::string& target, std::string_view text, mode_t mode, std::string_view prefix) {
  replacement_file file = open_replacement_file(target, prefix);
  if (file.fd < 0) return file.error;
  return finish_replacement_file(file, target, text, mode);
}

mode_t created_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

void remove_replacement_on_signal() noexcept {
  for (temporary_slot& slot : temporaries)
    if (slot.exists.load()) ::unlink(slot.path);
}

}  // namespace reachrate
