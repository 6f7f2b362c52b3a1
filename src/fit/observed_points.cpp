#include "fit/observed_points.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <thread>

#include "columns/reach_columns.h"
#include "fit/observed_csv.h"
#include "editing/output_stream.h"
#include "editing/read_record.h"

namespace reachrate {
namespace {

// The columns a point is read from, and the unit of each value.
struct point_columns {
  static constexpr std::size_t absent = static_cast<std::size_t>(-1);
  std::size_t RCH = absent;
  std::size_t DEPTH = absent;
  std::size_t DISCH = absent;
  double depth_divisor = 1;  // into ft
  double discharge_divisor = 1;  // into cfs
  std::vector<std::string> names;  // of every column, as a message shows them
};

// The names of a point's values and the units each takes, its default first.
struct value_unit_name {
  std::string_view name;
  double divisor;  // into ft or cfs
};
struct point_value {
  std::string_view name;
  std::size_t point_columns::*column;
  double point_columns::*divisor;
  std::span<const value_unit_name> units;  // empty: none
  std::string_view missing;                // what a header without it is told
};
constexpr value_unit_name depth_units[] = {{"ft", 1}, {"m", metres_per_foot}};
constexpr value_unit_name discharge_units[] = {{"cfs", 1}, {"cms", cubic_metres_per_cubic_foot}};
constexpr point_value point_values[] = {
    {"RCH", &point_columns::RCH, nullptr, {}, "missing from the header"},
    {"DEPTH", &point_columns::DEPTH, &point_columns::depth_divisor, depth_units,
     "missing from the header (DEPTH in ft or DEPTH_M in m)"},
    {"DISCH", &point_columns::DISCH, &point_columns::discharge_divisor, discharge_units,
     "missing from the header (DISCH in cfs or DISCH_CMS in m3/s)"},
};

// The unit of a value's column, or what is wrong with it.
bool read_value_unit(const point_value& value, const column_name_parts& parts, double& divisor, std::string& what) {
  if (!parts.unit_given) {
    divisor = 1;
    return true;
  }
  if (value.units.empty()) {
    what = std::string(value.name) + " takes no unit";
    return false;
  }
  for (const value_unit_name& unit : value.units) {
    if (!equal_ignoring_case(parts.unit, unit.name)) continue;
    divisor = unit.divisor;
    return true;
  }
  what = "unit " + quote_text(parts.unit) + " is not one of " + std::string(value.name) + "'s: " +
         std::string(value.units[0].name) + " or " + std::string(value.units[1].name);
  return false;
}

std::string problem_text(std::string_view file, std::size_t line, std::string_view column, std::string_view what) {
  return describe_row_problem(file, {line, std::string(column), std::string(what)});
}

std::string read_header(const std::vector<std::string>& cells, std::string_view file, std::size_t line,
                        point_columns& columns) {
  columns.names.clear();
  for (const std::string& cell : cells) columns.names.push_back(show_text(cell));
  for (std::size_t c = 0; c < cells.size(); ++c) {
    const column_name_parts parts = split_column_name(cells[c]);
    for (const point_value& value : point_values) {
      if (!equal_ignoring_case(parts.base, value.name)) continue;
      std::size_t& column = columns.*value.column;
      if (column != point_columns::absent)
        return problem_text(file, line, columns.names[c],
                            "a second column of the same value, beside '" + columns.names[column] + "' in column " +
                                std::to_string(column + 1));
      double divisor = 1;
      std::string what;
      if (!read_value_unit(value, parts, divisor, what)) return problem_text(file, line, columns.names[c], what);
      column = c;
      if (value.divisor != nullptr) columns.*value.divisor = divisor;
    }
  }
  for (const point_value& value : point_values)
    if (columns.*value.column == point_columns::absent) return problem_text(file, line, value.name, value.missing);
  return {};
}

// A reach number as a reach CSV row holds it: an integer from 1 to 99999.
bool read_reach_number(std::string_view text, std::int32_t& RCH, std::string& what) {
  if (text.empty()) {
    what = "empty value";
    return false;
  }
  const bool negative = text[0] == '-';
  std::size_t p = text[0] == '+' || negative ? 1 : 0;
  const std::size_t first_digit = p;
  std::int64_t value = 0;
  for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p)
    if (value <= 99999) value = value * 10 + (text[p] - '0');
  if (p != text.size() || p == first_digit) {
    float number = 0;
    std::string ignored;
    what = quote_text(text) + (read_table_number(text, number, ignored) ? " is not an integer" : " is not a number");
    return false;
  }
  if (negative || value < 1 || value > 99999) {
    what = quote_text(text) + " is out of range 1 to 99999";
    return false;
  }
  RCH = static_cast<std::int32_t>(value);
  return true;
}

// A depth or a discharge: a number above zero, in the column's unit, as a float in ft or cfs.
bool read_measure(std::string_view text, double divisor, float& value, std::string& what) {
  float number = 0;
  if (!read_table_number(text, number, what)) return false;
  value = divisor == 1 ? number : static_cast<float>(static_cast<double>(number) / divisor);
  if (!(value > 0)) {
    what = quote_text(text) + " is not above zero";
    return false;
  }
  return true;
}

struct read_point {
  std::int32_t RCH;
  observed_point point;
};

// One row's point; false, with the problem, for a bad row.
bool read_point_row(const std::vector<std::string>& cells, std::size_t row_line, const point_columns& columns,
                    std::vector<read_point>& read, row_problem& problem) {
  auto label = [&](std::size_t column) {
    return columns.names[column].empty() ? std::to_string(column + 1) : columns.names[column];
  };
  auto fail = [&](std::size_t column, std::string what) {
    problem = {row_line, label(column), std::move(what)};
    return false;
  };
  const std::size_t width = columns.names.size();
  if (cells.size() > width) {
    problem = {row_line, std::to_string(width + 1),
               "a field beyond the " + std::to_string(width) + " columns of the header"};
    return false;
  }
  if (cells.size() < width)
    return fail(cells.size(), "missing: the row has " + std::to_string(cells.size()) +
                                  (cells.size() == 1 ? " field" : " fields") + ", the header " + std::to_string(width));
  read_point point{};
  std::string what;
  if (!read_reach_number(cells[columns.RCH], point.RCH, what)) return fail(columns.RCH, std::move(what));
  if (!read_measure(cells[columns.DEPTH], columns.depth_divisor, point.point.DEPTH, what))
    return fail(columns.DEPTH, std::move(what));
  if (!read_measure(cells[columns.DISCH], columns.discharge_divisor, point.point.DISCH, what))
    return fail(columns.DISCH, std::move(what));
  read.push_back(point);
  return true;
}

// The rows after the header to the end of in; false at the first bad one,
// with its problem.
bool read_point_rows(input_stream& in, table_cells_input& csv, const point_columns& columns, std::vector<read_point>& read,
                     row_problem& problem) {
  std::vector<std::string> cells;
  while (true) {
    const int outcome = read_table_cells(in, csv, cells);
    if (outcome == read_end_of_input) return true;
    if (outcome == read_bad_table_row) {
      problem = csv.problem;
      const std::size_t column = std::stoul(problem.column) - 1;
      if (column < columns.names.size() && !columns.names[column].empty()) problem.column = columns.names[column];
      return false;
    }
    if (!read_point_row(cells, csv.row_line, columns, read, problem)) return false;
  }
}

// The rows of text, which holds no quote, line by line from line 1; a line
// that needs more than splitting, and the rest after it, by the full rules.
bool read_plain_rows(std::string_view text, const point_columns& columns, std::vector<read_point>& read,
                     row_problem& problem) {
  std::vector<std::string> cells;
  std::size_t line = 1;
  for (std::size_t at = 0; at < text.size(); ++line) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const plain_line split = split_plain_line(text.substr(at, end - at), cells);
    if (split == plain_line::other) {
      input_stream in;
      attach_input_text(in, text.substr(at));
      table_cells_input csv;
      csv.started = true;
      csv.header_read = true;
      csv.line = line;
      return read_point_rows(in, csv, columns, read, problem);
    }
    if (split == plain_line::row && !read_point_row(cells, line, columns, read, problem)) return false;
    at = end + 1;
  }
  return true;
}

