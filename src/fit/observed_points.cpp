#include "fit/observed_points.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "csv/csv_input.h"
#include "editing/output_stream.h"
#include "editing/read_record.h"

namespace reachrate {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'a' && x <= 'z' ? static_cast<char>(x - 'a' + 'A') : x) == y;
         });
}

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

struct column_name {
  std::string_view name;
  std::size_t point_columns::*column;
  double divisor;
};
constexpr column_name column_names[] = {
    {"RCH", &point_columns::RCH, 1},
    {"DEPTH", &point_columns::DEPTH, 1},
    {"DEPTH_M", &point_columns::DEPTH, metres_per_foot},
    {"DISCH", &point_columns::DISCH, 1},
    {"DISCH_CMS", &point_columns::DISCH, cubic_metres_per_cubic_foot},
};

std::string problem_text(std::string_view file, std::size_t line, std::string_view column, std::string_view what) {
  return describe_csv_problem(file, {line, std::string(column), std::string(what)});
}

std::string read_header(const std::vector<std::string>& cells, std::string_view file, std::size_t line,
                        point_columns& columns) {
  columns.names.clear();
  for (const std::string& cell : cells) columns.names.push_back(show_csv_text(cell));
  for (std::size_t c = 0; c < cells.size(); ++c) {
    for (const column_name& known : column_names) {
      if (!same_name(cells[c], known.name)) continue;
      std::size_t& column = columns.*known.column;
      if (column != point_columns::absent)
        return problem_text(file, line, known.name,
                            "a second column of the same value, beside '" + columns.names[column] + "' in column " +
                                std::to_string(column + 1));
      column = c;
      if (known.column == &point_columns::DEPTH) columns.depth_divisor = known.divisor;
      if (known.column == &point_columns::DISCH) columns.discharge_divisor = known.divisor;
    }
  }
  if (columns.RCH == point_columns::absent) return problem_text(file, line, "RCH", "missing from the header");
  if (columns.DEPTH == point_columns::absent)
    return problem_text(file, line, "DEPTH", "missing from the header (DEPTH in ft or DEPTH_M in m)");
  if (columns.DISCH == point_columns::absent)
    return problem_text(file, line, "DISCH", "missing from the header (DISCH in cfs or DISCH_CMS in m3/s)");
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
    what = quote_csv_value(text) + (read_csv_number(text, number, ignored) ? " is not an integer" : " is not a number");
    return false;
  }
  if (negative || value < 1 || value > 99999) {
    what = quote_csv_value(text) + " is out of range 1 to 99999";
    return false;
  }
  RCH = static_cast<std::int32_t>(value);
  return true;
}

// A depth or a discharge: a number above zero, in the column's unit, as a float in ft or cfs.
bool read_measure(std::string_view text, double divisor, float& value, std::string& what) {
  float number = 0;
  if (!read_csv_number(text, number, what)) return false;
  value = divisor == 1 ? number : static_cast<float>(static_cast<double>(number) / divisor);
  if (!(value > 0)) {
    what = quote_csv_value(text) + " is not above zero";
    return false;
  }
  return true;
}

struct read_point {
  std::int32_t RCH;
  observed_point point;
};

// The rows after the header to the end of in, or to the first bad one,
// whose problem is then set.
void read_point_rows(input_stream& in, csv_input& csv, const point_columns& columns, std::string_view file,
                     std::vector<read_point>& read, std::string& problem) {
  std::vector<std::string> cells;
  auto label = [&](std::size_t column) {
    return columns.names[column].empty() ? std::to_string(column + 1) : columns.names[column];
  };
  while (true) {
    const int outcome = read_csv_cells(in, csv, cells);
    if (outcome == read_end_of_input) return;
    if (outcome == read_bad_csv_row) {
      csv_problem bad = csv.problem;
      const std::size_t column = std::stoul(bad.column) - 1;
      if (column < columns.names.size() && !columns.names[column].empty()) bad.column = columns.names[column];
      problem = describe_csv_problem(file, bad);
      return;
    }
    if (cells.size() > columns.names.size()) {
      problem = problem_text(file, csv.row_line, std::to_string(columns.names.size() + 1),
                             "a field beyond the " + std::to_string(columns.names.size()) + " columns of the header");
      return;
    }
    if (cells.size() < columns.names.size()) {
      problem = problem_text(file, csv.row_line, label(cells.size()),
                             "missing: the row has " + std::to_string(cells.size()) +
                                 (cells.size() == 1 ? " field" : " fields") + ", the header " +
                                 std::to_string(columns.names.size()));
      return;
    }
    read_point point{};
    std::string what;
    if (!read_reach_number(cells[columns.RCH], point.RCH, what)) {
      problem = problem_text(file, csv.row_line, label(columns.RCH), what);
      return;
    }
    if (!read_measure(cells[columns.DEPTH], columns.depth_divisor, point.point.DEPTH, what)) {
      problem = problem_text(file, csv.row_line, label(columns.DEPTH), what);
      return;
    }
    if (!read_measure(cells[columns.DISCH], columns.discharge_divisor, point.point.DISCH, what)) {
      problem = problem_text(file, csv.row_line, label(columns.DISCH), what);
      return;
    }
    read.push_back(point);
  }
}

