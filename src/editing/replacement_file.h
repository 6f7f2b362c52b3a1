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
// Temporary files at one time (the files a run writes at its end).
inline constexpr int most_replacements = 4;

struct replacement_file {
  int fd = -1;     // open while the text is written
  int error = 0;   // when fd < 0 and the file was not made
  int slot = -1;   // the temporary file's place among those the handlers know; -1: none
};

// The temporary file, named prefix and six random characters in the
// target's folder, known to the signal handlers from then on. At most
// most_replacements at a time (EMFILE beyond).
replacement_file open_replacement_file(const std::string& target, std::string_view prefix);
// Writes text, gives the file mode, forces it to the disk and closes it,
// which then waits for its rename. Returns 0 or the errno of the step that
// failed; the temporary file is then gone.
int write_replacement_file(replacement_file& file, std::string_view text, mode_t mode);
// Renames the written file over target, which must be a file (or a link)
// where it exists. Returns 0, the errno of the rename, or
// target_not_regular; the temporary file is gone either way.
int rename_replacement_file(replacement_file& file, const std::string& target);
// Takes the temporary file away, written or not.
void discard_replacement_file(replacement_file& file);
// Writes and renames.
int finish_replacement_file(replacement_file& file, const std::string& target, std::string_view text, mode_t mode);
// The three steps at once.
int replace_file(const std::string& target, std::string_view text, mode_t mode, std::string_view prefix);

// The mode a newly created file gets: 0666 less the umask.
mode_t created_file_mode();

// For signal handlers: removes the temporary files being written or
// waiting for their rename, with async-signal-safe calls only.
void remove_replacement_on_signal() noexcept;

}  // namespace reachrate