// The rest of in, whole, read straight into memory left uninitialised
// (which grows by doubling where the size is not known).
struct whole_text {
  std::unique_ptr<char[]> chars;
  std::size_t length = 0;
  std::string_view view() const { return {chars.get(), length}; }
};

bool read_rest(input_stream& in, whole_text& text) {
  text.length = in.end - in.begin;
  struct stat info {};
  const bool regular = ::fstat(in.fd, &info) == 0 && S_ISREG(info.st_mode);
  std::size_t capacity =
      std::max(text.length + (regular ? static_cast<std::size_t>(info.st_size) : 0), std::size_t{1} << 16) + 1;
  text.chars.reset(new char[capacity]);
  std::memcpy(text.chars.get(), in.buffer.get() + in.begin, text.length);
  in.begin = in.end;
  while (!in.source_ended) {
    if (text.length == capacity) {
      std::unique_ptr<char[]> larger(new char[2 * capacity]);
      std::memcpy(larger.get(), text.chars.get(), text.length);
      text.chars = std::move(larger);
      capacity *= 2;
    }
    const ssize_t n = ::read(in.fd, text.chars.get() + text.length, capacity - text.length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      in.read_errno = errno;
      return false;
    }
    if (n == 0) break;
    text.length += static_cast<std::size_t>(n);
  }
  return in.read_errno == 0;
}

// One share of the rows: read, and counted by reach number.
constexpr std::size_t reach_numbers = 100000;  // RCH is 1 to 99999
struct point_share {
  std::string_view text;
  std::vector<read_point> read;
  bool bad = false;
  row_problem problem;  // its line counted from the share's first
  std::vector<std::uint32_t> next;  // by RCH: the count, then where the next point goes
};

void count_share(point_share& share) {
  share.next.assign(reach_numbers, 0);
  for (const read_point& p : share.read) ++share.next[static_cast<std::size_t>(p.RCH)];
}

