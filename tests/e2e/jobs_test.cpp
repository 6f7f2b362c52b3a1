// -j N: every run gives the same console, standard error, output file and
// end at any thread count, on wild inputs cut into chunks anywhere, after
// failed writes, and under signals at random moments.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/reach_generator.h"
#include "e2e/e2e_support.h"

namespace reachrate::testing {
namespace {

// Each test runs the built tool on input made in a temporary folder and compares exit code or
// signal, standard error, console and output file. Most comparisons go through
// expect_same_as_one_thread, which takes a run with -j 1 as the reference and holds the other
// counts to it, so few expected results are written out by hand. Input comes from seeded
// generators, so a failing case can be repeated with the same bytes. Tests about pipes, signals,
// limits and terminals drive the process themselves, because there the order of writing, waiting,
// signalling and closing decides what is tested.
const int thread_counts[] = {1, 2, 3, 8};
constexpr int lines_per_chunk = 128;  // after the first record, which the main thread reads

// What one run leaves behind. The file text stays empty for a dry run and for a device, so two
// such runs compare equal on it.
struct observed {
  tool_result result;
  std::string file;
};

// Builds the command line as options, -j, count, input and output, with -q put in front of
// everything when quiet. The file is read only after run_tool has returned, so its text is the
// final one.
observed run_jobs(const temp_folder& folder, const std::string& input, int jobs, bool quiet,
                  const std::string& output = "out.dat", long file_size_limit = -1,
                  const std::vector<std::string>& options = {}) {
  tool_launch launch;
  launch.folder = folder.path;
  launch.arguments = options;
  for (const std::string& a : {std::string("-j"), std::to_string(jobs), input}) launch.arguments.push_back(a);
  if (!output.empty()) launch.arguments.push_back(output);  // none: a dry run of --check
  if (quiet) launch.arguments.insert(launch.arguments.begin(), "-q");
  launch.file_size_limit = file_size_limit;
  struct stat info {};
  // A character device counts as no file: unlinking would remove the device that the test made,
  // and reading one such as a full disk may never end. When stat fails there is nothing there yet,
  // info is not looked at, and the output is taken for an ordinary file.
  const bool file_kept =
      !output.empty() && !(::stat(folder.file(output).c_str(), &info) == 0 && S_ISCHR(info.st_mode));
  // Without this, a run that wrote nothing would be judged by the file of the run before it. A
  // missing file is no error here, so the result is not looked at.
  if (file_kept) ::unlink(folder.file(output).c_str());
  observed o{run_tool(launch), ""};
  if (file_kept) o.file = read_file(folder.file(output));
  return o;
}

void expect_same_as_one_thread(const temp_folder& folder, const std::string& input, const std::string& what,
                               bool quiet = false, const std::string& output = "out.dat", long file_size_limit = -1,
                               const std::vector<std::string>& options = {}) {
  // The reference is made anew for each call with the same options and limit, so it may itself be
  // a failed run: what counts is that the others fail in the same way.
  const observed one = run_jobs(folder, input, 1, quiet, output, file_size_limit, options);
  for (const int jobs : thread_counts) {
    if (jobs == 1) continue;
    const observed many = run_jobs(folder, input, jobs, quiet, output, file_size_limit, options);
    EXPECT_EQ(many.result.exit_code, one.result.exit_code) << what << ", -j " << jobs;
    EXPECT_EQ(many.result.signal, one.result.signal) << what << ", -j " << jobs;
    EXPECT_EQ(many.result.err, one.result.err) << what << ", -j " << jobs;
    // EXPECT_TRUE on a comparison, not EXPECT_EQ, keeps a failure from printing two large texts;
    // the message carries the sizes for the file instead.
    EXPECT_TRUE(many.result.out == one.result.out) << what << ", -j " << jobs << ": the console differs";
    EXPECT_TRUE(many.file == one.file) << what << ", -j " << jobs << ": the output file differs ("
                                       << many.file.size() << " bytes, not " << one.file.size() << ")";
  }
}

// Generated reaches with wild records among them: empty and blank lines,
// comma-ended fields, a decimal comma, degenerate values, negative and zero
// reach numbers, text past column 77, a line longer than the input buffer.
std::string wild_input(int reaches, std::uint64_t seed, const std::string& line_end = "\n") {
  // Both generators start from the same seed, so equal arguments give equal text. Every thread
  // count therefore sees one input, and a failure can be repeated.
  bench::reach_generator generator;
  generator.state = seed;
  std::mt19937 random(static_cast<unsigned>(seed));
  std::string input;
  for (int i = 0; i < reaches; ++i) {
    std::string line = bench::format_input_line(bench::generate_reach(generator, i + 1));
    // Drops the generator's own line end, so that line_end can be put after the ordinary and the
    // changed lines alike.
    line.pop_back();
    // The first record stays as generated, because it is read on its own before the chunks; the
    // tests give special first records separately.
    if (i > 0) {
      // Eight of the 40 remainders change the line, so about one line in five is wild and the rest
      // lie between them as ordinary records.
      switch (random() % 40) {
        case 0: line.clear(); break;
        case 1: line = "   -7,2.5,820,800,20,40,6,0.02,1,1"; break;
        case 2: line = "    0     0.0     5.0     5.0     0.0     0.0     0.0     0.0     0.0     0.0"; break;
        case 3: line += "  past column 77, ignored"; break;
        case 4: line = "99999  1.0E30  1.5d2    -1.5    1e-30     0.0     2.0  0.0001     1.0     0.0"; break;
        case 5: line += std::string(static_cast<std::size_t>(random() % 400), 'x'); break;
        // Eight characters replace eight, so the later columns keep their places and only this one
        // field is odd.
        case 6: line.replace(5, 8, "    3,40"); break;
        case 7: line = "      "; break;
        default: break;
      }
    }
    input += line + line_end;
  }
  // The middle is counted in bytes and will usually fall inside a line. The blanks then lengthen
  // the first half of that line, and its second half becomes a line of its own, which adds two
  // more odd records.
  input.insert(input.size() / 2, std::string(300000, ' ') + line_end);  // longer than the input buffer
  return input;
}

TEST(Jobs, TheSameBytesAtEveryThreadCount) {
  temp_folder folder;
  struct input_case {
    const char* what;
    std::string text;
    bool quiet;
  };
  // The first five columns hold 1.0 where other records have a whole reach number.
  const std::string malformed = "  1.0     2.5   820.0   800.0    20.0    40.0     6.0    0.02     1.0     1.0\n";
  // Lines count from 1, and the text is taken by value, so plain stays whole for the next case.
  // The old line goes together with its line end, so the new one must bring its own. The line must
  // exist: a failed find gives npos, and npos + 1 is 0, which would start again at the top.
  auto with_line_replaced = [](std::string text, int line_number, const std::string& line) {
    std::size_t at = 0;
    for (int i = 1; i < line_number; ++i) at = text.find('\n', at) + 1;
    return text.replace(at, text.find('\n', at) + 1 - at, line);
  };
  const std::string generated = wild_input(3000, 7);
  std::string plain;  // no lines of other lengths: chunks begin at known lines
  {
    bench::reach_generator generator;
    for (int i = 0; i < 3000; ++i) plain += bench::format_input_line(bench::generate_reach(generator, i + 1));
  }
  const input_case cases[] = {
      {"wild records", generated, false},
      {"wild records, quiet", generated, true},
      {"CR LF line ends", wild_input(1500, 11, "\r\n"), false},
      {"shorter than one chunk", repeated(worked_line, 5), false},
      {"one record", worked_line, false},
      {"a last line without its line end", repeated(worked_line, 300) + worked_line.substr(0, 40), false},
      {"a first record that ends the run", "    0" + worked_line.substr(5) + repeated(worked_line, 600), false},
      {"a malformed first record", malformed + repeated(worked_line, 600), false},
      {"a malformed record in the middle of a chunk", with_line_replaced(plain, 1 + 3 * lines_per_chunk / 2, malformed), false},
      {"a malformed record at the first line of a chunk", with_line_replaced(plain, 2 + 2 * lines_per_chunk, malformed), false},
      {"a malformed second record", with_line_replaced(plain, 2, malformed), false},
      {"a malformed last line without its line end", plain + malformed.substr(0, 20), true},
  };
  for (const auto& c : cases) {
    write_file(folder.file("in.dat"), c.text);
    expect_same_as_one_thread(folder, "in.dat", c.what, c.quiet);
  }
}

// CSV rows of generated reaches, some with a quoted name that holds commas
// and line ends, so that a row may span lines.
std::string csv_input_text(int reaches, const std::string& line_end) {
  // The generator keeps its default state, so the same count gives the same rows, numbered from 1;
  // the tests find a row again by its number.
  bench::reach_generator generator;
  std::string text = "RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP,NAME" + line_end;
  for (int i = 0; i < reaches; ++i) {
    const reach_record r = bench::generate_reach(generator, i + 1);
    // The row ends in a comma, so NAME is an empty field unless a quoted name follows.
    char row[200];
    std::snprintf(row, sizeof(row), "%d,%.3f,%.2f,%.2f,%.2f,%.2f,%.2f,%.4f,%.3f,%.3f,", r.RCH,
                  static_cast<double>(r.LENGTH), static_cast<double>(r.ELUP), static_cast<double>(r.ELDN),
                  static_cast<double>(r.W1), static_cast<double>(r.W2), static_cast<double>(r.BKFH),
                  static_cast<double>(r.SFP), static_cast<double>(r.NCH), static_cast<double>(r.NFP));
    text += row;
    // Rows 4, 11, 18 and so on get a name. For row 4 it reads as reach 3, a comma, a line break,
    // below the weir, another break and "old" in quotes: doubled quotes stand for one, and the
    // last one closes the field. The row takes three lines, and its first break is a bare line
    // feed even when line_end is CR LF.
    if (i % 7 == 3) text += "\"reach " + std::to_string(i) + ",\nbelow the weir" + line_end + "\"\"old\"\"\"";
    text += line_end;
    if (i % 50 == 0) text += line_end;  // empty lines are skipped
  }
  return text;
}

TEST(Jobs, CsvInAndOutTheSameAtEveryThreadCount) {
  temp_folder folder;
  const std::string rows = csv_input_text(2000, "\n");
  write_file(folder.file("in.csv"), rows);
  expect_same_as_one_thread(folder, "in.csv", "CSV in", false, "out.dat");
  expect_same_as_one_thread(folder, "in.csv", "CSV in and out", true, "out.csv");
  write_file(folder.file("in.csv"), csv_input_text(1500, "\r\n"));
  expect_same_as_one_thread(folder, "in.csv", "CSV with CR LF", false, "out.csv");
  std::string bad = rows;
  // The bad row goes in just before row 1200, with x where ELUP belongs. Its quoted name also
  // spans two lines, so rows and lines do not count alike at the error.
  bad.insert(bad.find("\n1200,") + 1, "1199,2.5,x,800,20,40,6,0.02,1,1,\"a\nname\"\n");
  write_file(folder.file("in.csv"), bad);
  expect_same_as_one_thread(folder, "in.csv", "a bad CSV row", false, "out.dat");
  expect_same_as_one_thread(folder, "in.csv", "a bad CSV row, CSV out", true, "out.csv");
  // A bad row just before, at and after the first rows of chunks: rows of one
  // line each, the first read before the threads start.
  std::string one_line_rows = "RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP\n";
  for (int i = 1; i <= 1000; ++i) one_line_rows += std::to_string(i) + ",2.5,820,800,20,40,6,0.02,1,1\n";
  // Counted in steps of lines_per_chunk after row 1, chunks begin at rows 258, 514 and 770. So 257
  // is the last row of a chunk, 258 and 514 are first rows, and 259 and 771 are second rows.
  for (const int bad_row : {257, 258, 259, 514, 771}) {
    std::string text = one_line_rows;
    // The line feed in front keeps the search for 257 from matching inside another number; the
    // header line gives even row 1 one.
    const std::string row_start = "\n" + std::to_string(bad_row) + ",";
    // For row 257, row_start has five characters, so 4 + 3 = 7 are replaced: "257,2.5" becomes
    // "257,2.x". The length of the text does not change, so no other row moves.
    text.replace(text.find(row_start) + 1, row_start.size() - 1 + 3, std::to_string(bad_row) + ",2.x");
    write_file(folder.file("in.csv"), text);
    expect_same_as_one_thread(folder, "in.csv", "a bad row " + std::to_string(bad_row), true, "out.dat");
  }
  // Rows longer than a chunk holds, and than the input buffer, their line
  // ends in quotes; the last of them bad.
  std::string long_rows = rows;
  for (const auto& [before, length] : {std::pair{"\n300,", 100000}, {"\n900,", 400000}, {"\n1500,", 70000}}) {
    std::string name(static_cast<std::size_t>(length), 'n');
    // A line break every 997 characters, the first at once: the name of 100,000 characters gets
    // 101 of them and the one of 400,000 gets 402, more lines than lines_per_chunk.
    for (std::size_t at = 0; at < name.size(); at += 997) name[at] = '\n';
    long_rows.insert(long_rows.find(before) + 1, "299,2.5,820,800,20,40,6,0.02,1,1,\"" + name + "\"\n");
  }
  write_file(folder.file("in.csv"), long_rows);
  expect_same_as_one_thread(folder, "in.csv", "long quoted rows", false, "out.dat");
  // Text after the closing quote makes the row bad, which can only be seen once its 90,000 quoted
  // characters have been read. It goes in behind the long good row placed before row 1500.
  long_rows.insert(long_rows.find("\n1500,") + 1,
                   "1499,2.5,820,800,20,40,6,0.02,1,1,\"" + std::string(90000, 'x') + "\"x\n");
  write_file(folder.file("in.csv"), long_rows);
  expect_same_as_one_thread(folder, "in.csv", "a long bad row", true, "out.csv");
  write_file(folder.file("in.dat"), wild_input(1200, 5));
  // The name ends in .dat, so --to=csv is what asks for CSV here, unlike in the runs above that
  // write out.csv.
  expect_same_as_one_thread(folder, "in.dat", "fixed columns in, CSV out", false, "out.dat", -1, {"--to=csv"});
  expect_same_as_one_thread(folder, "in.dat", "CSV out to a file size limit", true, "out.csv", 1L << 20);
}

// The figure keeps its reaches in input order whatever thread composed them.
TEST(Jobs, TheSameFigureAtEveryThreadCount) {
  temp_folder folder;
  std::string input;
  bench::reach_generator generator;
  for (int i = 0; i < 3000; ++i) input += bench::format_input_line(bench::generate_reach(generator, i + 1));
  write_file(folder.file("in.dat"), input);
  // The empty string stands for a figure of all reaches; the other takes one reach near the start,
  // a short range and one near the end, so most chunks add nothing to it.
  for (const char* reaches : {"", "--reach=3,700-705,2999"}) {
    std::vector<std::string> options = {"--plot=curves.svg"};
    // An empty string must not be passed on, as it would reach the tool as an argument of its own.
    if (*reaches != 0) options.emplace_back(reaches);
    std::string one_figure;
    for (const int jobs : thread_counts) {
      ::unlink(folder.file("curves.svg").c_str());
      const observed o = run_jobs(folder, "in.dat", jobs, true, "out.dat", -1, options);
      ASSERT_EQ(o.result.exit_code, 0) << o.result.err;
      const std::string figure = read_file(folder.file("curves.svg"));
      // The reference is set on the first pass, so thread_counts has to begin with 1; otherwise
      // the first figure would be compared with an empty text.
      if (jobs == 1) one_figure = figure;
      EXPECT_TRUE(figure == one_figure) << reaches << ", -j " << jobs << ": the figure differs";
    }
    // Equal figures prove little if all are empty, so the reference must at least hold an svg
    // element.
    EXPECT_NE(one_figure.find("<svg"), std::string::npos);
  }
}

// --check: the findings of every reach in input order, whichever thread
// looked at it; a number met twice is known across chunks.
TEST(Jobs, CheckFindsTheSameAtEveryThreadCount) {
  temp_folder folder;
  std::vector<std::string> faulty;
  for (const char* file : {"/examples/faulty.dat", "/examples/reaches.dat"}) {
    const std::string text = read_file(std::string(REACHRATE_SOURCE_DIR) + file);
    // Cuts both files into lines that keep their line ends. Each file must end with one: without
    // it find gives npos, npos + 1 is 0, and the loop would start over without end.
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
      faulty.push_back(text.substr(at, text.find('\n', at) + 1 - at));
  }
  std::string input = wild_input(2500, 3);
  std::mt19937 random(9);
  // The walk starts at the second line, which leaves the first record as it is. About one line in
  // five gets a faulty one in front of it.
  for (std::size_t at = input.find('\n') + 1; at < input.size(); at = input.find('\n', at) + 1) {
    if (random() % 5 != 0) continue;
    std::string line = faulty[random() % faulty.size()];
    // A blank and four digits fill the five columns of the reach number. The 900 possible numbers,
    // 1000 to 1899, also occur among the generated reaches, so the same number often turns up far
    // apart and in different chunks.
    line.replace(0, 5, " " + std::to_string(1000 + random() % 900));  // numbers that repeat
    input.insert(at, line);
    // Steps over the inserted line to the one that was there before, so that inserted lines are
    // not themselves visited and the walk ends.
    at += line.size();
  }
  write_file(folder.file("in.dat"), input + faulty[1].substr(0, 30));  // and a last line without its line end
  const std::vector<std::string> check = {"--check"};
  expect_same_as_one_thread(folder, "in.dat", "--check", false, "out.dat", -1, check);
  expect_same_as_one_thread(folder, "in.dat", "--check, quiet", true, "out.dat", -1, check);
  expect_same_as_one_thread(folder, "in.dat", "--check, a dry run", true, "", -1, check);
  expect_same_as_one_thread(folder, "in.dat", "--check, CSV out", true, "out.csv", -1, check);
  expect_same_as_one_thread(folder, "in.dat", "--check, to a file size limit", true, "out.dat", 1L << 20, check);
  std::string rows = csv_input_text(1500, "\n");
  // ELUP equals ELDN, which --check reports, and the row repeats the number of the row after it.
  // The name with a line break makes the finding fall on a row of two lines.
  rows.insert(rows.find("\n700,") + 1, "700,3.40,1494.5,1494.5,12.0,26.0,2.80,0.08,1.00,1.00,\"a\nname\"\n");
  write_file(folder.file("in.csv"), rows);
  expect_same_as_one_thread(folder, "in.csv", "--check, CSV in", false, "out.dat", -1, check);
  // The row inserted before stays in, so this run has findings to report ahead of the row that
  // cannot be read.
  rows.insert(rows.find("\n1200,") + 1, "1199,2.5,x,800,20,40,6,0.02,1,1,\n");
  write_file(folder.file("in.csv"), rows);
  expect_same_as_one_thread(folder, "in.csv", "--check, a bad CSV row", true, "out.dat", -1, check);
}

TEST(Jobs, FailedWritesEndAsWithOneThread) {
  temp_folder folder;
  write_file(folder.file("in.dat"), repeated(worked_line, 2000));
  // No particular failure is expected by name: each limit only has to end the run as it does with
  // one thread. The limits lie at different offsets, some past the first MiB, so that output has
  // already gone out when the later ones are met.
  for (const long limit : {100000L, 1140L * 1000, 1L << 20, (1L << 20) + 1140L * 300})
    expect_same_as_one_thread(folder, "in.dat", "a file size limit of " + std::to_string(limit), false, "out.dat", limit);
  // The limits above need no device and have run by now, so the skip gives up only the full disk.
  // The device has to exist before run_jobs, which knows it by its type and then neither unlinks
  // nor reads it.
  if (make_device(folder, "full", full_device).empty())
    GTEST_SKIP() << "no device could be made in the test's folder for the full disk";
  expect_same_as_one_thread(folder, "in.dat", "a full disk", false, "full");
  expect_same_as_one_thread(folder, "in.dat", "a full disk, quiet", true, "full");
}

TEST(Jobs, AnOldOutputFileIsCutAndAnEmptyOneKept) {
  temp_folder folder;
  write_file(folder.file("in.dat"), repeated(worked_line, 700));
  for (const int jobs : thread_counts) {
    // Calls run_tool directly, because run_jobs would remove the old file first. Any of the two
    // million old characters left behind the new output would make the comparison fail.
    write_file(folder.file("old.dat"), std::string(2000000, 'o'));
    tool_launch launch;
    launch.folder = folder.path;
    launch.arguments = {"-q", "--jobs=" + std::to_string(jobs), "in.dat", "old.dat"};
    EXPECT_EQ(run_tool(launch).exit_code, 0);
    EXPECT_EQ(read_file(folder.file("old.dat")), repeated(worked_block(), 700)) << "-j " << jobs;
  }
}

TEST(Jobs, SlowRecordsThroughANamedPipeAreEchoedAsTheyArrive) {
  temp_folder folder;
  tool_launch launch;
  launch.folder = folder.path;
  launch.arguments = {"-j", "4", "slow", "out.dat"};
  piped_run run = start_tool_on_pipe(folder, "slow", launch);
  std::string echoes = console_heading;
  // The next record is sent only after the echo of this one has been waited for. A tool that held
  // records back until a chunk was full would show nothing in those ten seconds and fail on the
  // first record.
  for (int i = 0; i < 3; ++i) {
    write_all(run.writer, worked_line);
    echoes += worked_echo;
    EXPECT_TRUE(wait_for_output(run.process, echoes, std::chrono::seconds(10))) << "record " << i + 1;
  }
  ::close(run.writer);
  const tool_result r = finish_tool(run.process, std::chrono::seconds(20));
  EXPECT_EQ(r.exit_code, 0);
  // The whole console is compared again after the end, so an echo repeated or added later is found
  // too.
  EXPECT_EQ(r.out, echoes);
  EXPECT_EQ(read_file(folder.file("out.dat")), repeated(worked_block(), 3));
}

// More threads than cores, and threads that cannot be created: the same
// bytes as one thread, and an end. As another user, RLIMIT_NPROC lets no
// thread start; under an address-space limit, thread stacks and chunks run
// out at various points, which ends with the one out-of-memory message.
TEST(Jobs, FewCoresAndThreadsThatCannotStartChangeNothing) {
  temp_folder folder;
  std::string input;
  bench::reach_generator generator;
  for (int i = 0; i < 1500; ++i) input += bench::format_input_line(bench::generate_reach(generator, i + 1));
  write_file(folder.file("in.dat"), input);
  write_file(folder.file("in.csv"), csv_input_text(1000, "\n"));
  // Changing the user takes root and a binary that the other user can run. Without both, the tool
  // runs as the current user.
  const bool as_nobody = ::geteuid() == 0 && !binary_for_nobody().empty();
  // The other user must be able to create the output files in a folder that the test's user owns.
  if (as_nobody) ::chmod(folder.path.c_str(), 0777);
  for (const char* input : {"in.dat", "in.csv"}) {
    tool_launch launch;
    launch.folder = folder.path;
    launch.as_nobody = as_nobody;
    launch.nobody_id = 65533;  // RLIMIT_NPROC counts every process of the user
    launch.arguments = {"-q", input, "one.out"};
    // The reference runs under the same user but with neither limit set, and gives no -j.
    const tool_result one_thread = run_tool(launch);
    ASSERT_EQ(one_thread.exit_code, 0);
    const std::string one = read_file(folder.file("one.out"));
    struct limits_case {
      const char* what;
      bool one_core;
      long process_limit;
    };
    const limits_case cases[] = {{"one core", true, -1}, {"no thread can start", false, 1}};
    for (const auto& c : cases) {
      // Running this case as root would let the threads start after all and test nothing new.
      if (c.process_limit >= 0 && !as_nobody && ::geteuid() == 0) continue;  // root is not held to the limit
      for (const int jobs : {2, 3, 8}) {
        launch.one_core = c.one_core;
        launch.process_limit = c.process_limit;
#if defined(__SANITIZE_ADDRESS__)
        // The leak check at the end needs a thread of its own.
        if (c.process_limit >= 0) launch.environment = {"ASAN_OPTIONS=detect_leaks=0"};
#endif
        launch.arguments = {"-q", "-j", std::to_string(jobs), input, "many.out"};
        // Started and finished in two calls so that a time limit can be given: a run waiting for a
        // thread that never started must not hold up the tests.
        tool_process p = start_tool(launch);
        const tool_result r = finish_tool(p, std::chrono::seconds(30));
        EXPECT_EQ(r.exit_code, 0) << input << ", " << c.what << ", -j " << jobs << ": " << r.err;
        EXPECT_EQ(r.err, one_thread.err) << input << ", " << c.what << ", -j " << jobs;
        EXPECT_TRUE(read_file(folder.file("many.out")) == one) << input << ", " << c.what << ", -j " << jobs;
      }
    }
  }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Left out under the sanitizers, which reserve far more address space for themselves than the
  // limits here allow.
  tool_launch launch;
  launch.folder = folder.path;
  launch.arguments = {"-q", "in.dat", "one.out"};
  const tool_result one_thread = run_tool(launch);
  ASSERT_EQ(one_thread.exit_code, 0);
  const std::string one = read_file(folder.file("one.out"));
  // Counts the runs that came through, so the test cannot pass on limits that were all too small.
  int whole_runs = 0;
  // Thirty-two limits from 4 to 128 MiB, shifted by 20 into bytes. Small steps let memory run out
  // at different places, in a thread's start as well as in the work.
  for (long mib = 4; mib <= 128; mib += 4) {
    launch.address_space_limit = mib << 20;
    launch.arguments = {"-q", "-j", "8", "in.dat", "many.out"};
    const tool_result r = run_tool(launch);
    // The C++ runtime prints this word when an exception is not caught, for instance one thrown
    // while a thread is being created.
    EXPECT_EQ(r.err.find("terminate"), std::string::npos) << mib << " MiB: " << r.err;
    if (r.exit_code == 127) continue;  // the dynamic loader failed: the program never started
    if (r.exit_code == 0) {
      ++whole_runs;
      EXPECT_EQ(r.err, one_thread.err) << mib << " MiB";
      EXPECT_TRUE(read_file(folder.file("many.out")) == one) << mib << " MiB";
    } else {
      // A run that is not whole must fail in this one way, with just this message and an abort;
      // its output file is not compared.
      EXPECT_EQ(r.err, "reachrate: out of memory\n") << mib << " MiB";
      EXPECT_TRUE(ended_by_abort(r)) << mib << " MiB: " << r.exit_code;
    }
  }
  EXPECT_GT(whole_runs, 0);
#endif
}

// A CSV pipe that stalls inside a quoted field holding a line end: the rows
// read before it are written, at a signal too, as at one thread.
TEST(Jobs, RowsBeforeAStalledQuotedFieldAreWritten) {
  const std::string header = "RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP,NAME\n";
  const std::string row = "1,2.5,820,800,20,40,6,0.02,1,1,\"weir\"\n";
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer holds a signal back until the blocked read returns.
  const int thread_counts_here[] = {4};
#else
  const int thread_counts_here[] = {1, 4};
#endif
  for (const int jobs : thread_counts_here) {
    temp_folder folder;
    tool_launch launch;
    launch.folder = folder.path;
    // The pipe's name has no .csv ending, so the format is given as an option.
    launch.arguments = {"-j", std::to_string(jobs), "--from=csv", "rows", "out.dat"};
    piped_run run = start_tool_on_pipe(folder, "rows", launch);
    // Three whole rows, then one whose quoted name breaks off after a line end. The writer stays
    // open until the tool has ended, so the tool sees no end of input and cannot finish that row.
    write_all(run.writer, header + row + row + row + "1,2.5,820,800,20,40,6,0.02,1,1,\"below the\n");
    std::string echoes = console_heading;
    for (int i = 0; i < 3; ++i) echoes += worked_echo;
    // Waiting for the three echoes makes sure that the rows have been taken up before the signal
    // is sent.
    EXPECT_TRUE(wait_for_output(run.process, echoes, std::chrono::seconds(10))) << "-j " << jobs;
    send_signal(run.process, SIGTERM);
    const tool_result r = finish_tool(run.process, std::chrono::seconds(20));
    ::close(run.writer);
    EXPECT_EQ(r.exit_code, 1) << "-j " << jobs;
    EXPECT_EQ(r.err, "Killed\n") << "-j " << jobs;
    // Exactly three blocks: the unfinished row leaves nothing, although all its numbers had
    // arrived.
    EXPECT_EQ(read_file(folder.file("out.dat")), repeated(worked_block(), 3)) << "-j " << jobs;
  }
}

// The sizes are compared first, so a longer text is refused outright; an empty text is a prefix of
// everything.
bool is_prefix(const std::string& text, const std::string& of) {
  return text.size() <= of.size() && of.compare(0, text.size(), text) == 0;
}

TEST(Jobs, SignalsAtRandomMomentsLeaveAPrefixOfWholeLines) {
  temp_folder folder;
  bench::reach_generator generator;
  std::string input;
#if defined(__SANITIZE_THREAD__)
  constexpr int reaches = 25000;  // still some 200 chunks; each run is many times slower here
#else
  constexpr int reaches = 100000;
#endif
  // Numbers start again at 1 after 99999, so that they keep to their five columns: i = 99998 gives
  // 99999 and i = 99999 gives 1.
  for (int i = 0; i < reaches; ++i) input += bench::format_input_line(bench::generate_reach(generator, i % 99999 + 1));
  write_file(folder.file("in.dat"), input);
  tool_launch launch;
  launch.folder = folder.path;
  launch.arguments = {"-j", "8", "in.dat", "complete.out"};
  // The console goes to a file here and in the interrupted runs, so the two can be compared as
  // whole texts.
  launch.stdout_path = folder.file("complete.con");
  ASSERT_EQ(run_tool(launch).exit_code, 0);
  const std::string complete = read_file(folder.file("complete.out"));
  const std::string complete_console = read_file(folder.file("complete.con"));

  std::mt19937 random(20261222);
  struct signal_case {
    int signal_number;
    const char* message;
  };
  // SIGKILL cannot be caught, so no message can follow it; the other three are expected to end the
  // run with exit code 1 and their own line.
  const signal_case cases[] = {{SIGKILL, ""}, {SIGINT, "Interrupt\n"}, {SIGTERM, "Killed\n"}, {SIGHUP, "Killed\n"}};
  for (const auto& c : cases) {
    for (int moment = 0; moment < 6; ++moment) {
      // The old output is three times as long as the complete one: a line of o, then zeros from
      // the extension. Anything of it left after an interrupted run breaks the prefix check.
      write_file(folder.file("out.dat"), std::string(4096, 'o') + "\n");
      ASSERT_EQ(::truncate(folder.file("out.dat").c_str(), static_cast<off_t>(3 * complete.size())), 0);
      // A moment by the output written so far: a random share of the whole.
      std::uniform_real_distribution<double> share(0.01, 0.9);
      // Between 1 and 90 percent of the complete output, so the signal is aimed neither at the
      // very start nor at the end.
      const auto target = static_cast<off_t>(share(random) * static_cast<double>(complete.size()));
      // Every other moment the input is a pipe that holds its last line
      // back, so that the signal comes during the run however busy the
      // machine; from the file the run may be done first.
      const bool fed = moment % 2 == 0;
      launch.arguments = {"-j", "8", fed ? "in.fifo" : "in.dat", "out.dat"};
      launch.stdout_path = folder.file("out.con");
      fed_run run;
      if (fed)
        start_fed_run(run, folder, "in.fifo", launch, input);
      else
        run.process = start_tool(launch);
      // The old file is itself longer than the target, so a plain look at the size would be
      // satisfied before the tool had written anything; its old size is therefore handed over too.
      EXPECT_TRUE(wait_for_file_size(folder.file("out.dat"), target, static_cast<off_t>(3 * complete.size())));
      send_signal(run.process, c.signal_number);
      const tool_result r = fed ? finish_fed_run(run) : finish_tool(run.process);
      ::unlink(folder.file("in.fifo").c_str());
      const std::string text = read_file(folder.file("out.dat"));
      const std::string console = read_file(folder.file("out.con"));
      // Read from a file, the run may be over before the signal arrives. It then has to be a
      // complete one, and the checks for interrupted runs do not apply.
      if (!fed && r.exit_code == 0) {
        EXPECT_EQ(text, complete);
        continue;
      }
      ASSERT_TRUE(is_prefix(text, complete))
          << "signal " << c.signal_number << ": " << text.size() << " bytes, not a prefix of the output; first difference at "
          << std::mismatch(text.begin(), text.end(), complete.begin()).first - text.begin();
      ASSERT_TRUE(is_prefix(console, complete_console))
          << "signal " << c.signal_number << (fed ? ", input through a pipe" : "") << ": " << console.size()
          << " bytes, not a prefix of the console; first difference at "
          << std::mismatch(console.begin(), console.end(), complete_console.begin()).first - console.begin();
      // Output seen in the file before the signal must still be there afterwards.
      EXPECT_GE(text.size(), static_cast<std::size_t>(target));
      // After SIGKILL the tool has no chance to tidy up, so the text may end inside a line; only
      // the prefix checks above hold for it.
      if (c.signal_number == SIGKILL) {
        EXPECT_EQ(r.signal, SIGKILL);
      } else {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_TRUE(text.back() == '\n') << "whole lines only";
        // The console may still be empty, since the moment was chosen by the output file alone.
        EXPECT_TRUE(console.empty() || console.back() == '\n') << "whole lines only";
      }
    }
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(Jobs, AOneGibLineInConstantMemory) {
  temp_folder folder;
  tool_launch launch;
  launch.folder = folder.path;
  launch.arguments = {"-j", "8", "long", "out.dat"};
  launch.peak_rss_file = folder.file("peak");
  piped_run run = start_tool_on_pipe(folder, "long", launch);
  write_all(run.writer, worked_line);
  // The second record gets its full 77 columns, and the 1,024 pieces of 1 MiB after them only
  // lengthen the same line. Text past column 77 is ignored, so the record counts as an ordinary
  // one and three blocks come out.
  write_all(run.writer, worked_line.substr(0, 77));
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 1024; ++i) write_all(run.writer, chunk);
  write_all(run.writer, "\n" + worked_line);
  ::close(run.writer);
  const tool_result r = finish_tool(run.process);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(folder.file("out.dat")), repeated(worked_block(), 3));
  // 4 + 2 * 8 = 20 MiB, or 20,480 KiB, for eight threads. Keeping even a fiftieth of the line in
  // memory would go past it.
  EXPECT_LE(std::stol(read_file(folder.file("peak"))), (4 + 2 * 8) * 1024) << "peak resident memory, KiB";
}
#endif

}  // namespace
}  // namespace reachrate::testing

