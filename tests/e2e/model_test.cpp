// The model layout (--to=model) and --update, from the command line: the
// section as a model input reader reads it, the reaches it leaves out, and
// a model input file updated whole or not at all.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/reach_generator.h"
#include "driver/reach_record.h"
#include "e2e/e2e_support.h"
#include "csv/csv_output.h"
#include "ftable/ftable_block.h"
#include "model/model_block.h"
#include "rating/rating_table.h"

namespace reachrate::testing {
namespace {

// These tests run the tool in temporary folders and judge what it writes with a small fixed-column
// reader kept apart from the tool's own writing code. Text passes from lines_read through
// read_model_section into a map of tables, and expect_tables_of compares that map with ratings
// computed afresh from the same input lines. The --update tests also compare whole files byte by
// byte, so text outside the tables, line ends, backups and leftovers count as well. Temporary
// folders keep the tests apart, but within one test later runs may reuse or overwrite earlier
// files, so the order of steps matters there.
const std::string example_model = REACHRATE_SOURCE_DIR "/examples/network.mod";
const std::string example_reaches = REACHRATE_SOURCE_DIR "/examples/reaches.dat";

// ---- a model input reader, written from what such readers do ----

using read_row = std::array<double, 8>;

// Tables are kept by number with their rows in file order. Reading stops at the first problem, and
// tables read before it stay in the map, so a caller must check problem before it trusts the
// tables.
struct read_tables {
  std::map<int, std::vector<read_row>> tables;
  std::string problem;  // empty when the section read well
};

std::string trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string without_trailing_blanks(const std::string& text) { return text.substr(0, text.find_last_not_of(' ') + 1); }

// Both bounds count from 1 and are inclusive, as in a column layout: columns(line, 13, 15) is
// substr(12, 3). A line too short to reach first gives an empty string, and one that ends inside
// the range gives what it has.
std::string columns(const std::string& line, std::size_t first, std::size_t last) {
  if (line.size() < first) return "";
  return line.substr(first - 1, last - first + 1);
}

// Columns 1-80 of each line; a line holding *** and a blank line are skipped.
std::vector<std::string> lines_read(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // The carriage return goes before the cut at column 80, so CR LF and LF files give the same
    // lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = line.substr(0, 80);
    if (line.find("***") != std::string::npos || trim(line).empty()) continue;
    lines.push_back(line);
  }
  return lines;
}

// Each field of a row is a free number: any decimals, or an exponent.
double field_value(const std::string& field) {
  const std::string t = trim(field);
  return t.empty() ? 0.0 : std::strtod(t.c_str(), nullptr);
}

// A table number: its digits, with blanks or tabs before or after them; -1
// for anything else.
int number_field(const std::string& field) {
  const std::size_t first = field.find_first_not_of(" \t");
  if (first == std::string::npos) return -1;
  const std::string digits = field.substr(first, field.find_last_not_of(" \t") - first + 1);
  return digits.find_first_not_of("0123456789") == std::string::npos ? std::atoi(digits.c_str()) : -1;
}

// The section's keywords stand in columns 1-12 from column 1; a table's
// anywhere in them.
read_tables read_model_section(const std::string& text) {
  read_tables read;
  const std::vector<std::string> lines = lines_read(text);
  std::size_t i = 0;
  while (i < lines.size() && without_trailing_blanks(columns(lines[i], 1, 12)) != "FTABLES") ++i;
  if (i == lines.size()) {
    read.problem = "no FTABLES";
    return read;
  }
  for (++i; i < lines.size(); ++i) {
    if (without_trailing_blanks(columns(lines[i], 1, 12)) == "END FTABLES") return read;
    if (trim(columns(lines[i], 1, 12)) != "FTABLE") {
      read.problem = "not a table: " + lines[i];
      return read;
    }
    const int number = number_field(columns(lines[i], 13, 15));
    if (number < 1) {
      read.problem = "no table number: " + lines[i];
      return read;
    }
    if (++i == lines.size() || columns(lines[i], 15, 15) == "E") break;
    const int rows = std::atoi(columns(lines[i], 1, 5).c_str());
    std::vector<read_row>& table = read.tables[number];
    for (int r = 0; r < rows && ++i < lines.size(); ++r) {
      read_row row{};
      for (std::size_t f = 0; f < row.size(); ++f) row[f] = field_value(columns(lines[i], 10 * f + 1, 10 * f + 10));
      table.push_back(row);
    }
    if (++i == lines.size() || trim(columns(lines[i], 1, 12)) != "END FTABLE" ||
        number_field(columns(lines[i], 13, 15)) != number) {
      read.problem = "table " + std::to_string(number) + " not closed";
      return read;
    }
  }
  read.problem = "no END FTABLES";
  return read;
}

reach_record record_of(const std::string& line) {
  // The length leaves out the line feed, so the line passed in must end with one. The record
  // reader gets a pointer into line, which outlives the call.
  input_line read{line.data(), line.size() - 1, true, true};
  reach_record record;
  EXPECT_EQ(read_reach_record_line(read, record), 0) << line;
  return record;
}

// A value read against the table's float: the float itself where its
// shortest text fits, else within the five digits that always fit; a
// flow-through time that is not finite is left blank. Returns whether it
// read back exactly.
bool expect_read_value(double read, float want, std::size_t column, const std::string& where) {
  if (!std::isfinite(want)) {
    EXPECT_TRUE(column == 4 && read == 0.0) << where;
    return false;
  }
  if (static_cast<float>(read) == want) return true;
  EXPECT_LE(std::fabs(read - want), std::fabs(want) * 5e-5) << where;
  return false;
}

// Every table under its own number, with the rating table's values, and
// nothing in the fields after the fifth.
void expect_tables_of(const read_tables& read, const std::vector<std::string>& input_lines) {
  ASSERT_EQ(read.problem, "");
  ASSERT_EQ(read.tables.size(), input_lines.size());
  for (const std::string& line : input_lines) {
    const reach_record record = record_of(line);
    const auto found = read.tables.find(record.RCH);
    ASSERT_NE(found, read.tables.end()) << record.RCH;
    const std::vector<read_row>& rows = found->second;
    ASSERT_EQ(rows.size(), std::size_t{trapezoid_rows}) << record.RCH;
    const rating_table table = compute_rating_table(record);
    for (int r = 0; r < trapezoid_rows; ++r) {
      const rating_row& want = table.rows[r];
      const std::array<float, 5> values{want.DEPTH, want.AREA, want.VOLUME, want.DISCH[0], want.FLO_THRU};
      for (std::size_t c = 0; c < values.size(); ++c)
        expect_read_value(rows[static_cast<std::size_t>(r)][c], values[c], c,
                          "reach " + std::to_string(record.RCH) + " row " + std::to_string(r) + " column " +
                              std::to_string(c));
      for (std::size_t c = values.size(); c < 8; ++c) EXPECT_EQ(rows[static_cast<std::size_t>(r)][c], 0.0);
    }
  }
}

// Splits text into lines that keep their line feeds, so joining them gives back the same bytes.
// The text must be empty or end in a line feed, since each step moves on from the feed it finds.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end + 1 - at));
    at = end + 1;
  }
  return lines;
}

const std::string good_line = worked_line;
// The reach number takes the first 5 columns, so substr(5) is the rest of the record and a test
// can put any 5-character number in front of it.
const std::string reach_7_line = "    7    1.25    97.5    96.0    8.00    14.5    2.25    0.05    0.80    1.50\n";

