// The property table of HEC's public Muncie example geometry (61 sections)
// against the tables HEC-RAS 6.5 computed for it, row by row: the same
// elevations; area and top width within 0.02% (or 0.02 ft² / 0.02 ft);
// each subsection's conveyance within 0.1% where it carries at least 0.1%
// of the section's. The worst relative error of each column is printed.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "properties/property_table.h"
#include "ras/ras_input.h"

namespace reachrate {
namespace {

// Runs one geometry file through the section reader and the property-table writer, in memory, and
// lines each written row up with the reference row of the same RS and the same position within
// that RS. The reference is loaded first, because our rows are judged as they are parsed.
// `columns` pairs the two layouts and picks the tolerance of each value. Inside the loop a surplus
// row stops the test; rows we failed to write can only show in the counts compared after it.
const std::string data = std::string(REACHRATE_SOURCE_DIR) + "/tests/data/hec-ras/";

// Cuts at every comma and knows nothing of quotes, so it suits only rows whose names hold no
// comma. An empty field between commas is kept, but one after a final comma is not: "a,b," gives
// two fields.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream text(line);
  std::string field;
  while (std::getline(text, field, ',')) fields.push_back(field);
  return fields;
}

// Our columns, and where HEC-RAS's CSV has each (after RIVER, REACH, RS).
struct column {
  const char* name;
  int ours;    // index in our row after RIVER, REACH, RS
  int theirs;  // index in theirs after RIVER, REACH, RS
  // Chooses the tolerance in the test's switch; a new kind needs its own case there.
  enum { area, conveyance, perimeter, width } kind;
};
// Index 0 is the elevation in both layouts, so these start at 1. The layouts part after the areas:
// CONV_LOB_CFS is value 4 of ours, CSV field 7, but value 7 of theirs, CSV field 10.
constexpr column columns[] = {
    {"AREA_LOB_FT2", 1, 1, column::area},        {"AREA_CHAN_FT2", 2, 2, column::area},
    {"AREA_ROB_FT2", 3, 3, column::area},        {"CONV_LOB_CFS", 4, 7, column::conveyance},
    {"CONV_CHAN_CFS", 5, 8, column::conveyance}, {"CONV_ROB_CFS", 6, 9, column::conveyance},
    {"WP_LOB_FT", 7, 10, column::perimeter},     {"WP_CHAN_FT", 8, 11, column::perimeter},
    {"WP_ROB_FT", 9, 12, column::perimeter},     {"TOP_WIDTH_FT", 10, 16, column::width},
};

TEST(MuncieCheck, EveryRowOfEverySectionAgreesWithHecRas) {
  // HEC-RAS's rows by RS, in order.
  std::ifstream reference(data + "Muncie-property-tables.csv");
  ASSERT_TRUE(reference.good());
  std::string line;
  std::getline(reference, line);
  std::map<std::string, std::vector<std::vector<double>>> expected;
  while (std::getline(reference, line)) {
    const std::vector<std::string> f = split(line);
    std::vector<double> values;
    // Skipping the three name fields makes values[0] the elevation, as the indices in `columns`
    // expect. std::stod throws on an empty or non-numeric field, which fails the test.
    for (std::size_t i = 3; i < f.size(); ++i) values.push_back(std::stod(f[i]));
    // RS alone is the key, which is enough while the file holds one river and one reach. Rows of
    // an RS keep their file order, and the later matching by position depends on that.
    expected[f[2]].push_back(values);
  }

  // Our table, written whole.
  input_stream in;
  const std::string geometry = data + "Muncie.g05";
  attach_input(in, open(geometry.c_str(), O_RDONLY), geometry, nullptr);
  ASSERT_GE(in.fd, 0);
  ras_input ras;
  output_stream out;
  attach_memory_output(out, 1 << 20);
  write_property_header(out);
  property_scratch scratch;
  cross_section section;
  int outcome = read_success;
  std::size_t sections = 0;
  while ((outcome = read_ras_section(in, ras, section)) == read_success) {
    write_section_properties(out, section, scratch);
    ++sections;
  }
  ::close(in.fd);
  // The loop stops on any outcome but success, so this tells the true end of the file from a
  // section that could not be read.
  ASSERT_EQ(outcome, read_end_of_input) << describe_ras_problem(geometry, ras.problem);
  EXPECT_EQ(sections, 61u);
  EXPECT_EQ(ras.sections_read, 61u);

  std::stringstream ours(std::string(finished_lines(out)));
  std::getline(ours, line);
  EXPECT_EQ(line, property_header_text);
  std::map<std::string, std::size_t> row_of;
  double worst[std::size(columns)]{};
  std::string worst_at[std::size(columns)];
  std::size_t rows = 0;
  while (std::getline(ours, line)) {
    const std::vector<std::string> f = split(line);
    ASSERT_EQ(f.size(), 14u) << line;
    EXPECT_EQ(f[0], "White");
    EXPECT_EQ(f[1], "Muncie");
    // For an RS the reference does not have, operator[] makes an empty list, and the ASSERT_LT
    // below then stops the test and names that RS.
    const std::vector<std::vector<double>>& theirs_rows = expected[f[2]];
    const std::size_t index = row_of[f[2]]++;
    ASSERT_LT(index, theirs_rows.size()) << f[2];
    const std::vector<double>& theirs = theirs_rows[index];
    std::vector<double> mine;
    for (std::size_t i = 3; i < f.size(); ++i) mine.push_back(std::stod(f[i]));
    // The same elevations, to the float.
    EXPECT_EQ(static_cast<float>(mine[0]), static_cast<float>(theirs[0])) << f[2] << " row " << index;
    // The section's whole conveyance by the reference: left, channel and right.
    const double total = theirs[7] + theirs[8] + theirs[9];
    for (std::size_t c = 0; c < std::size(columns); ++c) {
      const column& k = columns[c];
      const double a = mine[static_cast<std::size_t>(k.ours)];
      const double b = theirs[static_cast<std::size_t>(k.theirs)];
      const double error = std::fabs(a - b);
      // A reference of 0 cannot be divided by: an exact match counts as 0, anything else as 1,
      // which leaves only the absolute bound to pass on. An area of 0.01 against 0 passes, as 0.01
      // is within 0.02.
      const double relative = b != 0 ? error / std::fabs(b) : (error == 0 ? 0 : 1);
      const std::string where = f[2] + " at " + f[3] + " ft: ours " + f[3 + static_cast<std::size_t>(k.ours)] +
                                ", HEC-RAS " + std::to_string(b);
      switch (k.kind) {
        case column::area:
        case column::width:
          // The two bounds meet at 100: below it 0.02 is the looser one, above it 0.02%.
          EXPECT_TRUE(relative <= 2e-4 || error <= 0.02) << k.name << ' ' << where;
          break;
        case column::conveyance:
          // Goes on to the next column, so a skipped value is left out of the worst errors too.
          // With a total of 1000, a part of 0.5 is skipped and one of 2 must agree within 0.002.
          // Where the total is 0 nothing is skipped, and ours must be 0 as well.
          if (b < 0.001 * total) continue;
          EXPECT_LE(relative, 1e-3) << k.name << ' ' << where;
          break;
        case column::perimeter:
          EXPECT_TRUE(relative <= 1e-3 || error <= 0.02) << k.name << ' ' << where;
          break;
      }
      if (b != 0 && relative > worst[c]) {
        worst[c] = relative;
        worst_at[c] = where;
      }
    }
    ++rows;
  }
  std::size_t expected_rows = 0;
  for (const auto& [rs, list] : expected) {
    expected_rows += list.size();
    // An RS we never wrote gets a count of 0 here and fails by name.
    EXPECT_EQ(row_of[rs], list.size()) << rs;
  }
  EXPECT_EQ(rows, expected_rows);
  std::printf("Muncie: %zu sections, %zu rows; worst relative error per column (of the values HEC-RAS gives as not 0):\n",
              sections, rows);
  for (std::size_t c = 0; c < std::size(columns); ++c)
    std::printf("  %-14s %.3g  (%s)\n", columns[c].name, worst[c], worst_at[c].c_str());
}

}  // namespace
}  // namespace reachrate
