// Whole runs: the reach loop, the first-record test, the output file's
// fate at every end, and the fatal diagnostics.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e/e2e_support.h"

namespace reachrate::testing {
namespace {

// Drives the tool through its prompts, with the input and output names as answers, and checks the
// console, the error stream and the output file after normal and failed ends. Each test builds its
// input from shared record lines and compares the result with worked_block, the 26 lines expected
// for worked_line. run_dialogue serves the plain cases; tool_launch with run_tool serves those
// that need another user, a file size limit or a closed console. A failed run must still leave the
// output file in a definite state: untouched, or holding the output made before the failure.
std::string ten_thousand_old_lines() {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "old line " + std::to_string(i) + " of an earlier run\n";
  return text;
}

// Counts newlines, so a last line without one is not counted.
std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Run, TwoReachesOverAnOldFileOfTenThousandLines) {
  temp_folder folder;
  write_file(folder.file("in.dat"), worked_line + second_line);
  // Much longer than the new output, so that a remainder of the old text would show in the line
  // count: two blocks of 26 lines make 52.
  write_file(folder.file("out.dat"), ten_thousand_old_lines());
  const tool_result r = run_dialogue(folder, "in.dat\nout.dat\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string output = read_file(folder.file("out.dat"));
  ASSERT_EQ(count_lines(output), 52u);
  EXPECT_EQ(output.substr(0, worked_block().size()), worked_block());
  const std::string second = output.substr(worked_block().size());
  // The line is 17 characters: 12 of fixed text, the number in a field of 4, and the newline. The
  // comparison of the fixed lines starts right after it.
  EXPECT_EQ(second.substr(0, 17), "  FTABLE       2\n");
  // The fixed lines are the same in both blocks.
  EXPECT_EQ(second.substr(17, 134), worked_block().substr(17, 134));
  // 18 characters: the closing line and the empty line that ends each block.
  EXPECT_EQ(second.substr(second.size() - 18), "  END FTABLE   2\n\n");
  EXPECT_EQ(r.out, input_prompt + output_prompt + console_heading + worked_echo +
                       "     2   1.250    97.5    96.0     8.0    14.5    2.25   0.050   0.800   1.500\n");
}

TEST(Run, AFirstRecordThatEndsTheRunLeavesTheOutputAlone) {
  // The dialogue keeps its silence: no message, status 0.
  const std::string cases[] = {"", "\n", "\n  \n", "    0     2.5\n", "\n   -3     2.5\n", "  1.0     2.5\n",
                               "\t\n" + worked_line};
  for (const std::string& input : cases) {
    for (const bool existing : {true, false}) {
      temp_folder folder;
      write_file(folder.file("in.dat"), input);
      if (existing) write_file(folder.file("out.dat"), "keep me\n");
      const tool_result r = run_dialogue(folder, "in.dat\nout.dat\n");
      EXPECT_EQ(r.exit_code, 0) << '"' << input << '"';
      EXPECT_EQ(r.out, input_prompt + output_prompt) << '"' << input << '"';
      EXPECT_EQ(r.err, "");
      ASSERT_TRUE(file_exists(folder.file("out.dat")));
      // Without an old file the run still creates one, and leaves it empty.
      EXPECT_EQ(read_file(folder.file("out.dat")), existing ? "keep me\n" : "") << '"' << input << '"';
    }
  }
}

TEST(Run, LaterRecordsAreNotTestedBlankLinesAreSkippedAndAnUnendedLastLineIsRead) {
  temp_folder folder;
  write_file(folder.file("in.dat"),
             "\n" + worked_line + "   \n" + second_line + "  -12     1.0\n" + "\n\r\n" + "    9     1.0");
  const tool_result r = run_dialogue(folder, "in.dat\nout.dat\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string output = read_file(folder.file("out.dat"));
  // Four records give four blocks: the worked one, the second, -12 and 9. The number -12 would
  // have ended the run had it come first.
  EXPECT_EQ(count_lines(output), 4u * 26);
  EXPECT_EQ(output.substr(0, worked_block().size()), worked_block());
  EXPECT_NE(output.find("  FTABLE     -12\n"), std::string::npos);
  // A blank number field reads as 0, so a block numbered 0 would mean that a blank line had been
  // taken for a record.
  EXPECT_EQ(output.find("  FTABLE       0\n"), std::string::npos);
  EXPECT_EQ(output.substr(output.size() - 18), "  END FTABLE   9\n\n");
  EXPECT_EQ(count_lines(r.out), 2u + 2 + 4);
}

TEST(Run, CrLfInputGivesTheSameOutput) {
  temp_folder folder;
  std::string crlf;
  // Turns each newline into a carriage return and newline, and copies other characters as they
  // are.
  for (const char c : worked_line + second_line) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  write_file(folder.file("lf.dat"), worked_line + second_line);
  write_file(folder.file("crlf.dat"), crlf);
  const tool_result a = run_dialogue(folder, "lf.dat\nlf.out\n");
  const tool_result b = run_dialogue(folder, "crlf.dat\ncrlf.out\n");
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(read_file(folder.file("lf.out")), read_file(folder.file("crlf.out")));
}

TEST(Run, AMalformedLaterRecordEndsTheRunWithTheBlocksBeforeIt) {
  temp_folder folder;
  // The same "  1.0" that ends a run silently as the first record is fatal here, after a good one.
  // The record behind it is not reached.
  write_file(folder.file("in.dat"), worked_line + "  1.0     2.5\n" + second_line);
  write_file(folder.file("out.dat"), ten_thousand_old_lines());
  const tool_result r = run_dialogue(folder, "in.dat\nout.dat\n");
  EXPECT_TRUE(ended_by_abort(r)) << r.exit_code;
  EXPECT_EQ(r.out, input_prompt + output_prompt + console_heading + worked_echo);
  EXPECT_EQ(r.err, diagnostic("fmt: read unexpected character", "unit 8 named in.dat", "(I5,9F8.0)", "reading"));
  // Exactly one block: the old lines are gone although the run was aborted, and the finished block
  // was kept.
  EXPECT_EQ(read_file(folder.file("out.dat")), worked_block());
}

TEST(Run, AReadOnlyOutputFileIsAcceptedButNotWritten) {
  // Root is needed to switch users, and the switch is needed because root may write to a file
  // whatever its permission bits say.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  if (binary_for_nobody().empty()) GTEST_SKIP() << "uid 65534 can reach neither the tool nor a copy in TMPDIR";
  temp_folder folder;
  write_file(folder.file("in.dat"), worked_line);
  write_file(folder.file("empty.dat"), "");
  write_file(folder.file("out.dat"), "protected\n");
  ::chmod(folder.file("out.dat").c_str(), 0444);
  tool_launch launch;
  launch.folder = folder.path;
  launch.as_nobody = true;
  // Opening the read-only file is no failure in itself. With no record there is nothing to write,
  // so this run ends normally; the next one differs only in its input.
  launch.input = "empty.dat\nout.dat\n";
  tool_result r = run_tool(launch);
  EXPECT_EQ(r.exit_code, 0) << "nothing to write: a normal end\n" << r.err;
  launch.input = "in.dat\nout.dat\n";
  r = run_tool(launch);
  EXPECT_TRUE(ended_by_abort(r)) << r.exit_code << r.err;
  // The reach's console row is already out when the first write to the file fails.
  EXPECT_EQ(r.out, input_prompt + output_prompt + console_heading + worked_echo);
  EXPECT_EQ(r.err, diagnostic("write start: can't write file", "unit 7 named out.dat", "('  FTABLE    ',I4)",
                              "writing"));
  EXPECT_EQ(read_file(folder.file("out.dat")), "protected\n");
  struct stat info {};
  ::stat(folder.file("out.dat").c_str(), &info);
  // The mask drops the file type bits, which st_mode holds as well.
  EXPECT_EQ(info.st_mode & 0777, 0444u) << "its permissions are never changed";
}

TEST(Run, AFullDiskIsAFailureAndTheFileKeepsWholeLines) {
  temp_folder folder;
  // The opening, fixed and closing lines measured in the first test are 17 + 134 + 18 = 169 bytes
  // a block, so 2000 blocks are over 338000 bytes, well past the limit of 100000 set below.
  const std::string input = repeated(worked_line, 2000);
  write_file(folder.file("in.dat"), input);
  const bool full = !make_device(folder, "full", full_device).empty();
  tool_result r;
  if (full) {
    r = run_dialogue(folder, "in.dat\nfull\n");
    EXPECT_TRUE(ended_by_abort(r));
    // The format named is that of a table row, not the FTABLE line as for the read-only file: here
    // the failure shows up later than at the first write.
    EXPECT_EQ(r.err, diagnostic("write: No space left on device", "unit 7 named full",
                                "(F10.3,F10.3,F10.2,F10.2,F10.1)", "writing"));
  }

  tool_launch launch;
  launch.folder = folder.path;
  launch.input = "in.dat\nout.dat\n";
  launch.file_size_limit = 100000;
  r = run_tool(launch);
  EXPECT_TRUE(ended_by_abort(r));
  // Only the start of the message is compared, so the test does not depend on which format was in
  // use when the limit was met.
  EXPECT_EQ(r.err.substr(0, 27), "write: File too large\nappar");
  const std::string output = read_file(folder.file("out.dat"));
  ASSERT_FALSE(output.empty());
  EXPECT_LE(output.size(), 100000u);
  EXPECT_EQ(output.back(), '\n');
  // Whole blocks are added until they cover the output, then cut to its length. The file may thus
  // stop inside a block, but the newline check above does not let it stop inside a line.
  std::string expected;
  while (expected.size() < output.size()) expected += worked_block();
  EXPECT_EQ(expected.substr(0, output.size()), output);
  // The skip comes last because it leaves the test: the size limit is checked even where no device
  // can be made.
  if (!full) GTEST_SKIP() << "no device could be made in the test's folder for the full disk";
}

TEST(Run, AFailedReadIsNotTheEndOfTheInput) {
  // Reading the tool's own memory from offset 0 fails with an I/O error.
  temp_folder folder;
  write_file(folder.file("out.dat"), "keep me\n");
  // The quotes belong to the answer and are taken off: the diagnostic names the path without them.
  const tool_result r = run_dialogue(folder, "'/proc/self/mem'\nout.dat\n");
  EXPECT_TRUE(ended_by_abort(r));
  EXPECT_EQ(r.err, diagnostic("read: Input/output error", "unit 8 named /proc/self/mem", "(I5,9F8.0)", "reading"));
  // A failed read taken for an empty input would end with status 0 and no message. Since no record
  // was read, the old file must stay as it was.
  EXPECT_EQ(read_file(folder.file("out.dat")), "keep me\n");
}

TEST(Run, AClosedConsoleDoesNotCostTheOutputFile) {
  temp_folder folder;
  const std::string input = repeated(worked_line, 3000);
  write_file(folder.file("in.dat"), input);
  tool_launch launch;
  launch.folder = folder.path;
  launch.input = "in.dat\nout.dat\n";
  // The console closes long before the echo rows of 3000 reaches are out. The run must neither
  // stop nor report failure, and must write every block.
  launch.close_stdout_after = 100;
  const tool_result r = run_tool(launch);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string expected = repeated(worked_block(), 3000);
  EXPECT_EQ(read_file(folder.file("out.dat")), expected);
}

}  // namespace
}  // namespace reachrate::testing
