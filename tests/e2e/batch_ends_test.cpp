// Batch runs that write less than the input asks for say so: no reach
// written, a reader that closes the pipe, --reach numbers that are not in
// the input. Whatever the run says, the output file is never spoiled.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace reachrate::testing {
namespace {

const std::string old_output = "  FTABLE     101\n an earlier run's blocks\n";
const std::string csv_lines =
    "# reaches of the example basin\n"
    "RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP\n"
    "1,2.5,820,800,20,40,6,0.02,1,1\n";

// Each input ends the run at its first record: one line saying why, status
// 3, the output file as it was, and no console heading.
TEST(BatchEnds, NoReachWrittenIsSaidWithItsLine) {
  struct no_reach_case {
    const char* what;
    std::string input;
    std::string reason;  // after "reachrate: in.txt:LINE: no reach was written: "
    int line;
    bool dialogue_writes = false;  // the dialogue reads the first record as it stands
  };
  const no_reach_case cases[] = {
      {"a heading line", "  RCH  LENGTH    ELUP    ELDN      W1      W2    BKFH     SFP     NCH     NFP\n" + worked_line,
       "the first line is a heading of column names, not a record: remove it", 1},
      {"CSV not named .csv", csv_lines.substr(csv_lines.find('\n') + 1),
       "the first line looks like a CSV header: give --from=csv or a name ending in .csv", 1},
      {"CSV with comments, not named .csv", csv_lines,
       "the file looks like CSV, # comments and then a header: give --from=csv or a name ending in .csv", 1},
      {"an empty file", "", "the file is empty", 1},
      {"blank lines only", "\n   \n\r\n", "the file holds blank lines only", 3},
      {"a first reach number of 0 after blank lines", "\n\n    0     2.5\n" + worked_line,
       "the first reach number is 0: the first reach number must be above 0, or the run ends at once", 3},
      {"a tab in the first record", "    1\t2.5\n" + worked_line,
       "the first record is malformed: LENGTH in columns 6-13 holds '\\t2.5'", 1},
      {"carriage returns alone", worked_line.substr(0, 77) + "\r" + second_line.substr(0, 77) + "\r",
       "the first line holds carriage returns without line feeds, so the file is one line: save it with LF or CR LF "
       "line ends",
       1, true},
  };
  for (const no_reach_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_folder folder;
    write_file(folder.file("in.txt"), c.input);
    write_file(folder.file("out.ftb"), old_output);
    const std::string said = "reachrate: in.txt:" + std::to_string(c.line) + ": no reach was written: " + c.reason;
    for (const char* jobs : {"-j1", "-j8"}) {
      const tool_result r = run_with(folder, {jobs, "in.txt", "out.ftb"});
      EXPECT_EQ(r.exit_code, 3) << jobs;
      EXPECT_EQ(r.err, said + "; 'out.ftb' is left as it was\n") << jobs;
      EXPECT_EQ(r.out, "") << "no console heading";
      EXPECT_EQ(read_file(folder.file("out.ftb")), old_output);
    }
    tool_result r = run_with(folder, {"-q", "in.txt", "new.ftb"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err, said + "; 'new.ftb' is not created\n");
    EXPECT_FALSE(file_exists(folder.file("new.ftb"))) << "nothing is made where nothing is written";
    r = run_with(folder, {"in.txt", "-"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, said + "; nothing was written to standard output\n");
    r = run_with(folder, {"--check", "in.txt"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err, "in.txt:" + std::to_string(c.line) + ": error: no reach was written: " + c.reason +
                         "\nreachrate: checked 0 reaches: 1 error, 0 warnings\n");
    // The dialogue keeps its silence.
    if (c.dialogue_writes) continue;
    r = run_dialogue(folder, "in.txt\nout.ftb\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, input_prompt + output_prompt);
    EXPECT_EQ(read_file(folder.file("out.ftb")), old_output);
  }
}

// A plain run that writes tables a model cannot use keeps its status and
// says so in one line at the end; --check lists them, the model layout
// leaves them out, and the dialogue keeps its silence.
TEST(BatchEnds, UnusableTablesAreToldInOneLineAtTheEnd) {
  temp_folder folder;
  const std::string no_slope = worked_line.substr(0, 53) + "     0.0" + worked_line.substr(61);
  std::string input = worked_line;
  for (int i = 0; i < 300; ++i) input += second_line;  // beyond a chunk of a -j run
  input += "12345" + worked_line.substr(5) + "\n" + "    7" + no_slope.substr(5);
  write_file(folder.file("in.dat"), input);
  const int unusable_line = 302;
  for (const char* jobs : {"-j1", "-j8"}) {
    tool_result r = run_with(folder, {"-q", jobs, "in.dat", "out.ftb"});
    EXPECT_EQ(r.exit_code, 0) << jobs;
    EXPECT_EQ(r.err, "reachrate: warning: 2 reaches have fields that do not fit or are not numbers (first: in.dat:" +
                         std::to_string(unusable_line) + " reach 12345); --check lists them\n")
        << jobs;
    r = run_with(folder, {"-q", jobs, "in.dat", "out.csv"});
    EXPECT_EQ(r.exit_code, 0) << jobs;
    EXPECT_EQ(r.err, "reachrate: warning: 1 reach has values that are not numbers (first: in.dat:" +
                         std::to_string(unusable_line + 2) + " reach 7); --check lists them\n")
        << "a CSV holds any reach number";
  }
  tool_result r = run_with(folder, {"--check", "in.dat", "out.ftb"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err.find("warning: 2 reaches"), std::string::npos);
  r = run_with(folder, {"--to=model", "in.dat", "out.mod"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err.find("warning: 2 reaches"), std::string::npos);
  r = run_dialogue(folder, "in.dat\nout.ftb\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  write_file(folder.file("good.dat"), worked_line + second_line);
  r = run_with(folder, {"-q", "good.dat", "out.ftb"});
  EXPECT_EQ(r.err, "");
}

// The two names the wrong way round: the blocks are not read as reaches,
// and the reach file given as the output is left as it was.
TEST(BatchEnds, SwappedNamesLeaveTheReachFileAlone) {
  temp_folder folder;
  write_file(folder.file("reaches.dat"), worked_line + second_line);
  ASSERT_EQ(run_with(folder, {"-q", "reaches.dat", "out.ftb"}).exit_code, 0);
  const tool_result r = run_with(folder, {"-q", "out.ftb", "reaches.dat"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err,
            "reachrate: out.ftb:1: no reach was written: the input holds FTABLE blocks: are the two names swapped? "
            "'reaches.dat' is left as it was\n");
  EXPECT_EQ(read_file(folder.file("reaches.dat")), worked_line + second_line);
}

// A CSV input with a header and no row, and the last lines of both formats
// without their line end, which are read.
TEST(BatchEnds, CsvWithoutRowsAndLastLinesWithoutALineEnd) {
  temp_folder folder;
  write_file(folder.file("head.csv"), "RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP\n\n");
  tool_result r = run_with(folder, {"head.csv", "out.ftb"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "reachrate: head.csv:1: no reach was written: the header is followed by no row; 'out.ftb' is not "
                   "created\n");
  EXPECT_FALSE(file_exists(folder.file("out.ftb")));
  // Nor after a bad first row or a bad header, nor at a first record under --check.
  write_file(folder.file("bad.csv"), "RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP\n1,x,1,1,1,1,1,1,1,1\n");
  write_file(folder.file("short.csv"), "RCH,LENGTH\n1,2\n");
  write_file(folder.file("empty.dat"), "");
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"bad.csv", "out.ftb"},
                                                    {"-j4", "short.csv", "out.ftb"},
                                                    {"--check", "empty.dat", "out.ftb"}}) {
    r = run_with(folder, arguments);
    EXPECT_EQ(r.exit_code, 3) << arguments[0];
    EXPECT_FALSE(file_exists(folder.file("out.ftb"))) << arguments[0];
  }
  write_file(folder.file("empty.ftb"), "");
  r = run_with(folder, {"empty.dat", "empty.ftb"});
  EXPECT_EQ(r.err, "reachrate: empty.dat:1: no reach was written: the file is empty; 'empty.ftb' is left empty\n");
  EXPECT_TRUE(file_exists(folder.file("empty.ftb"))) << "a file that was there stays";

  const std::string fixed_input = worked_line + second_line.substr(0, second_line.size() - 1);
  const std::string csv_input = csv_lines + "2,1.25,97.5,96.0,8.00,14.5,2.25,0.05,0.80,1.50";
  write_file(folder.file("unended.dat"), fixed_input);
  write_file(folder.file("unended.csv"), csv_input);
  write_file(folder.file("ended.dat"), worked_line + second_line);
  ASSERT_EQ(run_with(folder, {"-q", "ended.dat", "expected.ftb"}).exit_code, 0);
  const std::string expected = read_file(folder.file("expected.ftb"));
  ASSERT_EQ(expected.size(), 2 * worked_block().size());
  for (const char* input : {"unended.dat", "unended.csv"}) {
    for (const char* jobs : {"-j1", "-j8"}) {
      r = run_with(folder, {"-q", jobs, input, "out.ftb"});
      EXPECT_EQ(r.exit_code, 0) << input << jobs << r.err;
      EXPECT_EQ(read_file(folder.file("out.ftb")), expected) << input << jobs;
    }
    r = run_with(folder, {"--check", input});
    EXPECT_EQ(r.err, "reachrate: checked 2 reaches: 0 errors, 0 warnings\n") << "no word of the line end";
  }
}

// Blank lines before, between and after the records, across many chunks of
// a -j run: the blocks of the records alone.
TEST(BatchEnds, BlankLinesGiveTheBlocksOfTheRecordsAlone) {
  temp_folder folder;
  std::string plain;
  std::string blanks = "\n  \n";
  for (int i = 0; i < 1500; ++i) {
    const std::string& line = i % 2 == 0 ? worked_line : second_line;
    plain += line;
    blanks += line + (i % 3 == 0 ? "\n" : i % 3 == 1 ? "     \r\n" : "");
  }
  blanks += "\n\n   ";
  write_file(folder.file("plain.dat"), plain);
  write_file(folder.file("blanks.dat"), blanks);
  ASSERT_EQ(run_with(folder, {"plain.dat", "plain.ftb"}).exit_code, 0);
  const std::string expected = read_file(folder.file("plain.ftb"));
  for (const char* jobs : {"-j1", "-j8"}) {
    const tool_result r = run_with(folder, {jobs, "blanks.dat", "blanks.ftb"});
    EXPECT_EQ(r.exit_code, 0) << jobs << r.err;
    EXPECT_TRUE(read_file(folder.file("blanks.ftb")) == expected) << jobs << ": the blocks differ";
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2 + 1500) << "the heading and one echo line a reach";
  }
}

// OUTPUT - into a pipe whose reader stops, as head does: status 141 and no
// word, as any program that writes to a closed pipe.
TEST(BatchEnds, AReaderThatClosesThePipeEndsTheRunQuietly) {
  temp_folder folder;
  std::string input;  // reaches without findings, for --check
  for (int i = 1; i <= 3000; ++i) input += std::string(5 - std::to_string(i).size(), ' ') + std::to_string(i) + worked_line.substr(5);
  write_file(folder.file("in.dat"), input);
  for (const char* jobs : {"-j1", "-j4"}) {
    for (const bool check : {false, true}) {
      tool_launch launch;
      launch.folder = folder.path;
      launch.arguments = {"-q", jobs, "in.dat", "-"};
      if (check) launch.arguments.insert(launch.arguments.begin(), "--check");
      launch.close_stdout_after = 100;
      const tool_result r = run_tool(launch);
      EXPECT_EQ(r.exit_code, 141) << jobs << " signal " << r.signal;
      EXPECT_EQ(r.err.substr(0, 400), "") << jobs;
    }
  }
  // The console is not the output: its reader may stop, and the file is complete.
  tool_launch launch;
  launch.folder = folder.path;
  launch.arguments = {"in.dat", "out.ftb"};
  launch.close_stdout_after = 100;
  const tool_result r = run_tool(launch);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(folder.file("out.ftb")).size(), 3000 * worked_block().size());
}

TEST(BatchEnds, ReachNumbersOfTheFigureThatAreNotInTheInputAreNamed) {
  temp_folder folder;
  write_file(folder.file("in.dat"), worked_line + second_line);
  struct listed_case {
    std::string list;
    std::string said;  // empty: nothing
  };
  const listed_case cases[] = {
      {"1,2", ""},
      {"1,4242,5000", "reachrate: --reach: 4242 and 5000 are not in the input\n"},
      {"2-9,1-7,4242", "reachrate: --reach: 4242 is not in the input\n"},
      {"3-7,4242,3-7,2147483647", "reachrate: --reach: 3-7, 4242 and 2147483647 are not in the input\n"},
      {"1,10,11,12,13,14,15,16,17,18,19,20,21",
       "reachrate: --reach: 10, 11, 12, 13, 14, 15, 16, 17, 18, 19 and 2 more are not in the input\n"},
  };
  for (const listed_case& c : cases) {
    const tool_result r = run_with(folder, {"-q", "--plot=f.svg", "--reach=" + c.list, "in.dat", "out.ftb"});
    EXPECT_EQ(r.exit_code, 0) << c.list;
    EXPECT_EQ(r.err, c.said) << c.list;
    EXPECT_TRUE(file_exists(folder.file("f.svg")));
  }
}

}  // namespace
}  // namespace reachrate::testing
