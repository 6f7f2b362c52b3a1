/*
 * Puts computed tables into an existing model file. The file is read whole under a lock, its
 * FTABLES section is mapped to byte offsets, each computed table is planned as replaced, added or
 * past the limit, and the new blocks are spliced into the text. The result then takes the old
 * file's place by a rename, with the old text kept under the same name plus a tilde. The offsets
 * hold only for the text they were found in, so the same text must reach the splice. The lock
 * lasts as long as the descriptor in model_file, which therefore stays open until the replacement
 * is done.
 */
#include "model/model_update.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "editing/output_stream.h"
#include "editing/replacement_file.h"
#include "model/model_block.h"

namespace reachrate {
namespace {

// Text past column 80 is ignored in every test on a line, the search for asterisks included, but
// is kept when the file is rewritten.
constexpr std::size_t read_columns = 80;
// Twelve columns just hold the indented closing keyword: two blanks and the ten characters of END
// FTABLE. The table number follows directly.
constexpr std::size_t keyword_columns = 12;
constexpr std::size_t number_column = 12;  // columns 13-15, counted from 0
constexpr std::size_t number_columns = 3;
constexpr std::size_t size_columns_column = 5;  // COLS: columns 6-10 of the ROWS COLS line
constexpr std::size_t size_columns_width = 5;
constexpr std::string_view temporary_prefix = ".reachrate-model-";

// target_not_regular has words of its own; any other value is taken as an errno value.
std::string quoted_problem(std::string_view what, const std::string& name, int error) {
  return std::string(what) + " '" + name + "': " + (error == target_not_regular ? "not a regular file" : std::strerror(error));
}

std::string_view trimmed(std::string_view text, std::string_view blank = " ") {
  const std::size_t first = text.find_first_not_of(blank);
  if (first == std::string_view::npos) return {};
  // The second search cannot fail, as the first has found a character that is not blank. The
  // result is a view into the caller's text.
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

std::string_view without_trailing_blanks(std::string_view text) {
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

// One line of the file as a reader sees it: no line end, columns 1-80.
struct file_line {
  // Offsets into the whole text. The range from begin to next includes the line end and anything
  // past column 80, so cutting there moves whole lines.
  std::size_t begin = 0;
  std::size_t next = 0;  // the start of the next line
  std::string_view columns;
  std::string_view line_end;
};

// For "AB\r\nC" at 0 the feed is at 3 and the carriage return at 2, so columns is "AB", line_end
// is CR LF and next is 4. A last line without a feed has an empty line_end, and next is the size
// of the text.
file_line line_at(std::string_view text, std::size_t at) {
  file_line line;
  line.begin = at;
  const std::size_t feed = text.find('\n', at);
  std::size_t end = feed == std::string_view::npos ? text.size() : feed;
  line.next = feed == std::string_view::npos ? text.size() : feed + 1;
  // Without end > at, an empty line would look at the byte before its own start, which at offset 0
  // is outside the text.
  if (feed != std::string_view::npos && end > at && text[end - 1] == '\r') --end;
  line.line_end = text.substr(end, line.next - end);
  line.columns = text.substr(at, std::min(end - at, read_columns));
  return line;
}

// A line ends in LF or CR LF.
const char* line_end_text(const file_line& line) { return line.line_end == "\r\n" ? "\r\n" : "\n"; }

bool is_comment(const file_line& line) { return line.columns.find("***") != std::string_view::npos; }

// Columns 1-12 as the readers compare them with a section's keyword, which
// begins in column 1.
std::string_view section_keyword_of(const file_line& line) {
  if (is_comment(line)) return {};
  // Leading blanks stay, so " FTABLES" does not equal the keyword.
  return without_trailing_blanks(line.columns.substr(0, keyword_columns));
}

// The same for a table's keyword, which may stand anywhere in them.
std::string_view table_keyword_of(const file_line& line) {
  if (is_comment(line)) return {};
  // The cut comes before the trim: "  END FTABLE  7" gives "END FTABLE", and the number never
  // becomes part of the keyword.
  return trimmed(line.columns.substr(0, keyword_columns));
}

// A field's text for a message: tabs and other control bytes escaped.
std::string shown_field(std::string_view field) {
  std::string shown;
  for (const char c : field) {
    // Plain char may be signed; a byte such as 0xC3 would then be negative and give a wrong index
    // into hex. As unsigned it gives 12 and 3, shown as \xc3.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t') {
      shown += "\\t";
    } else if (byte >= 0x20 && byte < 0x7f && c != '\\') {
      // The backslash is not shown as itself but as \x5c, so an escape in the message cannot be
      // mistaken for text of the field.
      shown += c;
    } else {
      constexpr std::string_view hex = "0123456789abcdef";
      const char escaped[4] = {'\\', 'x', hex[byte >> 4], hex[byte & 15]};
      shown.append(escaped, sizeof(escaped));
    }
  }
  return shown;
}

// A number field as the readers read it: its digits, with blanks or tabs
// before or after them (not between, where readers differ); -1 for none.
std::int32_t field_number(std::string_view field) {
  const std::string_view digits = trimmed(field, " \t");
  // Nine digits give at most 999999999, which fits in 32 bits, so the sum below cannot overflow. A
  // sign, a decimal point or a blank between digits makes the field no number.
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return -1;
  std::int32_t number = 0;
  for (const char c : digits) number = number * 10 + (c - '0');
  return number;
}

std::string_view columns_of(const file_line& line, std::size_t first, std::size_t count) {
  // substr throws when it starts past the end, so a short line gives an empty field instead. A
  // field the line holds only in part is returned as far as it goes.
  return line.columns.size() > first ? line.columns.substr(first, count) : std::string_view{};
}

// The table number of columns 13-15; -1 where it holds no number of 1 to 999.
std::int32_t table_number_of(const file_line& line, std::string& shown) {
  const std::string_view field = columns_of(line, number_column, number_columns);
  // Filled in whether or not the number is good, because the caller quotes it in its message.
  shown = shown_field(field);
  const std::int32_t number = field_number(field);
  return number >= lowest_table_number && number <= highest_table_number ? number : -1;
}

// Where a section keyword stands indented, which the readers do not see:
// the keyword, else empty.
std::string_view indented_section_keyword(const file_line& line) {
  if (is_comment(line) || line.columns.empty() || (line.columns[0] != ' ' && line.columns[0] != '\t')) return {};
  // All 80 columns are compared here, so the keyword counts only when it is the sole text on the
  // line.
  const std::string_view word = trimmed(line.columns, " \t");
  return word == "FTABLES" || word == "END FTABLES" ? word : std::string_view{};
}

std::string with_line_ends(std::string_view lines, std::string_view line_end) {
  // The lines must come with bare line feeds; a CR LF among them would end up with two carriage
  // returns.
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
  // Copied into a string, as the stream is local to this function.
  return std::string(finished_lines(line));
}

std::string plural(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

// Returns an empty string on success and the message otherwise. Each failure after the open closes
// the descriptor, and file.fd is set only at the very end. On success the caller owns the open,
// locked descriptor and gives it up with close_model_file.
std::string open_model_file(const std::string& name, model_file& file) {
  file.name = name;
  file.path = name;
  // The file's times stay as they were, where the run may keep them so (a dry run changes nothing).
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOATIME);
  // O_NOATIME is refused with EPERM to a process that does not own the file, so the open is tried
  // again without it. O_NONBLOCK keeps a named pipe from waiting for a writer, so it gets as far
  // as the regular-file test below.
  if (fd < 0 && errno == EPERM) fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return quoted_problem("cannot open model file", name, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    // The cause is taken before close, which may set errno itself. After a failed fstat info is
    // still all zero and is no directory, so errno is used.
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
  // The lock belongs to the opened file, not to its name. Another run may rename a new file into
  // place between the open and the lock; device and inode then differ, and going on would work
  // from the replaced text.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::stat(name.c_str(), &named) != 0 || named.st_ino != info.st_ino ||
      named.st_dev != info.st_dev) {
    ::close(fd);
    return "model file '" + name + "' is in use by another run";
  }
  struct stat link {};
  if (::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    // A rename onto a symbolic link would replace the link, so path becomes the file it leads to.
    // The name as given stays for messages and for the kept copy.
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
    // This has to be tested, as a rename needs write permission on the folder only and would
    // succeed on a read-only file.
    const int error = errno;
    ::close(fd);
    return quoted_problem("cannot write model file", name, error);
  }
  file.text.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (true) {
    // The size from fstat is only a first guess. A full buffer grows by 64 KiB and is read into
    // again, so the end is known by a read of 0 bytes: a file of 100 bytes is read, the buffer
    // grows to 65636, the next read gives 0 and the text is cut back to 100.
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
  // The file as read: a change while it was read shows at the end as one since.
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return quoted_problem("cannot read model file", name, error);
  }
  file.mode = info.st_mode & 07777;
  file.owner = info.st_uid;
  file.group = info.st_gid;
  file.device = info.st_dev;
  file.inode = info.st_ino;
  // Where the size does not match the bytes read, the file changed meanwhile. The -1 makes
  // still_the_file_read fail later, so nothing is replaced.
  file.size = static_cast<std::size_t>(info.st_size) == done ? info.st_size : -1;
  file.modified = info.st_mtim;
  file.links = info.st_nlink;
  // Kept open after the reading is over because closing it would release the lock.
  file.fd = fd;
  return {};
}

void close_model_file(model_file& file) {
  if (file.fd >= 0) ::close(file.fd);
  // A second call then does nothing, rather than close a descriptor number that may be in use
  // again.
  file.fd = -1;
}

// Goes through the lines once, tracking whether a section and a table are open. On false, problem
// holds the line, counted from 1, and the text, and section may be filled only in part.
bool find_model_section(std::string_view text, model_section& section, model_problem& problem) {
  section = {};
  auto fail = [&](std::uint64_t line, std::string what) {
    problem = {line, std::move(what)};
    return false;
  };
  // Carriage returns alone make the file one line to the readers.
  for (std::size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', cr + 1)) {
    if (cr + 1 < text.size() && text[cr + 1] == '\n') continue;
    const std::uint64_t line =
        1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(cr), '\n'));
    return fail(line,
                "a carriage return without a line feed: model input readers take the lines at their line feeds; "
                "save the file with LF or CR LF line ends");
  }
  bool first_line_end_known = false;
  bool in_section = false;
  bool after_section = false;
  bool end_run_found = false;
  bool size_line_due = false;  // the ROWS COLS line of the open table is still to come
  std::uint64_t section_line = 0;
  model_table table;
  std::uint64_t table_line = 0;  // 0: not inside a table
  // Indexed by the table number itself, hence one place more than 999; 0 marks a number not met
  // yet.
  std::vector<std::uint64_t> line_of_table(highest_table_number + 1, 0);
  std::uint64_t number = 0;
  std::size_t at = 0;
  for (; at < text.size();) {
    const file_line line = line_at(text, at);
    ++number;
    at = line.next;
    // The first line end found stands for the file until an FTABLES line is met, whose own line
    // end then takes over, so new lines match those around them.
    if (!first_line_end_known && !line.line_end.empty()) {
      section.line_end = line_end_text(line);
      first_line_end_known = true;
    }
    const std::string_view keyword = section_keyword_of(line);
    const std::string_view table_keyword = table_keyword_of(line);
    // This comes before the table keywords, because "  END FTABLES" cut at column 12 reads "END
    // FTABLE" and would pass for the end of a table.
    if (const std::string_view indented = indented_section_keyword(line); !indented.empty()) {
      return fail(number, std::string(indented) + " begins in column " +
                              std::to_string(line.columns.find_first_not_of(" \t") + 1) +
                              ": model input readers take it from column 1 only, and see no " +
                              (indented == "FTABLES" ? "section there" : "end of the section there"));
    } else if (keyword == "FTABLES") {
      if (in_section) return fail(number, "FTABLES inside the FTABLES section of line " + std::to_string(section_line));
      if (after_section)
        return fail(number, "a second FTABLES section; the first is on line " + std::to_string(section_line));
      in_section = true;
      section.exists = true;
      section_line = number;
      if (!line.line_end.empty()) section.line_end = line_end_text(line);
    } else if (keyword == "END FTABLES") {
      if (!in_section) return fail(number, "END FTABLES without its FTABLES");
      // The problem is reported at the line that opened the table, where the missing end has to be
      // looked for.
      if (table_line != 0)
        return fail(table_line, "FTABLE " + std::to_string(table.number) + " has no END FTABLE before END FTABLES");
      in_section = false;
      after_section = true;
      // New tables are inserted at this offset, just before the END FTABLES line.
      section.closing_line = line.begin;
    } else if (in_section && table_keyword == "FTABLE") {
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
      table = {found, line.begin, 0, number, 0};
      table_line = number;
      // The next line that is neither a comment nor blank is taken as the sizes: "    8    4"
      // gives 4 columns. A COLS field that is no number gives 0, and narrower_table_problem then
      // does not object to a new table.
      size_line_due = true;
    } else if (in_section && table_keyword == "END FTABLE") {
      if (table_line == 0) return fail(number, "END FTABLE without its FTABLE");
      std::string shown;
      const std::int32_t found = table_number_of(line, shown);
      // An unreadable number is -1 here and matches no open table, so it fails like a wrong one.
      if (found != table.number)
        return fail(number, "END FTABLE '" + shown + "' closes FTABLE " + std::to_string(table.number) + " of line " +
                                std::to_string(table_line));
      // The range ends after the line end of the END FTABLE line; an empty line that follows is
      // not part of it.
      table.end = line.next;
      section.tables.push_back(table);
      table_line = 0;
      size_line_due = false;
    } else if (size_line_due && !is_comment(line) && !trimmed(line.columns).empty()) {
      // ROWS in columns 1-5, COLS in 6-10.
      table.columns = std::max(0, field_number(columns_of(line, size_columns_column, size_columns_width)));
      size_line_due = false;
    } else if (!section.exists && !end_run_found && keyword == "END RUN") {
      // Only the first END RUN counts, and only while no section has been met. A new section goes
      // before it.
      end_run_found = true;
      section.new_section_at = line.begin;
    }
  }
  // An open table is reported ahead of the open section around it, as it is the nearer cause.
  if (table_line != 0) return fail(table_line, "FTABLE " + std::to_string(table.number) + " has no END FTABLE");
  if (in_section) return fail(section_line, "the FTABLES section has no END FTABLES");
  // With no END RUN met, a new section goes at the end of the text.
  if (!end_run_found) section.new_section_at = text.size();
  return true;
}

std::string describe_model_problem(std::string_view name, const model_problem& problem) {
  return std::string(name) + ":" + std::to_string(problem.line) + ": " + problem.what;
}

// The plan holds pointers into section.tables, so the section must outlive it and its tables must
// not be added to or moved meanwhile.
section_plan plan_section(const model_section& section) {
  section_plan plan;
  plan.in_file.assign(highest_table_number + 1, nullptr);
  for (const model_table& t : section.tables) plan.in_file[static_cast<std::size_t>(t.number)] = &t;
  plan.file_tables = section.tables.size();
  plan.tables = plan.file_tables;
  return plan;
}

namespace {

const model_table* table_in_file(const section_plan& plan, std::int32_t number) {
  // A plan that plan_section has not filled has an empty in_file, and every number then counts as
  // not in the file.
  if (number < lowest_table_number || number > highest_table_number || plan.in_file.empty()) return nullptr;
  return plan.in_file[static_cast<std::size_t>(number)];
}

}  // namespace

// Call this once for each computed table, in order: it changes the counts, and a second call for
// the same number would count it again. A replacement leaves the total alone, so it is accepted
// even when the section is full.
table_fate plan_table(section_plan& plan, std::int32_t number, std::uint64_t input_line) {
  if (table_in_file(plan, number) != nullptr) {
    ++plan.replaced;
    return table_fate::replaced;
  }
  // With 499 tables in the file, the first new one is added as the 500th and the next is past the
  // limit.
  if (plan.tables >= most_section_tables) {
    // The test sees the count before it goes up, so only the first table past the limit is
    // recorded.
    if (plan.past_limit++ == 0) {
      plan.first_past_limit = number;
      plan.first_past_limit_line = input_line;
    }
    return table_fate::past_limit;
  }
  ++plan.tables;
  ++plan.added;
  return table_fate::added;
}

std::string narrower_table_problem(const section_plan& plan, std::string_view model_name, std::int32_t number,
                                   int columns) {
  const model_table* old = table_in_file(plan, number);
  // Equal or greater width is no problem. With 6 old columns, a new table of 5 is reported for
  // column 6 and one of 4 for columns 5-6.
  if (old == nullptr || old->columns <= columns) return {};
  return "table " + std::to_string(number) + " of " + std::string(model_name) + " (line " +
         std::to_string(old->line) + ") has " + std::to_string(old->columns) + " columns and this reach's table " +
         std::to_string(columns) + ": a reach of the model file that takes an outflow from " +
         (old->columns > columns + 1
              ? "columns " + std::to_string(columns + 1) + "-" + std::to_string(old->columns)
              : "column " + std::to_string(columns + 1)) +
         " would read other values there, so the table is not replaced";
}

std::string past_limit_problem(const section_plan& plan) {
  if (plan.past_limit == 0) return {};
  // With 500 tables planned and 3 past the limit, the message speaks of 503 tables, of the first
  // as number 501, and of it and the 2 tables after it.
  const std::string others =
      plan.past_limit == 1 ? "it is left out"
                           : "it and the " + plural(plan.past_limit - 1, "table", "tables") + " after it are left out";
  return "the FTABLES section would hold " + std::to_string(plan.tables + plan.past_limit) + " tables, more than the " +
         std::to_string(most_section_tables) + " model input readers take from one section: table " +
         std::to_string(plan.first_past_limit) + " would be number " + std::to_string(most_section_tables + 1) +
         ", and " + others;
}

std::string table_fate_note(const section_plan& plan, std::string_view model_name, std::int32_t number,
                            table_fate fate) {
  switch (fate) {
    case table_fate::replaced:
      // The table is looked up without a null test, so the fate must be the one plan_table
      // returned for this number with this plan.
      return "replaces table " + std::to_string(number) + " of " + std::string(model_name) + " (line " +
             std::to_string(table_in_file(plan, number)->line) + ")";
    case table_fate::added: return "added to " + std::string(model_name) + " as table " + std::to_string(number);
    case table_fate::past_limit:
      return "left out of " + std::string(model_name) + ": its section would hold more than " +
             std::to_string(most_section_tables) + " tables";
  }
  return {};
}

std::string left_out_note(std::string_view model_name) {
  return "left out of " + std::string(model_name) + " for the error above";
}

std::string dry_run_summary(const section_plan& plan, const model_file& file, std::size_t left_out) {
  std::string text = "reachrate: '" + file.name + "' is left as it was (a dry run): ";
  // One reach left out is enough for the whole update to be reported as not made, whatever the
  // plan counted.
  if (left_out > 0)
    text += "the update would leave it as it was, for " + plural(left_out, "reach", "reaches") + " left out";
  else
    text += "the update would replace " + plural(plan.replaced, "table", "tables") + " and add " +
            std::to_string(plan.added) + ", for " + plural(plan.tables, "table", "tables") + " in its section";
  return text + "\n";
}

std::string other_names_warning(const model_file& file) {
  // The replacement is a rename, which moves this one name to a new file and leaves the others on
  // the old one.
  if (file.links <= 1) return {};
  return "reachrate: warning: '" + file.name + "' is one of " + std::to_string(file.links) +
         " names of one file (hard links): the update gives this name a new file, and the other names keep the old "
         "text\n";
}

// Copies the text in stretches, with at marking how far it has got: unreplaced tables go along
// with the text around them, byte for byte. The section must come from this very text, blocks must
// have bare line feeds, and table_count is set to the tables the section then holds.
std::string splice_model_tables(std::string_view text, const model_section& section, std::string_view blocks,
                                const std::vector<new_table>& tables, std::size_t& table_count) {
  std::vector<const new_table*> by_number(highest_table_number + 1, nullptr);
  // The numbers serve as indexes unchecked, so each must be within 0 to 999.
  for (const new_table& t : tables) by_number[static_cast<std::size_t>(t.number)] = &t;
  std::vector<bool> in_file(highest_table_number + 1, false);
  std::string out;
  out.reserve(text.size() + blocks.size() + blocks.size() / 20);
  // A block in the place of one of the file: without the empty line after
  // it, which the file has or has not as it is.
  auto block_text = [&](const new_table& t, bool with_empty_line) {
    std::string_view lines = blocks.substr(t.begin, t.end - t.begin);
    // A block ending in an empty line has two feeds at its end, and one is dropped. This must come
    // before the line ends are changed, as the test looks for bare feeds.
    if (!with_empty_line && lines.size() >= 2 && lines.substr(lines.size() - 2) == "\n\n") lines.remove_suffix(1);
    return with_line_ends(lines, section.line_end);
  };
  std::size_t at = 0;
  // The tables are in file order, as find_model_section appended them, so old.begin is never
  // before at.
  for (const model_table& old : section.tables) {
    in_file[static_cast<std::size_t>(old.number)] = true;
    const new_table* replacing = by_number[static_cast<std::size_t>(old.number)];
    // Since at stays where it is, the next append takes this table along unchanged.
    if (replacing == nullptr) continue;
    out.append(text.substr(at, old.begin - at));
    out += block_text(*replacing, false);
    at = old.end;
  }
  // Either place lies at or past at: the closing line follows the section's tables, and without a
  // section there were none to pass over.
  const std::size_t insert_at = section.exists ? section.closing_line : section.new_section_at;
  out.append(text.substr(at, insert_at - at));
  if (!section.exists) {
    // A last line without a line end gets one, or FTABLES would not begin in column 1.
    if (!out.empty() && out.back() != '\n') out += section.line_end;
    out += with_line_ends(section_line(true), section.line_end);
  }
  table_count = section.tables.size();
  for (const new_table& t : tables) {
    // These were put in place of their old tables above; the rest follow in the order of the list,
    // before END FTABLES.
    if (in_file[static_cast<std::size_t>(t.number)]) continue;
    out += block_text(t, true);
    ++table_count;
  }
  if (!section.exists) out += with_line_ends(section_line(false), section.line_end);
  out.append(text.substr(insert_at));
  return out;
}

namespace {

// A new file beside target with the model file's mode and, where this
// process may give them, its owner and group, holding text.
int write_like_model_file(const model_file& file, const std::string& target, std::string_view text,
                          replacement_file& replacement) {
  replacement = open_replacement_file(target, temporary_prefix);
  if (replacement.fd < 0) return replacement.error;
  // Where the owner cannot be given, the group alone is tried; a user id of -1 leaves the owner as
  // it is. This comes before the mode is handed on, since a change of owner can clear the
  // set-user-ID and set-group-ID bits.
  if (::fchown(replacement.fd, file.owner, file.group) != 0 &&
      ::fchown(replacement.fd, static_cast<uid_t>(-1), file.group) != 0) {
    // The file is then the run's own, as any file it creates.
  }
  return write_replacement_file(replacement, text, file.mode);
}

// Whether the file at the path is still the one read: an edit, an append or
// a new file put there since would be lost.
bool still_the_file_read(const model_file& file) {
  struct stat now {};
  // The path is looked up afresh, as the open descriptor would still show the old file after
  // another had been renamed over it. The time is compared to the nanosecond, for an edit that
  // leaves the size the same.
  return file.size >= 0 && ::stat(file.path.c_str(), &now) == 0 && now.st_dev == file.device &&
         now.st_ino == file.inode && now.st_size == file.size && now.st_mtim.tv_sec == file.modified.tv_sec &&
         now.st_mtim.tv_nsec == file.modified.tv_nsec;
}

}  // namespace

// Both files are written out in full before either is renamed, so a full disk shows while the
// model file is still untouched. An empty result means success; a message after the first rename
// says that the file is updated.
std::string replace_model_file(const model_file& file, std::string_view new_text) {
  const std::string kept = file.name + "~";
  // A folder or a device there would take no old text once the update had landed.
  if (struct stat info {}; ::lstat(kept.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
    return quoted_problem("cannot keep the old model file as", kept, target_not_regular) + "; '" + file.name +
           "' is left as it was";
  // The kept copy is made from the text as read, the same text the splice worked on.
  replacement_file old_copy;
  if (const int error = write_like_model_file(file, kept, file.text, old_copy); error != 0)
    return quoted_problem("cannot keep the old model file as", kept, error) + "; '" + file.name + "' is left as it was";
  replacement_file new_file;
  // This goes to the resolved path, while the kept copy goes beside the name as given; through a
  // symbolic link the two may be in different folders.
  if (const int error = write_like_model_file(file, file.path, new_text, new_file); error != 0) {
    discard_replacement_file(old_copy);
    return quoted_problem("cannot write model file", file.name, error) + "; it is left as it was";
  }
  // From here the run ends as a success or leaves the file as it was: a
  // signal waits until the process ends, and is then no more.
  block_run_ending_signals();
  // Checked after the slow writing and just before the rename, so that changes made during the
  // writing are seen too.
  if (!still_the_file_read(file)) {
    discard_replacement_file(new_file);
    discard_replacement_file(old_copy);
    return "model file '" + file.name +
           "' changed while the run read its input (another program wrote to it): it is left as it was, without "
           "the run's tables";
  }
  // The rename swaps the file in one step, so a reader opening the path gets the old text or the
  // new, never a part. The old copy is renamed only afterwards, so an earlier kept copy is not
  // replaced when this step fails.
  if (const int error = rename_replacement_file(new_file, file.path); error != 0) {
    discard_replacement_file(old_copy);
    return quoted_problem("cannot write model file", file.name, error) + "; it is left as it was";
  }
  // The name is taken before the rename is tried, for the message that tells where the old text
  // is.
  const std::string old_copy_name = replacement_file_name(old_copy);
  if (const int error = rename_replacement_file(old_copy, kept, true); error != 0) {
    // The old text stays where it was written; its name is told.
    return "'" + file.name + "' is updated, but " + quoted_problem("its old text cannot be kept as", kept, error) +
           "; it is in '" + old_copy_name + "'";
  }
  return {};
}

}  // namespace reachrate
