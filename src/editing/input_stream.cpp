/*
 * Buffers a file descriptor, or a text held in memory, and hands it out by line or by character.
 * The unread bytes lie between begin and end; both ways of reading consume from begin and call
 * read_more when they need more. A line handed out is a view into the buffer or the long-line
 * head, so it holds only until the next read.
 */
#include "editing/input_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "editing/output_stream.h"

namespace reachrate {
namespace {

}  // namespace

bool read_more(input_stream& in) {
  if (in.source_ended) return false;
  if (in.begin == in.end) {
    // Nothing is unread, so the whole buffer is free again without moving a byte.
    in.begin = in.end = 0;
  } else if (in.end == in.capacity && in.begin > 0) {
    // Unread bytes move to the front only when the tail is full: with capacity 100, begin 60 and
    // end 100, 40 bytes move and 60 become free.
    std::memmove(in.buffer.get(), in.buffer.get() + in.begin, in.end - in.begin);
    in.end -= in.begin;
    in.begin = 0;
  }
  // Still full after the move: a read with no room would return 0 and pass for the end of the
  // input.
  if (in.end == in.capacity) return false;
  // Pending output, such as a prompt, goes out before the read can block.
  if (in.flush_before_read != nullptr) flush_output(*in.flush_before_read);
  while (true) {
    const std::size_t room = in.byte_at_a_time ? 1 : in.capacity - in.end;
    const ssize_t n = ::read(in.fd, in.buffer.get() + in.end, room);
    if (n > 0) {
      in.end += static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) {
      in.source_ended = true;
      return false;
    }
    if (errno == EINTR) continue;
    in.read_errno = errno;
    in.source_ended = true;
    // A failed read also drops the unread bytes, so a cut-off line is not taken for a whole last
    // one.
    in.begin = in.end = 0;
    return false;
  }
}

namespace {

bool fill(input_stream& in) { return read_more(in); }

input_line read_next_line(input_stream& in);

}  // namespace

// Lines are counted for the messages that name a line.
input_line read_line(input_stream& in) {
  const input_line line = read_next_line(in);
  if (line.exists) ++in.line_number;
  in.latest_line = line;
  return line;
}

void attach_input(input_stream& in, int fd, std::string name, output_stream* flush_before_read,
                  std::size_t capacity) {
  in.fd = fd;
  // The buffer is larger than the long-line head, so a full buffer can always fill that head.
  in.capacity = std::max<std::size_t>(capacity, sizeof(in.long_line_head) + 1);
  in.buffer = std::make_unique_for_overwrite<char[]>(in.capacity);
  in.begin = in.end = 0;
  in.source_ended = in.end_reported = false;
  in.read_errno = 0;
  in.byte_at_a_time = false;
  in.flush_before_read = flush_before_read;
  in.name = std::move(name);
  in.line_number = 0;
  in.latest_line = {};
}

void attach_input_text(input_stream& in, std::string_view text) {
  // The spare byte keeps the buffer from ever being full, so a text of one long line is returned
  // whole; with the source marked ended, the descriptor -1 is never read.
  attach_input(in, -1, "", nullptr, text.size() + 1);
  std::memcpy(in.buffer.get(), text.data(), text.size());
  in.end = text.size();
  in.source_ended = true;
}

namespace {

input_line read_next_line(input_stream& in) {
  std::size_t searched = in.begin;
  while (true) {
    char* const chars = in.buffer.get();
    const void* found = std::memchr(chars + searched, '\n', in.end - searched);
    if (found != nullptr) {
      const std::size_t line_end = static_cast<std::size_t>(static_cast<const char*>(found) - chars);
      input_line line{chars + in.begin, line_end - in.begin, true, true};
      // For "ab\r\n" the line feed is at 3, the length drops from 3 to 2, and begin moves on to 4.
      if (line.length > 0 && line.chars[line.length - 1] == '\r') --line.length;
      in.begin = line_end + 1;
      return line;
    }
    if (in.source_ended) {
      if (in.read_errno != 0 || in.begin == in.end) return {};
      input_line line{chars + in.begin, in.end - in.begin, false, true};
      // A carriage return at the very end is that of a line end without its line feed.
      if (line.chars[line.length - 1] == '\r') --line.length;
      in.begin = in.end;
      return line;
    }
    const std::size_t offset = searched - in.begin;
    if (in.end - in.begin == in.capacity) {
      // A line longer than the buffer: keep its head and skip to its end.
      std::memcpy(in.long_line_head, chars + in.begin, sizeof(in.long_line_head));
      // Marking everything read lets each fill reuse the whole buffer while the rest of the line
      // is skipped.
      in.begin = in.end;
      while (true) {
        if (!fill(in)) {
          if (in.read_errno != 0) return {};
          return {in.long_line_head, sizeof(in.long_line_head), false, true};
        }
        const void* line_feed = std::memchr(in.buffer.get() + in.begin, '\n', in.end - in.begin);
        if (line_feed != nullptr) {
          in.begin = static_cast<std::size_t>(static_cast<const char*>(line_feed) - in.buffer.get()) + 1;
          return {in.long_line_head, sizeof(in.long_line_head), true, true};
        }
        in.begin = in.end;
      }
    }
    if (!fill(in) && in.read_errno != 0) return {};
    searched = in.begin + offset;  // fill may have moved the unread text to the front
  }
}

}  // namespace

int read_char(input_stream& in) {
  if (in.begin == in.end && !fill(in)) return -1;
  const char c = in.buffer[in.begin++];
  if (c == '\r') {
    // The next byte may not be buffered yet; c is already copied, so the refill may overwrite its
    // place. At the end of the input the lone carriage return is handed out as it is.
    if (in.begin == in.end && !fill(in)) return '\r';
    if (in.buffer[in.begin] == '\n') {
      ++in.begin;
      return '\n';
    }
  }
  return static_cast<unsigned char>(c);
}

}  // namespace reachrate