namespace reachrate::testing {
namespace {

// Standard error on a terminal, the progress line shown at once; records
// through a named pipe in two parts, the second once the line has shown;
// options before the names; a signal, if given, after the second part, the
// pipe still open.
std::string progress_seen_on_a_terminal(int jobs, std::string& output, const std::vector<std::string>& options = {},
                                        const std::string& second_part = repeated(worked_line, 3000),
                                        int signal_number = 0) {
  temp_folder folder;
  const std::string pipe = folder.file("in.fifo");
  // Made before the fork, because both processes open it by name. The error text is returned in
  // place of the terminal's, so the caller's checks fail and show it.
  if (::mkfifo(pipe.c_str(), 0644) != 0) return "mkfifo failed";
  write_file(folder.file("console"), "");
  int terminal = -1;
  // The child starts with input, output and standard error all on the new terminal; the parent
  // holds the other end.
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // Input and output are moved to this file, hence opened for both reading and writing, which
    // leaves standard error alone on the terminal.
    const int console_fd = ::open(folder.file("console").c_str(), O_RDWR);
    ::dup2(console_fd, 0);
    ::dup2(console_fd, 1);
    ::setenv("REACHRATE_PROGRESS_DELAY_MS", "0", 1);
    const std::string binary = tool_binary();
    const std::string threads = "--jobs=" + std::to_string(jobs);
    std::vector<std::string> arguments{binary, "-q", threads};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {pipe, folder.file("out.dat")});
    // The pointers lead into the strings of arguments, which must not change from here until
    // execv; the null pointer after them ends the list.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  // The terminal is read all along: a full one would hold the tool.
  std::string seen;
  // Guards seen, which the reader appends to while the main thread searches it.
  std::mutex seen_mutex;
  std::condition_variable seen_more;
  std::thread reader([&] {
    char buffer[4096];
    while (true) {
      // Reads without the lock, since the call may block for long and would otherwise keep the
      // main thread from looking at seen.
      const ssize_t n = ::read(terminal, buffer, sizeof(buffer));
      const std::lock_guard lock(seen_mutex);
      if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
      seen_more.notify_all();
      if (n <= 0) break;  // EIO once the tool has ended
    }
  });
  // Opening a named pipe for writing blocks until the tool opens it for reading, so nothing is
  // written before the tool is there.
  const int writer = ::open(pipe.c_str(), O_WRONLY);
  write_all(writer, repeated(worked_line, 3000));
  {
    std::unique_lock lock(seen_mutex);
    // The condition is checked before waiting, so a line that came early is not missed. After 60
    // seconds the run goes on regardless, and the callers' checks report the missing line.
    seen_more.wait_for(lock, std::chrono::seconds(60), [&] { return seen.find("reachrate: ") != std::string::npos; });
  }
  write_all(writer, second_part);
  if (signal_number != 0) ::kill(pid, signal_number);
  ::close(writer);
  // The reader stops when the tool has closed the terminal. After the join no other thread touches
  // seen, so it is returned without the lock.
  reader.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(terminal);
  output = read_file(folder.file("out.dat"));
  return seen;
}

TEST(Jobs, AQuietRunAtATerminalShowsOneProgressLineAndErasesIt) {
  for (const int jobs : {1, 4}) {
    std::string output;
    const std::string seen = progress_seen_on_a_terminal(jobs, output);
    // 3,000 records in each of the two parts; drawing the progress line must not cost or change
    // any of them.
    EXPECT_EQ(output, repeated(worked_block(), 6000)) << "-j " << jobs;
    // A result of 0 from rfind limited to position 0 means that the text begins with the line,
    // with nothing shown before it.
    ASSERT_EQ(seen.rfind("\rreachrate: ", 0), 0u) << "-j " << jobs << ": " << seen;
    EXPECT_NE(seen.find(" reaches, "), std::string::npos) << seen;
    EXPECT_NE(seen.find(" reaches/s"), std::string::npos) << seen;
    EXPECT_EQ(seen.find('%'), std::string::npos) << "the size of a pipe is not known: " << seen;
    EXPECT_EQ(seen.find('\n'), std::string::npos) << "one line, redrawn: " << seen;
    // Looks for the carriage return before the final one. In a text ending in "\r", three blanks
    // and "\r", the piece between the two is those blanks: size - last - 2 leaves out both
    // returns.
    const std::size_t last = seen.rfind('\r', seen.size() - 2);
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(seen.back(), '\r');
    EXPECT_EQ(seen.substr(last + 1, seen.size() - last - 2).find_first_not_of(' '), std::string::npos)
        << "erased at the end: " << seen;
  }
}

// Findings written during the run and the line of a signal start where the
// progress line was, erased: nothing is ever appended to it.
TEST(Jobs, TheProgressLineIsErasedBeforeAnyOtherText) {
  const std::string faulty_line =
      "  102    3.40  1494.5  1494.5    12.0    26.0    2.80  0.0800    1.00    1.00\n";
  // "reachrate: N reaches, N reaches/s", then blanks only.
  const auto is_progress_text = [](const std::string& piece) {
    std::size_t at = std::string_view("reachrate: ").size();
    for (const std::string_view after : {" reaches, ", " reaches/s"}) {
      const std::size_t digits_end = piece.find_first_not_of("0123456789", at);
      if (digits_end == at || digits_end == std::string::npos || piece.compare(digits_end, after.size(), after) != 0)
        return false;
      at = digits_end + after.size();
    }
    return piece.find_first_not_of(' ', at) == std::string::npos;
  };
  struct terminal_case {
    std::string second_part;
    int signal_number;
    std::size_t findings;
  };
  // 1,000 findings of 160 characters: more than the 64 KiB kept before they
  // are written. The interrupt comes with the line drawn.
  const terminal_case cases[] = {{repeated(faulty_line, 1000), 0, 1000}, {repeated(worked_line, 3000), SIGINT, 0}};
  for (const int jobs : {1, 4}) {
    for (const auto& [second_part, signal_number, expected_findings] : cases) {
      const std::string what = "-j " + std::to_string(jobs) + (signal_number != 0 ? ", interrupted" : "");
      std::string output;
      const std::string seen = progress_seen_on_a_terminal(jobs, output, {"--check"}, second_part, signal_number);
      std::vector<std::string> pieces;  // between carriage returns
      // The bound includes the size itself, so a text that ends in a carriage return yields a
      // last, empty piece; with no return left, the piece runs to the end of the text.
      for (std::size_t from = 0; from <= seen.size();) {
        const std::size_t to = std::min(seen.find('\r', from), seen.size());
        pieces.push_back(seen.substr(from, to - from));
        from = to + 1;
      }
      std::size_t findings = 0, drawn = 0;
      // Set while the piece just before was a progress line. A piece of blanks, which is the
      // erasing, clears it, so other text is accepted only after that.
      bool after_progress = false;
      for (const std::string& piece : pieces) {
        const bool is_progress = piece.starts_with("reachrate: ") && piece.find(" reaches/s") != std::string::npos;
        if (is_progress) {
          ++drawn;
          EXPECT_TRUE(is_progress_text(piece)) << what << ": text after the progress line: " << piece;
        } else if (piece.find_first_not_of(' ') != std::string::npos) {
          EXPECT_FALSE(after_progress) << what << ": over the progress line, not erased: " << piece;
          // One piece may hold several findings, so all occurrences in it are counted.
          for (std::size_t at = piece.find("error: ELUP"); at != std::string::npos;
               at = piece.find("error: ELUP", at + 1))
            ++findings;
        }
        after_progress = is_progress;
      }
      // Without a progress line the checks in the loop would pass with nothing to look at.
      EXPECT_GT(drawn, 0u) << what;
      EXPECT_EQ(findings, expected_findings) << what;
      EXPECT_EQ(seen.find("Interrupt") != std::string::npos, signal_number != 0) << what;
    }
  }
}

}  // namespace
}  // namespace reachrate::testing
