// The model layout (--to=model) and --update, from the command line: the
// section as a model input reader reads it, the reaches it leaves out, and
// a model input file updated whole or not at all.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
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

const std::string example_model = REACHRATE_SOURCE_DIR "/examples/network.mod";
const std::string example_reaches = REACHRATE_SOURCE_DIR "/examples/reaches.dat";

// ---- a model input reader, written from what such readers do ----

using read_row = std::array<double, 8>;

struct read_tables {
  std::map<int, std::vector<read_row>> tables;
  std::string problem;  // empty when the section read well
};

std::string trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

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
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = line.substr(0, 80);
    if (line.find("***") != std::string::npos || trim(line).empty()) continue;
    lines.push_back(line);
  }
  return lines;
}

double field_value(const std::string& field) {
  const std::string t = trim(field);
  return t.empty() ? 0.0 : std::strtod(t.c_str(), nullptr);
}

read_tables read_model_section(const std::string& text) {
  read_tables read;
  const std::vector<std::string> lines = lines_read(text);
  std::size_t i = 0;
  while (i < lines.size() && trim(columns(lines[i], 1, 12)) != "FTABLES") ++i;
  if (i == lines.size()) {
    read.problem = "no FTABLES";
    return read;
  }
  for (++i; i < lines.size(); ++i) {
    const std::string keyword = trim(columns(lines[i], 1, 12));
    if (keyword == "END FTABLES") return read;
    if (keyword != "FTABLE") {
      read.problem = "not a table: " + lines[i];
      return read;
    }
    const int number = std::atoi(columns(lines[i], 13, 15).c_str());
    if (++i == lines.size() || columns(lines[i], 15, 15) == "E") break;
    const int rows = std::atoi(columns(lines[i], 1, 5).c_str());
    std::vector<read_row>& table = read.tables[number];
    for (int r = 0; r < rows && ++i < lines.size(); ++r) {
      read_row row{};
      for (std::size_t f = 0; f < row.size(); ++f) row[f] = field_value(columns(lines[i], 10 * f + 1, 10 * f + 10));
      table.push_back(row);
    }
    if (++i == lines.size() || trim(columns(lines[i], 1, 12)) != "END FTABLE" ||
        std::atoi(columns(lines[i], 13, 15).c_str()) != number) {
      read.problem = "table " + std::to_string(number) + " not closed";
      return read;
    }
  }
  read.problem = "no END FTABLES";
  return read;
}

reach_record record_of(const std::string& line) {
  input_line read{line.data(), line.size() - 1, true, true};
  reach_record record;
  EXPECT_EQ(read_reach_record_line(read, record), 0) << line;
  return record;
}