// The rest of in, whole.
bool read_rest(input_stream& in, std::string& text) {
  struct stat info {};
  if (::fstat(in.fd, &info) == 0 && S_ISREG(info.st_mode)) text.reserve(static_cast<std::size_t>(info.st_size));
  text.assign(in.buffer.get() + in.begin, in.end - in.begin);
  in.begin = in.end;
  if (in.source_ended) return in.read_errno == 0;
  char block[1 << 16];
  while (true) {
    const ssize_t n = ::read(in.fd, block, sizeof(block));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      in.read_errno = errno;
      return false;
    }
    if (n == 0) return true;
    text.append(block, static_cast<std::size_t>(n));
  }
}

// The rows of text, from line first_line on, cut at line ends into a share
// for each thread (no field holds a line end: text has no quote). The
// problem is that of the first bad row.
void read_rows_in_parallel(std::string_view text, std::size_t first_line, const point_columns& columns,
                           std::string_view file, int threads, std::vector<read_point>& read, std::string& problem) {
  struct share {
    std::string_view text;
    std::size_t first_line = 0;
    std::vector<read_point> read;
    std::string problem;
  };
  std::vector<share> shares(static_cast<std::size_t>(threads));
  std::size_t at = 0;
  std::size_t line = first_line;
  for (std::size_t i = 0; i < shares.size(); ++i) {
    std::size_t end = i + 1 == shares.size() ? text.size() : std::max(at, text.size() * (i + 1) / shares.size());
    if (end < text.size()) end = std::min(text.find('\n', end), text.size() - 1) + 1;
    shares[i].text = text.substr(at, end - at);
    shares[i].first_line = line;
    line += static_cast<std::size_t>(std::count(shares[i].text.begin(), shares[i].text.end(), '\n'));
    at = end;
  }
  auto read_share = [&](share& s) {
    input_stream in;
    attach_input_text(in, s.text);
    csv_input csv;
    csv.started = true;
    csv.header_read = true;
    csv.line = s.first_line;
    s.read.reserve(s.text.size() / 16);
    read_point_rows(in, csv, columns, file, s.read, s.problem);
  };
  std::vector<std::thread> workers;
  {
    // The run-ending signals stay the main thread's.
    const run_ending_signals_blocked blocked;
    for (std::size_t i = 1; i < shares.size(); ++i) workers.emplace_back(read_share, std::ref(shares[i]));
  }
  read_share(shares[0]);
  for (std::thread& worker : workers) worker.join();
  std::size_t total = 0;
  for (const share& s : shares) total += s.read.size();
  read.reserve(total);
  for (share& s : shares) {
    if (!s.problem.empty()) {
      problem = std::move(s.problem);
      return;
    }
    read.insert(read.end(), s.read.begin(), s.read.end());
  }
}

}  // namespace

std::string read_observed_points(input_stream& in, observed_points& observed, int threads) {
  csv_input csv;
  std::vector<std::string> cells;
  point_columns columns;
  const std::string_view file = in.name;
  const int outcome = read_csv_cells(in, csv, cells);
  if (outcome == read_bad_csv_row) return describe_csv_problem(file, csv.problem);
  if (outcome == read_end_of_input) {
    if (in.read_errno != 0) return std::string("cannot read '") + in.name + "': " + std::strerror(in.read_errno);
    return problem_text(file, csv.line, "RCH", "missing from the header: the file is empty");
  }
  csv.header_read = true;
  std::string problem = read_header(cells, file, csv.row_line, columns);
  if (!problem.empty()) return problem;

  std::vector<read_point> read;
  if (threads > 1 && csv.pending_next >= csv.pending_count) {
    std::string rest;
    if (!read_rest(in, rest)) return std::string("cannot read '") + in.name + "': " + std::strerror(in.read_errno);
    if (rest.find('"') == std::string::npos) {
      read_rows_in_parallel(rest, csv.line, columns, file, threads, read, problem);
    } else {
      input_stream text;
      attach_input_text(text, rest);
      read_point_rows(text, csv, columns, file, read, problem);
    }
  } else {
    read_point_rows(in, csv, columns, file, read, problem);
  }
  if (!problem.empty()) return problem;
  if (in.read_errno != 0) return std::string("cannot read '") + in.name + "': " + std::strerror(in.read_errno);

  // Grouped by reach number, each reach's points in the order of the file:
  // counted, then placed.
  constexpr std::size_t numbers = 100000;  // RCH is 1 to 99999
  std::vector<std::uint32_t> next(numbers, 0);
  for (const read_point& p : read) ++next[static_cast<std::size_t>(p.RCH)];
  observed.reaches.clear();
  std::uint32_t placed = 0;
  for (std::size_t RCH = 1; RCH < numbers; ++RCH) {
    const std::uint32_t count = next[RCH];
    if (count == 0) continue;
    observed.reaches.push_back({static_cast<std::int32_t>(RCH), placed, count});
    next[RCH] = placed;
    placed += count;
  }
  observed.points.resize(read.size());
  for (const read_point& p : read) observed.points[next[static_cast<std::size_t>(p.RCH)]++] = p.point;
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
