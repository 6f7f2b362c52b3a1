// Reach records from CSV: a header row that names the columns, then one
// reach per row. Fields follow RFC 4180 (quotes, doubled quotes, commas and
// line ends inside quotes); lines end in LF or CR LF; a UTF-8 byte-order
// mark is skipped; lines beginning with # before the header are comments;
// empty lines are skipped anywhere; a last line without a line end is read.
// The header names the ten reach fields in any order, without regard to
// case and surrounding blanks; other columns are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reach/reach_values.h"
#include "editing/input_stream.h"

namespace reachrate {

// Outcome of read_csv_record besides read_success and read_end_of_input.
inline constexpr int read_bad_csv_row = 3;

inline constexpr std::size_t reach_field_count = 10;
inline constexpr std::string_view reach_field_labels[reach_field_count] = {
    "RCH", "LENGTH", "ELUP", "ELDN", "W1", "W2", "BKFH", "SFP", "NCH", "NFP"};

// Longest value text read; a longer value is an error, so memory stays
// bounded whatever the lines hold.
inline constexpr std::size_t csv_value_capacity = 1000;

struct csv_problem {
  std::size_t line = 0;
  std::string column;  // the header's name for it, or its number; empty for the whole line
  std::string what;    // what is wrong with the value
};

struct csv_input {
  bool started = false;      // the byte-order mark has been looked for
  bool header_read = false;
  std::size_t line = 1;      // line of the next character
  std::size_t row_line = 0;  // first line of the latest row or header
  std::size_t column_count = 0;
  struct field_column {
    std::size_t column;
    std::size_t field;  // index into reach_field_labels
  };
  field_column field_columns[reach_field_count]{};  // in column order
  std::vector<std::string> column_names;            // of the first columns, cut to 40 characters
  int pending[3]{};  // characters read while looking for the byte-order mark
  unsigned pending_count = 0;
  unsigned pending_next = 0;
  csv_problem problem;
};

// One row into the record: read_success, read_end_of_input (also after a
// failed read: see in.read_errno), or read_bad_csv_row with csv.problem.
int read_csv_record(input_stream& in, csv_input& csv, reach_record& record);

// "FILE:LINE: column NAME: what is wrong".
std::string describe_csv_problem(std::string_view file_name, const csv_problem& problem);

}  // namespace reachrate
