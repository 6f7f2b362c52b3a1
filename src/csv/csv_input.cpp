#include "csv/csv_input.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <bit>
#include <cstdint>
#include <cstring>

#include "columns/field_value.h"
#include "csv/csv_separator.h"
#include "editing/read_record.h"

namespace reachrate {
namespace {

constexpr int end_of_input = -1;

constexpr bool is_blank(int c, char separator) { return c == ' ' || (c == '\t' && separator != '\t'); }

// The text of one value without its quotes, blanks around it left out.
struct cell_text {
  char separator = ',';
  char chars[value_text_capacity];
  std::size_t length = 0;
  bool too_long = false;

  void add(char c) {
    if (length == 0 && is_blank(c, separator)) return;
    if (length < sizeof(chars)) {
      chars[length++] = c;
    } else if (!is_blank(c, separator)) {
      too_long = true;
    }
  }
  void add_run(const char* run, std::size_t count) {
    for (; count > 0 && length == 0; ++run, --count) add(*run);
    const std::size_t taken = std::min(count, sizeof(chars) - length);
    std::memcpy(chars + length, run, taken);
    length += taken;
    for (std::size_t i = taken; i < count && !too_long; ++i) too_long = !is_blank(run[i], separator);
  }
  std::string_view text() {
    while (length > 0 && is_blank(chars[length - 1], separator)) --length;
    return {chars, length};
  }
};

// A header's column name, of any length.
struct name_text {
  char separator = ',';
  std::string chars;
  void add(char c) {
    if (chars.empty() && is_blank(c, separator)) return;
    chars += c;
  }
  void add_run(const char* run, std::size_t count) {
    for (; count > 0 && chars.empty(); ++run, --count) add(*run);
    chars.append(run, count);
  }
};

// A place in a row's text, and its line.
struct row_cursor {
  std::string_view row;
  std::size_t p = 0;
  std::size_t line = 0;
  char separator = ',';
};

enum class field_end : unsigned char { separator, row_end, unclosed, text_after_quote };

// What is wrong with a field's quotes, as a message says it.
constexpr const char* quote_not_closed = "quote not closed before the end of the input";
constexpr const char* text_after_quote = "text after the closing quote";

// One field: its text into the sink (if any), the quotes of a quoted field
// left out. Only blanks may follow the closing quote (a carriage return
// alone is left to the header's check of line ends).
template <typename Sink>
field_end split_field(row_cursor& at, Sink* sink) {
  const std::string_view row = at.row;
  // The characters up to the next that needs a look, at once.
  const auto add_run = [&](auto stops) {
    std::size_t to = at.p;
    while (to < row.size() && !stops(row[to])) ++to;
    if (sink != nullptr) sink->add_run(row.data() + at.p, to - at.p);
    at.p = to;
  };
  while (at.p < row.size() && is_blank(row[at.p], at.separator)) ++at.p;
  if (at.p < row.size() && row[at.p] == '"') {
    ++at.p;
    while (true) {
      add_run([](char c) { return c == '"' || c == '\n'; });
      if (at.p == row.size()) return field_end::unclosed;
      const char c = row[at.p++];
      if (c == '"') {
        if (at.p == row.size() || row[at.p] != '"') break;
        ++at.p;
      } else {
        ++at.line;
      }
      if (sink != nullptr) sink->add(c);
    }
    while (at.p < row.size() && is_blank(row[at.p], at.separator)) ++at.p;
    if (at.p < row.size() && row[at.p] != at.separator && row[at.p] != '\n' && row[at.p] != '\r')
      return field_end::text_after_quote;
  }
  const char separator = at.separator;
  while (true) {
    add_run([separator](char c) { return c == separator || c == '\n'; });
    if (at.p == row.size()) return field_end::row_end;
    const char c = row[at.p++];
    if (c == separator) return field_end::separator;
    ++at.line;  // a line end outside quotes: only in a text not cut by cut_csv_row
    if (sink != nullptr) sink->add(c);
  }
}

// Where a row's quotes open and close, and so where it ends: at a line end
// outside quotes. A quote opens a field only at its start.
struct row_scan {
  char separator = ',';
  enum : unsigned char { field_start, unquoted, quoted, quote_seen } state = field_start;

