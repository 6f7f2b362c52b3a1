// Interrupts and termination requests: at a prompt, and during a run fed
// through a named pipe, where the file must hold exactly the lines written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include "e2e/e2e_support.h"

namespace reachrate::testing {
namespace {

// Sends signals to running copies of the tool and checks how they end: status 1, one closing line
// on standard error, and an output file holding whole blocks only. Each test first waits for a
// visible state, such as the prompt, an echo line, a file size or a full pipe, so that the signal
// lands at a known point of the run. Where input comes through a named pipe, its writer stays open
// until the tool has ended, so the end is due to the signal and not to the end of input. The table
// of signals below drives several of the tests.
struct signal_case {
  int signal_number;
  const char* message;
};

// Every signal that ends a process by default, but SIGQUIT (a core dump on
// request) and those no handler can see or that tell of a fault.
const signal_case signal_cases[] = {{SIGINT, "Interrupt\n"}, {SIGTERM, "Killed\n"},  {SIGHUP, "Killed\n"},
                                    {SIGUSR1, "Killed\n"},   {SIGUSR2, "Killed\n"},  {SIGALRM, "Killed\n"},
                                    {SIGVTALRM, "Killed\n"}, {SIGPROF, "Killed\n"},  {SIGXCPU, "Killed\n"},
                                    {SIGPWR, "Killed\n"}};

// Standard input is kept open, so the tool is waiting for a reply when the signal comes, and
// nothing but the prompt may have been printed.
TEST(Signals, AtAPromptTheRunEndsWithStatusOne) {
  for (const auto& c : signal_cases) {
    temp_folder folder;
    tool_launch launch;
    launch.folder = folder.path;
    launch.keep_input_open = true;
    tool_process p = start_tool(launch);
    // Sent earlier, the signal could reach the process before it has set up its handling, and the
    // default action would end it without the message.
    ASSERT_TRUE(wait_for_output(p, input_prompt));
    send_signal(p, c.signal_number);
    const tool_result r = finish_tool(p);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, input_prompt);
  }
}

// A process inherits ignored signals from its parent, which is how nohup shields a command from
// SIGHUP. The signal is sent at the prompt and the replies only afterwards, so a complete output
// file proves that the run went on.
TEST(Signals, ASignalIgnoredAtStartStaysIgnored) {
  for (const auto& c : signal_cases) {
    const int signal_number = c.signal_number;
    if (signal_number == SIGTERM) continue;  // a termination request is always heard
    temp_folder folder;
    write_file(folder.file("in.dat"), worked_line);
    tool_launch launch;
    launch.folder = folder.path;
    launch.keep_input_open = true;
    launch.ignored_signals = {signal_number};
    tool_process p = start_tool(launch);
    ASSERT_TRUE(wait_for_output(p, input_prompt));
    send_signal(p, signal_number);
    send_input(p, "in.dat\nout.dat\n");
    close_input(p);
    const tool_result r = finish_tool(p);
    EXPECT_EQ(r.exit_code, 0) << signal_number;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(folder.file("out.dat")), worked_block());
  }
}

// The process must end by the signal itself, not by an exit status, and without a closing line,
// which shows that no handler took SIGQUIT.
TEST(Signals, AQuitKeepsItsDefault) {
  temp_folder folder;
  tool_launch launch;
  launch.folder = folder.path;
  launch.keep_input_open = true;
  tool_process p = start_tool(launch);
  ASSERT_TRUE(wait_for_output(p, input_prompt));
  send_signal(p, SIGQUIT);
  const tool_result r = finish_tool(p);
  EXPECT_EQ(r.signal, SIGQUIT) << r.exit_code;
  EXPECT_EQ(r.err, "");
}

TEST(Signals, DuringARunTheFileHoldsExactlyTheBlocksWritten) {
  for (const auto& c : signal_cases) {
    temp_folder folder;
    // The old text is far longer than the two blocks to come, so any of it left behind them would
    // show in the comparison below.
    write_file(folder.file("out.dat"), std::string(200000, 'o') + "\n");
    tool_launch launch;
    launch.folder = folder.path;
    launch.input = "reaches\nout.dat\n";
    piped_run run = start_tool_on_pipe(folder, "reaches", launch);
    write_all(run.writer, worked_line + worked_line);
    // Both echo lines must be out before the signal, which fixes the expected content at exactly
    // two blocks.
    ASSERT_TRUE(wait_for_output(run.process, worked_echo + worked_echo));
    send_signal(run.process, c.signal_number);
    const tool_result r = finish_tool(run.process);
    ::close(run.writer);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(read_file(folder.file("out.dat")), worked_block() + worked_block()) << c.message;
  }
}

