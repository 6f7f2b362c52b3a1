// One progress line on standard error for a long quiet run at a terminal:
// reaches done, reaches per second and, where the input's size is known,
// the share of it read. Shown after the first second (or after
// REACHRATE_PROGRESS_DELAY_MS milliseconds), redrawn at most ten times a
// second, erased at the end.
#pragma once

#include <chrono>
#include <cstdint>

namespace reachrate {

struct progress_line {
  bool enabled = false;
  std::int64_t input_size = -1;  // bytes; -1 when not known (a pipe)
  std::chrono::milliseconds delay{1000};  // before the line is first shown
  std::chrono::steady_clock::time_point start{};
  std::chrono::steady_clock::time_point drawn_at{};
  bool drawn = false;
  unsigned drawn_length = 0;
};

// wanted: a quiet run; the line is shown only if standard error is a terminal.
// input_fd: the input file, for its size.
// The delay: REACHRATE_PROGRESS_DELAY_MS, read once, if it is a number of
// milliseconds (digits only, at most 24 hours); else a second.
std::chrono::milliseconds progress_delay();
progress_line start_progress(bool wanted, int input_fd);
// input_offset: the bytes of the input read so far, or -1.
void update_progress(progress_line& progress, std::uint64_t reaches_done, std::int64_t input_offset);
void erase_progress(progress_line& progress);
// Erases the line, if one is drawn, before any other text goes to standard
// error; async-signal-safe, for the handlers too. The next update draws it
// again.
void erase_progress_from_screen() noexcept;

}  // namespace reachrate
