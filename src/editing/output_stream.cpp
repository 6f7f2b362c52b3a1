#include "editing/output_stream.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace reachrate {
namespace {

// The finished text from offset `from` as at most `most` pieces: buffer[0,
// committed), then the pieces handed on. Async-signal-safe.
int gather_text(const output_stream& out, std::size_t committed, std::size_t pieces, std::size_t from, iovec* gathered,
                int most) noexcept {
  int count = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i <= pieces && count < most; ++i) {
    char* const chars = i == 0 ? out.buffer.get() : static_cast<char*>(out.pieces[i - 1].iov_base);
    const std::size_t length = i == 0 ? committed : out.pieces[i - 1].iov_len;
    if (length > 0 && from < at + length) {
      const std::size_t skip = from > at ? from - at : 0;
      gathered[count++] = {chars + skip, length - skip};
    }
    at += length;
  }
  return count;
}

std::size_t text_size(const output_stream& out, std::size_t committed, std::size_t pieces) noexcept {
  std::size_t total = committed;
  for (std::size_t i = 0; i < pieces; ++i) total += out.pieces[i].iov_len;
  return total;
}

// A regular file's blocks are reserved ahead of its writes (the size kept
// as it is), in steps that double up to 64 MiB: the kernel takes a third
// less time to write into reserved blocks than into blocks it must find
// one by one. The cut to the text's length at the end, or at a failure or
// a signal, gives back what was reserved beyond it. Async-signal-safe.
void reserve_blocks(output_stream& out, int fd, off_t end) noexcept {
  const off_t reserved = out.reserved_end.load(std::memory_order_relaxed);
  if (reserved < 0 || end <= reserved) return;
  constexpr off_t largest_step = off_t{64} << 20;
  const off_t reserve_end = end + std::min(end, largest_step);
  const bool reserved_now = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, reserved, reserve_end - reserved) == 0;
  out.reserved_end.store(reserved_now ? reserve_end : -1, std::memory_order_relaxed);
}

// Writes the finished text from offset `done` on and advances flushed. With
// pwrite at fixed offsets a write repeated by a signal handler lands on the
// same bytes. Returns 0 or the errno of the failure.
int write_finished_lines(output_stream& out, std::size_t done) noexcept {
  const int fd = out.fd.load(std::memory_order_relaxed);
  const std::size_t committed = out.committed.load(std::memory_order_acquire);
  const std::size_t pieces = out.piece_count.load(std::memory_order_acquire);
  const std::size_t total = text_size(out, committed, pieces);
  const off_t base = out.base.load(std::memory_order_relaxed);
  constexpr int most_pieces = 64;
  while (done < total) {
    iovec gathered[most_pieces];
    const int count = gather_text(out, committed, pieces, done, gathered, out.line_pieces ? 1 : most_pieces);
    if (out.line_pieces && gathered[0].iov_len > PIPE_BUF) {
      // The kernel delivers a piece this small whole or not at all, so a
      // signal that ends the run never leaves the reader part of a line.
      const char* const chars = static_cast<const char*>(gathered[0].iov_base);
      const void* line_end = ::memrchr(chars, '\n', PIPE_BUF);
      gathered[0].iov_len =
          line_end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(line_end) - chars) + 1 : PIPE_BUF;
    }
    if (out.positioned) reserve_blocks(out, fd, base + static_cast<off_t>(total));
    const ssize_t n = out.positioned ? ::pwritev(fd, gathered, count, base + static_cast<off_t>(done))
                                     : ::writev(fd, gathered, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
    out.flushed.store(done, std::memory_order_relaxed);
  }
  return 0;
}

// After a failed write the file keeps its whole lines only.
void cut_to_whole_lines(output_stream& out) {
  const std::size_t flushed = out.flushed.load(std::memory_order_relaxed);
  iovec gathered[1];
  std::size_t keep = 0;
  for (std::size_t at = 0; at < flushed;) {
    if (gather_text(out, out.committed.load(std::memory_order_relaxed), out.piece_count.load(), at, gathered, 1) == 0)
      break;
    const std::size_t length = std::min(gathered[0].iov_len, flushed - at);
    const char* const chars = static_cast<const char*>(gathered[0].iov_base);
    const void* line_end = ::memrchr(chars, '\n', length);
    if (line_end != nullptr) keep = at + static_cast<std::size_t>(static_cast<const char*>(line_end) - chars) + 1;
    at += length;
  }
  off_t length = out.base.load(std::memory_order_relaxed) + static_cast<off_t>(keep);
  if (!out.positioned && out.stream_start >= 0) length += out.stream_start;
  if ((out.positioned || out.stream_start >= 0) && length >= 0) {
    // A cut that fails here leaves the partial line; the failure is reported already.
    if (::ftruncate(out.fd.load(std::memory_order_relaxed), length) != 0) return;
  }
}