TEST(Model, AModelInputReaderFindsEveryTableUnderItsNumber) {
  temp_folder folder;
  // Numbers of one, two and three digits, where the I4 field of the
  // FTABLE layout shifts them out of columns 13-15.
  std::vector<std::string> input = lines_of(read_file(example_reaches));
  input.push_back(good_line);
  input.push_back("  999" + reach_7_line.substr(5));
  input.push_back("   45" + reach_7_line.substr(5));
  std::string text;
  for (const std::string& line : input) text += line;
  write_file(folder.file("in.dat"), text);
  const tool_result r = run_with(folder, {"-q", "--to=model", "in.dat", "out.mod"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string written = read_file(folder.file("out.mod"));
  expect_tables_of(read_model_section(written), input);

  // Each block is the FTABLE block but for the number's columns and the
  // computed rows, whose lines have the same length.
  const tool_result plain = run_with(folder, {"-q", "in.dat", "plain.ftb"});
  const std::vector<std::string> blocks = lines_of(read_file(folder.file("plain.ftb")));
  const std::vector<std::string> model = lines_of(written);
  ASSERT_EQ(model.size(), blocks.size() + 2);
  EXPECT_EQ(model.front(), "FTABLES\n");
  EXPECT_EQ(model.back(), "END FTABLES\n");
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::string expected = blocks[i];
    if (expected.rfind("  FTABLE    ", 0) == 0 || expected.rfind("  END FTABLE", 0) == 0)
      expected.erase(12, 1);  // the I4 field's first column
    if (i % 26 >= 6 && i % 26 < 24)
      EXPECT_EQ(model[i + 1].size(), expected.size()) << model[i + 1];
    else
      EXPECT_EQ(model[i + 1], expected);
  }
  EXPECT_NE(written.find("  FTABLE      1\n"), std::string::npos);
  EXPECT_NE(written.find("  END FTABLE 45\n"), std::string::npos);
}

// A reach whose table a model input reader would reject or misread is left
// out, with the line --check gives for it.
TEST(Model, ReachesAReaderWouldMisreadAreLeftOutWithTheirError) {
  struct left_out_case {
    const char* what;
    std::string line;
    const char* error;
  };
  const std::string tail = good_line.substr(5);
  const left_out_case cases[] = {
      {"a number above 999", " 1000" + tail, "reach number 1000 is not a table number of 1 to 999"},
      {"number 0", "    0" + tail, "reach number 0 is not a table number of 1 to 999"},
      {"a negative number", "  -12" + tail, "reach number -12 is not a table number of 1 to 999"},
      {"a number met twice", good_line, "reach number 1 is also the reach on line 1: two tables with one number"},
      {"inf", "    3  3.0E38   820.0   800.0    20.0    40.0     6.0    0.02     1.0     1.0\n",
       "AREA and VOLUME are inf in rows 1-18"},
      {"a volume that stays level", "    2     2.5   820.0   800.0     0.0     0.0     6.0    0.02     1.0     1.0\n",
       "VOLUME does not rise from .0000 acre-ft in row 0 to 0. acre-ft in row 1"},
      {"nan", "    4     2.5   820.0   800.0     0.0     0.0     6.0     0.0     1.0     1.0\n", "nan in rows"},
      {"a negative value", "    5     2.5   820.0   800.0    20.0    40.0     6.0    0.02    -1.0     1.0\n",
       "the block has DISCH and FLO-THRU below 0 in rows"},
      {"a volume that falls", "    6     2.5   820.0   800.0    20.0    40.0     6.0   -0.02     1.0     1.0\n",
       "a VOLUME column that falls"},
      {"a depth that falls", "    8     2.5   820.0   800.0    20.0    40.0    -6.0    0.02     1.0     1.0\n",
       "a DEPTH column that falls"},
  };
  temp_folder folder;
  for (const left_out_case& c : cases) {
    write_file(folder.file("in.dat"), good_line + c.line + reach_7_line);
    const tool_result r = run_with(folder, {"-q", "--to=model", "in.dat", "out.mod"});
    EXPECT_EQ(r.exit_code, 4) << c.what;
    const std::string head = "in.dat:2: reach " + std::to_string(record_of(c.line).RCH) + ": error: ";
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << c.what << ": " << r.err;
    expect_tables_of(read_model_section(read_file(folder.file("out.mod"))), {good_line, reach_7_line});

    // --check judges by the same rules, and names the same errors.
    const tool_result checked = run_with(folder, {"--check", "--to=model", "in.dat"});
    EXPECT_EQ(checked.exit_code, 4) << c.what;
    std::string errors;
    for (const std::string& line : lines_of(checked.err))
      if (line.find(": error: ") != std::string::npos) errors += line;
    EXPECT_EQ(errors, r.err) << c.what;
  }
  // A four-digit number is no fault of an FTABLE block. A volume that its
  // two decimals show level is one, where the model layout writes every
  // digit that fits, and the table with them; so too one whose discharge
  // needs an exponent, and one with no discharge, whose flow-through time
  // is left blank.
  write_file(folder.file("in.dat"), " 1000" + tail);
  EXPECT_EQ(run_with(folder, {"--check", "in.dat"}).exit_code, 0);
  const std::string level = "   11  0.0001   820.0  819.99    20.0    40.0     6.0    0.02     1.0     1.0\n";
  const std::string wide = "   12  2500.0   820.0   800.0  2000.0  4000.0   600.0    0.02     1.0     1.0\n";
  const std::string still = "   13     2.5   820.0   820.0    20.0    40.0     6.0    0.02     1.0     1.0\n";
  write_file(folder.file("in.dat"), level + wide + still);
  const tool_result ftable = run_with(folder, {"--check", "in.dat"});
  EXPECT_EQ(ftable.exit_code, 4);
  EXPECT_NE(ftable.err.find("in.dat:1: reach 11: error: VOLUME does not rise from .0000 acre-ft in row 0 to 0.00"),
            std::string::npos)
      << ftable.err;
  EXPECT_NE(ftable.err.find("in.dat:2: reach 12: error: AREA does not fit its 10 columns"), std::string::npos);
  EXPECT_NE(ftable.err.find("in.dat:3: reach 13: error: ELUP and ELDN are both 820 ft"), std::string::npos);
  const tool_result model = run_with(folder, {"--check", "--to=model", "in.dat", "out.mod"});
  EXPECT_EQ(model.exit_code, 0);
  EXPECT_EQ(model.err,
            "in.dat:3: reach 13: warning: ELUP and ELDN are both 820 ft: a bed slope of 0 gives no flow (DISCH 0.00 "
            "in every row)\nreachrate: checked 3 reaches: 0 errors, 1 warning in 1 reach\n");
  const std::string written = read_file(folder.file("out.mod"));
  expect_tables_of(read_model_section(written), {level, wide, still});
  EXPECT_NE(written.find("  2400. 55757576.5.18182E10442893000.  84941.51\n"), std::string::npos);
  EXPECT_NE(written.find("       24. 557.57574 5181.8184        0.          \n"), std::string::npos);
}

// Small headwater reaches: two decimals show many of their volumes level,
// which the model layout's digits keep rising, so that a model reading
// every value finds each volume above the one before.
TEST(Model, SmallReachesKeepAVolumeThatRises) {
  // 0.147 miles long, a bed 2.13 ft wide: volumes 0.0033 to 0.0236 acre-ft in rows 1-6.
  const std::string headwater = "    1   0.147   720.0   716.5    2.13     4.2    1.00    0.05    1.00    1.00\n";
  std::vector<std::string> input{headwater};
  std::mt19937 random(35);
  const auto between = [&](double low, double high) {
    return low + (high - low) * std::uniform_real_distribution<double>(0.0, 1.0)(random);
  };
  char line[128];
  for (int n = 2; n <= 500; ++n) {
    const double width = between(0.5, 4.0);
    const double elevation = between(200.0, 2000.0);
    const double length = between(0.02, 0.4);
    std::snprintf(line, sizeof(line), "%5d%8.3f%8.1f%8.1f%8.2f%8.2f%8.2f%8.3f%8.2f%8.2f\n", n, length, elevation,
                  elevation - length * 5280 * between(0.001, 0.08), width, width * between(1.5, 3.0),
                  between(0.3, 1.5), between(0.01, 0.1), between(0.8, 1.2), between(0.8, 2.0));
    input.emplace_back(line);
  }
  std::string text;
  for (const std::string& l : input) text += l;
  temp_folder folder;
  write_file(folder.file("in.dat"), text);

  // The FTABLE layout: many a level volume, and the headwater reach's first six.
  const tool_result ftable = run_with(folder, {"--check", "-q", "in.dat", "out.ftb"});
  EXPECT_EQ(ftable.exit_code, 4);
  std::size_t level = 0;
  for (const std::string& l : lines_of(ftable.err)) level += l.find("error: VOLUME does not rise") != std::string::npos;
  EXPECT_GT(level, 250u);
  std::string volumes;
  const std::vector<std::string> blocks = lines_of(read_file(folder.file("out.ftb")));
  for (std::size_t row = 6; row < 12; ++row) volumes += trim(columns(blocks[row], 21, 30)) + " ";
  EXPECT_EQ(volumes, "0.00 0.01 0.01 0.01 0.02 0.02 ");

  const tool_result r = run_with(folder, {"--check", "-q", "--to=model", "in.dat", "out.mod"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "reachrate: checked 500 reaches: 0 errors, 0 warnings\n");
  const read_tables read = read_model_section(read_file(folder.file("out.mod")));
  expect_tables_of(read, input);
  std::size_t exact = 0;
  std::size_t values = 0;
  for (const auto& [number, rows] : read.tables) {
    const rating_table table = compute_rating_table(record_of(input[static_cast<std::size_t>(number - 1)]));
    for (std::size_t row = 1; row < rows.size(); ++row) {
      EXPECT_GT(rows[row][2], rows[row - 1][2]) << "reach " << number << " row " << row;
      EXPECT_GE(rows[row][0], rows[row - 1][0]) << "reach " << number << " row " << row;
      const rating_row& want = table.rows[row];
      for (const auto& [value, column] : {std::pair{want.DEPTH, 0}, {want.AREA, 1}, {want.VOLUME, 2}, {want.DISCH[0], 3}}) {
        exact += static_cast<float>(rows[row][static_cast<std::size_t>(column)]) == value;
        ++values;
      }
    }
  }
  EXPECT_GT(exact, values * 9 / 10);  // most are the floats themselves
  const std::vector<read_row>& first = read.tables.at(1);
  EXPECT_EQ(first[1][2], 0.003290796);
  EXPECT_EQ(first[6][2], 0.023586819);
}

// On generated reaches with wild values and numbers: a table is written
// exactly when its block passes every test of a model input reader and its
// number is a first one of 1 to 999, and every other reach is named.
TEST(Model, ATableIsWrittenExactlyWhenAReaderWouldTakeIt) {
  temp_folder folder;
  bench::reach_generator generator;
  std::vector<std::string> input;
  for (int i = 0; i < 2000; ++i) {
    reach_record r =
        bench::generate_reach(generator, 1 + static_cast<std::int32_t>(bench::next_bits(generator) % 1100));
    if (i > 0 && bench::next_bits(generator) % 8 == 0) r.RCH -= 1100;
    switch (i == 0 ? 0 : bench::next_bits(generator) % 12) {
      case 1: r.BKFH = -r.BKFH; break;
      case 2: r.NCH = -r.NCH; break;
      case 3: r.SFP = 0; break;
      case 4: r.ELDN = r.ELUP; break;
      case 5: r.LENGTH = 0; break;
      case 6: r.W1 = r.W2 = 9000; r.BKFH = 90; break;
      case 7: r.W1 = -r.W1; break;
      case 8: r.NFP = 0; break;
      default: break;
    }
    input.push_back(bench::format_input_line(r));
  }
  std::string text;
  for (const std::string& line : input) text += line;
  write_file(folder.file("in.dat"), text);
  const tool_result r = run_with(folder, {"-q", "--to=model", "in.dat", "out.mod"});
  const read_tables read = read_model_section(read_file(folder.file("out.mod")));
  ASSERT_EQ(read.problem, "");

  std::vector<bool> number_seen(1100, false);
  std::string expected_errors_on;
  std::size_t written = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const reach_record record = record_of(input[i]);
    const std::int32_t number = record.RCH;
    const bool first_number = number >= 1 && number <= 999 && !number_seen[static_cast<std::size_t>(number)];
    if (number >= 1 && number <= 999) number_seen[static_cast<std::size_t>(number)] = true;
    const rating_table table = compute_rating_table(record);
    bool readable = true;
    for (int row = 1; row < trapezoid_rows; ++row) {
      const rating_row& r = table.rows[row];
      const rating_row& above = table.rows[row - 1];
      for (const float v : {r.DEPTH, r.AREA, r.VOLUME, r.DISCH[0]})
        if (!std::isfinite(v) || v < 0) readable = false;
      if (r.FLO_THRU < 0 || r.DEPTH < above.DEPTH || !(r.VOLUME > above.VOLUME)) readable = false;
    }
    if (first_number && readable) {
      ++written;
      const auto found = read.tables.find(number);
      ASSERT_NE(found, read.tables.end()) << input[i];
      for (std::size_t row = 0; row < found->second.size(); ++row) {
        const rating_row& want = table.rows[row];
        const std::array<float, 5> values{want.DEPTH, want.AREA, want.VOLUME, want.DISCH[0], want.FLO_THRU};
        for (std::size_t f = 0; f < 5; ++f) expect_read_value(found->second[row][f], values[f], f, input[i]);
      }
    } else {
      expected_errors_on += "in.dat:" + std::to_string(i + 1) + ":";
    }
  }
  EXPECT_EQ(read.tables.size(), written);
  EXPECT_GT(written, 200u);  // of 2000: many numbers repeat, many values are wild
  EXPECT_LT(written, 500u);  // the section's limit has a test of its own
  std::string errors_on;
  for (const std::string& line : lines_of(r.err)) {
    ASSERT_NE(line.find(": error: "), std::string::npos) << line;
    const std::string head = line.substr(0, line.find(": reach") + 1);
    if (errors_on.size() < head.size() || errors_on.compare(errors_on.size() - head.size(), head.size(), head) != 0)
      errors_on += head;
  }
  EXPECT_EQ(errors_on, expected_errors_on);
  EXPECT_EQ(r.exit_code, errors_on.empty() ? 0 : 4);
}

std::string numbered(int number, const std::string& line) {
  const std::string text = std::to_string(number);
  return std::string(5 - text.size(), ' ') + text + line.substr(5);
}

// A section holds at most 500 tables, as model input readers take: the
// tables past them are left out, named by the first and counted, in the
// dry run of --check too.
TEST(Model, TheSectionHoldsAtMostFiveHundredTables) {
  temp_folder folder;
  std::string input;
  for (int n = 1; n <= 500; ++n) input += numbered(n, good_line);
  write_file(folder.file("in.dat"), input);
  const tool_result full = run_with(folder, {"-q", "--to=model", "in.dat", "out.mod"});
  EXPECT_EQ(full.exit_code, 0);
  EXPECT_EQ(full.err, "");
  EXPECT_EQ(read_model_section(read_file(folder.file("out.mod"))).tables.size(), 500u);

  write_file(folder.file("in.dat"), input + numbered(501, good_line));
  const tool_result one_more = run_with(folder, {"-q", "--to=model", "in.dat", "out.mod"});
  EXPECT_EQ(one_more.exit_code, 4);
  EXPECT_EQ(one_more.err,
            "in.dat:501: reach 501: error: the FTABLES section would hold 501 tables, more than the 500 model input "
            "readers take from one section: table 501 would be number 501, and it is left out\n");
  const read_tables read = read_model_section(read_file(folder.file("out.mod")));
  EXPECT_EQ(read.problem, "");
  EXPECT_EQ(read.tables.size(), 500u);
  EXPECT_EQ(read.tables.count(501), 0u);

  // Reaches left out for their own faults take no place in the section.
  write_file(folder.file("in.dat"), input + numbered(3, good_line) + numbered(501, good_line) +
                                        numbered(1000, good_line) + numbered(502, good_line));
  const tool_result checked = run_with(folder, {"--check", "--to=model", "in.dat"});
  EXPECT_EQ(checked.exit_code, 4);
  EXPECT_EQ(checked.err,
            "in.dat:501: reach 3: error: reach number 3 is also the reach on line 3: two tables with one number\n"
            "in.dat:503: reach 1000: error: reach number 1000 is not a table number of 1 to 999, the numbers model "
            "input readers take from columns 13-15 of the FTABLE and END FTABLE lines: no model can find the table\n"
            "in.dat:502: reach 501: error: the FTABLES section would hold 502 tables, more than the 500 model input "
            "readers take from one section: table 501 would be number 501, and it and the 1 table after it are left "
            "out\n"
            "reachrate: checked 504 reaches: 3 errors, 0 warnings in 3 reaches\n");

  // An update that would take a file from 120 tables to 501 leaves it as it was.
  std::string file_tables;
  for (int n = 1; n <= 120; ++n) file_tables += numbered(n, good_line);
  write_file(folder.file("in.dat"), file_tables);
  ASSERT_EQ(run_with(folder, {"-q", "--to=model", "in.dat", "m.mod"}).exit_code, 0);
  const std::string model_text = "RUN\n" + read_file(folder.file("m.mod")) + "END RUN\n";
  write_file(folder.file("m.mod"), model_text);
  std::string more;
  for (int n = 100; n <= 500; ++n) more += numbered(n, second_line);
  write_file(folder.file("in.dat"), more + numbered(501, second_line));
  const tool_result update = run_with(folder, {"-q", "--update=m.mod", "in.dat"});
  EXPECT_EQ(update.exit_code, 4);
  EXPECT_EQ(update.err,
            "in.dat:402: reach 501: error: the FTABLES section would hold 501 tables, more than the 500 model input "
            "readers take from one section: table 501 would be number 501, and it is left out\n"
            "reachrate: 'm.mod' is left as it was: reaches were left out\n");
  EXPECT_TRUE(read_file(folder.file("m.mod")) == model_text);
  // 21 replaced and 380 added: the section holds 500.
  write_file(folder.file("in.dat"), more);
  EXPECT_EQ(run_with(folder, {"-q", "--update=m.mod", "in.dat"}).exit_code, 0);
  EXPECT_EQ(read_model_section(read_file(folder.file("m.mod"))).tables.size(), 500u);
}

// ---- --update ----

// The text with the lines of every table, FTABLE to END FTABLE, cut out.
std::string without_tables(const std::string& text) {
  std::string kept;
  bool in_table = false;
  for (const std::string& line : lines_of(text)) {
    const std::string keyword = trim(columns(line, 1, 12));
    // The flag is set before the line is kept or dropped and cleared after it, so both the FTABLE
    // line and its END FTABLE line are cut. An empty line after the table stays.
    if (keyword == "FTABLE") in_table = true;
    if (!in_table) kept += line;
    if (keyword == "END FTABLE") in_table = false;
  }
  return kept;
}

// Expects text with plain line feeds: a feed that already follows a carriage return would get a
// second one.
std::string with_crlf(const std::string& text) {
  std::string crlf;
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf;
}

TEST(ModelUpdate, TheExampleFileGetsTheTablesAndKeepsEveryOtherByte) {
  temp_folder folder;
  const std::string old_text = read_file(example_model);
  ASSERT_EQ(std::count(old_text.begin(), old_text.end(), '\n'), static_cast<long>(lines_of(old_text).size()));
  write_file(folder.file("network.mod"), old_text);
  write_file(folder.file("reaches.dat"), read_file(example_reaches));
  const tool_result r = run_with(folder, {"-q", "--update=network.mod", "reaches.dat"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string new_text = read_file(folder.file("network.mod"));
  // The backup holds the bytes from before the run.
  EXPECT_EQ(read_file(folder.file("network.mod~")), old_text);

  // Tables 101 and 102 replaced, 205, 310 and 415 added, each read back with its values.
  expect_tables_of(read_model_section(new_text), lines_of(read_file(example_reaches)));
  // CR LF throughout, as the file had them.
  std::size_t lone_feeds = 0;
  for (std::size_t i = 0; i < new_text.size(); ++i)
    lone_feeds += new_text[i] == '\n' && (i == 0 || new_text[i - 1] != '\r');
  EXPECT_EQ(lone_feeds, 0u);
  // Outside the tables, the file as it was, and the empty line after each added table.
  std::string expected = without_tables(old_text);
  // Three tables are added, and the empty line after each lies outside the table, so
  // without_tables keeps three more line ends just before END FTABLES. Replaced tables add none.
  expected.insert(expected.find("END FTABLES\r\n"), "\r\n\r\n\r\n");
  EXPECT_EQ(without_tables(new_text), expected);
  // The tables are the blocks of --to=model, in input order where added.
  ASSERT_EQ(run_with(folder, {"-q", "--to=model", "reaches.dat", "section.mod"}).exit_code, 0);
  const std::string section = with_crlf(read_file(folder.file("section.mod")));
  // The new tables are the last three of the input, so the section from table 205 to its end must
  // stand in the updated file as one unbroken piece.
  const std::string added = section.substr(section.find("  FTABLE    205"));
  EXPECT_NE(new_text.find(added), std::string::npos);

  // Updated again with the same reaches: the same bytes.
  ASSERT_EQ(run_with(folder, {"-q", "--update=network.mod", "reaches.dat"}).exit_code, 0);
  EXPECT_EQ(read_file(folder.file("network.mod")), new_text);
  // The backup is renewed by each run: it now holds the result of the first update, not the file
  // the test began with.
  EXPECT_EQ(read_file(folder.file("network.mod~")), new_text);
  EXPECT_EQ(folder_entries(folder),
            (std::vector<std::string>{"network.mod", "network.mod~", "reaches.dat", "section.mod"}));
}

// The section of a --to=model run is the expected text, so each case only has to say what must
// stand before and after it.
TEST(ModelUpdate, AFileWithoutASectionGetsOne) {
  temp_folder folder;
  write_file(folder.file("in.dat"), good_line);
  ASSERT_EQ(run_with(folder, {"-q", "--to=model", "in.dat", "section.mod"}).exit_code, 0);
  const std::string section = read_file(folder.file("section.mod"));
  struct section_case {
    std::string before;
    std::string after;
  };
  const section_case cases[] = {
      {"RUN\nGLOBAL\nEND GLOBAL\n", "END RUN\n"},           // before END RUN
      {"RUN\nEND GLOBAL\n", ""},                            // at the end
      {"", ""},                                             // an empty file
      {"RUN\r\n*** a comment\r\n", "END RUN\r\nmore\r\n"},  // CR LF
  };
  for (const section_case& c : cases) {
    write_file(folder.file("m.mod"), c.before + c.after);
    const tool_result r = run_with(folder, {"-q", "--update=m.mod", "in.dat"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The section must take the line ends of the file it goes into, while section.mod itself has
    // plain line feeds.
    const bool crlf = c.before.find('\r') != std::string::npos;
    EXPECT_EQ(read_file(folder.file("m.mod")), c.before + (crlf ? with_crlf(section) : section) + c.after) << c.before;
  }
  // A last line without a line end is ended first.
  write_file(folder.file("m.mod"), "RUN");
  ASSERT_EQ(run_with(folder, {"-q", "--update=m.mod", "in.dat"}).exit_code, 0);
  EXPECT_EQ(read_file(folder.file("m.mod")), "RUN\n" + section);
}

// Whatever ends a run early, the model file and the copy of an older text
// beside it are as they were, and nothing of the run is left beside them.
TEST(ModelUpdate, EveryFailureLeavesTheFileAsItWas) {
  struct failure_case {
    const char* what;
    std::string model;
    std::string input;
    std::vector<std::string> arguments;
    int status;
    std::string error;  // the start of a line on standard error
    long file_size_limit = -1;
  };
  const std::string old_text = read_file(example_model);
  const std::string reaches = read_file(example_reaches);
  std::string unended = old_text;
  unended.erase(unended.find("  END FTABLE102"), 17);
  std::string twice = old_text;
  twice.replace(twice.find("  FTABLE    102"), 15, "  FTABLE    101");
  twice.replace(twice.find("  END FTABLE102"), 15, "  END FTABLE101");
  const std::string update = "--update=m.mod";
  const std::string csv = "RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP\n7,1,2,1,1,2,1,0.1,1,1\n8,x,1,1,1,1,1,1,1,1\n";
  const failure_case cases[] = {
      {"an FTABLE without its END FTABLE", unended, reaches, {update, "in.dat"}, 3,
       "reachrate: m.mod:45: FTABLE 102 has no END FTABLE before END FTABLES; the file is left as it was"},
      {"a number met twice in the file", twice, reaches, {update, "in.dat"}, 3,
       "reachrate: m.mod:45: table 101 is also on line 18: two tables with one number"},
      {"a reach left out", old_text, reaches + " 1000" + good_line.substr(5), {update, "in.dat"}, 4,
       "reachrate: 'm.mod' is left as it was: reaches were left out"},
      {"a bad CSV row", old_text, csv, {update, "--from=csv", "in.dat"}, 3, "reachrate: in.dat:3: column "},
      {"a malformed record", old_text, reaches + "  1.0" + good_line.substr(5), {update, "in.dat"}, 3,
       "reachrate: in.dat:6: malformed record: RCH in columns 1-5 holds '  1.0'"},
      {"no reach", old_text, "", {update, "in.dat"}, 3,
       "reachrate: in.dat:1: no reach was written: the file is empty; 'm.mod' is left as it was"},
      {"a model file that is not there", "", reaches, {"--update=none.mod", "in.dat"}, 2,
       "reachrate: cannot open model file 'none.mod': No such file or directory"},
      {"a full disk", old_text, reaches, {update, "in.dat"}, 2,
       "reachrate: cannot write model file 'm.mod': File too large; it is left as it was", 4000},
      {"OUTPUT given too", old_text, reaches, {update, "in.dat", "out.mod"}, 2,
       "reachrate: --update writes into the model file: give INPUT alone"},
      {"another format", old_text, reaches, {update, "--to=csv", "in.dat"}, 2,
       "reachrate: --update writes the model layout"},
      {"carriage returns alone", "RUN\rFTABLES\rEND FTABLES\rEND RUN\r", reaches, {update, "in.dat"}, 3,
       "reachrate: m.mod:1: a carriage return without a line feed: model input readers take the lines at their "
       "line feeds; save the file with LF or CR LF line ends; the file is left as it was"},
  };
  const std::string older = "RUN\nEND RUN\n";
  for (const failure_case& c : cases) {
    temp_folder folder;
    write_file(folder.file("m.mod"), c.model);
    write_file(folder.file("m.mod~"), older);
    write_file(folder.file("in.dat"), c.input);
    tool_launch launch;
    launch.folder = folder.path;
    launch.arguments = c.arguments;
    launch.arguments.insert(launch.arguments.begin(), "-q");
    launch.file_size_limit = c.file_size_limit;
    const tool_result r = run_tool(launch);
    EXPECT_EQ(r.exit_code, c.status) << c.what << ": " << r.err;
    const std::vector<std::string> err = lines_of(r.err);
    EXPECT_TRUE(
        std::any_of(err.begin(), err.end(), [&](const std::string& line) { return line.rfind(c.error, 0) == 0; }))
        << c.what << ": " << r.err;
    EXPECT_EQ(read_file(folder.file("m.mod")), c.model) << c.what;
    EXPECT_EQ(read_file(folder.file("m.mod~")), older) << c.what;
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"in.dat", "m.mod", "m.mod~"})) << c.what;
  }
  // A folder where the old text would be kept: found before the update lands.
  temp_folder folder;
  write_file(folder.file("m.mod"), old_text);
  ASSERT_EQ(::mkdir(folder.file("m.mod~").c_str(), 0755), 0);
  write_file(folder.file("in.dat"), reaches);
  const tool_result r = run_with(folder, {"-q", update, "in.dat"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "reachrate: cannot keep the old model file as 'm.mod~': not a regular file; 'm.mod' is left as it was\n");
  EXPECT_EQ(read_file(folder.file("m.mod")), old_text);
  EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"in.dat", "m.mod", "m.mod~"}));
}

