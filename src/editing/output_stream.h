// Buffered line output to the console or the output file. Lines are composed
// in the buffer and count once a write_record call has finished them; a
// signal handler can then put exactly the finished lines in the file, cut it
// and close it, with async-signal-safe calls only, at any moment.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace reachrate {

enum class output_failure : unsigned char {
  none,
  write_start,  // a read-only output file could not be opened for writing
  write         // a write, the cut or the close failed; see failure_errno
};

struct output_stream {
  std::atomic<int> fd{-1};
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  // buffer[0, committed) holds finished lines; buffer[0, flushed) of them is
  // already in the file, at file offset base onwards.
  std::atomic<std::size_t> committed{0};
  std::atomic<std::size_t> flushed{0};
  std::atomic<off_t> base{0};
  // End of a write(2) under way on a stream without offsets: a handler that
  // cannot tell how much of it went out skips it rather than repeat it.
  std::atomic<std::size_t> in_flight_end{0};
  // A regular file's blocks reserved ahead of its writes, to this offset;
  // -1 where the file system reserves none.
  std::atomic<off_t> reserved_end{0};

  bool is_output_file = false;  // cut to its text and checked; else the console
  bool positioned = false;      // a regular file: written with pwrite at known offsets
  bool never_blocks = false;    // a file or a character device: a handler may still write to it
  bool line_pieces = false;     // a pipe, FIFO or socket: written in whole lines of at most PIPE_BUF
  bool read_only = false;       // opened for reading only; reopened at the first write
  bool in_memory = false;       // text kept in the buffer, which grows; never written anywhere
  dev_t device = 0;             // the file opened, which a reopen must find again
  ino_t inode = 0;
  int held_fd = -1;             // a read-only descriptor after its reopen: it holds the lock
  off_t stream_start = -1;      // standard output into a regular file: where this run began, and it is locked
  std::atomic<bool> began{false};  // the first write happened (and the file was cut)
  std::string name;

  // Finished lines that stay where they were composed (the chunk texts of a
  // -j run), after buffer[0, committed) and in this order: handed to the
  // kernel in place, never copied into the buffer.
  std::unique_ptr<iovec[]> pieces;
  std::size_t piece_capacity = 0;
  std::atomic<std::size_t> piece_count{0};
  std::size_t piece_bytes = 0;  // of pieces[0, piece_count)
  // In memory: the length of the text when it first outgrew the buffer's
  // first capacity (npos: never), and the layout then written.
  std::size_t outgrown_at = std::string_view::npos;
  std::string_view outgrown_layout;

  std::string_view layout_text;  // of the latest write, for diagnostics
  output_failure failure = output_failure::none;
  int failure_errno = 0;
  std::string_view failure_layout_text;
};

inline constexpr std::size_t output_file_buffer_size = std::size_t{1} << 20;
inline constexpr std::size_t console_buffer_size = std::size_t{1} << 16;
// No single write_record call composes more characters than this.
inline constexpr std::size_t largest_write_chars = 4096;

// The console: standard output, written with write(2); failures are ignored.
void attach_console_output(output_stream& out, int fd);
// The output file, already open as fd, with info from its fstat at the open.
// read_only: opened for reading only.
void attach_output_file(output_stream& out, int fd, std::string name, bool read_only, const struct stat& info);
// Standard output as the output file: written at its own offset as the shell
// opened it (so appended to after >>); a regular file, locked by the caller,
// is cut back to its last whole line after a failed write, never before
// where this run began, and unlocked at the close; failures are reported.
void attach_standard_output(output_stream& out, int fd, std::string name, const struct stat& info);

// Text composed in memory, for the threads that compose reaches ahead of
// the writer; clear_memory_output keeps the buffer for the next use.
void attach_memory_output(output_stream& out, std::size_t capacity);
inline void clear_memory_output(output_stream& out) { out.committed.store(0, std::memory_order_relaxed); }
// The finished lines text[0, length) appended to out, flushed as needed.
void append_finished_lines(output_stream& out, const char* text, std::size_t length, std::string_view layout_text);

// Finished lines that stay at text[0, length) until the next flush, after
// those finished so far; the caller keeps them there until then.
void hand_on_text(output_stream& out, const char* text, std::size_t length, std::string_view layout_text);
// The finished lines not yet written, in the buffer and handed on.
inline std::size_t finished_size(const output_stream& out) {
  return out.committed.load(std::memory_order_relaxed) + out.piece_bytes;
}
// Where the finished lines end, in the run's own offsets of the output.
inline off_t finished_end(const output_stream& out) {
  return out.base.load(std::memory_order_relaxed) + static_cast<off_t>(finished_size(out));
}

// Puts the finished lines in the file. Failures are recorded in the stream.
void flush_output(output_stream& out);
// Flushes, cuts a regular output file to the text of this run (if anything
// was written) and closes. Returns false if anything failed on the way.
bool close_output(output_stream& out);
// For signal handlers: the finished lines, the cut and the close, with
// async-signal-safe calls only. Failures cannot be reported any more. Lines
// still in the buffer of a pipe are dropped: its reader may have stalled.
// Returns where the text the output holds ends (base and finished lines),
// or -1 where it was not open.
off_t close_output_on_signal(output_stream& out) noexcept;

void start_output_file(output_stream& out);

// The finished lines not yet flushed, to be looked at.
inline std::string_view finished_lines(const output_stream& out) {
  return {out.buffer.get(), out.committed.load(std::memory_order_relaxed)};
}
// The signals whose handler ends a run: interrupt, termination, hang-up and
// the other signals that end a process by default (user signals, timers, the
// CPU-time limit, power failure). SIGQUIT keeps its core dump.
sigset_t run_ending_signals();
// Blocks them in the calling thread; previous, if given, receives the mask
// before. While the bookkeeping a handler reads changes, and in threads that
// must never run the handler.
void block_run_ending_signals(sigset_t* previous = nullptr);
// The run-ending signals blocked for the scope: what a handler reads
// changes as one step.
struct run_ending_signals_blocked {
  sigset_t previous;
  run_ending_signals_blocked() { block_run_ending_signals(&previous); }
  ~run_ending_signals_blocked() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
  run_ending_signals_blocked(const run_ending_signals_blocked&) = delete;
  run_ending_signals_blocked& operator=(const run_ending_signals_blocked&) = delete;
};

// Room for max_chars characters at the end of the finished lines (none of
// them handed on in place).
inline char* begin_write(output_stream& out, std::size_t max_chars, std::string_view layout_text) {
  out.layout_text = layout_text;
  if (!out.began.load(std::memory_order_relaxed)) start_output_file(out);
  std::size_t used = out.committed.load(std::memory_order_relaxed);
  if (out.capacity - used < max_chars) {
    flush_output(out);
    used = out.committed.load(std::memory_order_relaxed);
  }
  return out.buffer.get() + used;
}

// The lines composed since begin_write are finished.
inline void end_write(output_stream& out, char* end) {
  out.committed.store(static_cast<std::size_t>(end - out.buffer.get()), std::memory_order_release);
}

}  // namespace reachrate
