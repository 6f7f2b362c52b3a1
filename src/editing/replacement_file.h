// A file that takes another's place whole (the figure, an updated model
// file): its text goes to a temporary file in the target's folder, is forced
// to the disk and renamed over the target, so that the target is at every
// moment either the old file or the whole new one. A signal handler removes
// a temporary file that exists at that moment.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace reachrate {

// The target became a folder, a device or a FIFO meanwhile: it is not replaced.
inline constexpr int target_not_regular = -1;

struct replacement_file {
  int fd = -1;
  int error = 0;  // when fd < 0
};

// The temporary file, named prefix and six random characters in the
// target's folder, known to the signal handlers from then on. One at a time.
replacement_file open_replacement_file(const std::string& target, std::string_view prefix);
// Writes text, gives the file mode, forces it to the disk and renames it
// over target, which must be a file (or a link) where it exists. Returns 0, the
// errno of the step that failed, or target_not_regular; the temporary file
// is gone either way.
int finish_replacement_file(replacement_file& file, const std::string& target, std::string_view text, mode_t mode);
// The two steps at once.
int replace_file(const std::string& target, std::string_view text, mode_t mode, std::string_view prefix);

// The mode a newly created file gets: 0666 less the umask.
mode_t created_file_mode();

// For signal handlers: removes the temporary file being written, with
// async-signal-safe calls only.
void remove_replacement_on_signal() noexcept;

}  // namespace reachrate