  // True when c ends the row.
  bool take(int c) {
    if (state == quoted) {
      if (c == '"') state = quote_seen;
      return false;
    }
    if (state == quote_seen && c == '"') {
      state = quoted;
      return false;
    }
    if (state == field_start) {
      if (is_blank(c, separator)) return false;
      if (c == '"') {
        state = quoted;
        return false;
      }
    }
    if (c == '\n') return true;
    state = c == separator ? field_start : unquoted;
    return false;
  }
};

// read_char, with the common case (a character in the buffer that is no
// carriage return) taken at once.
inline int next_char(input_stream& in, csv_input& csv) {
  if (csv.pending_next < csv.pending_count) [[unlikely]]
    return csv.pending[csv.pending_next++];
  if (in.begin < in.end && in.buffer[in.begin] != '\r') [[likely]]
    return static_cast<unsigned char>(in.buffer[in.begin++]);
  return read_char(in);
}

void skip_byte_order_mark(input_stream& in, csv_input& csv) {
  csv.started = true;
  static constexpr int mark[3] = {0xEF, 0xBB, 0xBF};
  for (int i = 0; i < 3; ++i) {
    const int c = read_char(in);
    if (c == end_of_input) return;
    csv.pending[csv.pending_count++] = c;
    if (c != mark[i]) return;
  }
  csv.pending_count = 0;
}

// The rest of a header into csv.row: up to its line end outside quotes, which
// is consumed and not kept, or the end of the input. Returns what ended it,
// '\n' or end_of_input; `too_long` where the row outgrew csv_row_capacity.
int cut_rest_of_header(input_stream& in, csv_input& csv, row_scan& scan, bool& too_long) {
  while (true) {
    const int c = next_char(in, csv);
    if (c == end_of_input) return c;
    if (c == '\n') {
      ++csv.line;
      if (scan.take(c)) return c;
    } else {
      scan.take(c);
    }
    if (csv.row.size() == csv_row_capacity) {
      too_long = true;
      return c;
    }
    csv.row += static_cast<char>(c);
  }
}

// One row of data into csv.row, in a shorter form that reads the same: of a
// wanted value at most value_text_capacity characters and one more where it
// has more (quoted, if it was); of the other fields only their quotes and
// the line ends inside them, so that a huge ignored field takes no memory.
// Returns what ended the row, '\n' or end_of_input; `blank` where it held
// nothing but blanks; `too_long` where even so it outgrew csv_row_capacity.
int cut_data_row(input_stream& in, csv_input& csv, bool& blank, bool& too_long) {
  const csv_header& header = csv.header;
  const char separator = header.separator;
  std::string& row = csv.row;
  std::size_t column = 0;
  std::size_t next_field = 0;  // into header.plan.fields
  bool wanted = false;
  std::size_t kept = 0;  // characters of the wanted value so far
  bool more = false;     // a character beyond them that is no blank
  bool quoted_field = false;
  bool after_quote = false;  // only blanks since the closing quote
  enum : unsigned char { field_start, unquoted, quoted, quote_seen } state = field_start;
  const auto start_field = [&] {
    wanted = next_field < header.plan.count && header.plan.fields[next_field].column == column;
    kept = 0;
    more = false;
    quoted_field = false;
    after_quote = false;
  };
  const auto end_field = [&] {
    if (wanted) {
      if (quoted_field) row += '"';
      ++next_field;
    }
    ++column;
  };
  const auto keep = [&](int c) {
    if (!wanted) return;
    if (kept == 0 && is_blank(c, separator)) return;
    if (kept < value_text_capacity) {
      row += static_cast<char>(c);
      if (c == '"' && quoted_field) row += '"';
      ++kept;
    } else if (!more && !is_blank(c, separator)) {
      row += 'x';
      more = true;
    }
  };
  blank = true;
  start_field();
  while (true) {
    if (row.size() >= csv_row_capacity) {
      too_long = true;
      return '\n';
    }
    const int c = next_char(in, csv);
    if (c == end_of_input) {
      if (state == quote_seen && !wanted) row += '"';
      if (state != quoted) end_field();
      return c;
    }
    // A row of separators alone, as spreadsheets leave below a table, is blank.
    if (c != ' ' && c != '\t' && c != '\n' && c != separator) blank = false;
    if (c == '\n') ++csv.line;
    if (state == quoted) {
      if (c == '"') {
        state = quote_seen;
        continue;
      }
      if (wanted) {
        keep(c);
        continue;
      }
      if (c == '\n') row += '\n';
      // The rest of an ignored quoted field, up to its next quote or line end, at once.
      if (csv.pending_next == csv.pending_count) {
        const char* const buffer = in.buffer.get();
        std::size_t to = in.begin;
        while (to < in.end && buffer[to] != '"' && buffer[to] != '\n' && buffer[to] != '\r') ++to;
        in.begin = to;
      }
      continue;
    }
    if (state == quote_seen) {
      if (c == '"') {
        keep(c);
        state = quoted;
        continue;
      }
      // Closed here, so that text after the quote stays after it in the row.
      row += '"';
      quoted_field = false;
      after_quote = true;
      state = unquoted;
    }
    if (state == field_start) {
      if (is_blank(c, separator)) continue;
      if (c == '"') {
        state = quoted;
        quoted_field = true;
        row += '"';
        continue;
      }
    }
    if (c == '\n') {
      end_field();
      return c;
    }
    if (c == separator) {
      end_field();
      row += separator;
      state = field_start;
      start_field();
      continue;
    }
    state = unquoted;
    if (after_quote && !wanted) {
      // An ignored field keeps one character of text after its quote, which
      // its reading then refuses.
      if (is_blank(c, separator) || c == '\r') continue;
      row += 'x';
      after_quote = false;
      continue;
    }
    keep(c);
    // The rest of an unquoted field at once, up to what needs a look.
    if (csv.pending_next < csv.pending_count) continue;
    const char* const from = in.buffer.get() + in.begin;
    const char* const end = in.buffer.get() + in.end;
    const char* to = from;
    while (to < end && !header.stops[static_cast<unsigned char>(*to)]) ++to;
    std::size_t run = static_cast<std::size_t>(to - from);
    if (wanted) {
      run = std::min(run, value_text_capacity - kept);
      row.append(from, run);
      kept += run;
    }
    in.begin += run;
  }
}

// A row that is one line of the buffer without a quote, without a carriage
// return other than one just before its line feed, and no longer than a
// value may be, is cut as that line: it reads the same as the text
// cut_data_row would keep of it. Returns false, having consumed nothing,
// for any other row; `blank` where the line held nothing but blanks.
bool cut_plain_row(input_stream& in, csv_input& csv, bool& blank) {
  if (csv.pending_next < csv.pending_count) return false;
  const char* const from = in.buffer.get() + in.begin;
  const std::size_t looked = std::min(in.end - in.begin, value_text_capacity + 2);
  const char* const line_feed = static_cast<const char*>(std::memchr(from, '\n', looked));
  if (line_feed == nullptr) return false;
  const char* end = line_feed;
  if (end > from && end[-1] == '\r') --end;
  if (static_cast<std::size_t>(end - from) > value_text_capacity) return false;
  static constexpr auto not_plain = [] {
    std::array<bool, 256> marks{};
    marks['"'] = marks['\r'] = true;
    return marks;
  }();
  for (const char* p = from; p < end; ++p)
    if (not_plain[static_cast<unsigned char>(*p)]) return false;
  const char* first = from;
  while (first < end && (*first == ' ' || *first == '\t' || *first == csv.header.separator)) ++first;
  blank = first == end;
  csv.row.assign(from, static_cast<std::size_t>(end - from));
  in.begin += static_cast<std::size_t>(line_feed + 1 - from);
  ++csv.line;
  return true;
}

bool fail(row_problem& problem, std::size_t line, std::string column, std::string what) {
  problem = {line, std::move(column), std::move(what)};
  return false;
}

std::string too_long_text(std::string_view what) {
  return std::string(what) + " longer than " + std::to_string(csv_row_capacity) + " characters";
}

// The header's names matched to the reach fields.
bool read_header(csv_input& csv) {
  csv_header& header = csv.header;
  // Its NUL bytes tell a UTF-16 file, whose line ends hold carriage returns too.
  if (csv.row.starts_with("\xFF\xFE") || csv.row.starts_with("\xFE\xFF") || csv.row.find('\0') != std::string::npos)
    return fail(csv.problem, csv.row_line, "",
                "the file is UTF-16 (two bytes a character); save it as plain ASCII or UTF-8 text (a spreadsheet's "
                "CSV UTF-8)");
  // Old spreadsheet exports: the whole file would be one header line.
  if (csv.row.find('\r') != std::string::npos)
    return fail(csv.problem, csv.row_line, "",
                "the lines end in carriage returns alone; save the file with line feeds (LF or CR LF)");
  row_cursor at{csv.row, 0, csv.row_line, header.separator};
  std::vector<std::string> names;
  while (true) {
    name_text name{header.separator, {}};
    const std::size_t field_line = at.line;
    const field_end end = split_field(at, &name);
    if (end == field_end::unclosed || end == field_end::text_after_quote)
      return fail(csv.problem, field_line, std::to_string(names.size() + 1),
                  end == field_end::unclosed ? quote_not_closed : text_after_quote);
    while (!name.chars.empty() && is_blank(name.chars.back(), header.separator)) name.chars.pop_back();
    names.push_back(std::move(name.chars));
    if (end != field_end::separator) break;
  }
  column_problem problem;
  const column_map no_map;
  if (!plan_columns(names, csv.columns != nullptr ? *csv.columns : no_map, header.plan, problem, csv.fields)) {
    if (!problem.column.empty()) return fail(csv.problem, csv.row_line, problem.column, problem.what);
    std::string what = "the header " + problem.what;
    if (names.size() == 1) {
      what.pop_back();
      what += ", split at ";
      what += separator_name(header.separator);
      what += "; --csv-separator names the separator)";
    }
    return fail(csv.problem, csv.row_line, "", std::move(what));
  }
  header.column_count = names.size();
  header.column_names.clear();
  for (const std::string& name : names) header.column_names.push_back(show_text(name));
  csv.header_read = true;
  return true;
}

// The header row: its first line (after empty and comment lines), which
// gives the separator, and the lines its quotes hold.
int cut_header(input_stream& in, csv_input& csv) {
  int c = end_of_input;
  while (true) {
    csv.row.clear();
    csv.row_line = csv.line;
    while ((c = next_char(in, csv)) != end_of_input && c != '\n') {
      if (csv.row.size() == csv_row_capacity)
        return fail(csv.problem, csv.row_line, "", too_long_text("the header is")), read_bad_csv_row;
      csv.row += static_cast<char>(c);
    }
    if (in.read_errno != 0) return read_end_of_input;
    if (c == '\n') ++csv.line;
    const std::size_t first = csv.row.find_first_not_of(" \t");
    if (first != std::string::npos && csv.row[first] != '#') break;
    if (c == end_of_input) return read_end_of_input;
  }
  csv.header.separator = csv.separator != '\0' ? csv.separator : detect_csv_separator(csv.row);
  csv.header.stops.fill(false);
  for (const char stop : {csv.header.separator, '\n', '\r', '"'}) csv.header.stops[static_cast<unsigned char>(stop)] = true;
  row_scan scan{csv.header.separator};
  for (const char k : csv.row) scan.take(k);
  if (c == '\n' && scan.state == row_scan::quoted) {
    csv.row += '\n';
    bool too_long = false;
    cut_rest_of_header(in, csv, scan, too_long);
    if (in.read_errno != 0) return read_end_of_input;
    if (too_long) return fail(csv.problem, csv.row_line, "", too_long_text("the header is")), read_bad_csv_row;
  }
  return read_header(csv) ? read_success : read_bad_csv_row;
}

}  // namespace

int read_csv_header(input_stream& in, csv_input& csv) {
  if (!csv.started) skip_byte_order_mark(in, csv);
  return csv.header_read ? read_success : cut_header(in, csv);
}

int cut_csv_row(input_stream& in, csv_input& csv) {
  if (!csv.started) skip_byte_order_mark(in, csv);
  if (!csv.header_read) {
    const int outcome = cut_header(in, csv);
    if (outcome != read_success) return outcome;
  }
  // At the end of the input, row_line stays that of the latest row or header.
  const std::size_t latest_line = csv.row_line;
  while (true) {
    csv.row_line = csv.line;
    bool blank = true;
    if (cut_plain_row(in, csv, blank)) {
      if (!blank) return read_success;
      continue;
    }
    csv.row.clear();
    bool too_long = false;
    const int end = cut_data_row(in, csv, blank, too_long);
    // A row cut short by a failed read is no row.
    if (in.read_errno != 0) return read_end_of_input;
    if (too_long) return fail(csv.problem, csv.row_line, "", too_long_text("a row")), read_bad_csv_row;
    if (!blank) return read_success;
    if (end == end_of_input) {
      csv.row_line = latest_line;
      return read_end_of_input;
    }
  }
}

namespace {

template <typename Record>
bool read_row(const csv_header& header, std::string_view row, std::size_t first_line, Record& record,
              row_problem& problem) {
  const auto label = [&](std::size_t column) {
    return column < header.column_names.size() && !header.column_names[column].empty()
               ? header.column_names[column]
               : std::to_string(column + 1);
  };
  const text_rules rules{header.separator != ',', header.separator == ','};
  row_cursor at{row, 0, first_line, header.separator};
  std::size_t column = 0;
  std::size_t next_field = 0;  // into header.plan.fields
  cell_text cell;
  cell.separator = header.separator;
  while (true) {
    const std::size_t field_line = at.line;
    if (column == header.column_count)
      return fail(problem, field_line, std::to_string(column + 1),
                  "a field beyond the " + std::to_string(header.column_count) + " columns of the header");
    const bool wanted = next_field < header.plan.count && header.plan.fields[next_field].column == column;
    cell.length = 0;
    cell.too_long = false;
    field_end end = field_end::row_end;
    std::string_view text;
    // A wanted value without quotes is read where it stands.
    std::size_t from = at.p;
    while (from < row.size() && is_blank(row[from], header.separator)) ++from;
    std::size_t to = from;
    if (wanted && (from == row.size() || row[from] != '"')) {
      while (to < row.size() && row[to] != header.separator && row[to] != '\n') ++to;
    }
    if (wanted && (to == row.size() || row[to] == header.separator) && (from == row.size() || row[from] != '"')) {
      end = to == row.size() ? field_end::row_end : field_end::separator;
      at.p = to == row.size() ? to : to + 1;
      text = row.substr(from, to - from);
      while (!text.empty() && is_blank(text.back(), header.separator)) text.remove_suffix(1);
      cell.too_long = text.size() > value_text_capacity;
    } else {
      end = split_field(at, wanted ? &cell : nullptr);
      if (wanted) text = cell.text();
    }
    if (end == field_end::unclosed || end == field_end::text_after_quote)
      return fail(problem, field_line, label(column), end == field_end::unclosed ? quote_not_closed : text_after_quote);
    if (wanted) {
      std::string what;
      if (cell.too_long)
        return fail(problem, field_line, label(column),
                    quote_text(text, true) + " is longer than " + std::to_string(value_text_capacity) + " characters");
      if (!store_text_value(text, header.plan.fields[next_field], rules, record, what))
        return fail(problem, field_line, label(column), std::move(what));
      ++next_field;
    }
    ++column;
    if (end != field_end::separator) break;
  }
  if (column < header.column_count)
    return fail(problem, at.line, label(column),
                "missing: the row has " + std::to_string(column) + (column == 1 ? " field" : " fields") +
                    ", the header " + std::to_string(header.column_count));
  return true;
}

}  // namespace

bool read_csv_row(const csv_header& header, std::string_view row, std::size_t first_line, reach_record& record,
                  row_problem& problem) {
  return read_row(header, row, first_line, record, problem);
}

bool read_csv_row(const csv_header& header, std::string_view row, std::size_t first_line, observed_row& record,
                  row_problem& problem) {
  return read_row(header, row, first_line, record, problem);
}

bool read_csv_row(const csv_header& header, std::string_view row, std::size_t first_line, section_survey_row& record,
                  row_problem& problem) {
  return read_row(header, row, first_line, record, problem);
}

bool read_csv_row(const csv_header& header, std::string_view row, std::size_t first_line, reach_map_row& record,
                  row_problem& problem) {
  return read_row(header, row, first_line, record, problem);
}

int read_csv_record(input_stream& in, csv_input& csv, section_survey_row& record) {
  const int outcome = cut_csv_row(in, csv);
  if (outcome != read_success) return outcome;
  return read_csv_row(csv.header, csv.row, csv.row_line, record, csv.problem) ? read_success : read_bad_csv_row;
}

int read_csv_record(input_stream& in, csv_input& csv, reach_map_row& record) {
  const int outcome = cut_csv_row(in, csv);
  if (outcome != read_success) return outcome;
  return read_csv_row(csv.header, csv.row, csv.row_line, record, csv.problem) ? read_success : read_bad_csv_row;
}

int read_csv_record(input_stream& in, csv_input& csv, reach_record& record) {
  const int outcome = cut_csv_row(in, csv);
  if (outcome != read_success) return outcome;
  return read_csv_row(csv.header, csv.row, csv.row_line, record, csv.problem) ? read_success : read_bad_csv_row;
}

int read_csv_record(input_stream& in, csv_input& csv, observed_row& record) {
  const int outcome = cut_csv_row(in, csv);
  if (outcome != read_success) return outcome;
  return read_csv_row(csv.header, csv.row, csv.row_line, record, csv.problem) ? read_success : read_bad_csv_row;
}

bool read_csv_row(const csv_header& header, std::string_view row, std::size_t first_line, reservoir_row& record,
                  row_problem& problem) {
  return read_row(header, row, first_line, record, problem);
}

int read_csv_record(input_stream& in, csv_input& csv, reservoir_row& record) {
  const int outcome = cut_csv_row(in, csv);
  if (outcome != read_success) return outcome;
  return read_csv_row(csv.header, csv.row, csv.row_line, record, csv.problem) ? read_success : read_bad_csv_row;
}

namespace {

// Rows of observed points are mostly short lines of short numbers: a whole
// line is looked at 16 characters at a time (or 8, in a 64-bit word), and
// each number of at most 8 characters is read from one word, so that no
// branch depends on where a field or a number ends.

// A field's value without the blanks around it, as store_short_value
// stores it; false where it does not.
bool store_trimmed_value(const char* first, const char* after, const field_column& field, char separator,
                         bool comma, observed_row& row) {
  while (first < after && is_blank(*first, separator)) ++first;
  while (after > first && is_blank(after[-1], separator)) --after;
  return store_short_value({first, static_cast<std::size_t>(after - first)}, field, comma, row);
}

// In each byte of the result, 0x80 where that byte of w is zero.
constexpr std::uint64_t low_bits = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t every_byte(unsigned char c) { return 0x0101010101010101ULL * c; }

inline std::uint64_t zero_bytes(std::uint64_t w) { return ~(((w & low_bits) + low_bits) | w | low_bits); }

#if !defined(__SSE2__)
// The 0x80 bits of each byte of a word of zero_bytes, as 8 bits.
inline unsigned byte_bits(std::uint64_t marks) {
  return static_cast<unsigned>(((marks >> 7) * 0x0102040810204080ULL) >> 56);
}
#endif

inline std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof(w));
  return w;
}

