// A file that takes another's place whole (the figure, an updated model
// file): its text goes to a temporary file in the target's folder, is forced
// to the disk and renamed over the target, so that the target is at every
// moment either the old file or the whole new one. A signal handler removes
// the temporary files that exist at that moment.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace reachrate {

// The target became a folder, a device or a FIFO meanwhile: it is not replaced.
inline constexpr int target_not_regular = -1;

struct replacement_file {
  int fd = -1;     // open until the text is written
  int error = 0;   // when it did not open
  int slot = -1;   // where the signal handlers know its name; -1: found by fd
};

// The most temporary files that exist at once (those of one update of a
// model file and a figure).
inline constexpr int most_replacement_files = 4;

// The temporary file, named prefix and six random characters in the
// target's folder, known to the signal handlers from then on.
replacement_file open_replacement_file(const std::string& target, std::string_view prefix);
// Writes text, gives the file mode and forces it to the disk. Returns 0 or
// the errno of the step that failed, when the temporary file is gone.
int write_replacement_file(replacement_file& file, std::string_view text, mode_t mode);
// Renames the written file over target, which must be a file (or a link)
// where it exists, and forces the rename to the disk. Returns 0, the errno
// of the rename, or target_not_regular; the temporary file is gone either
// way, unless keep_on_failure: it then stays under its name, which the
// signal handlers forget.
int rename_replacement_file(replacement_file& file, const std::string& target, bool keep_on_failure = false);
// Whether that rename may put a file at target: nothing is there, or a file
// or a link.
bool replaceable_target(const std::string& target);
// The temporary file removed, the target as it was.
void discard_replacement_file(replacement_file& file);
// The temporary file's name while it exists.
std::string replacement_file_name(const replacement_file& file);
// Writes and renames.
int finish_replacement_file(replacement_file& file, const std::string& target, std::string_view text, mode_t mode);
// All three steps at once.
int replace_file(const std::string& target, std::string_view text, mode_t mode, std::string_view prefix);

// The mode a newly created file gets: 0666 less the umask.
mode_t created_file_mode();

// For signal handlers: removes the temporary files being written, with
// async-signal-safe calls only.
void remove_replacement_on_signal() noexcept;

}  // namespace reachrate
