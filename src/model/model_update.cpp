/*
 * Puts newly rated tables into an existing model input file and leaves its other bytes alone.
 * Opening locks the file and reads it whole; the section search walks that text and records byte
 * offsets, which the splice uses to copy the unchanged stretches and set new blocks between them.
 * The text must therefore stay the same between search and splice. Replacing keeps the old text
 * first, then puts the new one in place; closing comes last, because it ends the lock.
 */
#include "model/model_update.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "editing/output_stream.h"
#include "editing/replacement_file.h"
#include "model/model_block.h"

namespace reachrate {
namespace {

constexpr std::size_t read_columns = 80;
constexpr std::size_t keyword_columns = 12;
constexpr std::size_t number_column = 12;  // columns 13-15, counted from 0
constexpr std::size_t number_columns = 3;
constexpr std::string_view temporary_prefix = ".reachrate-model-";

std::string quoted_problem(std::string_view what, const std::string& name, int error) {
  return std::string(what) + " '" + name + "': " + (error == target_not_regular ? "not a regular file" : std::strerror(error));
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// One line of the file as a reader sees it: no line end, columns 1-80.
struct file_line {
  std::size_t begin = 0;
  std::size_t next = 0;  // the start of the next line
  std::string_view columns;
  std::string_view line_end;
};

// For "AB\r\nC" and 0, the feed is at 3, columns is AB, line_end is CR LF and next is 4. The call
// at 4 gives C, an empty line_end and next 5, the text's size, which ends the caller's loop.
file_line line_at(std::string_view text, std::size_t at) {
  file_line line;
  line.begin = at;
  const std::size_t feed = text.find('\n', at);
  std::size_t end = feed == std::string_view::npos ? text.size() : feed;
  line.next = feed == std::string_view::npos ? text.size() : feed + 1;
  if (end > at && text[end - 1] == '\r') --end;
  // An unended last line has no line end to copy, a CR before its end or not.
  line.line_end = feed == std::string_view::npos ? std::string_view{} : text.substr(end, line.next - end);
  // Text past column 80 is dropped here, so a *** or a keyword there has no effect, while begin
  // and next still span the whole line for copying.
  line.columns = text.substr(at, std::min(end - at, read_columns));
  return line;
}

// A line ends in LF or CR LF.
const char* line_end_text(const file_line& line) { return line.line_end == "\r\n" ? "\r\n" : "\n"; }

std::string_view keyword_of(const file_line& line) {
  if (line.columns.find("***") != std::string_view::npos) return {};  // a comment
  return trimmed(line.columns.substr(0, keyword_columns));
}

// The I3 field of columns 13-15; -1 where it holds no number of 1 to 999.
std::int32_t table_number_of(const file_line& line, std::string& shown) {
  const std::string_view field =
      line.columns.size() > number_column ? line.columns.substr(number_column, number_columns) : std::string_view{};
  shown.clear();
  for (const char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    // A backslash is escaped too, as \x5c, so that a real one in the field cannot be taken for the
    // start of an escape such as \x09 for a tab.
    if (byte >= 0x20 && byte < 0x7f && c != '\\') {
      shown += c;
    } else {
      constexpr std::string_view hex = "0123456789abcdef";
      const char escaped[4] = {'\\', 'x', hex[byte >> 4], hex[byte & 15]};
      shown.append(escaped, sizeof(escaped));
    }
  }
  // The number must end in the field's last column: "  7" gives 7, while "7  ", "1 2" and "  0"
  // give -1. The test for empty digits comes first, since an empty field has no last column to
  // compare with.
  const std::string_view digits = trimmed(field);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos ||
      field.find_last_not_of(' ') != field.size() - 1)
    return -1;
  const std::int32_t number = std::atoi(std::string(digits).c_str());
  return number >= lowest_table_number && number <= highest_table_number ? number : -1;
}

std::string with_line_ends(std::string_view lines, std::string_view line_end) {
  if (line_end == "\n") return std::string(lines);
  std::string text;
  text.reserve(lines.size() + lines.size() / 40);
  for (const char c : lines) {
    if (c == '\n')
      text += line_end;
    else
      text += c;
  }
  return text;
}

// The text of a section line, as the model layout writes it.
std::string section_line(bool opening) {
  output_stream line;
  attach_memory_output(line, 64);
  if (opening)
    write_model_section_opening(line);
  else
    write_model_section_closing(line);
  return std::string(finished_lines(line));
}

}  // namespace

std::string open_model_file(const std::string& name, model_file& file) {
  file.name = name;
  file.path = name;
  // O_NONBLOCK keeps the open from waiting on a FIFO of this name, so that the regular-file test
  // below can refuse it.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return quoted_problem("cannot open model file", name, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    return quoted_problem("cannot open model file", name, error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return "model file '" + name + "' is not a regular file";
  }
  // Two runs updating one file would lose the tables of one of them.
  struct stat named {};
  // The lock belongs to the file opened, not to its name. Another run may have put a new file
  // under the name between the open and the lock, so device and inode are compared after locking;
  // a difference means this descriptor holds the replaced text.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::stat(name.c_str(), &named) != 0 || named.st_ino != info.st_ino ||
      named.st_dev != info.st_dev) {
    ::close(fd);
    return "model file '" + name + "' is in use by another run";
  }
  struct stat link {};
  // A rename onto a link would replace the link itself, so path becomes the file it leads to. name
  // keeps the given spelling for messages and for the kept copy.
  if (::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char* real = ::realpath(name.c_str(), nullptr);
    if (real == nullptr) {
      const int error = errno;
      ::close(fd);
      return quoted_problem("cannot open model file", name, error);
    }
    file.path = real;
    std::free(real);
  }
  // A file its owner made read-only is not replaced behind that.
  if (::access(name.c_str(), W_OK) != 0) {
    const int error = errno;
    ::close(fd);
    return quoted_problem("cannot write model file", name, error);
  }
  file.mode = info.st_mode & 07777;
  file.owner = info.st_uid;
  file.group = info.st_gid;
  file.text.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (true) {
    // A read into no room returns 0 and would look like the end, so a full buffer grows first. A
    // file of 1000 bytes fills the buffer, which grows to 66536; the next read returns 0 and ends
    // the loop.
    if (done == file.text.size()) file.text.resize(done + 65536);
    const ssize_t n = ::read(fd, file.text.data() + done, file.text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return quoted_problem("cannot read model file", name, error);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  file.text.resize(done);
  file.fd = fd;
  return {};
}

// Closing the descriptor gives up the lock. The -1 makes a second call do nothing.
void close_model_file(model_file& file) {
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
}

// One pass with three states: before, inside and after the section; a nonzero table_line also
// marks an open table. FTABLE and END FTABLE outside the section are passed over. On false,
// section may hold part of what was found and is not for use.
bool find_model_section(std::string_view text, model_section& section, model_problem& problem) {
  section = {};
  bool first_line_end_known = false;
  bool in_section = false;
  bool after_section = false;
  bool end_run_found = false;
  std::uint64_t section_line = 0;
  model_table table;
  std::uint64_t table_line = 0;  // 0: not inside a table
  // Indexed by table number; 0 means not met yet, which works because lines count from 1.
  std::vector<std::uint64_t> line_of_table(highest_table_number + 1, 0);
  std::uint64_t number = 0;
  auto fail = [&](std::uint64_t line, std::string what) {
    problem = {line, std::move(what)};
    return false;
  };
  std::size_t at = 0;
  for (; at < text.size();) {
    const file_line line = line_at(text, at);
    ++number;
    at = line.next;
    if (!first_line_end_known && !line.line_end.empty()) {
      section.line_end = line_end_text(line);
      first_line_end_known = true;
    }
    const std::string_view keyword = keyword_of(line);
    if (keyword == "FTABLES") {
      if (in_section) return fail(number, "FTABLES inside the FTABLES section of line " + std::to_string(section_line));
      if (after_section)
        return fail(number, "a second FTABLES section; the first is on line " + std::to_string(section_line));
      in_section = true;
      section.exists = true;
      section_line = number;
      if (!line.line_end.empty()) section.line_end = line_end_text(line);
    } else if (keyword == "END FTABLES") {
      if (!in_section) return fail(number, "END FTABLES without its FTABLES");
      if (table_line != 0)
        return fail(table_line, "FTABLE " + std::to_string(table.number) + " has no END FTABLE before END FTABLES");
      in_section = false;
      after_section = true;
      section.closing_line = line.begin;
    } else if (in_section && keyword == "FTABLE") {
      if (table_line != 0)
        return fail(table_line, "FTABLE " + std::to_string(table.number) +
                                    " has no END FTABLE before the FTABLE of line " + std::to_string(number));
      std::string shown;
      const std::int32_t found = table_number_of(line, shown);
      if (found < 0)
        return fail(number,
                    "the FTABLE line holds '" + shown + "' in columns 13-15, where a table number of 1 to 999 belongs");
      if (line_of_table[static_cast<std::size_t>(found)] != 0)
        return fail(number, "table " + std::to_string(found) + " is also on line " +
                                std::to_string(line_of_table[static_cast<std::size_t>(found)]) +
                                ": two tables with one number");
      line_of_table[static_cast<std::size_t>(found)] = number;
      table = {found, line.begin, 0};
      table_line = number;
    } else if (in_section && keyword == "END FTABLE") {
      if (table_line == 0) return fail(number, "END FTABLE without its FTABLE");
      std::string shown;
      const std::int32_t found = table_number_of(line, shown);
      // An unreadable number is -1, which equals no open table's number, so one test covers both a
      // bad field and a wrong number.
      if (found != table.number)
        return fail(number, "END FTABLE '" + shown + "' closes FTABLE " + std::to_string(table.number) + " of line " +
                                std::to_string(table_line));
      // Tables enter in file order without overlap, and end takes in the line end; the splice
      // copies forward on the strength of both.
      table.end = line.next;
      section.tables.push_back(table);
      table_line = 0;
    } else if (!section.exists && !end_run_found && keyword == "END RUN") {
      // The first END RUN met before a section exists marks the place for a new one. If an FTABLES
      // line follows later, section.exists decides and the splice leaves this offset unused.
      end_run_found = true;
      section.new_section_at = line.begin;
    }
  }
  if (table_line != 0) return fail(table_line, "FTABLE " + std::to_string(table.number) + " has no END FTABLE");
  if (in_section) return fail(section_line, "the FTABLES section has no END FTABLES");
  if (!end_run_found) section.new_section_at = text.size();
  return true;
}

std::string describe_model_problem(std::string_view name, const model_problem& problem) {
  return std::string(name) + ":" + std::to_string(problem.line) + ": " + problem.what;
}

// Builds the text front to back, with at as the first old byte not yet dealt with. For a replaced
// table at 30 to 50 and END FTABLES at 80 in a text of 100, it copies bytes 0-29, adds the new
// block, copies 50-79, adds the further tables and copies 80-99.
std::string splice_model_tables(std::string_view text, const model_section& section, std::string_view blocks,
                                const std::vector<new_table>& tables, std::size_t& table_count) {
  std::vector<const new_table*> by_number(highest_table_number + 1, nullptr);
  // The numbers index vectors of 1000 places unchecked, so they must have been held to 1 to 999
  // before.
  for (const new_table& t : tables) by_number[static_cast<std::size_t>(t.number)] = &t;
  std::vector<bool> in_file(highest_table_number + 1, false);
  std::string out;
  out.reserve(text.size() + blocks.size() + blocks.size() / 20);
  // A block in the place of one of the file: without the empty line after
  // it, which the file has or has not as it is.
  auto block_text = [&](const new_table& t, bool with_empty_line) {
    std::string_view lines = blocks.substr(t.begin, t.end - t.begin);
    if (!with_empty_line && lines.size() >= 2 && lines.substr(lines.size() - 2) == "\n\n") lines.remove_suffix(1);
    // The line ends come last because the test above looks for two LFs, which a block turned to CR
    // LF would no longer end in.
    return with_line_ends(lines, section.line_end);
  };
  std::size_t at = 0;
  for (const model_table& old : section.tables) {
    in_file[static_cast<std::size_t>(old.number)] = true;
    const new_table* replacing = by_number[static_cast<std::size_t>(old.number)];
    if (replacing == nullptr) continue;
    out.append(text.substr(at, old.begin - at));
    out += block_text(*replacing, false);
    at = old.end;
  }
  const std::size_t insert_at = section.exists ? section.closing_line : section.new_section_at;
  out.append(text.substr(at, insert_at - at));
  if (!section.exists) {
    // A last line without a line end would otherwise run together with the new FTABLES line. An
    // empty text needs nothing added.
    if (!out.empty() && out.back() != '\n') out += section.line_end;
    out += with_line_ends(section_line(true), section.line_end);
  }
  // A replacement leaves the count alone: three tables in the file and two from the run, one of
  // them replacing, give four.
  table_count = section.tables.size();
  for (const new_table& t : tables) {
    if (in_file[static_cast<std::size_t>(t.number)]) continue;
    out += block_text(t, true);
    ++table_count;
  }
  if (!section.exists) out += with_line_ends(section_line(false), section.line_end);
  out.append(text.substr(insert_at));
  return out;
}

namespace {

// A new file in the place of target with the model file's mode and, where
// this process may give them, its owner and group.
int replace_like_model_file(const model_file& file, const std::string& target, std::string_view text) {
  replacement_file replacement = open_replacement_file(target, temporary_prefix);
  if (replacement.fd < 0) return replacement.error;
  // Changing the owner commonly needs privilege, so the group is then tried alone, with -1 leaving
  // the owner as it is. This precedes the call given the mode, as a change of owner can clear
  // set-user-ID and set-group-ID bits.
  if (::fchown(replacement.fd, file.owner, file.group) != 0 &&
      ::fchown(replacement.fd, static_cast<uid_t>(-1), file.group) != 0) {
    // The file is then the run's own, as any file it creates.
  }
  return finish_replacement_file(replacement, target, text, file.mode);
}

}  // namespace

// The kept copy comes first, so a failure there returns before the model file is touched. It holds
// the text read at opening and lies beside the name given, even where that name is a link into
// another folder.
std::string replace_model_file(const model_file& file, std::string_view new_text) {
  const std::string kept = file.name + "~";
  if (const int error = replace_like_model_file(file, kept, file.text); error != 0)
    return quoted_problem("cannot keep the old model file as", kept, error) + "; '" + file.name + "' is left as it was";
  if (const int error = replace_like_model_file(file, file.path, new_text); error != 0)
    return quoted_problem("cannot write model file", file.name, error) + "; it is left as it was";
  return {};
}

}  // namespace reachrate