// The file a symbolic link leads to is updated, keeping the link and the
// file's permissions and owner; one run at a time holds the file.
TEST(ModelUpdate, TheFileUpdatedIsTheOneNamedWithItsModeAndLock) {
  temp_folder folder;
  ::mkdir(folder.file("models").c_str(), 0755);
  write_file(folder.file("models/m.mod"), "RUN\nEND RUN\n");
  ASSERT_EQ(::chmod(folder.file("models/m.mod").c_str(), 0640), 0);
  const bool as_root = ::geteuid() == 0;  // only root may give a file to another user
  if (as_root) {
    ASSERT_EQ(::chown(folder.file("models/m.mod").c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::symlink("models/m.mod", folder.file("link.mod").c_str()), 0);
  write_file(folder.file("in.dat"), good_line);
  const tool_result r = run_with(folder, {"-q", "--update=link.mod", "in.dat"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  struct stat info {};
  ASSERT_EQ(::lstat(folder.file("link.mod").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(::stat(folder.file("models/m.mod").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  if (as_root) {
    EXPECT_EQ(info.st_uid, 65534u);
  }
  EXPECT_NE(read_file(folder.file("models/m.mod")).find("  FTABLE      1\n"), std::string::npos);
  EXPECT_EQ(read_file(folder.file("link.mod~")), "RUN\nEND RUN\n");

  const std::string updated = read_file(folder.file("models/m.mod"));
  const int held = ::open(folder.file("models/m.mod").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const tool_result busy = run_with(folder, {"-q", "--update=models/m.mod", "in.dat"});
  ::close(held);
  EXPECT_EQ(busy.exit_code, 2);
  EXPECT_EQ(busy.err, "reachrate: model file 'models/m.mod' is in use by another run\n");
  EXPECT_EQ(read_file(folder.file("models/m.mod")), updated);

  // A file of two names: the name given gets the new text, with a warning
  // that the other keeps the old.
  ASSERT_EQ(::link(folder.file("models/m.mod").c_str(), folder.file("other.mod").c_str()), 0);
  write_file(folder.file("in.dat"), second_line);
  const tool_result linked = run_with(folder, {"-q", "--update=models/m.mod", "in.dat"});
  EXPECT_EQ(linked.exit_code, 0);
  EXPECT_EQ(linked.err,
            "reachrate: warning: 'models/m.mod' is one of 2 names of one file (hard links): the update gives this "
            "name a new file, and the other names keep the old text\n");
  EXPECT_EQ(read_file(folder.file("other.mod")), updated);
  EXPECT_NE(read_file(folder.file("models/m.mod")).find("  FTABLE      2\n"), std::string::npos);
}

// Each form of a heading as the model input reader reads it, and --update
// with it: the table the reader takes is replaced, a file it does not read
// is refused with the reason, and left as it was.
TEST(ModelUpdate, HeadingsAreReadAsTheReadersReadThem) {
  struct heading_case {
    const char* what;
    std::string section_line;
    std::string opening;
    std::string closing;
    std::string end_line;
    const char* refusal;  // nullptr where both read the table
  };
  const heading_case cases[] = {
      {"as the model layout writes them", "FTABLES", "  FTABLE      5", "  END FTABLE  5", "END FTABLES", nullptr},
      {"blanks after the keywords", "FTABLES     ", "  FTABLE      5   ", "  END FTABLE  5", "END FTABLES  ",
       nullptr},
      {"a table keyword anywhere in columns 1-12", "FTABLES", "FTABLE        5", " END FTABLE  5", "END FTABLES",
       nullptr},
      {"a number left in its columns", "FTABLES", "  FTABLE    5  ", "  END FTABLE5  ", "END FTABLES", nullptr},
      {"tabs in the number's columns", "FTABLES", "  FTABLE    \t 5", "  END FTABLE 5\t", "END FTABLES", nullptr},
      {"an indented section", "  FTABLES", "  FTABLE      5", "  END FTABLE  5", "END FTABLES",
       "m.mod:2: FTABLES begins in column 3: model input readers take it from column 1 only, and see no section "
       "there"},
      {"an indented end", "FTABLES", "  FTABLE      5", "  END FTABLE  5", "  END FTABLES",
       "m.mod:28: END FTABLES begins in column 3: model input readers take it from column 1 only, and see no end "
       "of the section there"},
      {"a blank inside the number", "FTABLES", "  FTABLE    1 5", "  END FTABLE1 5", "END FTABLES",
       "m.mod:3: the FTABLE line holds '1 5' in columns 13-15, where a table number of 1 to 999 belongs"},
  };
  temp_folder folder;
  write_file(folder.file("in.dat"), numbered(5, second_line));
  ASSERT_EQ(run_with(folder, {"-q", "--to=model", "in.dat", "old.mod"}).exit_code, 0);
  std::vector<std::string> block = lines_of(read_file(folder.file("old.mod")));
  block = std::vector<std::string>(block.begin() + 2, block.end() - 3);  // the lines between FTABLE and END FTABLE
  write_file(folder.file("in.dat"), numbered(5, good_line));
  for (const heading_case& c : cases) {
    std::string text = "RUN\n" + c.section_line + "\n" + c.opening + "\n";
    for (const std::string& line : block) text += line;
    text += c.closing + "\n" + c.end_line + "\nEND RUN\n";
    write_file(folder.file("m.mod"), text);
    const read_tables before = read_model_section(text);
    const tool_result r = run_with(folder, {"-q", "--update=m.mod", "in.dat"});
    if (c.refusal == nullptr) {
      EXPECT_EQ(before.problem, "") << c.what;
      EXPECT_EQ(before.tables.count(5), 1u) << c.what;
      EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
      expect_tables_of(read_model_section(read_file(folder.file("m.mod"))), {numbered(5, good_line)});
    } else {
      EXPECT_NE(before.problem, "") << c.what;
      EXPECT_EQ(r.exit_code, 3) << c.what;
      EXPECT_EQ(r.err, "reachrate: " + std::string(c.refusal) + "; the file is left as it was\n") << c.what;
      EXPECT_EQ(read_file(folder.file("m.mod")), text) << c.what;
    }
  }
}

// A reach of the model file may take outflows from several columns of its
// table: a table of fewer columns never replaces it.
TEST(ModelUpdate, ATableIsNotReplacedByOneOfFewerColumns) {
  temp_folder folder;
  std::string text;
  bool in_101 = false;
  for (const std::string& line : lines_of(read_file(example_model))) {
    if (line.rfind("  FTABLE    101", 0) == 0) in_101 = true;
    if (line.rfind("  END FTABLE101", 0) == 0) in_101 = false;
    if (in_101 && line == "   19    4\r\n")
      text += "   19    6\r\n";
    else if (in_101 && line.size() == 52 && line.find("***") == std::string::npos)
      text += line.substr(0, 40) + "      0.50      0.25\r\n";  // two more exits
    else
      text += line;
  }
  write_file(folder.file("m.mod"), text);
  const read_tables before = read_model_section(text);
  ASSERT_EQ(before.problem, "");
  EXPECT_EQ(before.tables.at(101)[5][5], 0.25);
  write_file(folder.file("in.dat"), read_file(example_reaches));
  const std::string error =
      "in.dat:1: reach 101: error: table 101 of m.mod (line 18) has 6 columns and this reach's table 4: a reach of "
      "the model file that takes an outflow from columns 5-6 would read other values there, so the table is not "
      "replaced\n";
  const tool_result r = run_with(folder, {"-q", "--update=m.mod", "in.dat"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err, error + "reachrate: 'm.mod' is left as it was: reaches were left out\n");
  EXPECT_EQ(read_file(folder.file("m.mod")), text);
  const tool_result dry = run_with(folder, {"--check", "--update=m.mod", "in.dat"});
  EXPECT_EQ(dry.exit_code, 4);
  EXPECT_EQ(lines_of(dry.err)[0], error);
  EXPECT_EQ(lines_of(dry.err)[1], "in.dat:1: reach 101: note: left out of m.mod for the error above\n");
}

std::array<timespec, 3> times_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return {info.st_atim, info.st_mtim, info.st_ctim};
}

bool same_times(const std::array<timespec, 3>& a, const std::array<timespec, 3>& b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].tv_sec != b[i].tv_sec || a[i].tv_nsec != b[i].tv_nsec) return false;
  return true;
}

// --update with --check writes nothing: it tells what becomes of each
// table and ends with the status of the update.
TEST(ModelUpdate, WithCheckItIsADryRunThatTellsEachTable) {
  temp_folder folder;
  const std::string old_text = read_file(example_model);
  write_file(folder.file("m.mod"), old_text);
  const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.file("m.mod").c_str(), long_ago, 0), 0);
  const std::array<timespec, 3> times = times_of(folder.file("m.mod"));
  const std::string reaches = read_file(example_reaches);
  write_file(folder.file("in.dat"), reaches + " 1000" + good_line.substr(5));
  const tool_result r = run_with(folder, {"--check", "--update=m.mod", "in.dat"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "in.dat:1: reach 101: note: replaces table 101 of m.mod (line 18)\n"
            "in.dat:2: reach 102: note: replaces table 102 of m.mod (line 45)\n"
            "in.dat:3: reach 205: note: added to m.mod as table 205\n"
            "in.dat:4: reach 310: note: added to m.mod as table 310\n"
            "in.dat:5: reach 415: note: added to m.mod as table 415\n"
            "in.dat:6: reach 1000: error: reach number 1000 is not a table number of 1 to 999, the numbers model "
            "input readers take from columns 13-15 of the FTABLE and END FTABLE lines: no model can find the table\n"
            "in.dat:6: reach 1000: note: left out of m.mod for the error above\n"
            "reachrate: checked 6 reaches: 1 error, 0 warnings in 1 reach\n"
            "reachrate: 'm.mod' is left as it was (a dry run): the update would leave it as it was, for 1 reach left "
            "out\n");
  write_file(folder.file("in.dat"), reaches);
  const tool_result good = run_with(folder, {"--check", "--update=m.mod", "in.dat"});
  EXPECT_EQ(good.exit_code, 0);
  EXPECT_EQ(lines_of(good.err).back(),
            "reachrate: 'm.mod' is left as it was (a dry run): the update would replace 2 tables and add 3, for 5 "
            "tables in its section\n");
  EXPECT_TRUE(same_times(times_of(folder.file("m.mod")), times));  // before this test reads it
  EXPECT_EQ(read_file(folder.file("m.mod")), old_text);
  EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"in.dat", "m.mod"}));
  // The update itself then does what the dry run told.
  ASSERT_EQ(run_with(folder, {"-q", "--update=m.mod", "in.dat"}).exit_code, 0);
  EXPECT_EQ(read_model_section(read_file(folder.file("m.mod"))).tables.size(), 5u);
}

// An edit made to the model file while the run reads its input is never
// lost: the file is left as the other program left it.
TEST(ModelUpdate, AFileChangedDuringTheRunIsLeftAlone) {
  temp_folder folder;
  const std::string old_text = read_file(example_model);
  write_file(folder.file("m.mod"), old_text);
  tool_launch launch;
  launch.folder = folder.path;
  launch.arguments = {"--update=m.mod", "reaches"};
  piped_run run = start_tool_on_pipe(folder, "reaches", launch);
  write_all(run.writer, worked_line);
  ASSERT_TRUE(wait_for_output(run.process, worked_echo));
  const std::string edited = old_text + "*** a note added meanwhile\r\n";
  {
    const int fd = ::open(folder.file("m.mod").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    write_all(fd, "*** a note added meanwhile\r\n");
    ::close(fd);
  }
  ::close(run.writer);
  const tool_result r = finish_tool(run.process);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "reachrate: model file 'm.mod' changed while the run read its input (another program wrote to it): it is "
            "left as it was, without the run's tables\n");
  EXPECT_EQ(read_file(folder.file("m.mod")), edited);
  EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"m.mod", "reaches"}));
}

