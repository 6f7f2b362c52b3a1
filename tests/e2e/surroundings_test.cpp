// Hostile surroundings of a run: closed standard descriptors, a second run
// on the same output, a pipe as the output at a signal, a read-only output
// swapped for another file, records on standard input after the replies, a
// failing fstat, and too little memory.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"

namespace reachrate::testing {
namespace {

const std::string malformed_line = "  1.0     2.5\n";

TEST(Surroundings, ClosedStandardDescriptorsNeverReceiveTheFiles) {
  const int reaches = 920;  // a little over 1 MiB of blocks
  const std::string blocks = repeated(worked_block(), reaches);
  const std::vector<int> closed_pairs[] = {{0, 1}, {1, 2}, {0, 2}};
  for (const auto& closed : closed_pairs) {
    for (const bool quiet : {false, true}) {
      for (const bool malformed : {false, true}) {
        const std::string what = "closed " + std::to_string(closed[0]) + "," + std::to_string(closed[1]) +
                                 (quiet ? " -q" : "") + (malformed ? " malformed" : "");
        temp_folder folder;
        write_file(folder.file("in.dat"), repeated(worked_line, reaches) + (malformed ? malformed_line : ""));
        tool_launch launch;
        launch.folder = folder.path;
        launch.arguments = {"in.dat", "out.dat"};
        if (quiet) launch.arguments.insert(launch.arguments.begin(), "-q");
        launch.closed_descriptors = closed;
        const tool_result r = run_tool(launch);
        EXPECT_EQ(r.exit_code, malformed ? 3 : 0) << what;
        const std::string text = read_file(folder.file("out.dat"));
        EXPECT_TRUE(text == blocks) << what << ": the file holds blocks only; " << text.size() << " bytes";
        EXPECT_EQ(read_file(folder.file("in.dat")).size(), reaches * worked_line.size() + (malformed ? 14 : 0));
      }
    }
  }
}

TEST(Surroundings, ARunHoldsItsOutputFileAgainstAnotherRun) {
  temp_folder folder;
  write_file(folder.file("out.dat"), "old text\n");
  write_file(folder.file("in.dat"), second_line);
  tool_launch first;
  first.folder = folder.path;
  first.arguments = {"reaches", "out.dat"};
  piped_run holder = start_tool_on_pipe(folder, "reaches", first);
  write_all(holder.writer, worked_line);
  ASSERT_TRUE(wait_for_output(holder.process, worked_echo)) << "the first run has its output open";
  const std::string held = read_file(folder.file("out.dat"));

  tool_launch batch;
  batch.folder = folder.path;
  batch.arguments = {"in.dat", "out.dat"};
  tool_result r = run_tool(batch);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "reachrate: output file 'out.dat' is in use by another run\n");
  EXPECT_EQ(read_file(folder.file("out.dat")), held) << "a locked file is not touched";

  // The dialogue says so and asks again, as for any output that does not open.
  r = run_dialogue(folder, "in.dat\nout.dat\nother.dat\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "reachrate: output file 'out.dat' is in use by another run\n");
  EXPECT_EQ(r.out.substr(0, input_prompt.size() + 2 * output_prompt.size()),
            input_prompt + output_prompt + output_prompt);
  EXPECT_EQ(read_file(folder.file("other.dat")).substr(0, 17), "  FTABLE       2\n");
  EXPECT_EQ(read_file(folder.file("out.dat")), held);

  ::close(holder.writer);
  r = finish_tool(holder.process);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(folder.file("out.dat")), worked_block()) << "the first run's blocks, whole";

  // Once the first run has ended, the file opens again.
  r = run_tool(batch);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(folder.file("out.dat")), read_file(folder.file("other.dat")));
}

// Standard output into a file another run writes, as `- >> out.ftb` does
// while it runs, is refused as a named output is; the lock ends with the run.
TEST(Surroundings, StandardOutputsFileIsLockedAsANamedOutputIs) {
  temp_folder folder;
  write_file(folder.file("in.dat"), worked_line);
  write_file(folder.file("out.ftb"), "another run's blocks\n");
  const int holder = ::open(folder.file("out.ftb").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  tool_launch launch;
  launch.folder = folder.path;
  launch.arguments = {"in.dat", "-"};
  launch.stdout_path = folder.file("out.ftb");
  launch.append_stdout = true;
  tool_result r = run_tool(launch);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "reachrate: standard output's file is in use by another run\n");
  EXPECT_EQ(read_file(folder.file("out.ftb")), "another run's blocks\n");

  ::close(holder);
  r = run_tool(launch);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(folder.file("out.ftb")), "another run's blocks\n" + worked_block());
}

