// doc/method.md's worked example is the tool's own: every quantity it
// shows, in its arithmetic and in its tables, is the value the rating
// computation stores, and the block it shows is the block the tool writes.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "csv/shortest_float.h"
#include "driver/reach_record.h"
#include "e2e/e2e_support.h"
#include "rating/rating_steps.h"

namespace reachrate::testing {
namespace {

// Holds a documentation example to the values and output of the program itself. The test cuts the
// example out between two marker comments, parses the record it is built on and computes the
// rating terms from it. It then walks the example line by line, with headings setting the current
// row, and looks up each symbol of a bullet or table in those terms. Comparisons are of text, so a
// number must be spelled as the shortest float writer spells it. Last, it runs the tool and
// searches the example for the block printed.
std::string shortest(float value) {
  char text[32];
  return {text, write_shortest_float(text, value)};
}

// The stored value of a symbol in a row; row 0 for the quantities of the reach.
std::optional<float> value_of(const rating_terms& x, int row, const std::string& symbol) {
  if (row == 0) {
    const std::map<std::string, float> reach = {
        {"H", x.H},        {"Δ", x.first_step}, {"S", x.S},     {"θ", x.theta},   {"cos θ", x.cos_theta},
        {"φ", x.phi},      {"sin φ", x.sin_phi}, {"ρS", x.slope_term}, {"Ab", x.Ab}, {"tb", x.tb}, {"Pb", x.Pb}};
    const auto found = reach.find(symbol);
    return found == reach.end() ? std::nullopt : std::optional<float>(found->second);
  }
  // Rows count from 1 and the arrays from 0, so row 1 reads index 0.
  if (row >= 1 && row <= channel_rows) {
    const auto& c = x.channel;
    const std::size_t i = static_cast<std::size_t>(row - 1);
    const std::map<std::string, float> values = {
        {"d", c.d[i]}, {"W", c.W[i]}, {"SA", c.SA[i]}, {"A", c.A[i]}, {"V", c.V[i]},        {"t", c.t[i]},
        {"P", c.P[i]}, {"R", c.R[i]}, {"n", c.n[i]},   {"ρR", c.rho_R[i]}, {"Q", c.Q[i]}, {"T", c.T[i]}};
    const auto found = values.find(symbol);
    return found == values.end() ? std::nullopt : std::optional<float>(found->second);
  }
  // Row 0 counts towards trapezoid_rows, so the last row is trapezoid_rows - 1; row channel_rows +
  // 1 reads index 0. Symbols such as d, W and Q exist in both kinds of row, and the row number
  // decides which is meant.
  if (row > channel_rows && row < trapezoid_rows) {
    const auto& f = x.floodplain;
    const std::size_t i = static_cast<std::size_t>(row - 1 - channel_rows);
    const std::map<std::string, float> values = {
        {"d", f.d[i]},   {"h", f.h[i]},   {"W", f.W[i]},   {"SA", f.SA[i]},      {"Ac", f.Ac[i]}, {"Vc", f.Vc[i]},
        {"Rc", f.Rc[i]}, {"ρRc", f.rho_Rc[i]}, {"Qc", f.Qc[i]}, {"Af", f.Af[i]}, {"V", f.V[i]}, {"Pf", f.Pf[i]},
        {"Rf", f.Rf[i]}, {"nf", f.nf[i]}, {"ρRf", f.rho_Rf[i]}, {"Q", f.Q[i]}, {"T", f.T[i]}};
    const auto found = values.find(symbol);
    return found == values.end() ? std::nullopt : std::optional<float>(found->second);
  }
  return std::nullopt;
}

// The numbers of a text: digits, a point and an exponent, not part of a name such as W1.
std::vector<std::string> numbers_in(const std::string& text) {
  std::vector<std::string> numbers;
  const auto is_name_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9' || (i > 0 && is_name_char(text[i - 1]))) continue;
    std::size_t end = i;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
    // Without this step 1.5e-05 would come out as two numbers, 1.5 and 05, because the minus sign
    // is not a name character.
    if (end + 1 < text.size() && text[end] == 'e' && (text[end + 1] == '-' || text[end + 1] == '+'))
      for (end += 2; end < text.size() && text[end] >= '0' && text[end] <= '9';) ++end;
    numbers.push_back(text.substr(i, end - i));
    i = end;
  }
  return numbers;
}

// The line must not be empty, as its first bar is cut off unseen. "| 1 | 0.5 |" gives "1" and
// "0.5": getline yields nothing after the closing bar. A blank cell stays as an empty string, so
// later cells keep their column.
std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line.substr(1));
  for (std::string cell; std::getline(in, cell, '|');) {
    const std::size_t first = cell.find_first_not_of(' ');
    cells.push_back(first == std::string::npos ? "" : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
  }
  return cells;
}