// Waits until a file named name (or, with a name ending in '-', beginning
// so) is created or renamed into the folder watched.
bool wait_for_entry(int watch, const std::string& name) {
  alignas(inotify_event) char events[4096];
  while (true) {
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 20000) != 1) return false;  // the tool ended without it
    const ssize_t n = ::read(watch, events, sizeof(events));
    if (n <= 0) return false;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      const std::string entry = event->len > 0 ? std::string(event->name) : std::string();
      if (name.back() == '-' ? entry.rfind(name, 0) == 0 : entry == name) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// A signal at the run's end: while the new text is written the file stays
// as it was (status 1), and from its rename on the run ends as a success;
// never "Killed" with the file new.
TEST(ModelUpdate, ASignalAtTheEndLeavesTheOldFileOrASuccess) {
  const std::string old_text = read_file(example_model);
  struct moment {
    const char* entry;
    bool after_rename;
  };
  const moment moments[] = {{".reachrate-model-", false}, {"m.mod", true}, {"m.mod~", true}};
  for (const moment& m : moments) {
    temp_folder folder;
    write_file(folder.file("m.mod"), old_text);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder.path.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    tool_launch launch;
    launch.folder = folder.path;
    launch.arguments = {"--update=m.mod", "reaches"};
    piped_run run = start_tool_on_pipe(folder, "reaches", launch);
    write_all(run.writer, worked_line + reach_7_line);
    ASSERT_TRUE(wait_for_output(run.process, worked_echo));
    ::close(run.writer);
    EXPECT_TRUE(wait_for_entry(watch, m.entry)) << m.entry;
    send_signal(run.process, SIGTERM);
    const tool_result r = finish_tool(run.process);
    ::close(watch);
    const std::string text = read_file(folder.file("m.mod"));
    if (r.exit_code == 1) {
      EXPECT_FALSE(m.after_rename) << m.entry;
      EXPECT_EQ(r.err, "Killed\n");
      EXPECT_EQ(text, old_text) << m.entry;
      EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"m.mod", "reaches"})) << m.entry;
    } else {
      EXPECT_EQ(r.exit_code, 0) << m.entry << ": " << r.err;
      EXPECT_EQ(r.err, "") << m.entry;
      EXPECT_NE(text, old_text) << m.entry;
      EXPECT_EQ(read_file(folder.file("m.mod~")), old_text) << m.entry;
      EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"m.mod", "m.mod~", "reaches"})) << m.entry;
    }
  }
}

