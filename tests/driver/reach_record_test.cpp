/*
 * Checks how reach lines are read from text and echoed to the console. Texts are attached to an
 * input stream and read as records, with the outcome telling a record (0) from a malformed field
 * (115) and the end of input (-1). The echo test feeds records read this way to the writer and
 * compares the captured text in full.
 */
#include "driver/reach_record.h"

#include <gtest/gtest.h>

#include <string>

#include "support/stream_capture.h"

namespace reachrate {
namespace {

using testing::capture_output;

// Five columns for the reach number and nine fields of eight make 77 columns.
const std::string worked_line =
    "    1     2.5   820.0   800.0    20.0    40.0     6.0    0.02     1.0     1.0";

// Reads just the first record of the text. An unexpected outcome is reported but doesn't stop the
// test, and the record is returned either way.
reach_record read_one(const std::string& text, int expected_outcome = 0) {
  input_stream in;
  attach_input_text(in, text);
  reach_record record;
  EXPECT_EQ(read_reach_record(in, record), expected_outcome) << text;
  return record;
}

void expect_worked_values(const reach_record& r) {
  EXPECT_EQ(r.RCH, 1);
  EXPECT_EQ(r.LENGTH, 2.5f);
  EXPECT_EQ(r.ELUP, 820.0f);
  EXPECT_EQ(r.ELDN, 800.0f);
  EXPECT_EQ(r.W1, 20.0f);
  EXPECT_EQ(r.W2, 40.0f);
  EXPECT_EQ(r.BKFH, 6.0f);
  EXPECT_EQ(r.SFP, 0.02f);
  EXPECT_EQ(r.NCH, 1.0f);
  EXPECT_EQ(r.NFP, 1.0f);
}

TEST(ReachRecord, FixedColumnsWholeNumbersCommasAndCommentsReadTheSame) {
  ASSERT_EQ(worked_line.size(), 77u);
  expect_worked_values(read_one(worked_line + "\n"));
  // A number without a point is taken as it stands: 820 is 820, with no implied decimals.
  expect_worked_values(read_one("    1     2.5     820     800      20      40       6    0.02       1       1\n"));
  // A comma ends a field before its full width.
  expect_worked_values(read_one("1,2.5,820,800,20,40,6,0.02,1,1\n"));
  expect_worked_values(read_one(worked_line + "  reach one, a comment after column 77\n"));
  expect_worked_values(read_one(worked_line + "\r\n"));
}

TEST(ReachRecord, MalformedFieldsAndTheEnd) {
  // The reach number has to be whole, so a decimal point in its columns is malformed.
  read_one("  1.0\n", 115);
  read_one("    1\t    2.5\n", 115);
  read_one("    1     2.5   820.0   800.0    20.0    40.0     6.0    0.02     1.0     1x0\n", 115);
  read_one("\t\n", 115);  // a tab is not a blank
  read_one("", -1);
  // Blank lines alone give the end, not a record of zeros, even when the last has no line end.
  read_one("\n   \n\r\n   ", -1);
  expect_worked_values(read_one(worked_line));  // a last line without its line end
}

// Blank lines are no reaches, wherever they stand, and still count as lines.
TEST(ReachRecord, BlankLinesAreSkippedAndCounted) {
  input_stream in;
  attach_input_text(in, "\n  \n" + worked_line + "\n\n    2     1.0\n   \r\n\n");
  reach_record record;
  ASSERT_EQ(read_reach_record(in, record), 0);
  expect_worked_values(record);
  // The count includes the two blank lines skipped before the record.
  EXPECT_EQ(in.line_number, 3u);
  ASSERT_EQ(read_reach_record(in, record), 0);
  EXPECT_EQ(record.RCH, 2);
  EXPECT_EQ(in.line_number, 5u);
  EXPECT_EQ(read_reach_record(in, record), -1);
  EXPECT_EQ(in.line_number, 7u);
}

TEST(ReachRecord, ConsoleHeadingAndEchoLines) {
  const std::string heading = capture_output([](output_stream& out) { write_console_heading(out); });
  EXPECT_EQ(heading,
            "   RCH  LENGTH    ELUP    ELDN      W1      W2    BKFH     SFP     NCH     NFP\n\n");
  const std::string echo = capture_output([&](output_stream& out) {
    write_echo_line(out, read_one(worked_line + "\n"));
    // A line holding only a reach number, even 0, is still a record, and its absent fields are
    // echoed as zeros.
    write_echo_line(out, read_one("    0\n"));
    // With three decimals 12345.6 needs nine characters, 12345.600, so its column of eight is
    // filled with asterisks.
    reach_record wide = read_one("99999 12345.6  -999.9\n");
    write_echo_line(out, wide);
  });
  EXPECT_EQ(echo,
            "     1   2.500   820.0   800.0    20.0    40.0    6.00   0.020   1.000   1.000\n"
            "     0   0.000     0.0     0.0     0.0     0.0    0.00   0.000   0.000   0.000\n"
            " 99999********  -999.9     0.0     0.0     0.0    0.00   0.000   0.000   0.000\n");
}

}  // namespace
}  // namespace reachrate
