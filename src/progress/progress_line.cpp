/*
 * Shows how far a run has come on one line of standard error and blanks it out again.
 * start_progress settles whether the line is enabled, and update_progress returns early until the
 * delay has passed, then rewrites the line from its first column. The length on screen is kept in
 * an atomic as well as in the struct, so erase_progress_from_screen needs no progress_line and can
 * run in a signal handler.
 */
#include "progress/progress_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace reachrate {
namespace {

// The length of the line on standard error now; 0 when none is drawn.
std::atomic<unsigned> drawn_on_screen{0};
// An atomic built on a lock could hang a handler that interrupted the code holding that lock.
static_assert(std::atomic<unsigned>::is_always_lock_free);

void write_text(const char* text, std::size_t length) noexcept {
  // The line is a courtesy: a failed write of it changes nothing.
  if (::write(STDERR_FILENO, text, length) < 0) return;
}

}  // namespace

std::chrono::milliseconds progress_delay() {
  static const std::chrono::milliseconds delay = [] {
    constexpr std::int64_t most = std::int64_t{24} * 3600 * 1000;
    const char* text = std::getenv("REACHRATE_PROGRESS_DELAY_MS");
    if (text == nullptr || *text == '\0') return std::chrono::milliseconds(1000);
    std::int64_t value = 0;
    for (; *text != '\0'; ++text) {
      if (*text < '0' || *text > '9') return std::chrono::milliseconds(1000);
      value = value * 10 + (*text - '0');
      // Tested after each digit, so value is at most 86,400,000 before the next multiplication and
      // cannot overflow, however long the text is.
      if (value > most) return std::chrono::milliseconds(1000);
    }
    return std::chrono::milliseconds(value);
  }();
  return delay;
}

progress_line start_progress(bool wanted, int input_fd) {
  progress_line progress;
  progress.enabled = wanted && ::isatty(STDERR_FILENO) == 1;
  struct stat info {};
  // For a pipe input_size stays -1 and for an empty file it is 0; update_progress leaves out the
  // percentage for both.
  if (::fstat(input_fd, &info) == 0 && S_ISREG(info.st_mode)) progress.input_size = info.st_size;
  progress.delay = progress_delay();
  progress.start = std::chrono::steady_clock::now();
  return progress;
}

void update_progress(progress_line& progress, std::uint64_t reaches_done, std::int64_t input_offset) {
  if (!progress.enabled) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - progress.start < progress.delay) return;
  if (progress.drawn && now - progress.drawn_at < std::chrono::milliseconds(100)) return;
  const double seconds = std::chrono::duration<double>(now - progress.start).count();
  if (!(seconds > 0)) return;  // with no delay, the clock may not have moved yet
  char text[160];
  int length = std::snprintf(text, sizeof(text), "\rreachrate: %llu reaches, %.0f reaches/s",
                             static_cast<unsigned long long>(reaches_done), static_cast<double>(reaches_done) / seconds);
  if (progress.input_size > 0 && input_offset >= 0 && length > 0)
    length += std::snprintf(text + length, sizeof(text) - static_cast<std::size_t>(length), ", %.0f%%",
                            100.0 * static_cast<double>(input_offset) / static_cast<double>(progress.input_size));
  if (length <= 0) return;
  // Blanks over what a longer earlier line left.
  std::size_t total = static_cast<std::size_t>(length);
  while (total < progress.drawn_length + 1 && total + 1 < sizeof(text)) text[total++] = ' ';
  write_text(text, total);
  progress.drawn = true;
  progress.drawn_at = now;
  // The leading carriage return takes no column: 41 characters written count as 40 drawn.
  progress.drawn_length = static_cast<unsigned>(length - 1);
  drawn_on_screen.store(progress.drawn_length);
}

void erase_progress(progress_line& progress) {
  erase_progress_from_screen();
  progress.drawn = false;
  progress.drawn_length = 0;
}

void erase_progress_from_screen() noexcept {
  // Takes the length and sets it to 0 in one step, so a second call writes nothing.
  const unsigned drawn = drawn_on_screen.exchange(0);
  if (drawn == 0) return;
  char blank[162];
  // Room is left for two carriage returns: one before the blanks, one after them to bring the
  // cursor back to the first column.
  const std::size_t length = std::min<std::size_t>(drawn, sizeof(blank) - 2);
  blank[0] = '\r';
  std::memset(blank + 1, ' ', length);
  blank[length + 1] = '\r';
  write_text(blank, length + 2);
}

}  // namespace reachrate