// f(i) for each i below count, the first on this thread and each other on
// its own, with the run-ending signals blocked: they stay the main thread's.
template <typename F>
void run_shares(std::size_t count, F f) {
  std::vector<std::thread> workers;
  {
    const run_ending_signals_blocked blocked;
    for (std::size_t i = 1; i < count; ++i) workers.emplace_back(f, i);
  }
  f(0);
  for (std::thread& worker : workers) worker.join();
}

// The shares' points grouped by reach number, each reach's points in the
// order of the shares and of the rows within them.
void group_points(std::vector<point_share>& shares, observed_points& observed, int threads) {
  std::uint32_t placed = 0;
  observed.reaches.clear();
  for (std::size_t RCH = 1; RCH < reach_numbers; ++RCH) {
    const std::uint32_t first = placed;
    for (point_share& share : shares) {
      const std::uint32_t count = share.next[RCH];
      share.next[RCH] = placed;
      placed += count;
    }
    if (placed > first) observed.reaches.push_back({static_cast<std::int32_t>(RCH), first, placed - first});
  }
  observed.points.resize(placed);
  auto place = [&](std::size_t i) {
    point_share& share = shares[i];
    for (const read_point& p : share.read) observed.points[share.next[static_cast<std::size_t>(p.RCH)]++] = p.point;
  };
  if (threads > 1)
    run_shares(shares.size(), place);
  else
    for (std::size_t i = 0; i < shares.size(); ++i) place(i);
}

// The rows of text cut at line ends into a share for each thread (no field
// holds a line end: text has no quote), each read and counted on its own.
// Returns false at a bad row, with the problem of the first.
bool read_shares(std::string_view text, const point_columns& columns, int threads, std::vector<point_share>& shares,
                 row_problem& problem) {
  shares.resize(static_cast<std::size_t>(threads));
  std::size_t at = 0;
  for (std::size_t i = 0; i < shares.size(); ++i) {
    std::size_t end = i + 1 == shares.size() ? text.size() : std::max(at, text.size() * (i + 1) / shares.size());
    if (end < text.size()) end = std::min(text.find('\n', end), text.size() - 1) + 1;
    shares[i].text = text.substr(at, end - at);
    at = end;
  }
  run_shares(shares.size(), [&](std::size_t i) {
    point_share& share = shares[i];
    share.read.reserve(share.text.size() / 16);
    share.bad = !read_plain_rows(share.text, columns, share.read, share.problem);
    if (!share.bad) count_share(share);
  });
  std::size_t lines_before = 0;
  for (const point_share& share : shares) {
    if (share.bad) {
      problem = share.problem;
      problem.line += lines_before;
      return false;
    }
    lines_before += static_cast<std::size_t>(std::count(share.text.begin(), share.text.end(), '\n'));
  }
  return true;
}

}  // namespace

std::string read_observed_points(input_stream& in, observed_points& observed, int threads) {
  table_cells_input csv;
  std::vector<std::string> cells;
  point_columns columns;
  const std::string_view file = in.name;
  auto cannot_read = [&] { return std::string("cannot read '") + in.name + "': " + std::strerror(in.read_errno); };
  const int outcome = read_table_cells(in, csv, cells);
  if (outcome == read_bad_table_row) return describe_row_problem(file, csv.problem);
  if (outcome == read_end_of_input) {
    if (in.read_errno != 0) return cannot_read();
    return problem_text(file, csv.line, "RCH", "missing from the header: the file is empty");
  }
  csv.header_read = true;
  std::string problem = read_header(cells, file, csv.row_line, columns);
  if (!problem.empty()) return problem;

  std::vector<point_share> shares;
  row_problem bad;
  whole_text rest;
  // The rows are read as they come, by one thread at every count: read whole
  // and shared out, a carriage return at the very end of the file read
  // otherwise (found by fuzzing). The shared reading stays for when the two
  // agree.
  const bool whole = false;
  if (whole && !read_rest(in, rest)) return cannot_read();
  if (whole && rest.view().find('"') == std::string_view::npos) {
    if (!read_shares(rest.view(), columns, threads, shares, bad)) {
      bad.line += csv.line - 1;
      return describe_row_problem(file, bad);
    }
  } else {
    input_stream text;
    if (whole) attach_input_text(text, rest.view());
    point_share& share = shares.emplace_back();
    if (!read_point_rows(whole ? text : in, csv, columns, share.read, bad)) return describe_row_problem(file, bad);
    if (in.read_errno != 0) return cannot_read();
    count_share(share);
  }
  group_points(shares, observed, threads);
  return {};
}

std::int64_t find_observed_reach(const observed_points& observed, std::int32_t RCH) {
  const auto at = std::lower_bound(observed.reaches.begin(), observed.reaches.end(), RCH,
                                   [](const observed_points::reach_points& r, std::int32_t n) { return r.RCH < n; });
  if (at == observed.reaches.end() || at->RCH != RCH) return -1;
  return at - observed.reaches.begin();
}

std::span<const observed_point> points_of(const observed_points& observed, std::size_t reach_index) {
  const observed_points::reach_points& r = observed.reaches[reach_index];
  return {observed.points.data() + r.first, r.count};
}

}  // namespace reachrate