// Blocks reserved ahead of the writes are given back: at the end and
// after a signal the file takes no more of the disk than its text.
TEST(Signals, TheFileKeepsNoBlocksBeyondItsText) {
  auto blocks_beyond_text = [](const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::int64_t{-1};
    // Rounds the text up to whole 4096-byte pages and counts each as eight blocks of 512 bytes,
    // the unit of st_blocks. A text of 5000 bytes takes 2 pages, so 16 blocks.
    const std::int64_t text_blocks = (info.st_size + 4095) / 4096 * 8;
    return static_cast<std::int64_t>(info.st_blocks) - text_blocks;
  };
  // 64 of these blocks are 32 KiB.
  constexpr std::int64_t slack = 64;  // 512-byte blocks: the file system's own records of the file
  for (const char* jobs : {"-j1", "-j3"}) {
    temp_folder folder;
    write_file(folder.file("in.dat"), repeated(worked_line, 3000));
    const tool_result whole = run_with(folder, {"-q", jobs, "in.dat", "whole.dat"});
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    EXPECT_LE(blocks_beyond_text(folder.file("whole.dat")), slack) << jobs;

    tool_launch launch;
    launch.folder = folder.path;
    launch.arguments = {"-q", jobs, "reaches", "out.dat"};
    piped_run run = start_tool_on_pipe(folder, "reaches", launch);
    write_all(run.writer, repeated(worked_line, 3000));
    // The signal waits until the file has grown large, so that it meets a run well into its
    // writing. The pipe is still open then, so the tool cannot have finished by itself.
    ASSERT_TRUE(wait_for_file_size(folder.file("out.dat"), 2 << 20, 1 << 30)) << jobs;
    send_signal(run.process, SIGTERM);
    const tool_result r = finish_tool(run.process);
    ::close(run.writer);
    EXPECT_EQ(r.exit_code, 1) << jobs;
    EXPECT_LE(blocks_beyond_text(folder.file("out.dat")), slack) << jobs;
  }
}

// --check fed through a pipe: at a signal, the findings of every reach
// written are on standard error before the end line.
TEST(Signals, TheFindingsOfTheReachesWrittenComeBeforeTheEndLine) {
  const std::string faulty = read_file(REACHRATE_SOURCE_DIR "/examples/faulty.dat");
  temp_folder folder;
  write_file(folder.file("faulty.dat"), faulty);
  const tool_result whole = run_with(folder, {"--check", "-q", "faulty.dat", "whole.dat"});
  ASSERT_EQ(whole.exit_code, 4) << whole.err;
  // Cuts off the closing summary, which a run ended by a signal does not print; the signal's
  // message takes its place in the comparison below.
  std::string findings = whole.err.substr(0, whole.err.rfind("reachrate: checked"));
  ASSERT_NE(findings.find("error"), std::string::npos);
  // Searching again from the same place is enough: the text put in does not contain the old name,
  // so the loop moves on and ends.
  for (std::size_t at = findings.find("faulty.dat:"); at != std::string::npos; at = findings.find("faulty.dat:", at))
    findings.replace(at, 10, "reaches");  // the pipe's name
  // Picks SIGINT, SIGTERM and SIGUSR2 by their place in the table, so reordering the table changes
  // what is tested here.
  for (const auto& c : {signal_cases[0], signal_cases[1], signal_cases[4]}) {
    for (const char* jobs : {"-j1", "-j2"}) {
      tool_launch launch;
      launch.folder = folder.path;
      launch.arguments = {"--check", jobs, "reaches", "out.dat"};
      piped_run run = start_tool_on_pipe(folder, "reaches", launch);
      write_all(run.writer, faulty);
      // The echo line of the last reach shows that the whole input has been worked through, so all
      // findings are due. The run is started without -q because of this wait.
      ASSERT_TRUE(wait_for_output(run.process, "   415   1.150")) << "the last echo line, " << jobs;
      send_signal(run.process, c.signal_number);
      const tool_result r = finish_tool(run.process);
      ::close(run.writer);
      ::unlink(folder.file("reaches").c_str());
      EXPECT_EQ(r.exit_code, 1) << c.message << jobs;
      EXPECT_EQ(read_file(folder.file("out.dat")), read_file(folder.file("whole.dat"))) << c.message << jobs;
      EXPECT_EQ(r.err, findings + c.message) << jobs;
    }
  }
}

