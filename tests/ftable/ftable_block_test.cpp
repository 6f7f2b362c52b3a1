/*
 * Compares FTABLE text character by character, both as whole blocks and as bare rows. The block
 * tests send a reach through write_ftable_block into captured output and split that text into
 * lines, so expectations can name a line by its index. The row test skips the stream: it lays many
 * float values out as rating rows, runs them through each row composer the processor supports, and
 * compares the result with compose_record working field by field. The last test fills two memory
 * outputs side by side and compares where each one runs out of room.
 */
#include "ftable/ftable_block.h"

#include <gtest/gtest.h>

#include "support/worked_reach.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "editing/write_record.h"
#include "rating/manning_power.h"

#include "support/stream_capture.h"

namespace reachrate {
namespace {

using testing::capture_output;

using testing::worked_reach;

// Splits text whose lines all end in '\n'. The final newline adds no extra entry, while a blank
// last line keeps its own: "a\n\n" gives "a" and "".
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
  // The 26 lines are the opening line at 0, five fixed lines at 1 to 5, eighteen rows at 6 to 23,
  // the closing line at 24 and an empty line at 25. The other block tests rely on these indexes.
  ASSERT_EQ(lines_of(golden).size(), 26u);
  EXPECT_EQ(block_of(worked_reach()), golden);
}

// The number is right-aligned in four characters and the sign takes one of them. So 9999 and -12
// fit, while 12345 and -1000 need five and turn into asterisks.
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
    ASSERT_EQ(lines.size(), 26u);
    ASSERT_EQ(text.back(), '\n');
    for (int fixed : {1, 2, 3, 4, 5}) EXPECT_EQ(lines[fixed], worked[fixed]);
    EXPECT_EQ(lines[25], "");
    // Five fields of ten characters make 50, the line end not counted. Results of nan and inf must
    // keep that width too.
    for (int line = 6; line < 24; ++line) EXPECT_EQ(lines[line].size(), 50u) << lines[line];
  }
  const std::vector<std::string> all_zero = lines_of(block_of(zeros));
  EXPECT_EQ(all_zero[6], "     0.000       nan       nan       nan       nan");
  EXPECT_EQ(all_zero[0], "  FTABLE       0");
  const std::vector<std::string> flat = lines_of(block_of(no_fall));
  // Position 30 skips depth, area and volume, leaving the discharge and flow-through fields.
  // Without fall the discharge is zero, so the time to pass through is infinite.
  for (int line = 6; line < 24; ++line) EXPECT_EQ(flat[line].substr(30), "      0.00       inf") << line;
  const std::vector<std::string> smooth = lines_of(block_of(no_floodplain_roughness));
  for (int line = 6; line < 15; ++line) EXPECT_EQ(smooth[line], worked[line]);
  for (int line = 15; line < 24; ++line) EXPECT_EQ(smooth[line].substr(30), "       inf       0.0") << line;
}

using rows_composer = char* (*)(char*, const rating_row*, int);

struct rows_path {
  const char* name;
  rows_composer compose;
  bool available;
};

// The slack gives the composer space to write past the last row. The text is then cut at the
// pointer the composer returns, so a composer that miscounts its characters is caught by the size
// check in the test.
std::string composed_rows(rows_composer compose, const std::vector<rating_row>& rows) {
  std::string text(rows.size() * ftable_row_chars + field_write_slack, '\0');
  char* const end = compose(text.data(), rows.data(), static_cast<int>(rows.size()));
  text.resize(static_cast<std::size_t>(end - text.data()));
  return text;
}

// Values at the edges of every field: the roundings to the last decimal
// (ties among them), the widest digits, the asterisks beyond them, signs,
// zeros, infinities, NaNs; then random bit patterns and realistic values.
std::vector<float> edge_values() {
  std::vector<float> v = {0.0f, -0.0f, 0.0004f, 0.0005f, 0.0006f, -0.0004f, -0.0005f, -0.004f, 0.05f, 0.25f, 0.125f,
                          0.0625f, 1.0f, 9.9995f, 99.995f, 999999.9f, 999999.94f, 999999.5f, 9999999.0f, 9999999.5f,
                          99999999.0f, 99999999.5f, 999999936.0f, 1e9f, 1e10f, -1.0f, -99999.99f, -999999.9f,
                          std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                          std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                          -std::numeric_limits<float>::quiet_NaN()};
  // Steps through just under a hundred magnitudes, each paired with the next float towards zero,
  // so neighbouring values are tried at every scale.
  for (float x = 1e-4f; x < 2e9f; x *= 1.37f) {
    v.push_back(x);
    v.push_back(std::nextafter(x, 0.0f));
  }
  // The fixed seed repeats the same bit patterns on every run. The realistic values may differ
  // between standard libraries, because the distribution's algorithm is left to the library.
  std::mt19937 random(38);
  for (int i = 0; i < 200000; ++i) v.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(random())));
  std::uniform_real_distribution<float> realistic(0.0f, 200000.0f);
  for (int i = 0; i < 200000; ++i) v.push_back(realistic(random));
  return v;
}

