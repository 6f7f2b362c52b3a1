// --check from the command line: findings on standard error with the file
// and line of each reach, the summary line, exit status 4 for errors, the
// dry run, and an output that is the same byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace reachrate::testing {
namespace {

const std::string faulty_findings =
    "faulty.dat:2: reach 102: error: ELUP and ELDN are both 1494.5 ft: a bed slope of 0 gives no flow (DISCH "
    "0.00 in every row); the block has FLO-THRU inf in rows 1-18\n"
    "faulty.dat:3: reach 205: warning: the bottom width W1 (140 ft) is above the bankfull top width W2 (85 ft): "
    "the channel narrows upwards; are the two widths swapped?\n"
    "faulty.dat:4: reach 12345: error: reach number 12345 does not fit the 4 columns of the FTABLE and END "
    "FTABLE lines and is written as ****: no model can find the table\n"
    "faulty.dat:6: reach 530: warning: the bed slope is 0.208 (a fall of 440 ft over 0.4 miles), above 0.1: too "
    "steep for Manning's equation; check ELUP, ELDN and LENGTH\n"
    "faulty.dat:7: reach 415: error: reach number 415 is also the reach on line 5: two tables with one "
    "number\n"
    "reachrate: checked 7 reaches: 3 errors, 2 warnings in 5 reaches\n";

TEST(Check, FaultyReachesAreNamedAndTheOutputIsTheSame) {
  temp_folder folder;
  // The example is copied under a bare name because each finding begins with the input name as it
  // was given, here "faulty.dat".
  write_file(folder.file("faulty.dat"), read_file(REACHRATE_SOURCE_DIR "/examples/faulty.dat"));
  // This run without --check is the reference for the console text and for the blocks of the runs
  // below. It has to succeed, or comparing with it would prove nothing.
  const tool_result plain = run_with(folder, {"faulty.dat", "plain.ftb"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  const tool_result checked = run_with(folder, {"--check", "faulty.dat", "checked.ftb"});
  // Status 4 reports the errors found, not a failed run: the output file is still written in full.
  EXPECT_EQ(checked.exit_code, 4);
  EXPECT_EQ(checked.err, faulty_findings);
  EXPECT_EQ(checked.out, plain.out);
  EXPECT_EQ(read_file(folder.file("checked.ftb")), read_file(folder.file("plain.ftb")));

  // The dialogue names the file as it was opened.
  const tool_result dialogue = run_with(folder, {"--check"}, "faulty.dat\ndialogue.ftb\n");
  EXPECT_EQ(dialogue.exit_code, 4);
  // The findings go to standard error, so the prompts on standard output do not mix with them.
  EXPECT_EQ(dialogue.err, faulty_findings);
  EXPECT_EQ(read_file(folder.file("dialogue.ftb")), read_file(folder.file("plain.ftb")));

  // Over several threads: the same findings in the same order.
  const tool_result jobs = run_with(folder, {"--check", "-j", "4", "faulty.dat", "jobs.ftb"});
  EXPECT_EQ(jobs.exit_code, 4);
  EXPECT_EQ(jobs.err, faulty_findings);
  EXPECT_EQ(read_file(folder.file("jobs.ftb")), read_file(folder.file("plain.ftb")));

  // Options among the names, and -q, as usual.
  const tool_result late = run_with(folder, {"faulty.dat", "--check", "-q", "late.ftb"});
  EXPECT_EQ(late.exit_code, 4);
  EXPECT_EQ(late.out, "");
  // -q silences the console echo on standard output but not the findings.
  EXPECT_EQ(late.err, faulty_findings);
}

// With --check a single name is enough: the input is judged and no output file is made. The folder
// listing is compared as a whole, so a stray file under an unexpected name would fail the test
// too.
TEST(Check, ADryRunWritesNothingButTheFindings) {
  temp_folder folder;
  write_file(folder.file("faulty.dat"), read_file(REACHRATE_SOURCE_DIR "/examples/faulty.dat"));
  write_file(folder.file("reaches.dat"), read_file(REACHRATE_SOURCE_DIR "/examples/reaches.dat"));
  tool_result r = run_with(folder, {"--check", "faulty.dat"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, faulty_findings);
  r = run_with(folder, {"--check", "reaches.dat"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  // The summary line is written even when there is nothing to report.
  EXPECT_EQ(r.err, "reachrate: checked 5 reaches: 0 errors, 0 warnings\n");
  // Reads the folder afresh at each call, so it can be used before and after a run.
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path))
      names.push_back(entry.path().filename().string());
    // directory_iterator gives the entries in no specified order, so they are sorted before they
    // are compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(entries(), (std::vector<std::string>{"faulty.dat", "reaches.dat"})) << "no file written";
  // A figure asked for is drawn, and nothing else.
  r = run_with(folder, {"--check", "--plot=curves.svg", "faulty.dat"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err, faulty_findings);
  EXPECT_EQ(entries(), (std::vector<std::string>{"curves.svg", "faulty.dat", "reaches.dat"}));
  r = run_with(folder, {"reaches.dat"});
  EXPECT_EQ(r.exit_code, 2) << "one name without --check is still bad usage";
  // An input that cannot be opened gives status 2 and no summary line, since nothing was checked.
  r = run_with(folder, {"--check", "missing.dat"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "reachrate: cannot open input file 'missing.dat': No such file or directory\n");
}

TEST(Check, WarningsAloneLeaveTheStatusAtZero) {
  temp_folder folder;
  // The second record has W1 and W2 the wrong way round, 40 above 20, which is a warning and not
  // an error.
  write_file(folder.file("in.dat"), worked_line +
                                        "    2     2.5   820.0   800.0    40.0    20.0     6.0    0.02     1.0     "
                                        "1.0\n");
  const tool_result r = run_with(folder, {"--check", "in.dat", "out.ftb"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "in.dat:2: reach 2: warning: the bottom width W1 (40 ft) is above the bankfull top width W2 (20 ft): "
            "the channel narrows upwards; are the two widths swapped?\n"
            "reachrate: checked 2 reaches: 0 errors, 1 warning in 1 reach\n");
}

// In batch mode the finding says that no reach was written, in the form of
// the other findings, and the status is that of bad input; the dialogue keeps
// the finding and status 4.
TEST(Check, AFirstRecordThatEndsTheRunIsAnError) {
  temp_folder folder;
  // The three bytes of the mark push the record to the right, so columns 1-5 hold them and the
  // first two blanks of the reach number.
  write_file(folder.file("bom.dat"), "\xEF\xBB\xBF" + worked_line);
  // Old text in the output file makes a file that was left alone differ from one that was opened
  // and emptied.
  write_file(folder.file("out.ftb"), "old text\n");
  // The doubled backslashes are deliberate: the message shows the bytes as readable escapes, not
  // as raw bytes.
  const std::string why =
      "the first record is malformed: RCH in columns 1-5 holds '\\xef\\xbb\\xbf  ' (the file starts with a UTF-8 "
      "byte-order mark, which shifts every column; save it without one)";
  tool_result r = run_with(folder, {"--check", "bom.dat", "out.ftb"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "bom.dat:1: error: no reach was written: " + why +
                       "; 'out.ftb' is left as it was\n"
                       "reachrate: checked 0 reaches: 1 error, 0 warnings\n");
  EXPECT_EQ(read_file(folder.file("out.ftb")), "old text\n") << "left as it was";
  write_file(folder.file("empty.dat"), "");
  r = run_with(folder, {"--check", "empty.dat"});
  EXPECT_EQ(r.exit_code, 3);
  // Without an output name the finding ends after its reason, with no word about what became of
  // the output.
  EXPECT_EQ(r.err,
            "empty.dat:1: error: no reach was written: the file is empty\n"
            "reachrate: checked 0 reaches: 1 error, 0 warnings\n");

  tool_launch dialogue;
  dialogue.folder = folder.path;
  dialogue.arguments = {"--check"};
  dialogue.input = "bom.dat\nout.ftb\n";
  r = run_tool(dialogue);
  // The same input gives 3 in batch mode and 4 here. The wording differs as well: "nothing was
  // written" instead of "no reach was written".
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err, "bom.dat:1: error: " + why + "; nothing was written\nreachrate: checked 0 reaches: 1 error, 0 warnings\n");
  EXPECT_EQ(read_file(folder.file("out.ftb")), "old text\n");
}

// Lines are counted in the input, whatever the reach numbers; a blank line
// is no reach but counts, and a last line without a line end is read.
TEST(Check, FindingsNameTheLinesOfTheInput) {
  temp_folder folder;
  std::string input = repeated(worked_line, 1) + second_line + "\n" + second_line;
  for (int i = 0; i < 300000; ++i) input += "   77     2.5   820.0   800.0    20.0    40.0     6.0    0.02     1.0     1.0\n";
  input += "   78     2.5   820.0   820.0    20.0    40.0     6.0    0.02     1.0     1.0\n";
  // The last field holds a decimal comma and the line has no line end, so its warning also shows
  // that an unended line is read.
  input += "   79     2.5   820.0   800.0    20.0    40.0     6.0    0.02     1.0    1,25";
  write_file(folder.file("in.dat"), input);
  const tool_result r = run_with(folder, {"--check", "-q", "in.dat"});
  EXPECT_EQ(r.exit_code, 4);
  // Only the start and the end of the report are compared, as the middle is the same duplicate
  // finding with a rising line number.
  const std::string head =
      "in.dat:4: reach 2: error: reach number 2 is also the reach on line 2: two tables with one number\n"
      "in.dat:6: reach 77: error: reach number 77 is also the reach on line 5: two tables with one number\n";
  ASSERT_GE(r.err.size(), head.size());
  EXPECT_EQ(r.err.substr(0, head.size()), head);
  // The summary adds up as 299999 duplicates of reach 77, one of reach 2 and the flat reach 78,
  // making 300001 errors. The warning for reach 79 makes 300002 reaches with findings. The 300005
  // reaches are the 300006 lines less the blank one.
  const std::string tail =
      "in.dat:300004: reach 77: error: reach number 77 is also the reach on line 5: two tables with one "
      "number\n"
      "in.dat:300005: reach 78: error: ELUP and ELDN are both 820 ft: a bed slope of 0 gives no flow (DISCH 0.00 "
      "in every row); the block has FLO-THRU inf in rows 1-18\n"
      "in.dat:300006: reach 79: warning: NFP in columns 70-77 holds '1,25': a comma ends a field early, so it "
      "reads 1; is it a decimal comma?\n"
      "reachrate: checked 300005 reaches: 300001 errors, 1 warning in 300002 reaches\n";
  // Checked first because the subtraction below is unsigned: with a shorter report it would wrap
  // round and substr would throw.
  ASSERT_GE(r.err.size(), tail.size());
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
}

TEST(Check, OtherEndsKeepTheirStatus) {
  temp_folder folder;
  // The second record is flat, 820 to 820, and earns a finding. The third has "1.0" where a whole
  // reach number belongs, and ends the run.
  write_file(folder.file("in.dat"), worked_line + "   12     2.5   820.0   820.0\n" + "  1.0     2.5\n");
  for (const char* jobs : {"-j1", "-j4"}) {
    const tool_result r = run_with(folder, {"--check", jobs, "in.dat", "out.ftb"});
    // A malformed record outranks the finding before it, so the status is 3 and not 4.
    EXPECT_EQ(r.exit_code, 3) << jobs;
    EXPECT_EQ(r.err.substr(0, 23), "in.dat:2: reach 12: err") << "the findings before the diagnostic";
    const std::string end = "reachrate: in.dat:3: malformed record: RCH in columns 1-5 holds '  1.0'\n";
    ASSERT_GE(r.err.size(), end.size());
    EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end);
    // A run that breaks off gives no summary, because its counts would cover only part of the
    // input.
    EXPECT_EQ(r.err.find("reachrate: checked"), std::string::npos);
  }
  tool_result r = run_with(folder, {"-q", "in.dat", "out.ftb"});
  r = run_with(folder, {"--check", "a", "b", "c"});
  // More than two names is bad usage with --check too.
  EXPECT_EQ(r.exit_code, 2);
}

}  // namespace
}  // namespace reachrate::testing

namespace reachrate::testing {
namespace {

// CSV lines count comments and empty lines; CSV rows are judged as their
// exact numbers, which have no columns to overflow.
TEST(Check, CsvInputNamesItsLinesAndCsvOutputItsOwnFaults) {
  temp_folder folder;
  write_file(folder.file("in.csv"),
             "# reaches of the example basin\n"
             "# second comment\n"
             "RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP\n"
             "101,0.85,1520.0,1494.5,4.5,9.0,1.20,0.15,1.00,1.00\n"
             "\n"
             "102,3.40,1494.5,1494.5,12.0,26.0,2.80,0.08,1.00,1.00\n"
             "101,2.1,350,346.2,30,55,4,0.04,1.35,2.2\n"
             "12345,2.1,350,346.2,30,55,4,0.04,1.35,2.2\n");
  // These two findings hold for either output format; the one about reach 12345 depends on the
  // format and is added only for FTABLE output.
  const std::string common =
      "in.csv:6: reach 102: error: ELUP and ELDN are both 1494.5 ft: a bed slope of 0 gives no flow (DISCH 0.00 "
      "in every row); the block has FLO-THRU inf in rows 1-18\n"
      "in.csv:7: reach 101: error: reach number 101 is also the reach on line 4: two tables with one number\n";
  tool_result r = run_with(folder, {"--check", "in.csv", "out.ftb"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err, common +
                       "in.csv:8: reach 12345: error: reach number 12345 does not fit the 4 columns of the FTABLE "
                       "and END FTABLE lines and is written as ****: no model can find the table\n"
                       "reachrate: checked 4 reaches: 3 errors, 0 warnings in 3 reaches\n");
  r = run_with(folder, {"--check", "-q", "in.csv", "checked.csv"});
  EXPECT_EQ(r.exit_code, 4);
  // Reach 12345 is no longer at fault, since a CSV has no four-column field for it to overflow: 2
  // errors instead of 3.
  EXPECT_EQ(r.err, common + "reachrate: checked 4 reaches: 2 errors, 0 warnings in 2 reaches\n");
  const tool_result plain = run_with(folder, {"-q", "in.csv", "plain.csv"});
  // Checking must not change CSV output either.
  EXPECT_EQ(read_file(folder.file("checked.csv")), read_file(folder.file("plain.csv")));
  // In a dry run no output name tells the format, so --to decides which rules the reaches are
  // judged by.
  r = run_with(folder, {"--check", "--to=csv", "in.csv"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, common + "reachrate: checked 4 reaches: 2 errors, 0 warnings in 2 reaches\n");

  write_file(folder.file("bad.csv"), "RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP\n"
                                     "102,3.40,1494.5,1494.5,12.0,26.0,2.80,0.08,1.00,1.00\n"
                                     "101,x,1,1,1,1,1,1,1,1\n");
  r = run_with(folder, {"--check", "bad.csv"});
  EXPECT_EQ(r.exit_code, 3) << "a bad row keeps its status";
  EXPECT_EQ(r.err.substr(0, 42), "bad.csv:2: reach 102: error: ELUP and ELDN") << r.err;
  const std::string bad_row = "reachrate: bad.csv:3: column LENGTH: 'x' is not a number\n";
  ASSERT_GE(r.err.size(), bad_row.size());
  EXPECT_EQ(r.err.substr(r.err.size() - bad_row.size()), bad_row) << "the findings of the rows before it first";
}

}  // namespace
}  // namespace reachrate::testing