// The digits of [digits][point digits] in the `length` (1 to 8) characters
// at p, as one whole number, and how many follow the point; false for any
// other text. p may be read 8 characters on.
inline bool read_word_digits(const char* p, unsigned length, bool comma, std::uint32_t& whole, unsigned& fraction) {
  const std::uint64_t w = load_word(p);
  const std::uint64_t outside = length == 8 ? 0 : ~std::uint64_t{0} << (8 * length);
  std::uint64_t points = zero_bytes(w ^ every_byte('.'));
  if (comma) points |= zero_bytes(w ^ every_byte(','));
  points &= ~outside & every_byte(0x80);
  if ((points & (points - 1)) != 0) return false;  // two points
  // The point and what lies beyond the number read as zero digits.
  const std::uint64_t filled = (points >> 7) * 0xFF | outside;
  const std::uint64_t text = (w & ~filled) | (every_byte('0') & filled);
  if ((((text & every_byte(0xF0)) ^ every_byte('0')) | (((text & every_byte(0x0F)) + every_byte(6)) & every_byte(0xF0))) !=
      0)
    return false;
  std::uint64_t digits = text - every_byte('0');
  unsigned count = length;
  fraction = 0;
  if (points != 0) {
    const unsigned at = static_cast<unsigned>(std::countr_zero(points)) / 8;
    const std::uint64_t below = (std::uint64_t{1} << (8 * at)) - 1;
    digits = (digits & below) | ((digits >> 8) & ~below);
    --count;
    fraction = count - at;
  }
  if (count == 0) return false;
  // The digits moved to the top bytes, the first most significant, then
  // joined in pairs, fours and eights.
  if (count < 8) digits <<= 8 * (8 - count);
  digits = (digits * 2561) >> 8;
  digits = ((digits & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
  whole = static_cast<std::uint32_t>(((digits & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32);
  return true;
}

// As read_short_decimal reads it: one division of two exact doubles.
inline bool read_word_decimal(const char* p, unsigned length, bool comma, double& value) {
  std::uint32_t whole = 0;
  unsigned fraction = 0;
  if (!read_word_digits(p, length, comma, whole, fraction)) return false;
  value = static_cast<double>(whole) / exact_powers_of_ten[fraction];
  return true;
}

enum class word_row { read, not_plain, other };

// One row from the 32 characters at from (and the 8 after them), the line
// feed among them; word_row::other where it is not.
word_row read_word_row(const char* from, const csv_header& header, bool comma, observed_row& row,
                       std::size_t& length) {
  unsigned line_feeds = 0;
  unsigned separators = 0;
  unsigned others = 0;  // quotes and carriage returns
#if defined(__SSE2__)
  // Where the processor compares 16 characters at once, it does.
  for (std::size_t k = 0; k < 2; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * k));
    const auto marks = [&v](char c) {
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
    };
    line_feeds |= marks('\n') << (16 * k);
    separators |= marks(header.separator) << (16 * k);
    others |= (marks('"') | marks('\r')) << (16 * k);
  }
#else
  for (std::size_t k = 0; k < 4; ++k) {
    const std::uint64_t w = load_word(from + 8 * k);
    line_feeds |= byte_bits(zero_bytes(w ^ every_byte('\n'))) << (8 * k);
    separators |= byte_bits(zero_bytes(w ^ every_byte(static_cast<unsigned char>(header.separator)))) << (8 * k);
    others |= byte_bits(zero_bytes(w ^ every_byte('"')) | zero_bytes(w ^ every_byte('\r'))) << (8 * k);
  }
#endif
  if (line_feeds == 0) return word_row::other;
  const auto line_end = static_cast<unsigned>(std::countr_zero(line_feeds));
  length = line_end + 1;
  const unsigned end = line_end > 0 && from[line_end - 1] == '\r' ? line_end - 1 : line_end;
  const unsigned inside = (1u << end) - 1;  // end is below 32
  if ((others & inside) != 0) return word_row::not_plain;
  separators &= inside;
  unsigned start = 0;
  std::size_t next_field = 0;
  for (std::size_t column = 0; column < header.column_count; ++column) {
    const bool last = column + 1 == header.column_count;
    if (last != (separators == 0)) return word_row::not_plain;  // more or fewer fields than columns
    const unsigned field_end = last ? end : static_cast<unsigned>(std::countr_zero(separators));
    separators &= separators - 1;
    if (next_field == header.plan.count) continue;
    const field_column& field = header.plan.fields[next_field];
    if (field.column == column) {
      const unsigned field_length = field_end - start;
      double value = 0;
      bool stored = false;
      if (field_length >= 1 && field_length <= 8) {
        if (field.field == rch_field) {
          std::uint32_t whole = 0;
          unsigned fraction = 0;
          if (field_length <= 5 && read_word_digits(from + start, field_length, false, whole, fraction) &&
              fraction == 0 && whole >= 1) {
            row.RCH = static_cast<std::int32_t>(whole);
            stored = true;
          }
        } else {
          stored = read_word_decimal(from + start, field_length, comma, value) &&
                   store_observed_value(value, field, row);
        }
      }
      if (!stored && !store_trimmed_value(from + start, from + field_end, field, header.separator, comma, row))
        return word_row::not_plain;
      ++next_field;
    }
    start = field_end + 1;
  }
  return word_row::read;
}

// Where the header's columns are RCH, DEPTH and DISCH and no other, in any
// order, the rows are read by a path made for that order, chosen once for
// the rows of a text: a row's characters are marked 16 at a time, and each
// number of a common shape read from one word without a branch on where
// its point is or how long it is.
struct three_columns {
  bool taken = false;
  unsigned order = 0;  // of the six orders, as read_three_column_rows numbers them
  char separator = ',';
  bool comma = false;
  field_column depth;
  field_column discharge;
};

three_columns three_columns_of(const csv_header& header) {
  three_columns three;
  if (header.column_count != 3 || header.plan.count != 3) return three;
  std::size_t column_of[3] = {};  // of RCH, DEPTH, DISCH
  for (std::size_t i = 0; i < 3; ++i) {
    const field_column& field = header.plan.fields[i];
    const std::size_t k = field.field == rch_field ? 0 : field.field == depth_field ? 1 : 2;
    column_of[k] = field.column;
    if (k == 1) three.depth = field;
    if (k == 2) three.discharge = field;
  }
  three.order = static_cast<unsigned>(column_of[0] * 2 + (column_of[1] > column_of[2] ? 1 : 0));
  three.separator = header.separator;
  three.comma = header.separator != ',';
  three.taken = true;
  return three;
}

// A bit for each of the 32 characters at from: line feeds, separators,
// points ('.', and ',' under a decimal comma), and those of a plain row
// (digits, points and separators).
struct row_marks {
  std::uint32_t line_feeds = 0;
  std::uint32_t separators = 0;
  std::uint32_t points = 0;
  std::uint32_t plain = 0;
};

inline row_marks mark_row(const char* from, char separator, bool comma) {
  row_marks marks;
#if defined(__SSE2__)
  for (unsigned k = 0; k < 32; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
    const auto bits = [k](__m128i m) { return static_cast<std::uint32_t>(_mm_movemask_epi8(m)) << k; };
    const __m128i digit = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i digits = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    __m128i points = _mm_cmpeq_epi8(v, _mm_set1_epi8('.'));
    if (comma) points = _mm_or_si128(points, _mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
    const __m128i separators = _mm_cmpeq_epi8(v, _mm_set1_epi8(separator));
    marks.line_feeds |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
    marks.separators |= bits(separators);
    marks.points |= bits(points);
    marks.plain |= bits(_mm_or_si128(_mm_or_si128(digits, points), separators));
  }
#else
  for (unsigned k = 0; k < 32; k += 8) {
    const std::uint64_t w = load_word(from + k);
    const auto bits = [k](std::uint64_t m) { return byte_bits(m) << k; };
    const std::uint64_t digit = w ^ every_byte('0');
    const std::uint64_t digits = ~(((digit & low_bits) + every_byte(0x76)) | digit) & every_byte(0x80);
    std::uint64_t points = zero_bytes(w ^ every_byte('.'));
    if (comma) points |= zero_bytes(w ^ every_byte(','));
    const std::uint64_t separators = zero_bytes(w ^ every_byte(static_cast<unsigned char>(separator)));
    marks.line_feeds |= bits(zero_bytes(w ^ every_byte('\n')));
    marks.separators |= bits(separators);
    marks.points |= bits(points);
    marks.plain |= bits(digits | points | separators);
  }
#endif
  return marks;
}

// The bits of marks from `start` up to `end` (at most 32).
inline std::uint32_t span_bits(unsigned start, unsigned end) {
  return static_cast<std::uint32_t>((std::uint64_t{1} << end) - (std::uint64_t{1} << start));
}

// The digits of the 1 to 8 characters at p, digits and (with_point) at
// most one point, as one whole number. p may be read 8 characters on.
template <bool with_point>
[[gnu::always_inline]] inline std::uint32_t whole_of_word(const char* p, unsigned length) {
  // Moved to the top bytes, the first most significant; the point, the one
  // byte above 9, taken out, the digits before it moved up a byte; then
  // joined in pairs, fours and eights.
  std::uint64_t digits = (load_word(p) << (8 * (8 - length))) & every_byte(0x0F);
  if (with_point) {
    const std::uint64_t point = ((digits + every_byte(0x76)) & every_byte(0x80)) >> 7;
    const std::uint64_t before = point - (point != 0 ? 1 : 0);
    digits = ((digits & before) << 8) | (digits & ~before & ~(point * 0xFF));
  }
  digits = (digits * 2561) >> 8;
  digits = ((digits & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
  return static_cast<std::uint32_t>(((digits & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32);
}

// A value of another shape, as store_short_value stores it: one of a
// mantissa of at most 8 characters (the first `mantissa` of the text,
// those before the first that is neither a digit nor a point) and an
// exponent of 1 to 3 digits read here as read_short_decimal reads it, any
// other by read_short_decimal. False, storing nothing, where it is not
// stored.
[[gnu::noinline]] bool store_other_value(const char* p, unsigned length, unsigned mantissa, const field_column& field,
                                         bool comma, float& stored) {
  double value = 0;
  bool read = false;
  std::uint32_t whole = 0;
  unsigned fraction = 0;
  if (mantissa == length) {
    // [digits][point digits] of at most 8 characters, else of more.
    read = length - 1 < 8 && read_word_digits(p, length, comma, whole, fraction);
    if (read) value = static_cast<double>(whole) / exact_powers_of_ten[fraction];
  } else if (mantissa - 1 < 8 && mantissa + 1 < length && (p[mantissa] == 'e' || p[mantissa] == 'E') &&
             read_word_digits(p, mantissa, comma, whole, fraction)) {
    const char* e = p + mantissa + 1;
    const char* const end = p + length;
    const bool negative = *e == '-';
    if (*e == '+' || *e == '-') ++e;
    long exponent = 0;
    bool digits = end - e >= 1 && end - e <= 3;
    for (; e < end; ++e) {
      digits = digits && *e >= '0' && *e <= '9';
      exponent = exponent * 10 + (*e - '0');
    }
    const long scale = (negative ? -exponent : exponent) - static_cast<long>(fraction);
    if (digits && scale >= -22 && scale <= 22) {
      value = scale_exactly(whole, scale);
      read = true;
    }
  }
  if (!read && !read_short_decimal({p, length}, comma, value)) return false;
  observed_row row;
  if (!store_observed_value(value, field, row)) return false;
  stored = field.field == depth_field ? row.DEPTH : row.DISCH;
  return true;
}

// One row of the three columns, RCH in column R, DEPTH in D, DISCH in Q,
// from the 32 characters at from (and the 32 after them), its line feed
// among them, stored as read_word_row stores it; false for any other row
// or a bad value, which read_word_row then reads.
template <unsigned R, unsigned D, unsigned Q>
[[gnu::always_inline]] inline bool read_three_column_row(const char* from, const three_columns& three,
                                                         std::int32_t& RCH, observed_point& point,
                                                         std::size_t& length) {
  const row_marks marks = mark_row(from, three.separator, three.comma);
  const auto line_end = static_cast<unsigned>(std::countr_zero(marks.line_feeds));  // 32 where none
  if (line_end - 1 >= 31) return false;
  const unsigned end = line_end - (from[line_end - 1] == '\r' ? 1 : 0);
  const std::uint32_t inside = span_bits(0, end);
  const std::uint32_t separators = marks.separators & inside;
  const std::uint32_t second = separators & (separators - 1);
  if (second == 0 || (second & (second - 1)) != 0) return false;  // more or fewer fields than columns
  const auto first_end = static_cast<unsigned>(std::countr_zero(separators));
  const auto second_end = static_cast<unsigned>(std::countr_zero(second));
  const unsigned starts[3] = {0, first_end + 1, second_end + 1};
  const unsigned ends[3] = {first_end, second_end, end};
  const unsigned rch_length = ends[R] - starts[R];
  const unsigned depth_length = ends[D] - starts[D];
  const unsigned discharge_length = ends[Q] - starts[Q];
  const std::uint32_t rch_bits = span_bits(starts[R], ends[R]);
  const std::uint32_t depth_bits = span_bits(starts[D], ends[D]);
  const std::uint32_t discharge_bits = span_bits(starts[Q], ends[Q]);
  const std::uint32_t depth_points = marks.points & depth_bits;
  const std::uint32_t discharge_points = marks.points & discharge_bits;
  length = line_end + 1;
  // RCH of 1 to 5 digits; each value of 1 to 8 digits and points, at most
  // one a point, not all.
  const bool rch_digits = (rch_length - 1 < 5) & ((rch_bits & ~(marks.plain & ~marks.points)) == 0);
  const bool plain = rch_digits & ((inside & ~marks.plain) == 0) & (depth_length - 1 < 8) &
                     ((depth_points & (depth_points - 1)) == 0) & (depth_length > (depth_points != 0 ? 1u : 0u)) &
                     (discharge_length - 1 < 8) & ((discharge_points & (discharge_points - 1)) == 0) &
                     (discharge_length > (discharge_points != 0 ? 1u : 0u));
  if (plain) [[likely]] {
    // The digits after a value's point, as an index of exact_powers_of_ten.
    const auto fraction = [](unsigned field_end, std::uint32_t points) {
      return points == 0 ? 0 : field_end - 1 - static_cast<unsigned>(std::countr_zero(points));
    };
    const std::uint32_t whole = whole_of_word<false>(from + starts[R], rch_length);
    const double depth = static_cast<double>(whole_of_word<true>(from + starts[D], depth_length)) /
                         exact_powers_of_ten[fraction(ends[D], depth_points)];
    const double discharge = static_cast<double>(whole_of_word<true>(from + starts[Q], discharge_length)) /
                             exact_powers_of_ten[fraction(ends[Q], discharge_points)];
    RCH = static_cast<std::int32_t>(whole);
    point.DEPTH = static_cast<float>(to_record_unit(depth, three.depth.field, three.depth.unit));
    point.DISCH = static_cast<float>(to_record_unit(discharge, three.discharge.field, three.discharge.unit));
    const bool depth_good = is_observed_value(point.DEPTH);
    const bool discharge_good = is_observed_value(point.DISCH);
    return (whole != 0) & depth_good & discharge_good;
  }
  if (!rch_digits) return false;
  RCH = static_cast<std::int32_t>(whole_of_word<false>(from + starts[R], rch_length));
  // How long a value's mantissa is: up to its first character that is no
  // digit or point, or its end.
  const auto mantissa = [&](unsigned field_start, unsigned field_end, std::uint32_t bits) {
    return static_cast<unsigned>(std::countr_zero((bits & ~marks.plain) | (std::uint32_t{1} << field_end))) -
           field_start;
  };
  return RCH != 0 &&
         store_other_value(from + starts[D], depth_length, mantissa(starts[D], ends[D], depth_bits), three.depth,
                           three.comma, point.DEPTH) &&
         store_other_value(from + starts[Q], discharge_length, mantissa(starts[Q], ends[Q], discharge_bits),
                           three.discharge, three.comma, point.DISCH);
}

// The rows of the three columns from chars[begin] on while 64 characters
// remain, up to the first other row, appended to rows 256 at a time; the
// characters read.
template <unsigned R, unsigned D, unsigned Q>
std::size_t read_three_column_rows(const char* chars, std::size_t begin, std::size_t size, const three_columns& three,
                                   observed_rows& rows) {
  constexpr std::size_t batch = 256;
  std::int32_t RCH[batch];
  observed_point points[batch];
  const std::size_t first = begin;
  while (true) {
    std::size_t count = 0;
    for (; count < batch && size - begin >= 64; ++count) {
      std::size_t length = 0;
      if (!read_three_column_row<R, D, Q>(chars + begin, three, RCH[count], points[count], length)) break;
      begin += length;
    }
    rows.RCH.insert(rows.RCH.end(), RCH, RCH + count);
    rows.points.insert(rows.points.end(), points, points + count);
    if (count < batch) return begin - first;
  }
}

std::size_t read_three_column_rows(const char* chars, std::size_t begin, std::size_t size, const three_columns& three,
                                   observed_rows& rows) {
  switch (three.order) {
    case 0: return read_three_column_rows<0, 1, 2>(chars, begin, size, three, rows);
    case 1: return read_three_column_rows<0, 2, 1>(chars, begin, size, three, rows);
    case 2: return read_three_column_rows<1, 0, 2>(chars, begin, size, three, rows);
    case 3: return read_three_column_rows<1, 2, 0>(chars, begin, size, three, rows);
    case 4: return read_three_column_rows<2, 0, 1>(chars, begin, size, three, rows);
    default: return read_three_column_rows<2, 1, 0>(chars, begin, size, three, rows);
  }
}

}  // namespace

std::size_t read_plain_csv_rows(std::string_view text, csv_input& csv, observed_rows& rows) {
  if (!csv.header_read || csv.pending_next < csv.pending_count) return 0;
  const csv_header& header = csv.header;
  const char separator = header.separator;
  const bool comma = separator != ',';
  const char* const chars = text.data();
  std::size_t begin = 0;
  observed_row row;
  const three_columns three = three_columns_of(header);
  while (begin < text.size()) {
    if (three.taken && text.size() - begin >= 64) {
      const std::size_t before = rows.size();
      const std::size_t read = read_three_column_rows(chars, begin, text.size(), three, rows);
      if (read > 0) {
        csv.line += rows.size() - before;
        csv.row_line = csv.line - 1;
        begin += read;
        continue;
      }
    }
    const char* const from = chars + begin;
    if (text.size() - begin >= 40) {
      std::size_t length = 0;
      const word_row read = read_word_row(from, header, comma, row, length);
      if (read == word_row::not_plain) break;
      if (read == word_row::read) {
        rows.push_back(row);
        csv.row_line = csv.line++;
        begin += length;
        continue;
      }
    }
    const auto* const line_feed =
        static_cast<const char*>(std::memchr(from, '\n', std::min(text.size() - begin, value_text_capacity + 2)));
    if (line_feed == nullptr) break;
    const char* const end = line_feed > from && line_feed[-1] == '\r' ? line_feed - 1 : line_feed;
    if (static_cast<std::size_t>(end - from) > value_text_capacity) break;
    const char* p = from;
    std::size_t next_field = 0;
    std::size_t column = 0;
    bool plain = true;
    while (true) {
      const char* field_end = p;
      while (field_end < end && !header.stops[static_cast<unsigned char>(*field_end)]) ++field_end;
      if (field_end < end && *field_end != separator) {
        plain = false;  // a quote or a carriage return
        break;
      }
      if (next_field < header.plan.count && header.plan.fields[next_field].column == column) {
        if (!store_trimmed_value(p, field_end, header.plan.fields[next_field], separator, comma, row)) {
          plain = false;
          break;
        }
        ++next_field;
      }
      ++column;
      if (field_end == end) break;
      p = field_end + 1;
    }
    if (!plain || column != header.column_count || next_field != header.plan.count) break;
    rows.push_back(row);
    csv.row_line = csv.line++;
    begin = static_cast<std::size_t>(line_feed + 1 - chars);
  }
  return begin;
}

std::size_t read_plain_csv_rows(input_stream& in, csv_input& csv, observed_rows& rows) {
  const std::size_t before = rows.size();
  in.begin += read_plain_csv_rows({in.buffer.get() + in.begin, in.end - in.begin}, csv, rows);
  return rows.size() - before;
}

std::size_t find_csv_row_end(const char* chars, std::size_t from, std::size_t end, char separator) {
  const char* line_end = static_cast<const char*>(std::memchr(chars + from, '\n', end - from));
  if (line_end == nullptr) return std::string_view::npos;
  if (std::memchr(chars + from, '"', static_cast<std::size_t>(line_end - chars) - from) == nullptr)
    return static_cast<std::size_t>(line_end - chars) + 1;
  std::size_t p = from;
  while (true) {
    while (p < end && is_blank(chars[p], separator)) ++p;
    if (p == end) return std::string_view::npos;
    if (chars[p] == '"') {
      ++p;
      while (true) {
        const char* quote = static_cast<const char*>(std::memchr(chars + p, '"', end - p));
        if (quote == nullptr) return std::string_view::npos;
        p = static_cast<std::size_t>(quote - chars) + 1;
        if (p == end) return std::string_view::npos;  // a doubled quote, perhaps
        if (chars[p] != '"') break;
        ++p;
      }
    }
    while (p < end && chars[p] != separator && chars[p] != '\n') ++p;
    if (p == end) return std::string_view::npos;
    if (chars[p] == '\n') return p + 1;
    ++p;
  }
}

}  // namespace reachrate
