// Attacks on a run: kills and signals at random moments over an old, longer
// output file; hostile bytes in every field; a 1 GiB line; many empty lines;
// records that arrive slowly. The output file is always a prefix of the
// complete output, and every input gives exactly what the record rules say.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "bench/reach_generator.h"
#include "e2e/e2e_support.h"

namespace reachrate::testing {
namespace {

// Runs the built binary on input that is cut off, corrupted, very long or slow, and compares the
// output file byte by byte with what the good records alone must give. The kill test takes its
// input and its expected output from one undisturbed run, made on first use and kept for later
// calls. The other tests build folders of their own from the worked line. Where the moment matters
// the input goes through a named pipe, so that the test decides when a record arrives.
struct generated_run {
  temp_folder folder;
  std::string input;
  std::string complete;  // the whole output of the run
};

// 100,000 generated reaches and their complete output, made once; the
// folder goes at the process's exit.
const generated_run& hundred_thousand_reaches() {
  static const std::unique_ptr<generated_run> run = [] {
    auto r = std::make_unique<generated_run>();
    bench::reach_generator generator;
    std::string input;
    // The reach number goes from 1 to 99999 and then starts again, i = 99998 giving 99999 and i =
    // 99999 giving 1, so that it fits its field of five columns.
    for (int i = 0; i < 100000; ++i)
      input += bench::format_input_line(bench::generate_reach(generator, i % 99999 + 1));
    write_file(r->folder.file("in.dat"), input);
    r->input = input;
    tool_launch launch;
    launch.folder = r->folder.path;
    launch.arguments = {"-q", "in.dat", "complete.out"};
    const tool_result done = run_tool(launch);
    EXPECT_EQ(done.exit_code, 0) << done.err;
    r->complete = read_file(r->folder.file("complete.out"));
    return r;
  }();
  return *run;
}

// An old output file three times as long as the new one, old text first.
void write_old_output(const std::string& path, std::size_t new_size) {
  // The truncate below lengthens the file with zero bytes, to 342,000,000 where the new output has
  // 114,000,000. A run that left old bytes standing would fail the prefix check.
  write_file(path, std::string(4096, 'o') + "\n");
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(3 * new_size)), 0);
}

bool is_prefix(const std::string& text, const std::string& of) {
  return text.size() <= of.size() && of.compare(0, text.size(), text) == 0;
}

TEST(Faults, KillsAtRandomMomentsLeaveAPrefixOfTheOutput) {
  const generated_run& run = hundred_thousand_reaches();
  ASSERT_EQ(run.complete.size(), 100000u * 1140);
  std::mt19937 random(20261222);
  struct signal_case {
    int signal_number;
    const char* message;  // empty for SIGKILL, which no handler sees
  };
  const signal_case cases[] = {{SIGKILL, ""}, {SIGINT, "Interrupt\n"}, {SIGTERM, "Killed\n"}, {SIGHUP, "Killed\n"}};
  for (const auto& c : cases) {
    const int moments = c.signal_number == SIGKILL ? 12 : 4;
    for (int moment = 0; moment < moments; ++moment) {
      const std::string output = run.folder.file("out.dat");
      write_old_output(output, run.complete.size());
      // A moment by the output written so far, a random share of the whole;
      // the old text, three times as long, is cut away first.
      std::uniform_real_distribution<double> share(0.01, 0.9);
      // Between 1,140,000 and 102,600,000 bytes, so the target is reached before the output is
      // complete.
      const auto target = static_cast<off_t>(share(random) * static_cast<double>(run.complete.size()));
      tool_launch launch;
      launch.folder = run.folder.path;
      launch.arguments = {"-q", "in.fifo", "out.dat"};
      fed_run fed;
      start_fed_run(fed, run.folder, "in.fifo", launch, run.input);
      // The old file is longer than any target, so the upper bound keeps the wait going until it
      // is cut. No ASSERT may stand between the start and the finish of the fed run: it would
      // return with the feeder thread not joined, and the thread's destructor would end the whole
      // test program.
      EXPECT_TRUE(wait_for_file_size(output, target, static_cast<off_t>(3 * run.complete.size())));
      send_signal(fed.process, c.signal_number);
      const tool_result r = finish_fed_run(fed);
      ::unlink(run.folder.file("in.fifo").c_str());
      const std::string text = read_file(output);
      ASSERT_TRUE(is_prefix(text, run.complete))
          << "signal " << c.signal_number << ": " << text.size() << " bytes, not a prefix of the output";
      EXPECT_GE(text.size(), static_cast<std::size_t>(target));
      if (c.signal_number == SIGKILL) {
        EXPECT_EQ(r.signal, SIGKILL);
      } else {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_TRUE(text.back() == '\n') << "whole lines only";
      }
    }
  }
}