// The input is a pipe that the test keeps open, which holds the run in the middle at a known point
// while each signal is sent.
TEST(ModelUpdate, ASignalInTheMiddleLeavesTheFileAsItWas) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    temp_folder folder;
    const std::string old_text = read_file(example_model);
    write_file(folder.file("m.mod"), old_text);
    tool_launch launch;
    launch.folder = folder.path;
    launch.arguments = {"--update=m.mod", "reaches"};
    piped_run run = start_tool_on_pipe(folder, "reaches", launch);
    write_all(run.writer, worked_line + reach_7_line);
    // The echo of the first reach shows that the run is under way. Without this wait the signal
    // could arrive before the tool had started its work.
    ASSERT_TRUE(wait_for_output(run.process, worked_echo));
    send_signal(run.process, signal_number);
    // The writing end is closed only after the tool has ended. Closed earlier, it would give the
    // tool an end of input, and the run might finish its update instead of being stopped.
    const tool_result r = finish_tool(run.process);
    ::close(run.writer);
    EXPECT_EQ(r.exit_code, 1) << signal_number;
    EXPECT_EQ(read_file(folder.file("m.mod")), old_text) << signal_number;
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"m.mod", "reaches"})) << signal_number;
  }
}

TEST(Model, TheSameBytesAndEndsAtEveryThreadCount) {
  temp_folder folder;
  std::string input;
  for (const std::string& line : lines_of(read_file(example_reaches))) input += line;
  const std::string ok = input;
  // Adds one reach with a number above 999, one good reach and one that repeats number 101 of the
  // examples, so errors and a written table are mixed at the end.
  input += " 1000" + good_line.substr(5) + good_line + "  101" + good_line.substr(5);
  struct run_case {
    const char* what;
    std::string input;
    std::vector<std::string> arguments;
  };
  const run_case cases[] = {
      {"--to=model", ok, {"--to=model", "in.dat", "out.mod"}},
      {"--to=model, reaches left out", input, {"--to=model", "in.dat", "out.mod"}},
      {"--check --to=model", input, {"--check", "--to=model", "in.dat"}},
      {"--update", ok, {"--update=out.mod", "in.dat"}},
      {"--update, reaches left out", input, {"--update=out.mod", "in.dat"}},
  };
  for (const run_case& c : cases) {
    write_file(folder.file("in.dat"), c.input);
    std::vector<tool_result> results;
    std::vector<std::string> files;
    for (const char* jobs : {"1", "2", "8"}) {
      // The model file is put back before each run. Otherwise --update would start from the result
      // of the run before, and the files would not be comparable.
      write_file(folder.file("out.mod"), read_file(example_model));
      std::vector<std::string> arguments = c.arguments;
      arguments.insert(arguments.begin(), {"-j", jobs});
      results.push_back(run_with(folder, arguments));
      files.push_back(read_file(folder.file("out.mod")));
    }
    // The run with one thread is the measure for those with 2 and 8.
    for (std::size_t i = 1; i < results.size(); ++i) {
      EXPECT_EQ(results[i].exit_code, results[0].exit_code) << c.what;
      EXPECT_EQ(results[i].out, results[0].out) << c.what;
      EXPECT_EQ(results[i].err, results[0].err) << c.what;
      EXPECT_EQ(files[i], files[0]) << c.what;
    }
  }
}

