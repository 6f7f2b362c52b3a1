/*
 * Reads reach and reservoir records out of a dBase table by two routes: one record at a time
 * through shapelib, or whole ranges of records straight from the file's bytes. open_dbf_input
 * comes first and settles how many whole records the file holds; the first row read then matches
 * the columns to fields. Ranges can start only after that plan is made and a record has been
 * passed. Both routes advance the same next_record, so ranges go on where single reads stopped,
 * and both report a file shorter than its header's count at the first record it lacks.
 */
#include "dbf/dbf_input.h"

#include <fcntl.h>
#include <shapefil.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "columns/field_value.h"
#include "csv/csv_input.h"
#include "editing/read_record.h"

namespace reachrate {

struct dbf_table {
  DBFHandle handle = nullptr;
  std::string file_name;
  std::vector<std::string> column_names;
  int record_count = 0;   // the header's
  int records_held = 0;   // whole records the file holds, at most the header's count
  // Counted from 0, and the place where either route goes on; messages and row_line show it plus
  // one.
  int next_record = 0;
  bool planned = false;
  // Each planned field's column is an index into column_names, and into the offsets, widths and
  // types below.
  column_plan plan;
  // The ranges: the file open again, and where each field stands in a record.
  int fd = -1;
  std::uint64_t header_length = 0;
  std::uint64_t record_length = 0;
  std::vector<int> field_offsets, field_widths;
  std::vector<char> field_types;

