// Buffered input from a file, a pipe or standard input, read in large blocks
// with read(2) and handed out a line or a character at a time. Memory stays
// constant for lines of any length: of a line longer than the buffer only
// its head is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace reachrate {

struct output_stream;

// One line without its line end (a carriage return just before the line
// feed is dropped). `complete` is false when the input ended before a line
// feed. Of a line longer than the buffer, only the first
// sizeof(long_line_head) characters are given.
struct input_line {
  const char* chars = nullptr;
  std::size_t length = 0;
  bool complete = false;
  bool exists = false;  // false: nothing at all was left (or a read failed)
};

struct input_stream {
  int fd = -1;
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  std::size_t begin = 0;  // next unread character
  std::size_t end = 0;    // end of the characters read so far
  bool source_ended = false;  // read(2) reported the end; the buffer may still hold lines
  bool end_reported = false;  // a read met the end: every later read reports it at once
  int read_errno = 0;         // a read(2) that failed, other than by reaching the end
  bool byte_at_a_time = false;  // never reads past what is asked for: the console replies
  output_stream* flush_before_read = nullptr;  // the console, shown before any wait
  std::string name;
  char long_line_head[128]{};
  std::uint64_t line_number = 0;  // of the latest line read, counting from 1
  input_line latest_line;         // valid until the next read
};

inline constexpr std::size_t input_buffer_size = std::size_t{1} << 18;

void attach_input(input_stream& in, int fd, std::string name, output_stream* flush_before_read,
                  std::size_t capacity = input_buffer_size);
// An input stream over fixed text, for tests.
void attach_input_text(input_stream& in, std::string_view text);

input_line read_line(input_stream& in);

// Reads more characters behind end, the unread ones moved to the front when
// the buffer is full. Returns false at the end of the input, after a failed
// read, or when the unread characters fill the buffer.
bool read_more(input_stream& in);

// One character, or -1 at the end of the input (or a failed read). A carriage
// return just before a line feed is dropped.
int read_char(input_stream& in);

}  // namespace reachrate