// The console lines of a run written into its own output file or figure
// would corrupt it: refused before anything is written, as the input is.
TEST(Surroundings, TheConsoleOntoTheOutputOrTheFigureIsRefused) {
  struct console_case {
    std::vector<std::string> arguments;
    bool stderr_too;   // 2>&1 as well as > same.svg (a name a figure may have too)
    std::string err;   // empty where standard error is the file itself
  };
  const console_case cases[] = {
      {{"in.dat", "same.svg"}, false, "reachrate: standard output and the output are the same file\n"},
      {{"--check", "in.dat", "same.svg"}, false, "reachrate: standard output and the output are the same file\n"},
      {{"-q", "in.dat", "same.svg"}, true, ""},
      {{"-q", "in.dat", "-"}, true, ""},
      {{"--plot=same.svg", "in.dat", "out.ftb"}, false,
       "reachrate: standard output and the figure 'same.svg' are the same file\n"},
      {{"-q", "--plot=same.svg", "in.dat", "out.ftb"}, true, ""},
  };
  const std::string old_text = repeated("old line\n", 100);
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& argument : c.arguments) what += " " + argument;
    temp_folder folder;
    write_file(folder.file("in.dat"), repeated(worked_line, 3));
    write_file(folder.file("same.svg"), old_text);
    tool_launch launch;
    launch.folder = folder.path;
    launch.arguments = c.arguments;
    launch.stdout_path = folder.file("same.svg");
    launch.append_stdout = true;
    launch.stderr_to_stdout = c.stderr_too;
    const tool_result r = run_tool(launch);
    EXPECT_EQ(r.exit_code, 2) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(read_file(folder.file("same.svg")), old_text) << what;
    EXPECT_FALSE(std::ifstream(folder.file("out.ftb")).good()) << "no output written";
  }
  // Quiet, standard output is not the console: the run goes on.
  temp_folder folder;
  write_file(folder.file("in.dat"), worked_line);
  tool_launch launch;
  launch.folder = folder.path;
  launch.arguments = {"-q", "in.dat", "same.svg"};
  launch.stdout_path = folder.file("same.svg");
  tool_result r = run_tool(launch);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(folder.file("same.svg")), worked_block());

  // The dialogue asks again, as for any output that does not open.
  launch.arguments = {};
  launch.input = "in.dat\nsame.svg\nother.dat\n";
  r = run_tool(launch);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(folder.file("same.svg")), input_prompt + output_prompt + output_prompt + console_heading + worked_echo);
  EXPECT_EQ(read_file(folder.file("other.dat")), worked_block());
}

// A failed write to standard output in a file, as under `ulimit -f`: the
// file ends on a whole line, and what it held before this run stays.
TEST(Surroundings, StandardOutputInAFileEndsOnAWholeLineAfterAFailedWrite) {
  constexpr long limit = 51200;
  for (const bool appended : {false, true}) {
    for (const char* format : {"--to=csv", "--to=ftable"}) {
      const std::string what = std::string(format) + (appended ? " appended" : "");
      temp_folder folder;
      write_file(folder.file("in.dat"), repeated(worked_line, 100));
      const std::string old_text = appended ? repeated("an earlier run's line\n", 500) : "";
      write_file(folder.file("t.out"), old_text);
      tool_launch launch;
      launch.folder = folder.path;
      launch.arguments = {"-q", format, "in.dat", "-"};
      launch.stdout_path = folder.file("t.out");
      launch.append_stdout = appended;
      launch.file_size_limit = limit;
      const tool_result r = run_tool(launch);
      EXPECT_TRUE(ended_by_abort(r)) << what << ": " << r.exit_code << r.err;
      EXPECT_EQ(r.err.substr(0, 23), "write: File too large\na") << what;
      const std::string text = read_file(folder.file("t.out"));
      ASSERT_GT(text.size(), old_text.size()) << what;
      EXPECT_LE(text.size(), static_cast<std::size_t>(limit));
      EXPECT_EQ(text.substr(0, old_text.size()), old_text) << what;
      EXPECT_EQ(text.back(), '\n') << what << ": " << text.substr(text.size() - 30);
    }
  }
}

