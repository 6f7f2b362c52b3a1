// --observed, --fit, --fit-report and --fitted in whole runs: points made
// from the tool's own tables with known multipliers, which the fit finds
// again to the last byte of every table; the notes, the report, the fitted
// file; bad points; the same bytes at any thread count; the figure.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>

#include <cstdio>

#include "bench/reach_generator.h"
#include "e2e/e2e_support.h"
#include "rating/rating_table.h"
#include "support/rendered_figure.h"
#include "support/worked_reach.h"

namespace reachrate::testing {
namespace {

// Makes observed points from rating tables computed with known multipliers, gives the tool records
// with other multipliers, and checks that the fit comes back to the known ones. Every test but the
// one on thread counts starts from the fixture's folder with the points (obs.csv), the input to be
// fitted (in.dat) and the same input with the true multipliers (true.dat); several write their own
// obs.csv over it. Reach 2 of the input has no points, so it shows what a fit must leave alone. A
// fitted file is checked by running the tool on it again and comparing the tables.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// "RCH,DEPTH,DISCH" rows of the given rows of record's table, exact floats,
// each discharge times its scatter (in turn).
std::string observed_rows(const reach_record& record, std::initializer_list<int> rows,
                          std::initializer_list<double> scatter = {1.0}) {
  const rating_table table = compute_rating_table(record);
  std::string text;
  // The factors go round: with nine of them, rows 1 to 9 and rows 10 to 18 get the same ones. A
  // skipped row uses up none. scatter must hold at least one factor, since it is read before the
  // end is tested.
  const double* factor = scatter.begin();
  for (const int row : rows) {
    // Written as a negation, the test also skips a discharge that is not a number.
    if (!(table.rows[row].DISCH[0] > 0)) continue;  // a level bed: nothing to observe
    char line[96];
    // Nine significant digits give a float back exactly when it is read again, so with a factor of
    // 1 the tool gets the very values of the table. With another factor the product, worked out in
    // double, is rounded to nine digits.
    std::snprintf(line, sizeof(line), "%d,%.9g,%.9g\n", static_cast<int>(record.RCH),
                  static_cast<double>(table.rows[row].DEPTH), static_cast<double>(table.rows[row].DISCH[0]) * *factor);
    text += line;
    if (++factor == scatter.end()) factor = scatter.begin();
  }
  return text;
}

// Both multipliers are written in full by the four decimals of the fitted file, as 1.3000 and
// 1.8000, so nothing is lost when that file is read again.
reach_record truth_of_worked() {
  reach_record r = worked_reach();
  r.NCH = 1.3f;
  r.NFP = 1.8f;
  return r;
}

// The same record as truth_of_worked gives, as an input line: its tables are what the fit has to
// arrive at.
const std::string true_worked_line =
    "    1     2.5   820.0   800.0    20.0    40.0     6.0    0.02     1.3     1.8\n";

// Reach 1 as the worked line with 1 and 1; its points come from 1.3 and 1.8.
struct calibration : ::testing::Test {
  temp_folder folder;
  void SetUp() override {
    write_file(folder.file("obs.csv"),
               "# made up from the table of NCH 1.3, NFP 1.8\nRCH,DEPTH,DISCH\n" +
                   observed_rows(truth_of_worked(), {1, 3, 5, 7, 9, 10, 12, 14, 16, 18}));
    write_file(folder.file("in.dat"), worked_line + second_line);
    write_file(folder.file("true.dat"), true_worked_line + second_line);
  }
};

TEST_F(calibration, FitWritesTheTablesOfTheTrueRecordAndAFileThatReproducesThem) {
  const tool_result truth = run_with(folder, {"true.dat", "true.ftb"});
  const tool_result fitted = run_with(
      folder, {"--observed=obs.csv", "--fit", "--fit-report=fit.csv", "--fitted=fitted.dat", "in.dat", "fit.ftb"});
  ASSERT_EQ(fitted.exit_code, 0) << fitted.err;
  // The files are equal only if the fit ends so close to 1.3 and 1.8 that no printed digit
  // differs.
  EXPECT_EQ(read_file(folder.file("fit.ftb")), read_file(folder.file("true.ftb")));
  EXPECT_EQ(fitted.out, truth.out) << "the echo lines show the fitted record";
  // Only the last two fields of reach 1 are written anew, with four decimals, right-aligned in
  // their eight columns. The other fields keep the text of the input, and so does the whole line
  // of reach 2.
  EXPECT_EQ(read_file(folder.file("fitted.dat")),
            "    1     2.5   820.0   800.0    20.0    40.0     6.0    0.02  1.3000  1.8000\n" + second_line);
  const tool_result again = run_with(folder, {"fitted.dat", "again.ftb"});
  EXPECT_EQ(read_file(folder.file("again.ftb")), read_file(folder.file("fit.ftb")));
  // All of standard error is compared, so a note on reach 2 would fail the test. The 43% is the
  // report's BIAS_BEFORE of 0.154095 turned back from log10: 10^0.154095 = 1.426.
  EXPECT_EQ(fitted.err,
            "in.dat:1: reach 1: note: 10 observed points: table discharge 43% above observed (log-mean), RMS 0.161 "
            "in log10\n"
            "in.dat:1: reach 1: note: fitted NCH 1.3000 (1.30-1.30) from 1, NFP 1.8000 (1.80-1.80) from 1: table "
            "discharge 0.0% above observed (log-mean), RMS 0.000 in log10\n");
  const std::string report = read_file(folder.file("fit.csv"));
  EXPECT_TRUE(report.starts_with(
      "RCH,CHANNEL_POINTS,FLOODPLAIN_POINTS,BEYOND_TABLE,BIAS_BEFORE,RMS_BEFORE,BIAS_AFTER,RMS_AFTER,NCH_BEFORE,"
      "NFP_BEFORE,NCH_AFTER,NFP_AFTER,NCH_LOW,NCH_HIGH,NFP_LOW,NFP_HIGH,NOTE\n1,5,5,0,0.154095,0.161117,"))
      << report;
  // The zeros are the bias and the RMS after the fit. With exact points both ends of each interval
  // meet in the fitted value, and NOTE is empty, hence the comma at the end.
  EXPECT_TRUE(report.ends_with(",0.000000,0.000000,1,1,1.3000,1.8000,1.3000,1.3000,1.8000,1.8000,\n")) << report;
}

// A floodplain so steep that it carries under 1% of the flow at the
// observed depths: NFP keeps its value from the input in the tables, the
// report and the fitted file, and the notes and the report say why.
TEST_F(calibration, AMultiplierThePointsLeaveOpenKeepsItsValueFromTheInput) {
  // NFP is 2.5 here and not 1, so that a value kept from the input can be told from a default of
  // 1.
  const std::string steep_line = "    1     2.5   820.0   800.0    20.0    40.0     6.0     5.0     1.0     2.5\n";
  reach_record truth = truth_of_worked();
  truth.SFP = 5;
  write_file(folder.file("steep.dat"), steep_line);
  // Nine factors over 18 rows scatter the points by up to 5%. That is why the fit gives 1.2985
  // with an interval from 1.2696 to 1.3280 around the true 1.3, where exact points give 1.3000
  // throughout.
  write_file(folder.file("obs.csv"),
             "RCH,DEPTH,DISCH\n" + observed_rows(truth, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
                                                  {1.04, 0.97, 1.01, 0.95, 1.03, 0.99, 1.05, 0.96, 1.02}));
  const tool_result r = run_with(
      folder, {"--observed=obs.csv", "--fit", "--fit-report=fit.csv", "--fitted=fitted.dat", "steep.dat", "fit.ftb"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "note: fitted NCH 1.2985 (1.27-1.33) from 1, NFP not determined by the points (the "
                              "floodplain carries 0.4% of the flow at the observed depths), kept at 2.5: "))
      << r.err;
  const std::string report = read_file(folder.file("fit.csv"));
  // For the multiplier left open NFP_AFTER, NFP_LOW and NFP_HIGH are empty. NFP_BEFORE holds the
  // 2.5, and the reason stands in NOTE.
  EXPECT_TRUE(report.ends_with(",1,2.5,1.2985,,1.2696,1.3280,,,NFP not determined by the points (the floodplain "
                               "carries 0.4% of the flow at the observed depths)\n"))
      << report;
  // NFP stays 2.5 and does not become 2.5000, as a field that is not fitted keeps its text.
  EXPECT_EQ(read_file(folder.file("fitted.dat")),
            "    1     2.5   820.0   800.0    20.0    40.0     6.0     5.0  1.2985     2.5\n");
  run_with(folder, {"fitted.dat", "again.ftb"});
  // The fitted file holds NCH with four decimals, so the tables of the fit have to agree with the
  // rounded 1.2985. Tables made from an unrounded multiplier could differ in a printed digit.
  EXPECT_EQ(read_file(folder.file("again.ftb")), read_file(folder.file("fit.ftb")));
}

TEST_F(calibration, CsvInputGivesAFittedCsvWithItsOwnColumns) {
  // NAME is no reach field, and its quoted text holds the separator: the column has to come back
  // as it stands.
  write_file(folder.file("in.csv"),
             "NAME,RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP\n\"upper, left\",1,2.5,820,800,20,40,6,0.02,1.0,1.0\n");
  const tool_result fitted =
      run_with(folder, {"--observed=obs.csv", "--fit", "--fitted=fitted.csv", "in.csv", "fit.ftb"});
  ASSERT_EQ(fitted.exit_code, 0) << fitted.err;
  EXPECT_EQ(read_file(folder.file("fitted.csv")),
            "NAME,RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP\n"
            "\"upper, left\",1,2.5,820,800,20,40,6,0.02,1.3000,1.8000\n");
  run_with(folder, {"fitted.csv", "again.ftb"});
  run_with(folder, {"true.dat", "true.ftb"});
  EXPECT_EQ(read_file(folder.file("again.ftb")), read_file(folder.file("fit.ftb")));
  // in.csv holds reach 1 alone and true.dat reach 2 as well, so the tables of the fit are the
  // beginning of the true file and not all of it.
  EXPECT_TRUE(read_file(folder.file("true.ftb")).starts_with(read_file(folder.file("fit.ftb"))));

  // A spreadsheet's semicolons and decimal commas: the fields between its own separators.
  write_file(folder.file("semi.csv"),
             "NAME;RCH;LENGTH;ELUP;ELDN;W1;W2;BKFH;SFP;NCH;NFP\n\"upper; left\";1;2,5;820;800;20;40;6;0,02;1,0;1,0\n");
  // The points are separated by commas and the input by semicolons: each file's separator is found
  // on its own.
  const tool_result semi =
      run_with(folder, {"--observed=obs.csv", "--fit", "--fitted=semi-fitted.csv", "semi.csv", "semi.ftb"});
  ASSERT_EQ(semi.exit_code, 0) << semi.err;
  // The new values have a decimal point even here, beside fields such as 2,5 that keep their
  // comma. The next run reads this mixed file and has to reach the same tables.
  EXPECT_EQ(read_file(folder.file("semi-fitted.csv")),
            "NAME;RCH;LENGTH;ELUP;ELDN;W1;W2;BKFH;SFP;NCH;NFP\n"
            "\"upper; left\";1;2,5;820;800;20;40;6;0,02;1.3000;1.8000\n");
  run_with(folder, {"semi-fitted.csv", "semi-again.ftb"});
  EXPECT_EQ(read_file(folder.file("semi-again.ftb")), read_file(folder.file("fit.ftb")));
}

TEST_F(calibration, WithoutFitTheTablesAreThoseOfTheInput) {
  const tool_result plain = run_with(folder, {"in.dat", "plain.ftb"});
  const tool_result compared = run_with(folder, {"--observed=obs.csv", "--fit-report=fit.csv", "in.dat", "cmp.ftb"});
  ASSERT_EQ(compared.exit_code, 0);
  EXPECT_EQ(read_file(folder.file("cmp.ftb")), read_file(folder.file("plain.ftb")));
  EXPECT_EQ(compared.out, plain.out);
  // The 1,1 are NCH_BEFORE and NFP_BEFORE. Without a fit the columns on either side stay empty:
  // bias and RMS after it, the fitted values, their limits and the note.
  EXPECT_TRUE(read_file(folder.file("fit.csv")).ends_with(",,,1,1,,,,,,,\n"));
  // The report follows --csv-separator, as every CSV the run reads and writes.
  const auto with_semicolons = [](std::string text) {
    // One pass over the characters, so that a comma made from a point is not turned into a
    // semicolon in its turn: 1,2.5 becomes 1;2,5.
    for (char& c : text) c = c == ',' ? ';' : c == '.' ? ',' : c;
    return text;
  };
  // Read before the next run, which writes its report over the same fit.csv.
  const std::string report = read_file(folder.file("fit.csv"));
  write_file(folder.file("semicolons.csv"), with_semicolons(read_file(folder.file("obs.csv"))));
  const tool_result semicolons = run_with(
      folder, {"--csv-separator=;", "--observed=semicolons.csv", "--fit-report=fit.csv", "in.dat", "cmp.ftb"});
  EXPECT_EQ(semicolons.exit_code, 0) << semicolons.err;
  EXPECT_EQ(read_file(folder.file("fit.csv")), with_semicolons(report));
}

TEST_F(calibration, PointsOfOneBandBeyondTheTableAndOfMissingReaches) {
  // Reach 1 gets two points within the table and one at 30 ft, beyond its last depth of 24 ft.
  // Reaches 7 and 9 are not in the input, which holds 1 and 2.
  write_file(folder.file("obs.csv"), "RCH,DEPTH,DISCH\n1,2,40\n1,3,190\n1,30,9000\n7,1,2\n9,1,2\n");
  const tool_result r = run_with(folder, {"--observed=obs.csv", "--fit", "--check", "in.dat", "fit.ftb"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "in.dat:1: reach 1: note: 3 observed points: "));
  EXPECT_TRUE(contains(r.err, "in.dat:1: reach 1: note: 1 observed point above the table's last depth 24.000 ft: "
                              "compared with its last row\n"));
  // Three points for two multipliers: too few to tell either.
  EXPECT_TRUE(contains(r.err, "fitted NCH not determined by the points (the channel carries 73% of the flow at the "
                              "observed depths), kept at 1, NFP not determined by the points (the floodplain carries "
                              "27% of the flow at the observed depths), kept at 1: "))
      << r.err;
  EXPECT_TRUE(contains(r.err, "reachrate: obs.csv: warning: observed points of 2 reaches not in the input: 7, 9\n"));
  // Neither the notes nor the warning on reaches 7 and 9 enter the count of the summary.
  EXPECT_TRUE(r.err.ends_with("reachrate: checked 2 reaches: 0 errors, 0 warnings\n")) << r.err;

  write_file(folder.file("obs.csv"), "RCH,DEPTH,DISCH\n1,2,40\n");
  // A single point at 2 ft, below the bankfull height of 6: NFP is now kept because nothing was
  // observed on the floodplain, which is a different reason and a different message.
  const tool_result channel = run_with(folder, {"--observed=obs.csv", "--fit", "in.dat", "fit.ftb"});
  EXPECT_TRUE(contains(channel.err, ", NFP kept at 1, no observed point above bankfull: ")) << channel.err;
}

TEST_F(calibration, BadPointsEndTheRunBeforeAnyFileIsWritten) {
  write_file(folder.file("obs.csv"), "RCH,DEPTH,DISCH\n1,2,40\n1,-3,190\n");
  const tool_result r = run_with(folder, {"--observed=obs.csv", "--fit", "in.dat", "fit.ftb"});
  // A bad value ends the run with status 3, a points file that cannot be opened or read with
  // status 2. In each case the output must not even exist as an empty file.
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "reachrate: obs.csv:3: column DEPTH: '-3' is not above zero\n");
  EXPECT_FALSE(file_exists(folder.file("fit.ftb")));
  const tool_result missing = run_with(folder, {"--observed=none.csv", "in.dat", "fit.ftb"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err, "reachrate: cannot open observed points 'none.csv': No such file or directory\n");

  // A file cut short while it is read (its size, as the tool learns it,
  // beyond its end): one line, status 2, at every thread count.
  write_file(folder.file("obs.csv"), "RCH,DEPTH,DISCH\n" + repeated("1,2,40\n", 40000));
  for (const char* jobs : {"1", "4"}) {
    tool_launch launch;
    launch.folder = folder.path;
    launch.arguments = {"-j", jobs, "--observed=obs.csv", "in.dat", "fit.ftb"};
    // The file has 16 + 40000 x 7 = 280,016 bytes. From its first fstat on, the tool is told
    // 1,048,576 more, 1,328,592 in all, so its reading meets the end long before the size it
    // expects.
    launch.environment = failing_fstat("obs.csv", 1, 1 << 20);
    const tool_result cut = run_tool(launch);
    EXPECT_EQ(cut.exit_code, 2) << jobs;
    EXPECT_EQ(cut.err, "reachrate: cannot read 'obs.csv': the file was cut short while it was read\n");
    EXPECT_FALSE(file_exists(folder.file("fit.ftb")));
  }
}

// The files written at the end are checked before anything is read: no two
// of them, the output and the model file on one path (links and names not
// made yet included), none of them the input or the observed points, none
// held by another run, each a regular file where it exists.
TEST_F(calibration, FilesOfTheEndAreCheckedBeforeAnythingIsRead) {
  write_file(folder.file("m.mod"), read_file(REACHRATE_SOURCE_DIR "/examples/network.mod"));
  write_file(folder.file("busy.csv"), "another run's output\n");
  const int busy = ::open(folder.file("busy.csv").c_str(), O_RDONLY);
  // An flock lock belongs to the open file description, so a descriptor opened for reading can
  // hold it, and it lasts until the close after the last case. The tool opens the file anew and so
  // finds it locked by another, although the test is its parent.
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);
  ASSERT_EQ(::mkfifo(folder.file("fifo.csv").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("fifo.csv", folder.file("to-fifo.csv").c_str()), 0);
  // The link leads to a name without a file, so there is no inode to compare: that it is the same
  // file as r.csv can be told only by following the names.
  ASSERT_EQ(::symlink("r.csv", folder.file("to-r.csv").c_str()), 0);  // r.csv is not made yet
  const std::vector<std::string> observing = {"--observed=obs.csv", "--fit"};
  struct refused_case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Each case adds its arguments to --observed and --fit. The order of the names in a message does
  // not follow the options: with --fitted given before --fit-report, the fit report is still named
  // first.
  const refused_case cases[] = {
      {{"--update=m.mod", "--fitted=m.mod", "in.dat"},
       "the fitted file 'm.mod' and the model file 'm.mod' are the same file"},
      {{"--update=m.mod", "--fit-report=m.mod", "in.dat"},
       "the fit report 'm.mod' and the model file 'm.mod' are the same file"},
      {{"--fit-report=x.svg", "--plot=x.svg", "in.dat", "out.ftb"},
       "the figure 'x.svg' and the fit report 'x.svg' are the same file"},
      {{"--fitted=x.csv", "--fit-report=x.csv", "in.dat", "out.ftb"},
       "the fit report 'x.csv' and the fitted file 'x.csv' are the same file"},
      {{"--fitted=to-r.csv", "--fit-report=r.csv", "in.dat", "out.ftb"},
       "the fit report 'r.csv' and the fitted file 'to-r.csv' are the same file"},
      {{"--fit-report=out.ftb", "in.dat", "out.ftb"}, "the fit report 'out.ftb' and the output are the same file"},
      {{"--fitted=in.dat", "in.dat", "out.ftb"}, "the fitted file 'in.dat' and the input are the same file"},
      {{"--update=obs.csv", "in.dat"}, "the model file 'obs.csv' and the observed points are the same file"},
      {{"in.dat", "obs.csv"}, "the output and the observed points are the same file"},
      {{"--fit-report=busy.csv", "in.dat", "out.ftb"}, "fit report 'busy.csv' is in use by another run"},
      {{"--fitted=busy.csv", "in.dat", "out.ftb"}, "fitted file 'busy.csv' is in use by another run"},
      {{"--fit-report=fifo.csv", "in.dat", "out.ftb"}, "cannot write fit report 'fifo.csv': not a regular file"},
      {{"--fitted=to-fifo.csv", "in.dat", "out.ftb"}, "cannot write fitted file 'to-fifo.csv': not a regular file"},
  };
  const std::string model = read_file(folder.file("m.mod"));
  for (const refused_case& c : cases) {
    std::vector<std::string> arguments = observing;
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const tool_result r = run_with(folder, arguments);
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_EQ(r.err, "reachrate: " + c.message + "\n");
    EXPECT_EQ(r.out, "") << "before any reach";
    EXPECT_FALSE(file_exists(folder.file("x.csv")) || file_exists(folder.file("x.svg")) ||
                 file_exists(folder.file("r.csv")))
        << c.message;
    // Checked in every case, not only in those that name the model file, and together with the
    // m.mod~ that must not appear beside it.
    EXPECT_EQ(read_file(folder.file("m.mod")), model) << c.message;
    EXPECT_FALSE(file_exists(folder.file("m.mod~"))) << c.message;
  }
  ::close(busy);
  EXPECT_EQ(read_file(folder.file("busy.csv")), "another run's output\n");
  // The fixture's points begin with these two characters. One case names the file as the model
  // file and one as the output, and neither may have written to it.
  EXPECT_EQ(read_file(folder.file("obs.csv")).substr(0, 2), "# ");
  EXPECT_EQ(read_file(folder.file("in.dat")), worked_line + second_line);
}

// The report, the fitted file and the figure replace their files together
// or not at all: a failed write of one leaves all as they were; a signal
// once the first is in place lets the run end as a success with all in place.
TEST_F(calibration, TheFilesOfTheEndAreWrittenTogetherOrNotAtAll) {
  // The input stands last but one and the output last. Steps below replace them by that position,
  // so a further option has to go in front of them.
  const std::vector<std::string> arguments = {"-q",         "--observed=obs.csv", "--fit", "--fit-report=r.csv",
                                              "--fitted=f.dat", "--plot=c.svg",   "in.dat", "out.ftb"};
  const std::vector<std::string> names = {"r.csv", "f.dat", "c.svg"};
  const auto write_old_files = [&] {
    for (const std::string& name : names) write_file(folder.file(name), "old " + name + "\n");
  };
  const auto all_old = [&] {
    for (const std::string& name : names)
      if (read_file(folder.file(name)) != "old " + name + "\n") return false;
    return true;
  };
  // It is enough here that the old beginning is gone, while all_old compares the whole text: a
  // file that is only partly old fails both.
  const auto all_new = [&] {
    for (const std::string& name : names)
      if (read_file(folder.file(name)).starts_with("old ")) return false;
    return true;
  };
  // The figure, larger than the limit, cannot be written: the report and
  // the fitted file, written before it, stay as they were too.
  write_old_files();
  tool_launch launch;
  launch.folder = folder.path;
  launch.arguments = arguments;
  // The tables of the two reaches take 2 x 1140 = 2,280 bytes and fit within the limit of 10,000,
  // so the run gets as far as the figure.
  launch.file_size_limit = 10000;
  tool_result r = run_tool(launch);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(r.err.ends_with("reachrate: cannot write figure 'c.svg': File too large\n")) << r.err;
  EXPECT_TRUE(all_old());
  // A pipe as the input is refused: the fitted file reads the input again
  // at the end, when a pipe's bytes are gone.
  launch.file_size_limit = -1;
  launch.arguments[launch.arguments.size() - 2] = "reaches";
  // This returns once the tool has opened the pipe for reading. The pipe is then closed without a
  // byte written, so the refusal rests on the kind of file and not on its content.
  piped_run piped = start_tool_on_pipe(folder, "reaches", launch);
  ::close(piped.writer);
  r = finish_tool(piped.process);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "reachrate: --fitted reads the input once more: 'reaches' is not a regular file\n");
  EXPECT_TRUE(all_old());
  ::unlink(folder.file("reaches").c_str());
  // A folder put at the fitted file's name during the run, while the tool
  // waits in a write of its output to a pipe: the end files are locked by
  // then.
  write_file(folder.file("long.dat"), worked_line + repeated(second_line, 3000));
  ASSERT_EQ(::mkfifo(folder.file("out.fifo").c_str(), 0644), 0);
  launch.arguments[launch.arguments.size() - 2] = "long.dat";
  launch.arguments.back() = "out.fifo";
  tool_process writing = start_tool(launch);
  const int reader = ::open(folder.file("out.fifo").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  // 3001 reaches make 3001 x 1140 = 3,421,140 bytes of tables, far more than the 64 KiB a Linux
  // pipe holds by default. With nobody reading, the tool stays in its write while f.dat is
  // exchanged below.
  ASSERT_TRUE(wait_for_full_pipe(reader)) << "the tool now waits in a write";
  ::unlink(folder.file("f.dat").c_str());
  // A file cannot be renamed over a folder, so the fitted file fails now although its name had
  // passed the check at the start.
  ASSERT_EQ(::mkdir(folder.file("f.dat").c_str(), 0755), 0);
  char drained[65536];
  // The tool can go on only when the pipe is emptied. read returns 0 once the tool has closed its
  // end, and the run can then be finished.
  while (::read(reader, drained, sizeof(drained)) > 0) {
  }
  ::close(reader);
  r = finish_tool(writing);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(r.err.ends_with("reachrate: cannot write fitted file 'f.dat': not a regular file\n")) << r.err;
  EXPECT_EQ(read_file(folder.file("r.csv")), "old r.csv\n");
  EXPECT_EQ(read_file(folder.file("c.svg")), "old c.svg\n");
  ::rmdir(folder.file("f.dat").c_str());
  ::unlink(folder.file("out.fifo").c_str());
  ::unlink(folder.file("long.dat").c_str());
  // A termination request the moment the first file is in place.
  for (int attempt = 0; attempt < 5; ++attempt) {
    write_old_files();
    const int watch = ::inotify_init1(IN_CLOEXEC);
    // The watch is set before the tool starts, since a rename made earlier would go unseen and the
    // read below would wait for nothing.
    ASSERT_GE(::inotify_add_watch(watch, folder.path.c_str(), IN_MOVED_TO), 0);
    launch.arguments = arguments;
    tool_process p = start_tool(launch);
    alignas(inotify_event) char events[4096];
    bool renamed = false;
    while (!renamed) {
      const ssize_t n = ::read(watch, events, sizeof(events));
      ASSERT_GT(n, 0);
      // One read can bring several events, each a header followed by len bytes of name padded with
      // zeros, so the step to the next is the header's size plus len. Events after a match are
      // still walked, and renamed stays true.
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        const std::string name = event->len > 0 ? event->name : "";
        renamed = renamed || name == "r.csv" || name == "f.dat" || name == "c.svg";
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    send_signal(p, SIGTERM);
    r = finish_tool(p);
    ::close(watch);
    // During the tables the same signal ends a run with status 1 and the message Killed. Once the
    // first file is in place the run has to put the others there too and report success.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(all_new()) << attempt;
    EXPECT_EQ(r.err.find("Killed"), std::string::npos) << r.err;
  }
  // The fixture's three files, the output and the three end files. A temporary file left by one of
  // the runs would show here, so the test has to remove its own pipes, folder and long.dat before
  // this point.
  EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"c.svg", "f.dat", "in.dat", "obs.csv", "out.ftb",
                                                              "r.csv", "true.dat"}));
}

