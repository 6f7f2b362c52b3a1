// Records from CSV: a header row that names the columns, then one record
// per row: reaches, the observed points, or the rows of a reservoir's
// survey or outlet works (the reader's field set). The
// separator is a comma, a semicolon or a tab, found from the header or
// given; under a semicolon or a tab a decimal comma reads as a point.
// Fields follow RFC 4180 (quotes, doubled quotes, separators and line ends
// inside quotes); lines end in LF or CR LF; a UTF-8 byte-order mark is
// skipped; lines beginning with # before the header are comments;
// empty lines are skipped anywhere; a last line without a line end is read.
// The header names the fields of the set (with their units, columns/) in
// any order; other columns are ignored.
//
// Reading is two steps: cut_csv_row finds the next row's text in the input
// (the header read on the way), and read_csv_row turns the text into a
// record, a plain function of the header, the text and its first line. The
// text cut holds only what the reading needs: a huge ignored field costs
// no memory.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "columns/field_value.h"
#include "columns/reach_columns.h"
#include "editing/input_stream.h"
#include "reach/reach_values.h"

namespace reachrate {

// Outcome of a table reader besides read_success and read_end_of_input.
inline constexpr int read_bad_csv_row = 3;

// Longest row (or header) text; a longer row is an error, so memory stays
// bounded whatever the input holds.
inline constexpr std::size_t csv_row_capacity = std::size_t{1} << 24;

struct csv_header {
  char separator = ',';
  std::array<bool, 256> stops{};  // what ends a run of a field's text: the separator, CR, LF, quote
  std::size_t column_count = 0;
  column_plan plan;
  std::vector<std::string> column_names;  // as shown in messages
};

struct csv_input {
  char separator = '\0';                // --csv-separator; '\0': found from the header
  const column_map* columns = nullptr;  // --columns, if given
  field_set fields = field_set::reach;
  bool started = false;                 // the byte-order mark has been looked for
  bool header_read = false;
  std::size_t line = 1;      // line of the next character
  std::size_t row_line = 0;  // first line of the latest row or header
  csv_header header;
  std::string row;  // the latest row, in the form that reads the same (cut_csv_row)
  int pending[3]{};  // characters read while looking for the byte-order mark
  unsigned pending_count = 0;
  unsigned pending_next = 0;
  row_problem problem;
};

// The next row's text into csv.row, its first line csv.row_line:
// read_success, read_end_of_input (also after a failed read: see
// in.read_errno), or read_bad_csv_row with csv.problem (a bad header, a
// row too long).
int cut_csv_row(input_stream& in, csv_input& csv);

// One row's text into the record; false with the problem where a value or
// the row's shape is bad.
bool read_csv_row(const csv_header& header, std::string_view row, std::size_t first_line, reach_record& record,
                  row_problem& problem);
bool read_csv_row(const csv_header& header, std::string_view row, std::size_t first_line, observed_row& record,
                  row_problem& problem);
bool read_csv_row(const csv_header& header, std::string_view row, std::size_t first_line, section_survey_row& record,
                  row_problem& problem);
bool read_csv_row(const csv_header& header, std::string_view row, std::size_t first_line, reach_map_row& record,
                  row_problem& problem);
bool read_csv_row(const csv_header& header, std::string_view row, std::size_t first_line, reservoir_row& record,
                  row_problem& problem);

// The observed points' rows of the common shape at in's next characters,
// read at once and appended to rows: lines that the buffer holds whole,
// without quotes or carriage returns (but for one before the line feed),
// of exactly the header's columns, whose values have the short shapes and
// are good. Stops before the first other row (read_csv_record then reads
// it or names what is wrong) and returns how many it read; from text, how
// many of its characters.
std::size_t read_plain_csv_rows(input_stream& in, csv_input& csv, observed_rows& rows);
std::size_t read_plain_csv_rows(std::string_view text, csv_input& csv, observed_rows& rows);

// The header alone, where the rows after it are read otherwise:
// read_success, read_end_of_input or read_bad_csv_row.
int read_csv_header(input_stream& in, csv_input& csv);

// Both steps: read_success, read_end_of_input or read_bad_csv_row.
int read_csv_record(input_stream& in, csv_input& csv, reach_record& record);
int read_csv_record(input_stream& in, csv_input& csv, observed_row& record);
int read_csv_record(input_stream& in, csv_input& csv, section_survey_row& record);
int read_csv_record(input_stream& in, csv_input& csv, reach_map_row& record);
int read_csv_record(input_stream& in, csv_input& csv, reservoir_row& record);

// Where the row that begins at chars[from] ends, past its line feed, as
// cut_csv_row cuts it, or npos where that is not in chars[from, end) yet.
// A field that begins with a quote (after blanks) runs to its closing
// quote, line ends and all; a doubled quote inside is one.
std::size_t find_csv_row_end(const char* chars, std::size_t from, std::size_t end, char separator);

}  // namespace reachrate
