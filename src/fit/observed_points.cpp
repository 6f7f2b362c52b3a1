#include "fit/observed_points.h"

#include <algorithm>
#include <string_view>

#include "csv/csv_input.h"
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
  std::vector<std::string> names;  // of every column, as the header gives them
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
  columns.names = cells;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    for (const column_name& known : column_names) {
      if (!same_name(cells[c], known.name)) continue;
      std::size_t& column = columns.*known.column;
      if (column != point_columns::absent)
        return problem_text(file, line, known.name,
                            "a second column of the same value, beside '" + cells[column] + "' in column " +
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

}  // namespace

std::string read_observed_points(input_stream& in, observed_points& observed) {
  csv_input csv;
  std::vector<std::string> cells;
  point_columns columns;
  std::vector<read_point> read;
  const std::string_view file = in.name;
  while (true) {
    const int outcome = read_csv_cells(in, csv, cells);
    if (outcome == read_end_of_input) break;
    if (outcome == read_bad_csv_row) {
      if (!csv.header_read) return describe_csv_problem(file, csv.problem);
      csv_problem problem = csv.problem;
      const std::size_t column = std::stoul(problem.column) - 1;
      if (column < columns.names.size() && !columns.names[column].empty()) problem.column = columns.names[column];
      return describe_csv_problem(file, problem);
    }
    if (!csv.header_read) {
      csv.header_read = true;
      std::string problem = read_header(cells, file, csv.row_line, columns);
      if (!problem.empty()) return problem;
      continue;
    }
    auto label = [&](std::size_t column) {
      return columns.names[column].empty() ? std::to_string(column + 1) : columns.names[column];
    };
    if (cells.size() > columns.names.size())
      return problem_text(file, csv.row_line, std::to_string(columns.names.size() + 1),
                          "a field beyond the " + std::to_string(columns.names.size()) + " columns of the header");
    if (cells.size() < columns.names.size())
      return problem_text(file, csv.row_line, label(cells.size()),
                          "missing: the row has " + std::to_string(cells.size()) +
                              (cells.size() == 1 ? " field" : " fields") + ", the header " +
                              std::to_string(columns.names.size()));
    read_point point{};
    std::string what;
    if (!read_reach_number(cells[columns.RCH], point.RCH, what))
      return problem_text(file, csv.row_line, label(columns.RCH), what);
    if (!read_measure(cells[columns.DEPTH], columns.depth_divisor, point.point.DEPTH, what))
      return problem_text(file, csv.row_line, label(columns.DEPTH), what);
    if (!read_measure(cells[columns.DISCH], columns.discharge_divisor, point.point.DISCH, what))
      return problem_text(file, csv.row_line, label(columns.DISCH), what);
    read.push_back(point);
  }
  if (in.read_errno != 0) return std::string("cannot read '") + in.name + "'";
  if (!csv.header_read) return problem_text(file, csv.line, "RCH", "missing from the header: the file is empty");
  const auto by_reach = [](const read_point& a, const read_point& b) { return a.RCH < b.RCH; };
  if (!std::is_sorted(read.begin(), read.end(), by_reach)) std::stable_sort(read.begin(), read.end(), by_reach);
  observed.points.clear();
  observed.reaches.clear();
  observed.points.reserve(read.size());
  for (const read_point& p : read) {
    if (observed.reaches.empty() || observed.reaches.back().RCH != p.RCH)
      observed.reaches.push_back({p.RCH, static_cast<std::uint32_t>(observed.points.size()), 0});
    ++observed.reaches.back().count;
    observed.points.push_back(p.point);
  }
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