TEST_F(calibration, UsageErrors) {
  struct case_ {
    std::vector<std::string> arguments;
    const char* message;
  };
  for (const case_& c : {
           case_{{"--fit", "in.dat", "out.ftb"},
                 "--fit, --fit-report and --fitted need the observed points: give --observed=FILE too"},
           case_{{"--observed=obs.csv", "--fitted=f.dat", "in.dat", "out.ftb"},
                 "--fitted writes the fitted records: give --fit too"},
           case_{{"--observed=obs.csv", "--fit", "--fitted=f.dat", "-", "out.ftb"},
                 "--fitted reads the input once more: give a file, not standard input"},
           case_{{"--observed=", "in.dat", "out.ftb"}, "--observed wants the name of a file"},
           case_{{"--observed=obs.csv", "--fit", "--fitted=f.dbf", "--from=dbf", "in.dat", "out.ftb"},
                 "--fitted writes a fixed-layout or CSV input again: a GeoPackage or DBF table is neither"},
           case_{{"--observed=obs.csv", "--fit-report=in.dat", "in.dat", "out.ftb"},
                 "the fit report 'in.dat' and the input are the same file"},
           case_{{"--observed=obs.csv", "--fit", "--fitted=obs.csv", "in.dat", "out.ftb"},
                 "the fitted file 'obs.csv' and the observed points are the same file"},
           case_{{"--observed=obs.csv", "--fit-report=nowhere/fit.csv", "in.dat", "out.ftb"},
                 "cannot write fit report 'nowhere/fit.csv': No such file or directory"},
           // The fixed records have no columns: a map of reach fields is still refused.
           case_{{"--observed=obs.csv", "--columns=RCH=SITE,LENGTH_KM=LEN", "in.dat", "out.ftb"},
                 "--columns names the columns of a table input (csv, gpkg or dbf), not of fixed records"},
           case_{{"--columns=DEPTH=STAGE", "in.dat", "out.ftb"},
                 "--columns names the columns of a table input (csv, gpkg or dbf), not of fixed records"},
           case_{{"--columns=DEPTH=STAGE", "in.csv", "out.ftb"},
                 "--columns: DEPTH and DISCH are columns of the observed points: give --observed=FILE too"},
           case_{{"--observed-columns=RCH=SITE", "in.dat", "out.ftb"},
                 "--observed-columns names the columns of the observed points: give --observed=FILE too"},
           case_{{"--observed=obs.csv", "--observed-columns=RCH=SITE,W1=B", "in.dat", "out.ftb"},
                 "--observed-columns names the columns of RCH, DEPTH and DISCH, not of other reach fields"},
           case_{{"--observed=obs.csv", "--observed-columns=Q=DISCH", "in.dat", "out.ftb"},
                 "--observed-columns: 'Q' is no reach field: RCH, LENGTH, ELUP, ELDN, W1, W2, BKFH, SFP, NCH or "
                 "NFP, nor DEPTH or DISCH of the observed points, nor one of a reservoir's survey (ELEVATION, "
                 "AREA, CAPACITY) or outlet works (EXIT, TYPE, CREST, LENGTH, COEFF, INVERT, DIAMETER, "
                 "WEIR_COEFF, ON, RATE), nor of cross-sections (STATION, ELEVATION, N, BANK, SLOPE) or a "
       "reach map (RIVER, REACH, RS_FROM, RS_TO)"},
           case_{{"--csv-separator=;", "in.dat", "out.ftb"},
                 "--csv-separator is for CSV: give a .csv input or output, or --from=csv or --to=csv"},
       }) {
    const tool_result r = run_with(folder, c.arguments);
    EXPECT_EQ(r.exit_code, 2) << c.message;
    // Only the beginning is compared, so text after the message's own line does not matter.
    EXPECT_TRUE(r.err.starts_with(std::string("reachrate: ") + c.message + "\n")) << r.err;
  }
  // One of the cases names in.dat as the fit report, so the input must be shown to have kept its
  // text.
  EXPECT_EQ(read_file(folder.file("in.dat")), worked_line + second_line);
}