void record_failure(output_stream& out, int error) {
  if (out.failure != output_failure::none) return;
  out.failure = output_failure::write;
  out.failure_errno = error;
  out.failure_layout_text = out.layout_text;
}

// A pipe, FIFO or socket whose reader has stopped reading would hold a
// signal handler's write for ever; files and character devices do not. A
// stream of unknown kind counts as a pipe.
void set_kind(output_stream& out, const struct stat* info) {
  const mode_t mode = info != nullptr ? info->st_mode : S_IFIFO;
  out.positioned = out.is_output_file && S_ISREG(mode);
  out.never_blocks = S_ISREG(mode) || S_ISCHR(mode);
  out.line_pieces = !out.never_blocks;
}

}  // namespace

sigset_t run_ending_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                  SIGPWR})
    sigaddset(&signals, signal_number);
  return signals;
}

void block_run_ending_signals(sigset_t* previous) {
  const sigset_t blocked = run_ending_signals();
  pthread_sigmask(SIG_BLOCK, &blocked, previous);
}

void attach_console_output(output_stream& out, int fd) {
  out.fd.store(fd);
  out.capacity = console_buffer_size;
  out.buffer = std::make_unique_for_overwrite<char[]>(out.capacity);
  out.is_output_file = false;
  struct stat info {};
  set_kind(out, ::fstat(fd, &info) == 0 ? &info : nullptr);
  out.began.store(true);
}

void attach_output_file(output_stream& out, int fd, std::string name, bool read_only, const struct stat& info) {
  out.fd.store(fd);
  out.capacity = output_file_buffer_size;
  out.buffer = std::make_unique_for_overwrite<char[]>(out.capacity);
  out.is_output_file = true;
  set_kind(out, &info);
  out.device = info.st_dev;
  out.inode = info.st_ino;
  out.read_only = read_only;
  out.name = std::move(name);
  out.began.store(false);
}

void attach_standard_output(output_stream& out, int fd, std::string name, const struct stat& info) {
  attach_output_file(out, fd, std::move(name), false, info);
  out.positioned = false;  // write(2) keeps to the stream's offset
  if (S_ISREG(info.st_mode)) {
    const int flags = ::fcntl(fd, F_GETFL);
    out.stream_start = flags >= 0 && (flags & O_APPEND) != 0 ? info.st_size : ::lseek(fd, 0, SEEK_CUR);
  }
}

// The first write: a read-only file is opened for writing now, and the old
// text is cut away at once, so that the file never holds new text followed by
// stale old text, even after a kill that no handler sees.
void start_output_file(output_stream& out) {
  if (!out.is_output_file) {
    out.began.store(true);
    return;
  }
  if (out.read_only) {
    // The file that was opened, never the name, which may have been given
    // to another file since. The read-only descriptor stays open: it holds
    // the lock.
    const int held = out.fd.load();
    const std::string path = "/proc/self/fd/" + std::to_string(held);
    int writable = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    int error = errno;
    struct stat info {};
    if (writable >= 0 && (::fstat(writable, &info) != 0 || info.st_dev != out.device || info.st_ino != out.inode)) {
      error = EXDEV;
      ::close(writable);
      writable = -1;
    }
    if (writable < 0) {
      out.failure = output_failure::write_start;
      out.failure_errno = error;
      out.failure_layout_text = out.layout_text;
      out.began.store(true);  // nothing is written to it from now on
      return;
    }
    set_kind(out, &info);
    out.held_fd = held;
    out.fd.store(writable);
    out.read_only = false;
  }
  // An empty file is not cut: on some file systems a cut to length 0 makes
  // the close write the whole new file to disk before it returns.
  struct stat info {};
  const bool has_old_text = ::fstat(out.fd.load(), &info) != 0 || info.st_size > 0;
  if (out.positioned && has_old_text && ::ftruncate(out.fd.load(), 0) != 0) record_failure(out, errno);
  out.began.store(true, std::memory_order_release);
}

void attach_memory_output(output_stream& out, std::size_t capacity) {
  out.fd.store(-1);
  out.capacity = capacity;
  out.buffer = std::make_unique_for_overwrite<char[]>(capacity);
  out.in_memory = true;
  out.committed.store(0, std::memory_order_relaxed);
  out.outgrown_at = std::string_view::npos;
  out.began.store(true);
}

void append_finished_lines(output_stream& out, const char* text, std::size_t length, std::string_view layout_text) {
  while (length > 0) {
    std::size_t piece = std::min(length, out.capacity);
    // Only whole lines count as finished.
    if (piece < length)
      while (piece > 1 && text[piece - 1] != '\n') --piece;
    char* p = begin_write(out, piece, layout_text);
    std::memcpy(p, text, piece);
    end_write(out, p + piece);
    text += piece;
    length -= piece;
  }
}