TEST(Faults, HostileBytesInEveryFieldAreMalformed) {
  // The length is given because the first byte is zero: without it the string would be empty.
  const std::string bad_bytes = std::string("\0\x80\xff\r\f\t", 6);
  const int columns[] = {3, 10, 18, 26, 34, 42, 50, 58, 66, 74};  // one in each field
  for (const char bad : bad_bytes) {
    for (const int column : columns) {
      std::string record = worked_line;
      record[static_cast<std::size_t>(column - 1)] = bad;
      temp_folder folder;
      // At the head of the file the bad record ends the run with status 0 and an empty output.
      // After a good record it ends the run by an abort, with the good record's block written and
      // none for the record that follows.
      write_file(folder.file("first.dat"), record + worked_line);
      write_file(folder.file("later.dat"), worked_line + record + worked_line);
      const tool_result first = run_dialogue(folder, "first.dat\nfirst.out\n");
      EXPECT_EQ(first.exit_code, 0) << "column " << column;
      EXPECT_EQ(read_file(folder.file("first.out")), "") << "column " << column;
      const tool_result later = run_dialogue(folder, "later.dat\nlater.out\n");
      EXPECT_TRUE(ended_by_abort(later)) << "column " << column << " byte " << int(static_cast<unsigned char>(bad));
      EXPECT_EQ(later.err.substr(0, 31), "fmt: read unexpected character\n");
      EXPECT_EQ(read_file(folder.file("later.out")), worked_block()) << "column " << column;
    }
  }
  // Past column 77 nothing counts, whatever it is.
  temp_folder folder;
  // The fields take 5 + 9 x 8 = 77 columns. The cut drops the line's own newline, so the bytes
  // stand in columns 78 to 83.
  write_file(folder.file("in.dat"), worked_line.substr(0, 77) + bad_bytes + "\n");
  const tool_result r = run_dialogue(folder, "in.dat\nout.dat\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(folder.file("out.dat")), worked_block());
}

TEST(Faults, AOneGibLineThroughAPipeInConstantMemory) {
  temp_folder folder;
  tool_launch launch;
  launch.folder = folder.path;
  launch.arguments = {"long", "out.dat"};
  launch.peak_rss_file = folder.file("peak");
  piped_run run = start_tool_on_pipe(folder, "long", launch);
  write_all(run.writer, worked_line.substr(0, 77));
  const std::string chunk(1 << 20, 'x');
  // 1024 chunks of 1 MiB make the 1 GiB, while the test itself holds one chunk. The newline comes
  // after them, so they all belong to one record.
  for (int i = 0; i < 1024; ++i) write_all(run.writer, chunk);
  write_all(run.writer, "\n");
  ::close(run.writer);
  const tool_result r = finish_tool(run.process);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(folder.file("out.dat")), worked_block());
#if !defined(__SANITIZE_ADDRESS__)
  // The limit is 8 MiB for a line of 1024 MiB, so a tool that kept the line in memory would fail.
  // The address sanitizer needs much memory of its own, so its build leaves the check out.
  EXPECT_LT(std::stol(read_file(folder.file("peak"))), 8 * 1024) << "peak resident memory, KiB";
#endif
}

TEST(Faults, AHundredThousandBlankLinesAreSkipped) {
  temp_folder folder;
  std::string blank_lines;
  for (int i = 0; i < 100000; ++i) blank_lines += i % 3 == 0 ? "   \n" : i % 3 == 1 ? "\r\n" : "\n";
  write_file(folder.file("in.dat"), blank_lines + worked_line + blank_lines + second_line + blank_lines);
  for (const char* jobs : {"-j1", "-j8"}) {
    tool_launch launch;
    launch.folder = folder.path;
    launch.arguments = {"-q", jobs, "in.dat", "out.dat"};
    const tool_result r = run_tool(launch);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string text = read_file(folder.file("out.dat"));
    ASSERT_EQ(text.size(), 1140u * 2) << jobs;
    EXPECT_EQ(text.substr(0, 1140), worked_block());
    EXPECT_EQ(text.substr(1140, 17), "  FTABLE       2\n");
  }
}

TEST(Faults, SlowRecordsThroughANamedPipeAreEchoedAsTheyArrive) {
  temp_folder folder;
  tool_launch launch;
  launch.folder = folder.path;
  launch.arguments = {"slow", "out.dat"};
  piped_run run = start_tool_on_pipe(folder, "slow", launch);
  std::string echoes = console_heading;
  for (int i = 0; i < 3; ++i) {
    // The pipe stays open and the next record is sent only after the wait for this one's echo. A
    // tool that held its echoes back until the input ended would fail here after ten seconds.
    write_all(run.writer, worked_line);
    echoes += worked_echo;
    EXPECT_TRUE(wait_for_output(run.process, echoes, std::chrono::seconds(10))) << "record " << i + 1;
  }
  ::close(run.writer);
  const tool_result r = finish_tool(run.process, std::chrono::seconds(20));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, echoes);
  EXPECT_EQ(read_file(folder.file("out.dat")), worked_block() + worked_block() + worked_block());
}

}  // namespace
}  // namespace reachrate::testing
