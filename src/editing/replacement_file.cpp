/*
 * Keeps a new file beside its target until it is complete, then renames it into place, while a
 * small fixed table of slots holds the temporary names for a signal handler. A handle carries the
 * descriptor and the index of its slot: opening claims the slot, writing closes the descriptor,
 * and renaming or discarding frees the slot. A failed write frees the slot itself, so the handle
 * is finished with then. A failed write or rename is reported by its errno, saved before cleanup
 * can change it.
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

// The temporary files' names, where a signal handler can read them: set and
// cleared with the run-ending signals blocked, so that a name is whole and
// its file exists whenever its exists flag is true.
struct temporary_slot {
  char path[4096];
  std::atomic<bool> exists{false};
  int fd = -1;  // while open
};
temporary_slot slots[most_replacement_files];
static_assert(std::atomic<bool>::is_always_lock_free);

// The temporary file must share the target's folder, as rename does not work across file systems.
// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// One write may take fewer bytes than asked, so the rest is offered again until none is left. A
// write of 0 bytes sets no errno; EIO stands in, or the caller would return 0 as if it had
// succeeded.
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

// A file made by the one-step calls of the figure knows its descriptor only.
temporary_slot* slot_of(replacement_file& file) {
  // The search needs the open descriptor, so callers look up the slot before they set file.fd to
  // -1; the index found is kept in the handle for later steps.
  if (file.slot < 0 && file.fd >= 0)
    for (int i = 0; i < most_replacement_files; ++i)
      if (slots[i].exists.load() && slots[i].fd == file.fd) file.slot = i;
  return file.slot >= 0 ? &slots[file.slot] : nullptr;
}

void remove_temporary(temporary_slot& slot) {
  run_ending_signals_blocked blocked;
  if (slot.exists.load()) ::unlink(slot.path);
  slot.exists.store(false);
  slot.fd = -1;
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
  // The terminating null needs a byte too, so the longest name is 4095 characters.
  if (pattern.size() >= sizeof(slots[0].path)) {
    file.error = ENAMETOOLONG;
    return file;
  }
  // Held from the choice of the slot to the end: a signal between the creation of the file and the
  // setting of exists would leave the file behind.
  run_ending_signals_blocked blocked;
  int free_slot = 0;
  while (free_slot < most_replacement_files && slots[free_slot].exists.load()) ++free_slot;
  if (free_slot == most_replacement_files) {
    file.error = EMFILE;
    return file;
  }
  temporary_slot& slot = slots[free_slot];
  std::memcpy(slot.path, pattern.c_str(), pattern.size() + 1);
  // mkostemp replaces the six X's in slot.path itself, so the slot then holds the real name.
  file.fd = ::mkostemp(slot.path, O_CLOEXEC);
  if (file.fd < 0) {
    file.error = errno;
    return file;
  }
  slot.fd = file.fd;
  slot.exists.store(true);
  file.slot = free_slot;
  return file;
}

int write_replacement_file(replacement_file& file, std::string_view text, mode_t mode) {
  temporary_slot* slot = slot_of(file);
  const int fd = file.fd;
  file.fd = -1;
  if (slot != nullptr) slot->fd = -1;
  // The mode is set before fsync, so that one call forces both the text and the mode to the disk.
  if (!write_whole(fd, text) || ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    if (slot != nullptr) remove_temporary(*slot);
    return error;
  }
  // The text is already on the disk here, so a close interrupted by a signal counts as done.
  if (::close(fd) != 0 && errno != EINTR) {
    const int error = errno;
    if (slot != nullptr) remove_temporary(*slot);
    return error;
  }
  return 0;
}

bool replaceable_target(const std::string& target) {
  struct stat info {};
  // lstat looks at a link itself, as rename replaces the link and not the file it points to.
  return ::lstat(target.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISLNK(info.st_mode);
}

int rename_replacement_file(replacement_file& file, const std::string& target, bool keep_on_failure) {
  temporary_slot* slot = slot_of(file);
  if (slot == nullptr || !slot->exists.load()) return EBADF;
  int error = 0;
  {
    run_ending_signals_blocked blocked;
    if (!replaceable_target(target))
      error = target_not_regular;
    else if (::rename(slot->path, target.c_str()) != 0)
      error = errno;
    if (error != 0 && !keep_on_failure) ::unlink(slot->path);
    // Cleared after success too: the old name may then belong to another file, which the signal
    // handler must not remove.
    slot->exists.store(false);
  }
  if (error != 0) return error;
  force_folder(target);
  return 0;
}

void discard_replacement_file(replacement_file& file) {
  temporary_slot* slot = slot_of(file);
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
  if (slot != nullptr) remove_temporary(*slot);
}

std::string replacement_file_name(const replacement_file& file) {
  return file.slot >= 0 && slots[file.slot].exists.load() ? std::string(slots[file.slot].path) : std::string();
}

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
  // The umask can be read only by setting one, so it is put back at once. A mask of 022 gives
  // 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

void remove_replacement_on_signal() noexcept {
  for (temporary_slot& slot : slots)
    if (slot.exists.load()) ::unlink(slot.path);
}

}  // namespace reachrate