  // handle stays null after a failed open, and fd stays -1 until ranges start; 0 is a valid
  // descriptor, hence the test against it with >=.
  ~dbf_table() {
    if (handle != nullptr) DBFClose(handle);
    if (fd >= 0) ::close(fd);
  }
};

// Defined below the struct, since delete needs the complete type to run the destructor.
void dbf_table_deleter::operator()(dbf_table* table) const { delete table; }

namespace {

// The size is compared first: for a name shorter than the suffix the subtraction would wrap
// around.
bool ends_with_ignoring_case(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() && equal_ignoring_case(name.substr(name.size() - suffix.size()), suffix);
}

// shapelib's own messages would go to standard error: the last is kept
// for the one line of the run's. The table is read by one thread.
std::string library_message;
// A null message becomes empty text, which the row reader takes for no failure.
void keep_library_message(const char* message) { library_message = message != nullptr ? message : ""; }

// A byte of the file as it can be shown in a message.
std::string shown_byte(char c) {
  // As an unsigned value, a byte from 0x80 up cannot turn into a negative index: 0xE9 gives 14 and
  // 9, shown as \xe9.
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) return std::string(1, c);
  static constexpr char hex[] = "0123456789abcdef";
  return {'\\', 'x', hex[byte >> 4], hex[byte & 15]};
}

std::string counted(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The records the file holds against its header's count, and the deletion
// flags of those it holds, read at the open: its warnings the same whatever
// reads the records later.
std::string look_at_records(dbf_table& table, const std::string& file_name) {
  const DBFInfo& info = *table.handle;
  const int fd = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat file {};
  // Without a size to go by, the header's count is taken as held and no warning is given; a record
  // that cannot be read then shows up when its turn comes.
  if (fd < 0 || ::fstat(fd, &file) != 0 || info.nRecordLength <= 0) {
    if (fd >= 0) ::close(fd);
    table.records_held = table.record_count;
    return {};
  }
  const auto record_length = static_cast<std::uint64_t>(info.nRecordLength);
  const auto header_length = static_cast<std::uint64_t>(info.nHeaderLength);
  const std::uint64_t size = static_cast<std::uint64_t>(file.st_size);
  // The division drops a record cut short: with a header of 97 bytes, records of 20 and a file of
  // 150, 53 / 20 gives 2. A file no longer than its header holds none.
  const std::uint64_t whole = size > header_length ? (size - header_length) / record_length : 0;
  const auto counted_records = static_cast<std::uint64_t>(table.record_count);
  table.records_held = static_cast<int>(std::min(whole, counted_records));
  std::string warnings;
  if (whole > counted_records)
    warnings += "reachrate: " + file_name + ": warning: the file holds " +
                counted(whole - counted_records, "record", "records") + " beyond the " +
                std::to_string(counted_records) + " its header counts; they are not read\n";
  // The first byte of each record: blank, or '*' for a deleted one.
  std::uint64_t odd = 0;
  std::string first_odd;
  constexpr std::size_t block = std::size_t{1} << 20;
  const auto chars = std::make_unique_for_overwrite<char[]>(block);
  std::uint64_t record = 0;
  const auto held = static_cast<std::uint64_t>(table.records_held);
  while (record < held) {
    // Each read starts at a record's first byte, worked out anew, so at = 0 is a flag even after a
    // short read or a block that ended inside a record. With records of 300 bytes a full block
    // yields 3496 flags, the last at 1048500.
    const std::uint64_t from = header_length + record * record_length;
    const ssize_t n = ::pread(fd, chars.get(), block, static_cast<off_t>(from));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const auto got = static_cast<std::uint64_t>(n);
    std::uint64_t at = 0;
    for (; at < got && record < held; at += record_length, ++record) {
      const char flag = chars[at];
      if (flag == ' ' || flag == '*') continue;
      if (odd++ == 0) first_odd = "record " + std::to_string(record + 1) + " holds '" + shown_byte(flag) + "'";
    }
  }
  ::close(fd);
  if (odd > 0)
    warnings += "reachrate: " + file_name + ": warning: " + counted(odd, "record has", "records have") +
                " a deletion flag neither blank nor '*' (" + first_odd + "); read as not deleted\n";
  return warnings;
}

// Takes the line from row_line, which must be set before the call: 0 for a problem of the table,
// else the record's number from 1. The result can be returned as the reader's own.
int fail(dbf_input& input, std::string column, std::string what) {
  input.problem = {input.row_line, std::move(column), std::move(what)};
  return read_bad_csv_row;
}

// Strips blanks only, not tabs; the result points into the given text, and is empty where that is
// all blanks.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Numbers are read from numeric and character fields; dates, logical
// values and the rest are no numbers.
bool plan_table(dbf_input& input) {
  dbf_table& table = *input.table;
  column_problem problem;
  const column_map no_map;
  if (!plan_columns(table.column_names, input.columns != nullptr ? *input.columns : no_map, table.plan, problem,
                    input.fields)) {
    // A problem without a column concerns the table as a whole, so the message gets its subject
    // here.
    fail(input, problem.column, problem.column.empty() ? "the table " + problem.what : problem.what);
    return false;
  }
  // Only planned columns are checked: a date field that no record field is read from does no harm.
  for (std::size_t i = 0; i < table.plan.count; ++i) {
    const field_column& field = table.plan.fields[i];
    const char type = DBFGetNativeFieldType(table.handle, static_cast<int>(field.column));
    if (type == 'N' || type == 'F' || type == 'C') continue;
    fail(input, show_text(table.column_names[field.column]),
         "a field of type '" + shown_byte(type) + "', not of numbers or text");
    return false;
  }
  // Set only on success, so after a failure the next read plans again and reports again.
  table.planned = true;
  return true;
}

}  // namespace

bool names_dbf_table(std::string_view name) {
  return ends_with_ignoring_case(name, ".dbf") || ends_with_ignoring_case(name, ".shp");
}

std::string dbf_name_of(const std::string& name) {
  if (!ends_with_ignoring_case(name, ".shp")) return name;
  const std::string base = name.substr(0, name.size() - 4);
  // The upper-case name is taken only where it exists and the lower-case one does not; with
  // neither there, the .dbf name is returned and the open fails on it.
  if (::access((base + ".dbf").c_str(), F_OK) != 0 && ::access((base + ".DBF").c_str(), F_OK) == 0)
    return base + ".DBF";
  return base + ".dbf";
}

// Returns empty text on success, else the message. A table opened before through the same input is
// dropped first.
std::string open_dbf_input(dbf_input& input, const std::string& file_name) {
  input.table.reset(new dbf_table);
  dbf_table& table = *input.table;
  SAHooks hooks;
  // The defaults must be set before Error is replaced, as they fill in that hook too.
  SASetupDefaultHooks(&hooks);
  hooks.Error = keep_library_message;
  table.handle = DBFOpenLL(file_name.c_str(), "rb", &hooks);
  if (table.handle == nullptr) return "'" + file_name + "' is not a dBase table";
  table.file_name = file_name;
  table.record_count = DBFGetRecordCount(table.handle);
  input.warnings = look_at_records(table, file_name);
  const int fields = DBFGetFieldCount(table.handle);
  for (int i = 0; i < fields; ++i) {
    char name[XBASE_FLDNAME_LEN_READ + 1] = {};
    DBFGetFieldInfo(table.handle, i, name, nullptr, nullptr);
    table.column_names.emplace_back(name);
  }
  return {};
}

namespace {

template <typename Record>
int read_dbf_row(dbf_input& input, Record& record) {
  dbf_table& table = *input.table;
  if (!table.planned) {
    input.row_line = 0;
    if (!plan_table(input)) return read_bad_csv_row;
  }
  // Deleted records are skipped only among those held, since beyond them there is no flag to read.
  while (table.next_record < table.records_held && DBFIsRecordDeleted(table.handle, table.next_record))
    ++table.next_record;
  // Compared with the header's count, not with records_held: if the header counts 10 and the file
  // holds 7, the eighth read goes on to fail at record 8 instead of passing for a normal end.
  if (table.next_record >= table.record_count) return read_end_of_input;
  const int at = table.next_record++;
  input.row_line = static_cast<std::uint64_t>(at) + 1;
  if (at >= table.records_held)
    return fail(input, "", "the file ends before record " + std::to_string(at + 1) + " of the " +
                               std::to_string(table.record_count) + " its header counts");
  // The name of a column is shown only in the text of a failure.
  const auto shown = [&table](const field_column& field) { return show_text(table.column_names[field.column]); };
  for (std::size_t i = 0; i < table.plan.count; ++i) {
    const field_column& field = table.plan.fields[i];
    const int column = static_cast<int>(field.column);
    std::string what;
    // A message is the sign of a failed read, so one left from an earlier call must not be blamed
    // on this field.
    library_message.clear();
    const bool null = DBFIsAttributeNULL(table.handle, at, column) != 0;
    // Tested before null is used, so that a failed read does not pass for a missing value.
    if (!library_message.empty()) return fail(input, "", "record " + std::to_string(at + 1) + " cannot be read");
    if (null) {
      if (!store_missing_value(field, record, what)) return fail(input, shown(field), std::move(what));
      continue;
    }
    const char* text = DBFReadStringAttribute(table.handle, at, column);
    if (text == nullptr || !library_message.empty())
      return fail(input, "", "record " + std::to_string(at + 1) + " cannot be read");
    if (!store_text_value(trimmed(text), field, text_rules{}, record, what))
      return fail(input, shown(field), std::move(what));
  }
  return read_success;
}

}  // namespace

int read_dbf_record(dbf_input& input, reach_record& record) { return read_dbf_row(input, record); }

int read_dbf_record(dbf_input& input, reservoir_row& record) { return read_dbf_row(input, record); }

bool start_dbf_ranges(dbf_input& input) {
  dbf_table& table = *input.table;
  // A false return leaves next_record as it was, so single reads can go on from there.
  if (!table.planned || table.next_record == 0) return false;
  const DBFInfo& info = *table.handle;
  if (info.nRecordLength <= 0 || info.nHeaderLength <= 0) return false;
  table.fd = ::open(table.file_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (table.fd < 0) return false;
  table.header_length = static_cast<std::uint64_t>(info.nHeaderLength);
  table.record_length = static_cast<std::uint64_t>(info.nRecordLength);
  for (int field = 0; field < info.nFields; ++field) {
    table.field_offsets.push_back(info.panFieldOffset[field]);
    table.field_widths.push_back(info.panFieldSize[field]);
    table.field_types.push_back(info.pachFieldType[field]);
  }
  return true;
}

// Ranges count deleted records too, so one may yield fewer rows than asked, or none. They run to
// the header's count, for read_dbf_range to report records the file lacks. With 10 records, 8
// passed and rows = 5, the range is 8 to 10. rows must be at least 1, or next_record would not
// move.
bool cut_dbf_range(dbf_input& input, std::size_t rows, dbf_record_range& range) {
  dbf_table& table = *input.table;
  if (table.next_record >= table.record_count) return false;
  range.first = table.next_record;
  range.end = table.record_count - table.next_record <= static_cast<int>(rows)
                  ? table.record_count
                  : table.next_record + static_cast<int>(rows);
  table.next_record = range.end;
  return true;
}

// Appends to records and lines in step. On failure the rows before the bad record stay in both,
// and problem names that record.
int read_dbf_range(const dbf_input& input, const dbf_record_range& range, std::vector<char>& buffer,
                   std::vector<reach_record>& records, std::vector<std::uint64_t>& lines, row_problem& problem) {
  const dbf_table& table = *input.table;
  const auto failure = [&problem](int record, std::string column, std::string what) {
    problem = {static_cast<std::uint64_t>(record) + 1, std::move(column), std::move(what)};
    return read_bad_csv_row;
  };
  // The records the file holds, at once.
  const int held_end = std::min(range.end, table.records_held);
  std::size_t length = 0;
  if (held_end > range.first) {
    length = static_cast<std::size_t>(held_end - range.first) * table.record_length;
    if (buffer.size() < length) buffer.resize(length);
    const std::uint64_t from = table.header_length + static_cast<std::uint64_t>(range.first) * table.record_length;
    std::size_t got = 0;
    // pread may return less than asked, so it is repeated until the range is full. An error or the
    // file's end leaves length short, and only the first record not wholly read fails below.
    while (got < length) {
      const ssize_t n = ::pread(table.fd, buffer.data() + got, length - got, static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    length = got;
  }
  for (int at = range.first; at < range.end; ++at) {
    const std::size_t place = static_cast<std::size_t>(at - range.first) * table.record_length;
    if (at < held_end && place + table.record_length > length)
      return failure(at, "", "record " + std::to_string(at + 1) + " cannot be read");
    // The flag is looked at only once the record is known to be in the buffer.
    if (at < held_end && buffer[place] == '*') continue;  // deleted
    if (at >= table.records_held)
      return failure(at, "", "the file ends before record " + std::to_string(at + 1) + " of the " +
                                 std::to_string(table.record_count) + " its header counts");
    reach_record record;
    for (std::size_t i = 0; i < table.plan.count; ++i) {
      const field_column& field = table.plan.fields[i];
      const char* const bytes = buffer.data() + place + table.field_offsets[field.column];
      const auto width = static_cast<std::size_t>(table.field_widths[field.column]);
      // The bytes carry no terminator, so the width bounds the text; a zero byte inside ends it
      // sooner.
      std::string_view text(bytes, width);
      text = trimmed(text.substr(0, text.find('\0')));
      const char type = table.field_types[field.column];
      // A numeric field starting with '*' counts as missing, as shapelib has it, while the same
      // text in a character field is handed on as a value. The test for empty text comes first
      // because front() needs a character.
      const bool null = text.empty() || ((type == 'N' || type == 'F') && text.front() == '*');
      std::string what;
      const bool stored = null ? store_missing_value(field, record, what)
                               : store_text_value(text, field, text_rules{}, record, what);
      if (!stored) return failure(at, show_text(table.column_names[field.column]), std::move(what));
    }
    records.push_back(record);
    lines.push_back(static_cast<std::uint64_t>(at) + 1);
  }
  return read_success;
}

}  // namespace reachrate