// Every value in every column, next to values of other kinds, so that the
// vector paths meet rows of digits alone and rows they leave to the scalar
// path in every mixture.
TEST(FtableRows, EveryPathComposesTheCharactersOfTheFieldWriters) {
  const std::vector<float> v = edge_values();
  std::vector<rating_row> rows;
  // Each column is the same list shifted by a different offset and wrapped at the end, so each
  // value passes through all five columns beside changing neighbours.
  for (std::size_t i = 0; i < v.size(); ++i) {
    rating_row r{};
    r.DEPTH = v[i];
    r.AREA = v[(i + 1) % v.size()];
    r.VOLUME = v[(i + 7) % v.size()];
    r.DISCH[0] = v[(i + 13) % v.size()];
    // A composer that picked up this element by mistake would print nan and fail the comparison.
    r.DISCH[1] = std::numeric_limits<float>::quiet_NaN();  // not part of the row
    r.FLO_THRU = v[(i + 29) % v.size()];
    rows.push_back(r);
  }
  std::string expected;
  for (const rating_row& r : rows) {
    std::string line(ftable_row_chars + field_write_slack, '\0');
    char* p = line.data();
    p = compose_record<ftable_row_layout>(p, r.DEPTH, r.AREA, r.VOLUME, r.DISCH[0], r.FLO_THRU);
    expected.append(line.data(), p);
  }
  // The availability flag has to be tested before the call, since running instructions the
  // processor lacks would end the whole test program.
  const rows_path paths[] = {{"scalar", compose_ftable_rows_scalar, true},
                             {"AVX2", compose_ftable_rows_avx2, has_avx2()},
                             {"AVX-512", compose_ftable_rows_avx512, has_avx512_rows()},
                             {"chosen", compose_ftable_rows, true}};
  for (const rows_path& path : paths) {
    if (!path.available) continue;
    const std::string text = composed_rows(path.compose, rows);
    // Equal sizes are required first, because the row loop below uses offsets into both strings.
    ASSERT_EQ(text.size(), expected.size()) << path.name;
    for (std::size_t row = 0; row < rows.size(); ++row)
      if (text.compare(row * ftable_row_chars, ftable_row_chars, expected, row * ftable_row_chars, ftable_row_chars) !=
          0) {
        ADD_FAILURE() << path.name << ": row " << row << " is '" << text.substr(row * ftable_row_chars, 50)
                      << "', not '" << expected.substr(row * ftable_row_chars, 50) << "'";
        // One differing row is reported per path; the remaining paths still run.
        break;
      }
  }
  // Placed last so that the other paths have already been compared. A failure recorded above still
  // counts as a failure, not as a skip.
  if (!has_avx512_rows()) GTEST_SKIP() << "no AVX-512 on this processor: its path was not run";
}

// The block written in one piece is the block written a line at a time,
// and it outgrows a buffer at the same line, wherever the buffer ends.
TEST(FtableBlock, WholeBlockWriteOutgrowsTheBufferWhereTheLinesWould) {
  const reach_record r = worked_reach(101);
  // Both outputs are given this one table, so any difference comes from the writing alone.
  const rating_table table = compute_rating_table(r);
  for (std::size_t room = 1100; room < 1200; ++room) {
    output_stream whole, lines;
    attach_memory_output(whole, 2000);
    attach_memory_output(lines, 2000);
    // Uses up all but room of the 2000 bytes: at room 1100, 900 characters go in first. Raising
    // room by one moves the end of the buffer one character further into the block.
    const std::string before(2000 - room, 'x');
    append_finished_lines(whole, before.data(), before.size(), "");
    append_finished_lines(lines, before.data(), before.size(), "");
    write_ftable_block(whole, r.RCH, table);
    write_record<ftable_opening_layout>(lines, r.RCH);
    write_ftable_rows(lines, table);
    write_record<ftable_closing_layout>(lines, r.RCH);
    EXPECT_EQ(finished_lines(whole), finished_lines(lines)) << room;
    EXPECT_EQ(whole.outgrown_at, lines.outgrown_at) << room;
    EXPECT_EQ(whole.outgrown_layout, lines.outgrown_layout) << room;
    EXPECT_EQ(whole.layout_text, lines.layout_text) << room;
  }
}

}  // namespace
}  // namespace reachrate