// The observed points are a CSV as a reach input is: its separators and
// decimal commas, its units, and --columns (or --observed-columns) for
// columns named otherwise; the notes are those of the plain file.
TEST_F(calibration, ObservedPointsTakeSeparatorsDecimalCommasAndColumnMaps) {
  const tool_result plain = run_with(folder, {"--observed=obs.csv", "in.dat", "out.ftb"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  ASSERT_TRUE(contains(plain.err, "10 observed points")) << plain.err;
  std::string semicolons = read_file(folder.file("obs.csv"));
  for (char& c : semicolons) c = c == ',' ? ';' : c == '.' ? ',' : c;
  // The search runs after the exchange of separators, so it looks for the header with semicolons.
  // Its 15 characters are the count that each replace below is given, and each works on a copy so
  // that the next starts from the plain header.
  const std::size_t header = semicolons.find("RCH;DEPTH;DISCH");
  write_file(folder.file("site.csv"), std::string(semicolons).replace(header, 15, "SITE;STAGE;Q"));
  // Here the names carry units, in brackets or after an underscore. They are ft and cfs, those of
  // the plain file, so the notes must not change.
  write_file(folder.file("gauge.csv"), std::string(semicolons).replace(header, 15, "\"GAUGE\";DEPTH (ft);DISCH_CFS"));
  write_file(folder.file("in.csv"),
             "SITE,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP\n1,2.5,820,800,20,40,6,0.02,1,1\n"
             "2,1.2,640,630.4,12,30,3,0.03,1.2,1.5\n");
  const std::string notes = plain.err;
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--observed=site.csv", "--columns=DEPTH=STAGE,DISCH=Q,RCH=SITE", "in.dat", "out.ftb"},
           {"--observed=site.csv", "--csv-separator=;", "--columns=RCH=SITE,DEPTH=STAGE,DISCH=Q", "in.dat", "out.ftb"},
           {"--observed=gauge.csv", "--observed-columns=RCH=gauge", "in.dat", "out.ftb"},
           // RCH=SITE names the reach number of both tables; the reach table ignores DEPTH and DISCH.
           {"--observed=site.csv", "--columns=RCH=SITE,DEPTH=STAGE,DISCH=Q", "in.csv", "out.ftb"},
           {"--observed=gauge.csv", "--columns=RCH=SITE", "--observed-columns=RCH=GAUGE", "in.csv", "out.ftb"},
       }) {
    const tool_result r = run_with(folder, arguments);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string expected = notes;
    if (arguments[arguments.size() - 2] == "in.csv")
      for (std::size_t at = expected.find("in.dat:1:"); at != std::string::npos; at = expected.find("in.dat:1:"))
        expected.replace(at, 9, "in.csv:2:");
    EXPECT_EQ(r.err, expected) << arguments[1] << " " << arguments[2];
  }
  // A mapped column keeps the unit of its name, which a map may repeat but
  // not contradict; rows of separators alone are blank.
  write_file(folder.file("metric.csv"),
             std::string(semicolons).replace(header, 15, "GAUGE;STAGE_M;Q (m3/s)") + ";;\n;;");
  // The numbers are those of the plain file, but a depth of 2 now means 2 m, or 6.56 ft, so the
  // notes must come out different.
  const tool_result metric =
      run_with(folder, {"--observed=metric.csv", "--observed-columns=RCH=GAUGE,DEPTH_M=STAGE_M,DISCH_CMS=Q (m3/s)",
                        "in.dat", "out.ftb"});
  ASSERT_EQ(metric.exit_code, 0) << metric.err;
  EXPECT_NE(metric.err, notes) << "read in metres and m3/s";
  // The first map names no unit and the second repeats the metres in another spelling. In both the
  // unit of the column's own name holds, so the notes equal those of DEPTH_M.
  for (const char* map : {"--observed-columns=RCH=GAUGE,DEPTH=STAGE_M,DISCH=Q (m3/s)",
                          "--observed-columns=RCH=GAUGE,DEPTH (m)=STAGE_M,DISCH=Q (m3/s)"}) {
    const tool_result r = run_with(folder, {"-j3", "--observed=metric.csv", map, "in.dat", "out.ftb"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, metric.err) << map;
  }
  const tool_result feet = run_with(
      folder,
      {"--observed=metric.csv", "--observed-columns=RCH=GAUGE,DEPTH_FT=STAGE_M,DISCH=Q (m3/s)", "in.dat", "out.ftb"});
  EXPECT_EQ(feet.exit_code, 3);
  EXPECT_EQ(feet.err, "reachrate: metric.csv:2: column STAGE_M: --columns reads DEPTH in ft, but the column's name "
                      "gives m; give the one that holds\n");
  // A map the file does not follow, and a separator that is not the file's.
  const tool_result unmapped = run_with(folder, {"--observed=site.csv", "in.dat", "out.ftb"});
  EXPECT_EQ(unmapped.exit_code, 3);
  EXPECT_EQ(unmapped.err, "reachrate: site.csv:2: the header lacks RCH, DEPTH and DISCH (it has SITE, STAGE, Q)\n");
  // With the comma forced, the closing quote of the first name is followed by a semicolon, which
  // is then plain text and may not stand there.
  const tool_result commas = run_with(folder, {"--observed=gauge.csv", "--csv-separator=,", "in.dat", "out.ftb"});
  EXPECT_EQ(commas.exit_code, 3);
  EXPECT_EQ(commas.err, "reachrate: gauge.csv:2: column 1: text after the closing quote\n");
}

// Named with the thread tests, which also run under the thread sanitizer.
TEST(Jobs, CalibrationGivesTheSameBytesAtEveryThreadCount) {
  temp_folder folder;
  bench::reach_generator generator;
  std::string input;
  std::string points = "RCH,DEPTH,DISCH\n";
  for (int i = 1; i <= 1500; ++i) {
    const reach_record r = bench::generate_reach(generator, i);
    input += bench::format_input_line(r);
    // The points come from NCH a quarter higher and NFP three tenths lower than in the input, so a
    // fit has to move the two in opposite directions. Reaches with i divisible by 3 get no points.
    reach_record other = r;
    other.NCH = r.NCH * 1.25f;
    other.NFP = r.NFP * 0.7f;
    // Exact points, few of them, and nine in each band scattered by up to
    // 5%: exact fits, open multipliers and intervals of every width.
    if (i % 3 == 1) points += observed_rows(other, i % 2 == 0 ? std::initializer_list<int>{2, 6, 9}
                                                              : std::initializer_list<int>{4, 9, 11, 17});
    // Eleven factors over 18 rows start again at the twelfth, so the upper rows are scattered
    // differently from the lower ones.
    if (i % 3 == 2)
      points += observed_rows(other, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
                              {1.04, 0.97, 1.01, 0.95, 1.03, 0.99, 1.05, 0.96, 1.02, 1.0, 0.98});
  }
  write_file(folder.file("many.dat"), input);
  write_file(folder.file("obs.csv"), points);
  for (const bool check : {false, true}) {
    std::vector<std::string> base = {"--observed=obs.csv", "--fit", "--fit-report=fit.csv", "--fitted=fitted.dat"};
    if (check) base.push_back("--check");
    std::string first_out, first_err, first_file, first_report, first_fitted;
    // One thread has to come first, as its results are what the other counts are compared with.
    for (const int jobs : {1, 2, 8}) {
      std::vector<std::string> arguments = base;
      for (const std::string& a : {std::string("-j"), std::to_string(jobs), std::string("many.dat"),
                                   std::string("out.ftb")})
        arguments.push_back(a);
      const tool_result r = run_with(folder, arguments);
      ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 4) << r.err;
      if (jobs == 1) {
        first_out = r.out, first_err = r.err, first_file = read_file(folder.file("out.ftb"));
        first_report = read_file(folder.file("fit.csv")), first_fitted = read_file(folder.file("fitted.dat"));
        continue;
      }
      // Compared within EXPECT_TRUE, a mismatch does not print both texts: the tables of 1500
      // reaches alone are 1500 x 1140 = 1,710,000 bytes.
      EXPECT_TRUE(r.out == first_out) << "-j " << jobs;
      EXPECT_TRUE(r.err == first_err) << "-j " << jobs;
      EXPECT_TRUE(read_file(folder.file("out.ftb")) == first_file) << "-j " << jobs;
      EXPECT_TRUE(read_file(folder.file("fit.csv")) == first_report) << "-j " << jobs;
      EXPECT_TRUE(read_file(folder.file("fitted.dat")) == first_fitted) << "-j " << jobs;
    }
    // fitted.dat is now the one written on eight threads. Read without points and without --fit,
    // it has to give the same tables, also for multipliers the points left open.
    const tool_result again = run_with(folder, {"-q", "fitted.dat", "again.ftb"});
    EXPECT_TRUE(read_file(folder.file("again.ftb")) == first_file) << "the fitted file reproduces the run";
  }
}

