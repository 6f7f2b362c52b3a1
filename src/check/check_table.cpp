/*
 * Checks a rating table in three passes after a test of its size: the values column by column,
 * then VOLUME and DEPTH from row to row, then falling AREA and discharges. The passes share one
 * column numbering: 0 to 2 for depth, area and volume, then the exits, then the flow-through time.
 * Findings are appended in that order, and a pass stops at the first trouble of its kind so that
 * one bad column does not flood the list.
 */
#include <cmath>
#include <string>

#include "check/check_reach.h"

namespace reachrate {
namespace {

// The column names of a table's fields, a discharge an exit.
std::string table_column_name(const rating_table& table, int column) {
  static constexpr const char* fixed[] = {"DEPTH", "AREA", "VOLUME"};
  // Discharges are numbered from 1 where there are several: column 3 is DISCH1 and column 4 is
  // DISCH2.
  if (column < 3) return fixed[column];
  if (column < table_columns(table))
    return table.EXITS == 1 ? std::string("DISCH") : "DISCH" + std::to_string(column - 2);
  return "FLO-THRU";
}

float table_value(const rating_row& row, int column, int exits) {
  switch (column) {
    case 0: return row.DEPTH;
    case 1: return row.AREA;
    case 2: return row.VOLUME;
    // A column past the last exit reads FLO_THRU, so exits must be the table's own count.
    default: return column < 3 + exits ? row.DISCH[static_cast<std::size_t>(column - 3)] : row.FLO_THRU;
  }
}

// A NaN discharge compares unequal to 0 and so counts as outflow.
bool no_outflow(const rating_row& row, int exits) {
  for (int exit = 0; exit < exits; ++exit)
    if (row.DISCH[static_cast<std::size_t>(exit)] != 0) return false;
  return true;
}

// The 10-column fields of the block's rows, where the block holds them: the
// rows are the lines after the two heading lines that follow the size line.
std::vector<std::string_view> table_row_lines(std::string_view block_text, int rows) {
  std::vector<std::string_view> lines;
  const std::size_t size_heading = block_text.find("ROWS COLS");
  if (size_heading == std::string_view::npos) return lines;
  std::size_t at = block_text.find('\n', size_heading);
  // The first find stopped at the end of the "ROWS COLS" line; three more newlines pass the size
  // line and the two headings, so the next line is row 0.
  for (int skip = 0; skip < 3 && at != std::string_view::npos; ++skip) at = block_text.find('\n', at + 1);
  while (at != std::string_view::npos && static_cast<int>(lines.size()) < rows) {
    const std::size_t end = block_text.find('\n', at + 1);
    // A last line without its newline is not taken, and its row is then not searched for
    // asterisks.
    if (end == std::string_view::npos) break;
    lines.push_back(block_text.substr(at + 1, end - at - 1));
    at = end;
  }
  return lines;
}

}  // namespace

void check_table_rows(const rating_table& table, std::string_view block_text, std::vector<finding>& findings) {
  // Must come before the loops below, which index table.rows by ROWS and DISCH by EXITS.
  if (const char* problem = table_size_problem(table.ROWS, table.EXITS); *problem != '\0') {
    findings.push_back({finding_level::error, std::string("the table has ") + std::to_string(table.ROWS) +
                                                  " rows and " + std::to_string(table.EXITS) +
                                                  " discharge columns, which no model reads: " + problem});
    return;
  }
  if (beyond_portable_size(table.ROWS, table.EXITS))
    findings.push_back({finding_level::warning,
                        "the table holds " + std::to_string(table.ROWS * table_columns(table)) +
                            " values; some versions of the model read at most 500"});
  // The flow-through column is judged where it is written, and also when no block text is given to
  // tell.
  const int columns = table_columns(table) + (flow_through_written(table) || block_text.empty() ? 1 : 0);
  const std::vector<std::string_view> lines = table_row_lines(block_text, table.ROWS);
  const auto row_text = [&](int row) { return std::to_string(row); };
  for (int column = 0; column < columns; ++column) {
    const std::string name = table_column_name(table, column);
    for (int row = 0; row < table.ROWS; ++row) {
      const float value = table_value(table.rows[row], column, table.EXITS);
      // Fields are 10 characters wide: column 3 takes characters 30 to 39 of its line. A missing
      // or shorter line counts as having no asterisks.
      const std::size_t field = static_cast<std::size_t>(column) * 10;
      const bool stars = static_cast<std::size_t>(row) < lines.size() && lines[row].size() >= field + 10 &&
                         lines[row].substr(field, 10).find('*') != std::string_view::npos;
      // Where nothing flows out, the water stays: the time is endless, as written.
      const bool still = column == table_columns(table) && std::isinf(value) && value > 0 &&
                         no_outflow(table.rows[row], table.EXITS);
      if (!std::isfinite(value) && !still) {
        findings.push_back({finding_level::error, name + " is " + (std::isnan(value) ? "nan" : "inf") + " in row " +
                                                      row_text(row)});
        break;
      }
      if (stars) {
        findings.push_back({finding_level::error, name + " does not fit its 10 columns in row " + row_text(row) +
                                                      " and is written as asterisks"});
        break;
      }
    }
  }
  for (int row = 1; row < table.ROWS; ++row) {
    const rating_row& r = table.rows[row];
    const rating_row& above = table.rows[row - 1];
    const std::string rows = " in row " + row_text(row - 1) + " to row " + row_text(row);
    // Equal volumes fail too, and the negation catches a NaN: volumes 0, 5, 5 are told as row 1 to
    // row 2. Equal depths pass. The first trouble of either kind ends the loop, so at most one of
    // the two is told.
    if (!(r.VOLUME > above.VOLUME)) {
      findings.push_back({finding_level::error, "VOLUME does not rise" + rows +
                                                    ": a model interpolating on the volume cannot use the table"});
      break;
    }
    if (r.DEPTH < above.DEPTH) {
      findings.push_back({finding_level::error, "DEPTH falls" + rows});
      break;
    }
  }
  for (int column = 1; column < table_columns(table); ++column) {
    // VOLUME was judged above, as an error.
    if (column == 2) continue;
    for (int row = 1; row < table.ROWS; ++row)
      if (table_value(table.rows[row], column, table.EXITS) < table_value(table.rows[row - 1], column, table.EXITS)) {
        findings.push_back({finding_level::warning, table_column_name(table, column) + " falls as the water rises" +
                                                        " in row " + row_text(row - 1) + " to row " + row_text(row) +
                                                        (column >= 3 ? ": routing may be unstable" : "")});
        break;
      }
  }
}

}  // namespace reachrate