bool read_some(int fd, std::string& text, std::size_t count) {
  char chunk[65536];
  while (count > 0) {
    const ssize_t n = ::read(fd, chunk, std::min(count, sizeof(chunk)));
    if (n <= 0) return false;
    text.append(chunk, static_cast<std::size_t>(n));
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

TEST(Surroundings, AReaderOfAPipeGetsWholeLinesAfterASignal) {
  const int reaches = 4000;
  const std::string complete = repeated(worked_block(), reaches);
  struct signal_case {
    int signal_number;
    const char* message;
    std::size_t read_before;  // what the reader takes before it stops reading
  };
  const signal_case cases[] = {{SIGINT, "Interrupt\n", 100000}, {SIGTERM, "Killed\n", 250007},
                               {SIGHUP, "Killed\n", 1200001}, {SIGUSR1, "Killed\n", 77777}};
  for (const auto& c : cases) {
    temp_folder folder;
    write_file(folder.file("in.dat"), repeated(worked_line, reaches));
    ASSERT_EQ(::mkfifo(folder.file("out.fifo").c_str(), 0644), 0);
    tool_launch launch;
    launch.folder = folder.path;
    launch.arguments = {"-q", "in.dat", "out.fifo"};
    tool_process p = start_tool(launch);
    const int reader = ::open(folder.file("out.fifo").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    std::string text;
    ASSERT_TRUE(read_some(reader, text, c.read_before));
    ASSERT_TRUE(wait_for_full_pipe(reader)) << "the tool now waits in a write";
    send_signal(p, c.signal_number);
    while (read_some(reader, text, 65536)) {
    }
    ::close(reader);
    const tool_result r = finish_tool(p);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_EQ(r.err, c.message);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << c.message << ": whole lines only, " << text.size() << " bytes";
    EXPECT_EQ(complete.compare(0, text.size(), text), 0) << "a prefix of the output";
  }
}

// Waits until the process holds a descriptor on a file whose name ends in name.
bool wait_for_open_file(pid_t pid, const std::string& name) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (DIR* fds = ::opendir(folder.c_str())) {
      bool found = false;
      while (const dirent* entry = ::readdir(fds)) {
        char target[4096];
        const ssize_t n = ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof(target) - 1);
        if (n <= 0) continue;
        const std::string path(target, static_cast<std::size_t>(n));
        found = found || (path.size() > name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0);
      }
      ::closedir(fds);
      if (found) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Batch mode refuses a read-only output at the open, before any record is
// read, whoever owns it; as root the tool runs as another user, for whom
// the file is read-only too.
TEST(Surroundings, AReadOnlyOutputIsRefusedAtTheOpenInBatchMode) {
  if (::geteuid() == 0 && binary_for_nobody().empty())
    GTEST_SKIP() << "uid 65534 can reach neither the tool nor a copy in TMPDIR";
  for (const bool own : {false, true}) {
    temp_folder folder;
    write_file(folder.file("out.dat"), "protected\n");
    if (own && ::geteuid() == 0) {
      ASSERT_EQ(::chown(folder.file("out.dat").c_str(), 65534, 65534), 0);
    }
    ::chmod(folder.file("out.dat").c_str(), 0444);
    write_file(folder.file("in.dat"), worked_line);
    tool_launch launch;
    launch.folder = folder.path;
    launch.as_nobody = true;
    launch.arguments = {"-q", "in.dat", "out.dat"};
    const tool_result r = run_tool(launch);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.err, "reachrate: cannot write output file 'out.dat': Permission denied\n");
    EXPECT_EQ(read_file(folder.file("out.dat")), "protected\n");
    struct stat info {};
    ::stat(folder.file("out.dat").c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0444u) << "its permissions are never changed";
  }
}

TEST(Surroundings, AReadOnlyOutputIsReopenedNeverByName) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  if (binary_for_nobody().empty()) GTEST_SKIP() << "uid 65534 can reach neither the tool nor a copy in TMPDIR";
  // The dialogue accepts a read-only file: it may be made writable by the first write.
  for (const bool writable_by_then : {false, true}) {
    temp_folder folder;
    const std::string output = folder.file("out.dat");
    write_file(output, "protected\n");
    ::chown(output.c_str(), 65534, 65534);
    ::chmod(output.c_str(), 0444);
    write_file(folder.file("victim.dat"), "victim\n");
    ::chmod(folder.file("victim.dat").c_str(), 0666);
    tool_launch launch;
    launch.folder = folder.path;
    launch.as_nobody = true;
    launch.arguments = {"-q"};
    launch.input = "reaches\nout.dat\n";
    piped_run run = start_tool_on_pipe(folder, "reaches", launch);
    ASSERT_TRUE(wait_for_open_file(run.process.pid, "/out.dat"));
    // Between the open and the first write, the name goes to another file.
    ASSERT_EQ(::rename(output.c_str(), folder.file("out.old").c_str()), 0);
    ASSERT_EQ(::symlink("victim.dat", output.c_str()), 0);
    if (writable_by_then) ::chmod(folder.file("out.old").c_str(), 0644);
    write_all(run.writer, worked_line);
    ::close(run.writer);
    const tool_result r = finish_tool(run.process);
    EXPECT_EQ(read_file(folder.file("victim.dat")), "victim\n") << "the file at the name is never written";
    if (writable_by_then) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(read_file(folder.file("out.old")), worked_block()) << "the file opened gets the blocks";
    } else {
      EXPECT_TRUE(ended_by_abort(r)) << r.exit_code << r.err;
      EXPECT_EQ(r.err, diagnostic("write start: can't write file", "unit 7 named out.dat", "('  FTABLE    ',I4)",
                                  "writing"));
      EXPECT_EQ(read_file(folder.file("out.old")), "protected\n");
    }
  }
}