TEST(Model, TheDialogueWritesTheSectionAndUpdatesAFile) {
  temp_folder folder;
  write_file(folder.file("in.dat"), good_line);
  // With no file names among the arguments the tool asks for them, and the last argument here is
  // its standard input: one answer to a line.
  const tool_result written = run_with(folder, {"--to=model"}, "in.dat\nout.mod\n");
  EXPECT_EQ(written.exit_code, 0) << written.err;
  EXPECT_EQ(written.out, input_prompt + output_prompt + console_heading + worked_echo);
  expect_tables_of(read_model_section(read_file(folder.file("out.mod"))), {good_line});

  // --update asks for the input alone.
  write_file(folder.file("m.mod"), "RUN\nEND RUN\n");
  const tool_result updated = run_with(folder, {"--update=m.mod"}, "in.dat\n");
  EXPECT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_EQ(updated.out, input_prompt + console_heading + worked_echo);
  // out.mod still holds the section for the same reach, so it serves as the expected text between
  // RUN and END RUN.
  EXPECT_EQ(read_file(folder.file("m.mod")), "RUN\n" + read_file(folder.file("out.mod")) + "END RUN\n");
}

// A table of any size the reach kinds give: 2, 19 and the most rows a model
// reads (250, or fewer where 1000 values are fewer rows) of one to five
// discharge columns, written in the model, FTABLE and CSV layouts. The
// model reader takes each value where the model takes it: the discharges in
// columns 4 to 3 + exits, the flow-through time after them where the row
// has room for it.
TEST(ModelLayout, TablesOfEverySizeAndExitCountReadBack) {
  for (int exits = 1; exits <= most_exits; ++exits) {
    for (const int rows : {2, 19, std::min(250, 1000 / (3 + exits))}) {
      SCOPED_TRACE("rows " + std::to_string(rows) + ", exits " + std::to_string(exits));
      ASSERT_STREQ(table_size_problem(rows, exits), "");
      rating_table table;
      table.ROWS = rows;
      table.EXITS = exits;
      for (int r = 0; r < rows; ++r) {
        rating_row& row = table.rows[r];
        row.DEPTH = 0.5f * static_cast<float>(r + 1);
        row.AREA = 1.25f * static_cast<float>(r + 1);
        row.VOLUME = 0.5f * static_cast<float>((r + 1) * (r + 1));
        for (int e = 0; e < exits; ++e) row.DISCH[e] = 1.5f * static_cast<float>((r + 1) * (e + 1));
        row.FLO_THRU = 10.0f + static_cast<float>(r);
      }
      const int columns = 3 + exits;
      output_stream out;
      attach_memory_output(out, 1 << 16);
      write_model_section_opening(out);
      write_model_block(out, 7, table);
      write_model_section_closing(out);
      const std::string model(finished_lines(out));
      const read_tables read = read_model_section(model);
      ASSERT_EQ(read.problem, "");
      ASSERT_EQ(read.tables.count(7), 1u);
      const std::vector<read_row>& got = read.tables.at(7);
      ASSERT_EQ(got.size(), static_cast<std::size_t>(rows));
      // The size line: ROWS and COLS, five columns each.
      const std::string size_line = model.substr(model.find('\n', model.find("ROWS COLS")) + 1, 10);
      EXPECT_EQ(std::atoi(size_line.substr(0, 5).c_str()), rows);
      EXPECT_EQ(std::atoi(size_line.substr(5, 5).c_str()), columns);
      for (int r = 0; r < rows; ++r) {
        const rating_row& want = table.rows[r];
        const read_row& row = got[static_cast<std::size_t>(r)];
        EXPECT_NEAR(row[0], want.DEPTH, 5e-4);
        EXPECT_NEAR(row[1], want.AREA, 5e-4);
        EXPECT_NEAR(row[2], want.VOLUME, 5e-3);
        for (int e = 0; e < exits; ++e) EXPECT_NEAR(row[3 + static_cast<std::size_t>(e)], want.DISCH[e], 5e-3);
        const std::size_t after = static_cast<std::size_t>(columns);
        if (columns < 8) {
          EXPECT_NEAR(row[after], want.FLO_THRU, 0.05);
        }
        for (std::size_t c = after + 1; c < 8; ++c) EXPECT_EQ(row[c], 0.0);
      }
      // The FTABLE block: the same size and heading lines, a line each row,
      // its rows in the fixed decimals of the default layout.
      clear_memory_output(out);
      write_ftable_block(out, 7, table);
      const std::string block(finished_lines(out));
      const std::size_t rows_at = model.find(" ROWS COLS");
      const std::size_t headings_end = model.find("\n", model.find("(FT)")) + 1;
      EXPECT_NE(block.find(model.substr(rows_at, headings_end - rows_at)), std::string::npos);
      EXPECT_EQ(std::count(block.begin(), block.end(), '\n'),
                std::count(model.begin() + static_cast<std::ptrdiff_t>(model.find("  FTABLE")),
                           model.begin() + static_cast<std::ptrdiff_t>(model.find("END FTABLES")), '\n'));
      // CSV: a column each, a line each row.
      clear_memory_output(out);
      write_csv_header(out, ',', exits);
      write_csv_rows(out, 7, table, ',', exits);
      const std::string csv(finished_lines(out));
      EXPECT_EQ(static_cast<int>(std::count(csv.begin(), csv.end(), '\n')), rows + 1);
      const std::string header = csv.substr(0, csv.find('\n'));
      EXPECT_EQ(static_cast<int>(std::count(header.begin(), header.end(), ',')), 2 + columns);
      const std::string first = csv.substr(header.size() + 1, csv.find('\n', header.size() + 1) - header.size() - 1);
      EXPECT_EQ(static_cast<int>(std::count(first.begin(), first.end(), ',')), 2 + columns) << first;
    }
  }
}