TEST(Method, TheWorkedExampleIsTheToolsOwn) {
  const std::string doc = read_file(REACHRATE_SOURCE_DIR "/doc/method.md");
  const std::string opening = "<!-- The tests check every number of this example against the tool. -->";
  const std::size_t begin = doc.find(opening);
  const std::size_t end = doc.find("<!-- end of the checked example -->");
  // Both positions must be real before the subtraction below uses them.
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const std::string example = doc.substr(begin, end - begin);

  // The record, as the examples hold it and the tool reads it.
  const std::string reaches = read_file(REACHRATE_SOURCE_DIR "/examples/reaches.dat");
  // The newline in the pattern ties the match to the start of a line, and adding 1 steps past it.
  const std::size_t at = reaches.find("\n  205 ") + 1;
  const std::string line = reaches.substr(at, reaches.find('\n', at) - at);
  ASSERT_NE(example.find("```\n" + line + "\n```"), std::string::npos) << line;
  reach_record record;
  ASSERT_EQ(read_reach_record_line({line.data(), line.size(), true, true}, record), 0);
  const rating_terms x = compute_rating_terms(record);

  // Numbers allowed in the arithmetic of every row: constants, the record's fields and the
  // quantities of the reach. They are held as text, so 0.50 would not pass for 0.5.
  std::set<std::string> plain_numbers = {"0", "2", "12", "5280", "43560", "60", "1.49", "0.667", "0.5",
                                         shortest(x.first_step), shortest(2 * x.first_step),
                                         shortest(4 * x.first_step), shortest(x.channel.n[channel_rows - 1])};
  for (const float field : {record.LENGTH, record.ELUP, record.ELDN, record.W1, record.W2, record.BKFH, record.SFP,
                            record.NCH, record.NFP})
    plain_numbers.insert(shortest(field));
  for (const char* symbol : {"H", "Δ", "S", "θ", "cos θ", "φ", "sin φ", "ρS", "Ab", "tb", "Pb"})
    plain_numbers.insert(shortest(*value_of(x, 0, symbol)));

  std::istringstream lines(example);
  int row = -1;
  std::vector<std::string> symbols;  // of the table under way
  int arithmetic = 0, cells = 0;
  for (std::string text; std::getline(lines, text);) {
    if (text == "#### Per reach") row = 0;
    // The prefix is 9 characters long; stoi stops after the digits, so a heading may go on after
    // its number.
    if (text.rfind("#### Row ", 0) == 0) row = std::stoi(text.substr(9));
    if (text.rfind("- `", 0) == 0) {
      // SYMBOL = formula = the formula's numbers = the value stored.
      ASSERT_GE(row, 0) << text;
      // Skips the three characters that open the bullet and stops at the last backtick, so words
      // after it are not checked.
      const std::string body = text.substr(3, text.rfind('`') - 3);
      const std::string symbol = body.substr(0, body.find(" = "));
      const std::optional<float> value = value_of(x, row, symbol);
      ASSERT_TRUE(value.has_value()) << text;
      EXPECT_EQ(body.substr(body.rfind(" = ") + 3), shortest(*value)) << text;
      // A fresh copy for each line keeps one row's values from being accepted in another row's
      // arithmetic.
      std::set<std::string> known = plain_numbers;
      for (const char* s : {"d", "W", "SA", "A", "V", "t", "P", "R", "n", "ρR", "Q", "T", "h", "Ac", "Vc", "Rc",
                            "ρRc", "Qc", "Af", "Pf", "Rf", "nf", "ρRf"})
        if (const std::optional<float> v = value_of(x, row, s)) known.insert(shortest(*v));
      // A formula may use the depth of the row above. Row 1 is excluded because row 0 has no d,
      // and the empty optional would be dereferenced.
      if (row > 1) known.insert(shortest(*value_of(x, row - 1, "d")));
      // This tests membership only: each number must be a known one, but the formula is not
      // evaluated.
      for (const std::string& number : numbers_in(body))
        EXPECT_TRUE(known.count(number) == 1) << number << " in " << text;
      ++arithmetic;
    }
    // The blank after the bar matters: a separator line starting "|--" is passed over, where stoi
    // would throw on it.
    if (text.rfind("| ", 0) == 0) {
      const std::vector<std::string> row_cells = cells_of(text);
      // Each heading line replaces the symbols, so tables with different columns can follow one
      // another.
      if (row_cells.front() == "Row") {
        symbols = row_cells;
        continue;
      }
      const int table_row = std::stoi(row_cells.front());
      // Equal lengths keep symbols[i] in range below.
      ASSERT_EQ(row_cells.size(), symbols.size()) << text;
      for (std::size_t i = 1; i < row_cells.size(); ++i) {
        const std::optional<float> value = value_of(x, table_row, symbols[i]);
        ASSERT_TRUE(value.has_value()) << symbols[i] << " in row " << table_row;
        EXPECT_EQ(row_cells[i], shortest(*value)) << symbols[i] << " in row " << table_row;
        ++cells;
      }
    }
  }
  // The counts catch lines that the prefixes above failed to match, which would otherwise go
  // unchecked. One bullet is due for each symbol value_of knows: 11 for the reach, 12 for a
  // channel row and 17 for a floodplain row, 40 in all.
  EXPECT_EQ(arithmetic, 11 + 12 + 17);
  // The 17 floodplain symbols are counted as 9 and 8, giving 108 + 81 + 72 = 261 cells.
  EXPECT_EQ(cells, 9 * 12 + 9 * 9 + 9 * 8) << "every quantity of every row";

  // The block shown is the one the tool writes.
  temp_folder folder;
  write_file(folder.file("reaches.dat"), reaches);
  const tool_result r = run_with(folder, {"-q", "reaches.dat", "-"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::size_t block_begin = r.out.find("  FTABLE     205\n");
  const std::size_t block_end = r.out.find("  END FTABLE 205\n");
  ASSERT_NE(block_end, std::string::npos);
  // The closing line is 17 characters with its line feed, so the block ends in a newline and the
  // fence can follow directly.
  const std::string block = r.out.substr(block_begin, block_end + 17 - block_begin);
  EXPECT_NE(example.find("```\n" + block + "```\n"), std::string::npos) << block;
}

}  // namespace
}  // namespace reachrate::testing
