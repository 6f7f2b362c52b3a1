/*
 * Checks the text that write_ftable_block produces for one reach. Each test alters a worked reach
 * or takes a default record, captures the block as a string, and mostly compares it by line index.
 * Those indexes rest on a fixed layout: opening line at 0, unvarying lines at 1 to 5, table rows
 * at 6 to 23, closing line at 24 and an empty line at 25.
 */
#include "ftable/ftable_block.h"

#include <gtest/gtest.h>

#include "support/worked_reach.h"

#include <sstream>
#include <string>
#include <vector>

#include "support/stream_capture.h"

namespace reachrate {
namespace {

using testing::capture_output;

using testing::worked_reach;

// Drops the newlines but keeps empty lines; a final newline opens no further line, so "a\n\n"
// gives "a" and "".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string block_of(const reach_record& r) {
  return capture_output([&](output_stream& out) { write_ftable_block(out, r); });
}

TEST(FtableBlock, WorkedExampleByteForByte) {
  const std::string golden = testing::read_file(REACHRATE_SOURCE_DIR "/tests/ftable/golden/worked_example_block.txt");
  ASSERT_EQ(lines_of(golden).size(), 26u);
  EXPECT_EQ(block_of(worked_reach()), golden);
}

// A number needing more than four characters prints as asterisks. The minus sign counts, so 9999
// fits and -1000 does not.
TEST(FtableBlock, ReachNumbersInFourColumns) {
  EXPECT_EQ(lines_of(block_of(worked_reach(1)))[0], "  FTABLE       1");
  EXPECT_EQ(lines_of(block_of(worked_reach(1)))[24], "  END FTABLE   1");
  EXPECT_EQ(lines_of(block_of(worked_reach(12345)))[0], "  FTABLE    ****");
  EXPECT_EQ(lines_of(block_of(worked_reach(12345)))[24], "  END FTABLE****");
  EXPECT_EQ(lines_of(block_of(worked_reach(-12)))[0], "  FTABLE     -12");
  EXPECT_EQ(lines_of(block_of(worked_reach(-12)))[24], "  END FTABLE -12");
  EXPECT_EQ(lines_of(block_of(worked_reach(9999)))[0], "  FTABLE    9999");
  EXPECT_EQ(lines_of(block_of(worked_reach(-1000)))[0], "  FTABLE    ****");
}

TEST(FtableBlock, DegenerateReachesKeepTheWholeBlock) {
  const std::vector<std::string> worked = lines_of(block_of(worked_reach()));
  reach_record zeros;
  reach_record no_fall = worked_reach();
  no_fall.ELDN = no_fall.ELUP;
  reach_record no_floodplain_roughness = worked_reach();
  no_floodplain_roughness.NFP = 0;
  for (const reach_record& r : {zeros, no_fall, no_floodplain_roughness}) {
    const std::string text = block_of(r);
    const std::vector<std::string> lines = lines_of(text);
    // Stops the test before the fixed indexes below could run past a shorter block.
    ASSERT_EQ(lines.size(), 26u);
    ASSERT_EQ(text.back(), '\n');
    for (int fixed : {1, 2, 3, 4, 5}) EXPECT_EQ(lines[fixed], worked[fixed]);
    EXPECT_EQ(lines[25], "");
    for (int line = 6; line < 24; ++line) EXPECT_EQ(lines[line].size(), 50u) << lines[line];
  }
  const std::vector<std::string> all_zero = lines_of(block_of(zeros));
  EXPECT_EQ(all_zero[6], "     0.000       nan       nan       nan       nan");
  EXPECT_EQ(all_zero[0], "  FTABLE       0");
  // Each row is five columns of ten characters, so substr(30) leaves the last two.
  const std::vector<std::string> flat = lines_of(block_of(no_fall));
  for (int line = 6; line < 24; ++line) EXPECT_EQ(flat[line].substr(30), "      0.00       inf") << line;
  const std::vector<std::string> smooth = lines_of(block_of(no_floodplain_roughness));
  // NFP affects only the last nine rows; the first nine must match the worked reach exactly.
  for (int line = 6; line < 15; ++line) EXPECT_EQ(smooth[line], worked[line]);
  for (int line = 15; line < 24; ++line) EXPECT_EQ(smooth[line].substr(30), "       inf       0.0") << line;
}

}  // namespace
}  // namespace reachrate