// At a signal the findings of --check and the notes of --observed name
// exactly the reaches whose blocks the output file holds whole, at every -j.
TEST(Signals, FindingsAndNotesNameExactlyTheReachesTheOutputHolds) {
  const std::string level_bed = "  102    3.40  1494.5  1494.5    12.0    26.0    2.80  0.0800    1.00    1.00\n";
  constexpr int reaches = 30000;
  temp_folder folder;
  write_file(folder.file("obs.csv"), "RCH,DEPTH,DISCH\n1,2,40\n1,3,190\n");
  struct noting_case {
    std::string line;
    std::string option;
  };
  const noting_case cases[] = {{level_bed, "--check"}, {worked_line, "--observed=obs.csv"}};
  std::mt19937 random(20270103);
  for (const auto& c : cases) {
    // One input line per reach, so the line number in a finding is also the number of the reach,
    // counted from 1.
    const std::string input = repeated(c.line, reaches);
    write_file(folder.file("one.dat"), c.line);
    ASSERT_EQ(run_with(folder, {"-q", "one.dat", "one.ftb"}).exit_code, 0);
    // The same line repeated gives blocks of equal size, so the size of one is enough to count the
    // blocks in a larger file.
    const std::size_t block = read_file(folder.file("one.ftb")).size();
    for (const char* jobs : {"1", "2", "8"}) {
      for (int moment = 0; moment < 3; ++moment) {
        const std::string what = c.option + " -j " + jobs;
        ::unlink(folder.file("out.dat").c_str());
        std::uniform_real_distribution<double> share(0.05, 0.8);
        // Aims the signal at a point between 5 and 80 percent of the full output. The fixed seed
        // repeats the same targets from run to run, while the exact moment still varies with
        // timing.
        const auto target = static_cast<off_t>(share(random) * static_cast<double>(reaches * block));
        tool_launch launch;
        launch.folder = folder.path;
        launch.arguments = {"-q", "-j", jobs, c.option, "in.fifo", "out.dat"};
        launch.stdout_path = folder.file("err.txt");  // standard error too: a file takes the lines as they come
        launch.stderr_to_stdout = true;
        fed_run run;
        start_fed_run(run, folder, "in.fifo", launch, input);
        EXPECT_TRUE(wait_for_file_size(folder.file("out.dat"), target, off_t{1} << 40)) << what;
        send_signal(run.process, SIGTERM);
        const tool_result r = finish_fed_run(run);
        ::unlink(folder.file("in.fifo").c_str());
        EXPECT_EQ(r.exit_code, 1) << what;
        const std::string err = read_file(folder.file("err.txt"));
        ASSERT_TRUE(err.ends_with("Killed\n")) << what;
        // The division drops a block that is only partly written, so such a reach must not be
        // named either.
        const std::size_t whole_blocks = read_file(folder.file("out.dat")).size() / block;
        std::set<std::size_t> named;
        // The 7 characters left out are the closing "Killed\n", checked just above, so the
        // subtraction cannot wrap and each line before it must be a finding or a note.
        for (std::size_t at = 0; at < err.size() - 7;) {
          const std::size_t end = err.find('\n', at);
          ASSERT_TRUE(err.compare(at, 8, "in.fifo:") == 0) << what << ": " << err.substr(at, end - at);
          named.insert(std::strtoul(err.c_str() + at + 8, nullptr, 10));
          at = end + 1;
        }
        EXPECT_EQ(named.size(), whole_blocks) << what;
        EXPECT_TRUE(named.empty() || (*named.begin() == 1 && *named.rbegin() == whole_blocks))
            << what << ": lines " << (named.empty() ? 0 : *named.rbegin()) << " named, " << whole_blocks
            << " whole blocks written";
      }
    }
  }
}

// With nobody reading standard output the tool is stuck in a write when the signal comes. It must
// still end, and leave whole blocks in the file.
TEST(Signals, AConsoleThatStoppedReadingDoesNotHoldTheEnd) {
  temp_folder folder;
  const std::string input = repeated(worked_line, 5000);
  write_file(folder.file("in.dat"), input);
  tool_launch launch;
  launch.folder = folder.path;
  launch.arguments = {"in.dat", "out.dat"};
  launch.stall_stdout = true;  // the echo lines fill the pipe and the tool waits to write
  tool_process p = start_tool(launch);
  ASSERT_TRUE(wait_for_full_pipe(p.out_fd));
  send_signal(p, SIGTERM);
  // The limit of ten seconds turns a tool that waits forever for its reader into a failed test,
  // not a hung one.
  const tool_result r = finish_tool(p, std::chrono::seconds(10));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err, "Killed\n");
  const std::string output = read_file(folder.file("out.dat"));
  // How many blocks were written before the pipe filled is not fixed, so only the remainder is
  // checked.
  EXPECT_EQ(output.size() % worked_block().size(), 0u) << "whole blocks, as written before the signal";
}

}  // namespace
}  // namespace reachrate::testing