void flush_output(output_stream& out) {
  if (out.in_memory) {  // room for more, keeping what is there
    const std::size_t used = out.committed.load(std::memory_order_relaxed);
    if (out.outgrown_at == std::string_view::npos) {
      out.outgrown_at = used;
      out.outgrown_layout = out.layout_text;
    }
    const std::size_t capacity = std::max(2 * out.capacity, out.capacity + largest_write_chars);
    auto larger = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(larger.get(), out.buffer.get(), used);
    out.buffer = std::move(larger);
    out.capacity = capacity;
    return;
  }
  if (out.failure == output_failure::none) {
    if (!out.positioned) out.in_flight_end.store(finished_size(out));
    const int error = write_finished_lines(out, out.flushed.load(std::memory_order_relaxed));
    out.in_flight_end.store(0, std::memory_order_relaxed);
    if (error != 0) {
      if (out.is_output_file) {
        record_failure(out, error);
        cut_to_whole_lines(out);
      }
    }
  }
  run_ending_signals_blocked blocked;
  const std::size_t total = finished_size(out);
  out.base.store(out.base.load(std::memory_order_relaxed) + static_cast<off_t>(total),
                 std::memory_order_relaxed);
  out.flushed.store(0, std::memory_order_relaxed);
  out.committed.store(0, std::memory_order_relaxed);
  out.piece_count.store(0, std::memory_order_relaxed);
  out.piece_bytes = 0;
}

void hand_on_text(output_stream& out, const char* text, std::size_t length, std::string_view layout_text) {
  out.layout_text = layout_text;
  if (length == 0) return;
  if (!out.began.load(std::memory_order_relaxed)) start_output_file(out);
  const std::size_t count = out.piece_count.load(std::memory_order_relaxed);
  if (count == out.piece_capacity) {
    const std::size_t capacity = std::max<std::size_t>(64, 2 * out.piece_capacity);
    auto larger = std::make_unique_for_overwrite<iovec[]>(capacity);
    std::copy(out.pieces.get(), out.pieces.get() + count, larger.get());
    run_ending_signals_blocked blocked;
    out.pieces = std::move(larger);
    out.piece_capacity = capacity;
  }
  out.pieces[count] = {const_cast<char*>(text), length};
  out.piece_bytes += length;
  out.piece_count.store(count + 1, std::memory_order_release);
}

bool close_output(output_stream& out) {
  flush_output(out);
  run_ending_signals_blocked blocked;
  const int fd = out.fd.exchange(-1);
  if (fd < 0) return out.failure == output_failure::none;
  if (!out.is_output_file) return true;
  if (out.failure == output_failure::none && out.positioned && out.began.load() &&
      ::ftruncate(fd, out.base.load()) != 0)
    record_failure(out, errno);
  // The shell may keep standard output's file open after the run: its lock ends now.
  if (out.stream_start >= 0) ::flock(fd, LOCK_UN);
  if (::close(fd) != 0 && errno != EINTR) record_failure(out, errno);
  if (out.held_fd >= 0) ::close(out.held_fd);
  out.held_fd = -1;
  return out.failure == output_failure::none;
}

off_t close_output_on_signal(output_stream& out) noexcept {
  const int fd = out.fd.exchange(-1);
  if (fd < 0) return -1;
  out.fd.store(fd, std::memory_order_relaxed);  // write_finished_lines reads it
  const bool healthy = out.failure == output_failure::none;
  const off_t base = out.base.load(std::memory_order_relaxed);
  off_t held_end = base + static_cast<off_t>(out.flushed.load(std::memory_order_relaxed));
  if (healthy && out.never_blocks) {
    const std::size_t flushed = out.flushed.load(std::memory_order_relaxed);
    const std::size_t in_flight_end = out.in_flight_end.load(std::memory_order_relaxed);
    const int error = write_finished_lines(out, flushed > in_flight_end ? flushed : in_flight_end);
    held_end = base + static_cast<off_t>(error == 0 ? text_size(out, out.committed.load(std::memory_order_acquire),
                                                                 out.piece_count.load(std::memory_order_acquire))
                                                    : out.flushed.load(std::memory_order_relaxed));
  }
  out.fd.store(-1, std::memory_order_relaxed);
  if (out.is_output_file && healthy && out.positioned && out.began.load()) {
    const std::size_t finished = text_size(out, out.committed.load(std::memory_order_acquire),
                                           out.piece_count.load(std::memory_order_acquire));
    const off_t length = out.base.load(std::memory_order_relaxed) + static_cast<off_t>(finished);
    if (::ftruncate(fd, length) != 0) { /* nothing left to report it to */ }
  }
  if (out.stream_start >= 0) ::flock(fd, LOCK_UN);
  if (out.is_output_file) ::close(fd);
  if (out.held_fd >= 0) ::close(out.held_fd);
  return held_end;
}

}  // namespace reachrate