// Every table under its own number, with the rating table's values to the
// printed decimals, and nothing in the fields after the fifth.
void expect_tables_of(const read_tables& read, const std::vector<std::string>& input_lines) {
  ASSERT_EQ(read.problem, "");
  ASSERT_EQ(read.tables.size(), input_lines.size());
  constexpr std::array<int, 5> decimals{3, 3, 2, 2, 1};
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
        EXPECT_LE(std::fabs(rows[static_cast<std::size_t>(r)][c] - values[c]),
                  0.5 * std::pow(10.0, -decimals[c]) * 1.0001)
            << "reach " << record.RCH << " row " << r << " column " << c;
      for (std::size_t c = values.size(); c < 8; ++c) EXPECT_EQ(rows[static_cast<std::size_t>(r)][c], 0.0);
    }
  }
}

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

  // Each block is the FTABLE block but for the number's columns.
  const tool_result plain = run_with(folder, {"-q", "in.dat", "plain.ftb"});
  std::string expected = read_file(folder.file("plain.ftb"));
  for (const char* from : {"  FTABLE    ", "  END FTABLE"}) {
    for (std::size_t at = expected.find(from); at != std::string::npos; at = expected.find(from, at + 1))
      expected.erase(at + 12, 1);  // the I4 field's first column
  }
  EXPECT_EQ(written, "FTABLES\n" + expected + "END FTABLES\n");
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
      {"asterisks", "    2  2500.0   820.0   800.0  2000.0  4000.0   600.0    0.02     1.0     1.0\n",
       "AREA does not fit its 10 columns in rows 7-18 and is written as asterisks"},
      {"inf", "    3     2.5   820.0   820.0    20.0    40.0     6.0    0.02     1.0     1.0\n",
       "the block has FLO-THRU inf in rows 1-18"},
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
  // A four-digit number is no fault of an FTABLE block; a volume that stays
  // level, which model input readers accept, is one, but only a warning in
  // the model layout, whose table is written.
  write_file(folder.file("in.dat"), " 1000" + tail);
  EXPECT_EQ(run_with(folder, {"--check", "in.dat"}).exit_code, 0);
  const std::string level = "   11  0.0001   820.0   819.9    20.0    40.0     6.0    0.02     1.0     1.0\n";
  write_file(folder.file("in.dat"), level);
  const tool_result ftable = run_with(folder, {"--check", "in.dat"});
  EXPECT_EQ(ftable.exit_code, 4);
  EXPECT_NE(ftable.err.find("error: VOLUME does not rise from .0000 acre-ft in row 0 to 0.00"), std::string::npos)
      << ftable.err;
  const tool_result model = run_with(folder, {"--check", "--to=model", "in.dat", "out.mod"});
  EXPECT_EQ(model.exit_code, 0);
  EXPECT_NE(model.err.find("warning: VOLUME does not rise"), std::string::npos) << model.err;
  expect_tables_of(read_model_section(read_file(folder.file("out.mod"))), {level});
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
  ASSERT_EQ(run_with(folder, {"-q", "in.dat", "all.ftb"}).exit_code, 0);
  const tool_result r = run_with(folder, {"-q", "--to=model", "in.dat", "out.mod"});
  const read_tables read = read_model_section(read_file(folder.file("out.mod")));
  ASSERT_EQ(read.problem, "");

  const std::vector<std::string> blocks = lines_of(read_file(folder.file("all.ftb")));
  ASSERT_EQ(blocks.size(), 26 * input.size());
  std::vector<bool> number_seen(1100, false);
  std::string expected_errors_on;
  std::size_t written = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const std::int32_t number = record_of(input[i]).RCH;
    const bool first_number = number >= 1 && number <= 999 && !number_seen[static_cast<std::size_t>(number)];
    if (number >= 1 && number <= 999) number_seen[static_cast<std::size_t>(number)] = true;
    bool readable = true;
    read_row previous{};
    std::vector<read_row> rows;
    for (std::size_t line = 5; line < 24; ++line) {
      const std::string& row_text = blocks[26 * i + line];
      read_row row{};
      for (std::size_t f = 0; f < 5; ++f) {
        const std::string field = columns(row_text, 10 * f + 1, 10 * f + 10);
        row[f] = field_value(field);
        if (field.find_first_of("*in") != std::string::npos || row[f] < 0) readable = false;
      }
      if (row[0] < previous[0] || row[2] < previous[2]) readable = false;
      previous = row;
      rows.push_back(row);
    }
    if (first_number && readable) {
      ++written;
      const auto found = read.tables.find(number);
      ASSERT_NE(found, read.tables.end()) << input[i];
      for (std::size_t row = 0; row < rows.size(); ++row)
        for (std::size_t f = 0; f < 5; ++f) EXPECT_EQ(found->second[row][f], rows[row][f]) << input[i];
    } else {
      expected_errors_on += "in.dat:" + std::to_string(i + 1) + ":";
    }
  }
  EXPECT_EQ(read.tables.size(), written);
  EXPECT_GT(written, 200u);  // of 2000: many numbers repeat, many values do not fit
  std::string errors_on;
  for (const std::string& line : lines_of(r.err)) {
    ASSERT_NE(line.find(": error: "), std::string::npos) << line;
    const std::string head = line.substr(0, line.find(": reach") + 1);
    if (errors_on.size() < head.size() || errors_on.compare(errors_on.size() - head.size(), head.size(), head) != 0)
      errors_on += head;
  }
  EXPECT_EQ(errors_on, expected_errors_on);
  EXPECT_EQ(r.exit_code, expected_errors_on.empty() ? 0 : 4);
}