// The rows of each reach of a CSV output, as written.
std::map<int, std::vector<std::vector<double>>> csv_tables(const std::string& csv) {
  std::map<int, std::vector<std::vector<double>>> tables;
  const std::vector<std::string> lines = lines_of(csv);
  for (std::size_t l = 1; l < lines.size(); ++l) {
    std::vector<double> values;
    std::size_t at = 0;
    while (at < lines[l].size()) {
      std::size_t end = lines[l].find_first_of(",\n", at);
      values.push_back(std::strtod(lines[l].substr(at, end - at).c_str(), nullptr));
      at = end + 1;
    }
    tables[static_cast<int>(values[0])].push_back(std::vector<double>(values.begin() + 2, values.end()));
  }
  return tables;
}

// A reservoir of three exits and one of one: each value where the model
// takes it, as the CSV output of the same run has it, and the tables of an
// updated model file each in its place.
TEST(ModelLayout, ReservoirsReadBackWithEachExitInItsColumn) {
  temp_folder folder;
  for (const char* name : {"pond.csv", "pond-outlets.csv"})
    write_file(folder.file(name), read_file(std::string(REACHRATE_SOURCE_DIR "/examples/") + name));
  ASSERT_EQ(run_with(folder, {"-q", "--to=model", "--outlets=pond-outlets.csv", "pond.csv", "ponds.mod"}).exit_code, 0);
  ASSERT_EQ(run_with(folder, {"-q", "--outlets=pond-outlets.csv", "pond.csv", "ponds.csv"}).exit_code, 0);
  const std::string model = read_file(folder.file("ponds.mod"));
  const read_tables read = read_model_section(model);
  ASSERT_EQ(read.problem, "");
  const auto exact = csv_tables(read_file(folder.file("ponds.csv")));
  EXPECT_NE(model.find("  FTABLE    501\n ROWS COLS ***\n   83    6\n"), std::string::npos);
  EXPECT_NE(model.find("  FTABLE    502\n ROWS COLS ***\n  125    4\n"), std::string::npos);
  for (const auto& [number, exits] : std::map<int, int>{{501, 3}, {502, 1}}) {
    ASSERT_EQ(read.tables.count(number), 1u);
    const std::vector<read_row>& got = read.tables.at(number);
    const std::vector<std::vector<double>>& want = exact.at(number);
    ASSERT_EQ(got.size(), want.size());
    // The CSV of the run has a column for each of the run's most exits.
    const std::size_t csv_exits = 3;
    for (std::size_t r = 0; r < got.size(); ++r) {
      SCOPED_TRACE("reach " + std::to_string(number) + " row " + std::to_string(r));
      // To the printed decimals, a tie rounded either way.
      constexpr double tie = 1.0001;
      EXPECT_NEAR(got[r][0], want[r][0], 5e-4 * tie);
      EXPECT_NEAR(got[r][1], want[r][1], 5e-4 * tie);
      EXPECT_NEAR(got[r][2], want[r][2], 5e-3 * tie);
      for (std::size_t e = 0; e < static_cast<std::size_t>(exits); ++e)
        EXPECT_NEAR(got[r][3 + e], want[r][3 + e], 5e-3 * tie);
      const double time = want[r][3 + csv_exits];
      const std::size_t after = 3 + static_cast<std::size_t>(exits);
      if (std::isinf(time)) {
        EXPECT_EQ(got[r][after], 0.0);  // where nothing flows out, the field is left blank
      } else {
        EXPECT_NEAR(got[r][after], time, 0.05 * tie);
      }
      for (std::size_t c = after + 1; c < 8; ++c) EXPECT_EQ(got[r][c], 0.0);
    }
  }
  // An update: the example file's table 102 replaced where it stands by a
  // reservoir 102, 501 added after 101 and 102; the other table as it was.
  write_file(folder.file("network.mod"), read_file(example_model));
  std::string survey = read_file(folder.file("pond.csv"));
  std::string outlets = read_file(folder.file("pond-outlets.csv"));
  for (std::string* text : {&survey, &outlets})
    for (std::size_t at = 0; (at = text->find("\n502,", at)) != std::string::npos;) text->replace(at + 1, 3, "102");
  write_file(folder.file("pond.csv"), survey);
  write_file(folder.file("pond-outlets.csv"), outlets);
  ASSERT_EQ(run_with(folder, {"-q", "--update=network.mod", "--outlets=pond-outlets.csv", "pond.csv"}).exit_code, 0);
  const std::string updated = read_file(folder.file("network.mod"));
  const read_tables again = read_model_section(updated);
  ASSERT_EQ(again.problem, "");
  EXPECT_EQ(again.tables.at(102).size(), 125u);
  EXPECT_EQ(again.tables.at(501).size(), 83u);
  EXPECT_EQ(again.tables.at(101).size(), 19u);
  EXPECT_LT(updated.find("FTABLE    101"), updated.find("FTABLE    102"));
  EXPECT_LT(updated.find("FTABLE    102"), updated.find("FTABLE    501"));
  const std::string old_text = read_file(example_model);
  const std::size_t first = old_text.find("  FTABLE    101"), end = old_text.find("  FTABLE    102");
  EXPECT_NE(updated.find(old_text.substr(first, end - first)), std::string::npos);
}

// The sizes a model reads, every one of them up to one past each limit.
TEST(ModelLayout, TableSizesBeyondTheReadersAreRefused) {
  for (int exits = 0; exits <= most_exits + 1; ++exits) {
    for (int rows = 0; rows <= most_rating_rows + 1; ++rows) {
      const bool readable = exits >= 1 && exits <= 5 && rows >= 1 && rows <= 250 && rows * (3 + exits) <= 1000;
      EXPECT_EQ(std::string(table_size_problem(rows, exits)).empty(), readable) << rows << " x " << exits;
      EXPECT_EQ(beyond_portable_size(rows, exits), rows * (3 + exits) > 500) << rows << " x " << exits;
    }
  }
  EXPECT_STREQ(table_size_problem(251, 1), "a table has 1 to 250 rows");
  EXPECT_STREQ(table_size_problem(19, 6), "a table has 1 to 5 discharge columns");
  EXPECT_STREQ(table_size_problem(150, 5), "a table holds at most 1000 values");
}

}  // namespace
}  // namespace reachrate::testing