TEST(Surroundings, RecordsOnStandardInputAfterTheRepliesAreRead) {
  for (const std::string name : {"'/dev/stdin'", "'/proc/self/fd/0'"}) {
    temp_folder folder;
    tool_launch launch;
    launch.folder = folder.path;
    launch.input = name + "\nout.dat\n" + worked_line + second_line;
    const tool_result r = run_tool(launch);
    EXPECT_EQ(r.exit_code, 0) << name << r.err;
    EXPECT_EQ(r.out.substr(0, input_prompt.size() + output_prompt.size() + console_heading.size() + worked_echo.size()),
              input_prompt + output_prompt + console_heading + worked_echo)
        << name;
    const std::string text = read_file(folder.file("out.dat"));
    EXPECT_EQ(text.size(), 2 * worked_block().size()) << name;
    EXPECT_EQ(text.substr(0, worked_block().size()), worked_block()) << name;
  }
}

TEST(Surroundings, AFailedFstatOfTheOutputOrTheInputFailsTheOpen) {
  const std::string old_text = repeated("old line of an earlier run\n", 2000);
  for (int from = 1; from <= 4; ++from) {
    // The output: opened and cut as a file, or not opened at all.
    temp_folder folder;
    write_file(folder.file("in.dat"), worked_line);
    write_file(folder.file("out.dat"), old_text);
    tool_launch launch;
    launch.folder = folder.path;
    launch.arguments = {"in.dat", "out.dat"};
    launch.environment = failing_fstat("out.dat", from);
    tool_result r = run_tool(launch);
    const std::string text = read_file(folder.file("out.dat"));
    if (from == 1) {
      EXPECT_EQ(r.exit_code, 2) << "the preloaded fstat must fail: " << r.err;
    }
    if (r.exit_code == 2) {
      EXPECT_EQ(r.err, "reachrate: cannot open output file 'out.dat': Input/output error\n") << from;
      EXPECT_EQ(text, old_text) << from;
    } else {
      EXPECT_EQ(r.exit_code, 0) << from << r.err;
      EXPECT_EQ(text, worked_block()) << "fstat fails from call " << from << " on: nothing old after the new";
    }

    // The input named as the output: never written.
    write_file(folder.file("both.dat"), worked_line);
    launch.arguments = {"both.dat", "both.dat"};
    launch.environment = failing_fstat("both.dat", from);
    r = run_tool(launch);
    EXPECT_EQ(r.exit_code, 2) << from;
    EXPECT_EQ(read_file(folder.file("both.dat")), worked_line) << "fstat fails from call " << from << " on";
  }
}

TEST(Surroundings, OutOfMemoryEndsWithOneLineAndTheFilesClosed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit leaves";
#endif
  temp_folder folder;
  write_file(folder.file("in.dat"), repeated(worked_line, 10));
  tool_launch launch;
  launch.folder = folder.path;
  launch.arguments = {"-q", "in.dat", "out.dat"};
  const auto run_with_limit = [&](long limit) {
    write_file(folder.file("out.dat"), "old text\n");
    launch.address_space_limit = limit;
    return run_tool(launch);
  };
  // The smallest limit, in steps of 64 KiB, under which the run ends well.
  constexpr long step = 64 * 1024;
  long fails = 1, works = 8192;  // in steps: 64 KiB to 512 MiB
  ASSERT_EQ(run_with_limit(works * step).exit_code, 0);
  while (works - fails > 1) {
    const long middle = (fails + works) / 2;
    (run_with_limit(middle * step).exit_code == 0 ? works : fails) = middle;
  }
  // Just below it, some allocation of the run fails.
  int out_of_memory = 0;
  for (long steps = works - 1; steps > works - 48 && steps > 0; --steps) {
    const tool_result r = run_with_limit(steps * step);
    EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
    // Lower still, the dynamic loader fails before the tool runs (status
    // 127), at some limits with its own "out of memory".
    if (r.exit_code == 127) continue;
    if (r.err.find("out of memory") == std::string::npos) continue;
    if (r.exit_code == 127) continue;  // the dynamic loader's own "out of memory": the program never started
    ++out_of_memory;
    EXPECT_EQ(r.err, "reachrate: out of memory\n");
    EXPECT_TRUE(ended_by_abort(r)) << r.exit_code;
    const std::string text = read_file(folder.file("out.dat"));
    EXPECT_TRUE(text == "old text\n" || text == repeated(worked_block(), 10)) << text.size() << " bytes";
  }
  EXPECT_GT(out_of_memory, 0) << "no limit made an allocation of the run fail";
}

}  // namespace
}  // namespace reachrate::testing
