// The command-line forms: batch mode with two names, -q, --help, --version,
// and the errors of a wrong command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e/e2e_support.h"

namespace reachrate::testing {
namespace {

// Expected as the last line of standard error for each command line in UsageErrors.
const std::string try_help = "Try 'reachrate --help' for more information.\n";

TEST(CommandLine, BatchModeWritesWhatTheDialogueWrites) {
  temp_folder folder;
  const std::string example = read_file(REACHRATE_SOURCE_DIR "/examples/reaches.dat");
  write_file(folder.file("reaches.dat"), example);
  // The dialogue run is the reference: the batch run must give the same blocks and the same
  // console text after the prompts.
  const tool_result dialogue = run_dialogue(folder, "reaches.dat\ndialogue.ftb\n");
  const tool_result batch = run_with(folder, {"reaches.dat", "batch.ftb"});
  ASSERT_EQ(batch.exit_code, 0) << batch.err;
  EXPECT_EQ(batch.err, "");
  EXPECT_EQ(input_prompt + output_prompt + batch.out, dialogue.out) << "no prompt lines, the rest the same";
  EXPECT_EQ(read_file(folder.file("batch.ftb")), read_file(folder.file("dialogue.ftb")));
  // Two heading lines and one echo line for each of the five reaches in the example.
  EXPECT_EQ(std::count(batch.out.begin(), batch.out.end(), '\n'), 2 + 5);

  const tool_result quiet = run_with(folder, {"-q", "reaches.dat", "quiet.ftb"});
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(read_file(folder.file("quiet.ftb")), read_file(folder.file("dialogue.ftb")));
  // The option stands between the two names here, so options need not come first.
  const tool_result late_quiet = run_with(folder, {"reaches.dat", "--quiet", "late.ftb"});
  EXPECT_EQ(late_quiet.out, "");
}

TEST(CommandLine, NamesAreUsedAsGiven) {
  temp_folder folder;
  ::mkdir(folder.file("my dir").c_str(), 0755);
  write_file(folder.file("my dir/in put.dat"), worked_line);
  write_file(folder.file("-in.dat"), worked_line);
  // Each argument is one whole name, so the blank and the comma belong to it. Typed unquoted as a
  // reply in the dialogue, either would end the name.
  tool_result r = run_with(folder, {"my dir/in put.dat", "my dir/out,put.dat"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(folder.file("my dir/out,put.dat")), worked_block());
  // Without the "--" these names would be taken for options because of their leading dash.
  r = run_with(folder, {"--", "-in.dat", "-out.dat"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(folder.file("-out.dat")), worked_block());
}

TEST(CommandLine, FilesThatDoNotOpenEndTheRunWithOneLine) {
  temp_folder folder;
  write_file(folder.file("in.dat"), worked_line);
  ::mkdir(folder.file("folder").c_str(), 0755);
  // The link gives in.dat a second name, so comparing the two names as text would not show that
  // they are one file.
  ASSERT_EQ(::symlink("in.dat", folder.file("link.dat").c_str()), 0);
  struct error_case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const error_case cases[] = {
      {{"x.dat", "out.dat"}, "reachrate: cannot open input file 'x.dat': No such file or directory\n"},
      {{"folder", "out.dat"}, "reachrate: cannot open input file 'folder': Is a directory\n"},
      {{"", "out.dat"}, "reachrate: cannot open input file '': No such file or directory\n"},
      {{"in.dat", "folder"}, "reachrate: cannot open output file 'folder': Is a directory\n"},
      {{"in.dat", "no/such/out.dat"}, "reachrate: cannot open output file 'no/such/out.dat': No such file or directory\n"},
      {{"in.dat", "in.dat"}, "reachrate: input and output are the same file\n"},
      {{"in.dat", "link.dat"}, "reachrate: input and output are the same file\n"},
  };
  for (const auto& c : cases) {
    const tool_result r = run_with(folder, c.arguments);
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
  // The first three cases name out.dat but fail on the input, so the output must not be created
  // before the input is open.
  EXPECT_FALSE(file_exists(folder.file("out.dat")));
  // The last two cases would destroy the input if the output were emptied before the two files
  // were compared.
  EXPECT_EQ(read_file(folder.file("in.dat")), worked_line);
}

// A malformed record: the dialogue's fatal end, and in batch mode the one
// line that names it (no diagnostic after it), the files closed and status 3.
TEST(CommandLine, AMalformedRecordIsNamedAndEndsWithStatusThree) {
  temp_folder folder;
  write_file(folder.file("in.dat"), worked_line + "\n    2     2.5   82x.0\n" + second_line);
  // The dialogue reports the unit and the format of the failed read, whereas batch mode names the
  // line and the column.
  const std::string four_lines =
      diagnostic("fmt: read unexpected character", "unit 8 named in.dat", "(I5,9F8.0)", "reading");
  const tool_result dialogue = run_dialogue(folder, "in.dat\nout.dat\n");
  EXPECT_TRUE(ended_by_abort(dialogue));
  EXPECT_EQ(dialogue.err, four_lines);
  for (const char* jobs : {"-j1", "-j8"}) {
    // Refilled for each run with far more text than one block, so that any old text left behind
    // the new block would show up in the comparison.
    write_file(folder.file("out.dat"), repeated("an older and longer text\n", 1000));
    const tool_result r = run_with(folder, {jobs, "in.dat", "out.dat"});
    EXPECT_EQ(r.exit_code, 3) << jobs;
    // One echo line only: the good record after the bad one is not processed, even with eight
    // jobs.
    EXPECT_EQ(r.out, console_heading + worked_echo);
    EXPECT_EQ(r.err, "reachrate: in.dat:3: malformed record: ELUP in columns 14-21 holds '   82x.0'\n");
    EXPECT_EQ(read_file(folder.file("out.dat")), worked_block()) << "the blocks before it, cut to them";
  }
}

TEST(CommandLine, HelpAndVersion) {
  temp_folder folder;
  for (const char* option : {"-h", "--help"}) {
    const tool_result r = run_with(folder, {option});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // rfind from position 0 can match only at the very start, so this tests that the help begins
    // with the usage line.
    EXPECT_EQ(r.out.rfind("Usage: reachrate", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("INPUT OUTPUT"), std::string::npos);
    EXPECT_NE(r.out.find("--quiet"), std::string::npos);
    EXPECT_NE(r.out.find("1-5 RCH"), std::string::npos);
    EXPECT_NE(r.out.find("--observed-columns=MAP"), std::string::npos);
    EXPECT_NE(r.out.find("man reachrate"), std::string::npos);
  }
  for (const char* option : {"-V", "--version"}) {
    const tool_result r = run_with(folder, {option});
    EXPECT_EQ(r.exit_code, 0);
    // Only the first line is compared, which leaves the rest of the version text free to change.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), std::string("reachrate ") + REACHRATE_VERSION);
  }
}

// The names a and b do not exist in the folder, yet no case complains of a missing file: the
// command line is judged before any file is opened.
TEST(CommandLine, UsageErrors) {
  temp_folder folder;
  struct usage_case {
    std::vector<std::string> arguments;
    std::string problem;
  };
  // In "--plot in.dat out.ftb" the option takes the next word as its value, so in.dat is refused
  // as a figure name. A bare ".svg" is refused as well, having nothing before the ending. A close
  // misspelling adds a line with the likely option, and "--fi" is ambiguous because three options
  // begin with it.
  const usage_case cases[] = {
      {{"-x"}, "reachrate: invalid option -- 'x'\n"},
      {{"--frobnicate", "a", "b"}, "reachrate: unrecognized option '--frobnicate'\n"},
      {{"--chek", "a"}, "reachrate: unrecognized option '--chek'\nreachrate: did you mean --check?\n"},
      {{"a", "b", "--plto=c.svg"}, "reachrate: unrecognized option '--plto=c.svg'\nreachrate: did you mean --plot?\n"},
      {{"--fi", "a", "b"}, "reachrate: option '--fi' is ambiguous; possibilities: '--fit' '--fit-report' '--fitted'\n"},
      {{"only-one.dat"}, "reachrate: missing output file name after 'only-one.dat'\n"},
      {{"a", "b", "c"}, "reachrate: extra operand 'c'\n"},
      {{"-j", "x", "a", "b"}, "reachrate: invalid number of jobs 'x'\n"},
      {{"--jobs=-1", "a", "b"}, "reachrate: invalid number of jobs '-1'\n"},
      {{"--jobs=", "a", "b"}, "reachrate: invalid number of jobs ''\n"},
      {{"-j2000", "a", "b"}, "reachrate: invalid number of jobs '2000'\n"},
      {{"a", "b", "-j"}, "reachrate: option requires an argument -- 'j'\n"},
      {{"--plot=fig.png", "a", "b"}, "reachrate: --plot writes an SVG figure: give a name ending in .svg\n"},
      {{"--plot", "in.dat", "out.ftb"}, "reachrate: --plot writes an SVG figure: give a name ending in .svg\n"},
      {{"--plot=.svg", "a", "b"}, "reachrate: --plot writes an SVG figure: give a name ending in .svg\n"},
  };
  for (const auto& c : cases) {
    const tool_result r = run_with(folder, c.arguments);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, c.problem + try_help);
    // Errors go to standard error alone, so a caller that captures standard output gets nothing
    // from a failed command line.
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace reachrate::testing
