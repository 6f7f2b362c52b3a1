#include "driver/dialogue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "editing/write_record.h"

namespace reachrate {
namespace {

constexpr int end_of_input = -1;

// A slash is part of a path, not the end of a name.
bool ends_unquoted_name(int c) {
  return c == ' ' || c == '\t' || c == ',' || c == '\n' || c == end_of_input;
}

// Discards the rest of the line after c, the character that followed the
// name. Returns false if standard input ended on the way.
bool discard_rest_of_line(input_stream& in, int c) {
  // If c is already the newline, nothing is read and the next line stays for the next reply.
  while (c != '\n') {
    if (c == end_of_input) return false;
    c = read_char(in);
  }
  return true;
}

void keep(std::string& name, int c) {
  if (name.size() < longest_file_name) name.push_back(static_cast<char>(c));
}

bool names_a_file(const std::string& name) {
  // c_str() would end the name at an embedded NUL, and a different file would open.
  return !name.empty() && name.find('\0') == std::string::npos;
}

// A name in a message, in apostrophes: control characters as escapes, and
// a very long one cut, so that the message stays one plain line.
std::string quoted_name(std::string_view name) {
  constexpr std::size_t shown_chars = 200;
  std::string text(1, '\'');
  for (std::size_t i = 0; i < name.size() && i < shown_chars; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) {
      static constexpr char hex[] = "0123456789abcdef";
      text += "\\x";
      text += hex[c >> 4];
      text += hex[c & 15];
    } else {
      text += static_cast<char>(c);
    }
  }
  text += '\'';
  if (name.size() > shown_chars) text += "...";
  return text;
}

// A folder opens for reading but is no file: the open fails.
bool is_folder(int fd, open_result& result, struct stat& info) {
  if (::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode)) return false;
  // A failed fstat also lands here; errno is saved before close can change it.
  result.error = S_ISDIR(info.st_mode) ? EISDIR : errno;
  result.read_only = false;
  ::close(fd);
  return true;
}

}  // namespace

file_name_reply read_file_name_reply(input_stream& in) {
  file_name_reply reply;
  int c = read_char(in);
  while (c == ' ' || c == '\t' || c == '\n') c = read_char(in);
  if (c == end_of_input) {
    reply.kind = reply_kind::end_before_name;
    reply.input_ended = true;
    return reply;
  }

  // A nonzero count directly followed by an asterisk repeats the value; it is
  // no part of the name.
  if (c >= '0' && c <= '9') {
    std::string digits;
    bool nonzero = false;
    while (c >= '0' && c <= '9') {
      nonzero = nonzero || c != '0';
      digits.push_back(static_cast<char>(c));
      c = read_char(in);
    }
    if (c == '*' && nonzero) {
      c = read_char(in);
    } else {
      for (const char digit : digits) keep(reply.name, digit);
    }
  }

  if (reply.name.empty() && (c == '\'' || c == '"')) {
    const int quote = c;
    while (true) {
      c = read_char(in);
      if (c == end_of_input) {
        reply.kind = reply_kind::no_name;
        reply.name.clear();
        reply.input_ended = true;
        return reply;
      }
      if (c == '\n') continue;  // the name goes on on the next line
      if (c == quote) {
        c = read_char(in);
        if (c != quote) break;
      }
      keep(reply.name, c);
    }
    reply.kind = reply_kind::name;
  } else if (reply.name.empty() && c == ',') {
    reply.kind = reply_kind::no_name;
    c = read_char(in);
  } else {
    while (!ends_unquoted_name(c)) {
      keep(reply.name, c);
      c = read_char(in);
    }
    reply.kind = reply.name.empty() ? reply_kind::no_name : reply_kind::name;
  }
  reply.input_ended = !discard_rest_of_line(in, c);
  while (!reply.name.empty() && reply.name.back() == ' ') reply.name.pop_back();
  return reply;
}

std::string ask_file_name(file_question question, run_files& files) {
  if (question == file_question::input)
    write_record<input_prompt_layout>(files.console);
  else
    write_record<output_prompt_layout>(files.console);
  flush_output(files.console);
  // An earlier reply may have given a usable name and still met the end of input.
  if (files.console_input_ended) abort_run(console_ended_diagnostic("read start"), files);
  file_name_reply reply = read_file_name_reply(files.console_input);
  if (reply.kind == reply_kind::end_before_name) abort_run(console_ended_diagnostic("list in"), files);
  files.console_input_ended = reply.input_ended;
  if (reply.kind == reply_kind::no_name) return {};
  return reply.name;
}

std::string describe_failed_open(const std::string& name, const open_result& result, const char* console_stream) {
  if (console_stream != nullptr) {
    if (std::string_view(console_stream) == "standard error") return {};
    return std::string(console_stream) + " and " + quoted_name(name) + " are the same file";
  }
  if (name.empty()) return "the reply names no file";
  if (!names_a_file(name)) return "cannot open " + quoted_name(name) + ": a name cannot hold a NUL byte";
  if (result.same_as_input) return quoted_name(name) + " is the input file: give another name for the output";
  if (result.in_use) return "output file " + quoted_name(name) + " is in use by another run";
  return "cannot open " + quoted_name(name) + ": " + std::strerror(result.error);
}

void report_failed_open(run_files& files, const std::string& why) {
  if (why.empty()) return;
  flush_output(files.console);
  const std::string line = "reachrate: " + why + "\n";
  if (::write(STDERR_FILENO, line.data(), line.size()) < 0) { /* the question is asked again all the same */ }
}

open_result open_input_file(const std::string& name) {
  open_result result;
  if (!names_a_file(name)) {
    result.error = ENOENT;
    return result;
  }
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  if (is_folder(fd, result, result.info)) return result;
  result.fd = fd;
  return result;
}

open_result open_output_file(const std::string& name, int input_fd) {
  open_result result;
  if (!names_a_file(name)) {
    result.error = ENOENT;
    return result;
  }
  int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && errno == ENOENT) {
    // Made here only where no other program made it meanwhile: such a file may be removed again.
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    result.created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  } else if (fd < 0 && errno != EISDIR) {
    // It exists but cannot be written: accepted, and opened for writing at
    // the first write, without touching its permissions.
    const int write_error = errno;
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      result.read_only = true;
    } else {
      errno = write_error;
    }
  }
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  struct stat info {};
  if (is_folder(fd, result, info)) return result;
  // Where the input's identity cannot be learned, the output might be it.
  struct stat input {};
  const bool input_known = ::fstat(input_fd, &input) == 0;
  result.error = errno;
  result.same_as_input = input_known && info.st_dev == input.st_dev && info.st_ino == input.st_ino;
  result.in_use = input_known && !result.same_as_input && S_ISREG(info.st_mode) &&
                  ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (!input_known || result.same_as_input || result.in_use) {
    if (result.in_use) result.error = EWOULDBLOCK;
    result.read_only = false;
    if (result.created) ::unlink(name.c_str());
    result.created = false;
    ::close(fd);
    return result;
  }
  result.error = 0;
  result.fd = fd;
  result.info = info;
  return result;
}

}  // namespace reachrate