TEST(Model, MoreTablesThanSomeReadersIndexIsAWarning) {
  temp_folder folder;
  std::string input;
  for (int n = 1; n <= 501; ++n) {
    const std::string number = std::to_string(n);
    input += std::string(5 - number.size(), ' ') + number + good_line.substr(5);
  }
  write_file(folder.file("in.dat"), input);
  const tool_result r = run_with(folder, {"-q", "--to=model", "in.dat", "out.mod"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "reachrate: out.mod: warning: the FTABLES section holds 501 tables; some model input readers index at "
            "most 500 tables in one file\n");
}

// ---- --update ----

// The text with the lines of every table, FTABLE to END FTABLE, cut out.
std::string without_tables(const std::string& text) {
  std::string kept;
  bool in_table = false;
  for (const std::string& line : lines_of(text)) {
    const std::string keyword = trim(columns(line, 1, 12));
    if (keyword == "FTABLE") in_table = true;
    if (!in_table) kept += line;
    if (keyword == "END FTABLE") in_table = false;
  }
  return kept;
}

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
  expected.insert(expected.find("END FTABLES\r\n"), "\r\n\r\n\r\n");
  EXPECT_EQ(without_tables(new_text), expected);
  // The tables are the blocks of --to=model, in input order where added.
  ASSERT_EQ(run_with(folder, {"-q", "--to=model", "reaches.dat", "section.mod"}).exit_code, 0);
  const std::string section = with_crlf(read_file(folder.file("section.mod")));
  const std::string added = section.substr(section.find("  FTABLE    205"));
  EXPECT_NE(new_text.find(added), std::string::npos);

  // Updated again with the same reaches: the same bytes.
  ASSERT_EQ(run_with(folder, {"-q", "--update=network.mod", "reaches.dat"}).exit_code, 0);
  EXPECT_EQ(read_file(folder.file("network.mod")), new_text);
  EXPECT_EQ(read_file(folder.file("network.mod~")), new_text);
  EXPECT_EQ(folder_entries(folder),
            (std::vector<std::string>{"network.mod", "network.mod~", "reaches.dat", "section.mod"}));
}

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
    const bool crlf = c.before.find('\r') != std::string::npos;
    EXPECT_EQ(read_file(folder.file("m.mod")), c.before + (crlf ? with_crlf(section) : section) + c.after) << c.before;
  }
  // A last line without a line end is ended first.
  write_file(folder.file("m.mod"), "RUN");
  ASSERT_EQ(run_with(folder, {"-q", "--update=m.mod", "in.dat"}).exit_code, 0);
  EXPECT_EQ(read_file(folder.file("m.mod")), "RUN\n" + section);
}

// Whatever ends a run early, the model file is as it was and nothing of the
// run is left beside it.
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
  };
  for (const failure_case& c : cases) {
    temp_folder folder;
    write_file(folder.file("m.mod"), c.model);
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
    for (const std::string& name : folder_entries(folder))
      EXPECT_TRUE(name == "m.mod" || name == "in.dat" || (name == "m.mod~" && read_file(folder.file(name)) == c.model))
          << c.what << ": " << name;
  }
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
}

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
    ASSERT_TRUE(wait_for_output(run.process, worked_echo));
    send_signal(run.process, signal_number);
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
      write_file(folder.file("out.mod"), read_file(example_model));
      std::vector<std::string> arguments = c.arguments;
      arguments.insert(arguments.begin(), {"-j", jobs});
      results.push_back(run_with(folder, arguments));
      files.push_back(read_file(folder.file("out.mod")));
    }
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
  const tool_result written = run_with(folder, {"--to=model"}, "in.dat\nout.mod\n");
  EXPECT_EQ(written.exit_code, 0) << written.err;
  EXPECT_EQ(written.out, input_prompt + output_prompt + console_heading + worked_echo);
  expect_tables_of(read_model_section(read_file(folder.file("out.mod"))), {good_line});

  // --update asks for the input alone.
  write_file(folder.file("m.mod"), "RUN\nEND RUN\n");
  const tool_result updated = run_with(folder, {"--update=m.mod"}, "in.dat\n");
  EXPECT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_EQ(updated.out, input_prompt + console_heading + worked_echo);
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
      // The FTABLE block holds the same lines between its opening and closing.
      clear_memory_output(out);
      write_ftable_block(out, 7, table);
      const std::string block(finished_lines(out));
      const std::size_t rows_at = model.find(" ROWS COLS");
      EXPECT_NE(block.find(model.substr(rows_at, model.find("  END FTABLE") - rows_at)), std::string::npos);
      // CSV: a column each, a line each row.
      clear_memory_output(out);
      write_csv_header(out, exits);
      write_csv_rows(out, 7, table, exits);
      const std::string csv(finished_lines(out));
      EXPECT_EQ(static_cast<int>(std::count(csv.begin(), csv.end(), '\n')), rows + 1);
      const std::string header = csv.substr(0, csv.find('\n'));
      EXPECT_EQ(static_cast<int>(std::count(header.begin(), header.end(), ',')), 2 + columns);
      const std::string first = csv.substr(header.size() + 1, csv.find('\n', header.size() + 1) - header.size() - 1);
      EXPECT_EQ(static_cast<int>(std::count(first.begin(), first.end(), ',')), 2 + columns) << first;
    }
  }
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
