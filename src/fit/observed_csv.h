// The cells of an observed-points table, read by the rules of a comma CSV
// (byte-order mark, comment lines before the header, empty lines skipped,
// quotes, LF or CR LF line ends).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "columns/reach_columns.h"
#include "editing/input_stream.h"

namespace reachrate {

// Outcome of read_table_cells besides read_success and read_end_of_input.
inline constexpr int read_bad_table_row = 3;

// Longest value text read; a longer value is an error.
inline constexpr std::size_t table_value_capacity = 1000;

struct table_cells_input {
  bool started = false;  // the byte-order mark has been looked for
  bool header_read = false;
  std::size_t line = 1;      // line of the next character
  std::size_t row_line = 0;  // first line of the latest row or header
  int pending[3]{};          // characters read while looking for the byte-order mark
  unsigned pending_count = 0;
  unsigned pending_next = 0;
  row_problem problem;  // its column a number
};

// The texts of the next row's fields, blanks around them left out;
// table.row_line is its first line. read_success, read_end_of_input or
// read_bad_table_row with table.problem.
int read_table_cells(input_stream& in, table_cells_input& table, std::vector<std::string>& cells);
// A decimal number as a reach field reads it; false, with `what` set, when it is none.
bool read_table_number(std::string_view text, float& value, std::string& what);
// A line held whole, its line feed left out, split as read_table_cells would
// split it where that needs none of the other rules: `row`; `blank` for a
// line of blanks, which is skipped; `other` for a line with a quote, a
// carriage return inside it or more than table_value_capacity characters.
enum class plain_line : unsigned char { row, blank, other };
plain_line split_plain_line(std::string_view line, std::vector<std::string>& cells);

}  // namespace reachrate