TEST_F(calibration, TheFigureDrawsTheObservedPointsOnTheDischargePanel) {
  const tool_result r = run_with(folder, {"--observed=obs.csv", "--fit", "--plot=curves.svg", "in.dat", "fit.ftb"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string svg = read_file(folder.file("curves.svg"));
  std::size_t crosses = 0;
  // The crosses are counted by this white stroke behind each, so the test depends on its exact
  // width and colour in the drawing.
  const std::string halo = "stroke=\"#ffffff\" stroke-width=\"4.4\"";
  for (std::size_t at = svg.find(halo); at != std::string::npos; at = svg.find(halo, at + 1))
    ++crosses;
  EXPECT_EQ(crosses, 10u + 1u) << "a cross for each point, and one in the legend";
  EXPECT_TRUE(contains(svg, ">observed</text>"));
  // The figure says its curves are the fitted ones, and draws those before
  // the fit thin and grey in the discharge and flow-through time panels.
  EXPECT_TRUE(contains(svg, ">1 fitted</text>"));
  EXPECT_TRUE(contains(svg, ">before --fit</text>"));
  EXPECT_TRUE(contains(svg, ">Reaches marked fitted: curves of the NCH and NFP fitted to the observed points (--fit); "
                            "thin grey lines: before the fit.</text>"))
      << svg;
  std::size_t grey_lines = 0;
  for (std::size_t at = svg.find("stroke=\"#999999\""); at != std::string::npos;
       at = svg.find("stroke=\"#999999\"", at + 1))
    ++grey_lines;
  // Reach 2 has no points and so no curve from before a fit: the two lines in the panels are those
  // of reach 1.
  EXPECT_EQ(grey_lines, 2u + 1u) << "two panels, and the legend";
  const rendered_figure figure = render_figure(folder.file("curves.svg"));
  EXPECT_TRUE(figure.well_formed && figure.rendered) << figure.problem;

  for (const char* options : {"", "--observed=obs.csv"}) {
    std::vector<std::string> arguments = {"--plot=plain.svg", "in.dat", "plain.ftb"};
    // The empty option stands for a run without points and is left out, as it would otherwise
    // reach the tool as an empty argument.
    if (*options != '\0') arguments.insert(arguments.begin(), options);
    run_with(folder, arguments);
    const std::string plain = read_file(folder.file("plain.svg"));
    EXPECT_EQ(contains(plain, ">observed</text>"), *options != '\0');
    EXPECT_FALSE(contains(plain, "fitted")) << "without --fit";
    EXPECT_FALSE(contains(plain, "#999999"));
  }
}

}  // namespace
}  // namespace reachrate::testing
