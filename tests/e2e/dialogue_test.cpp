// The console dialogue: prompts, reply rules, asking again, and the end of
// standard input at a prompt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/e2e_support.h"

namespace reachrate::testing {
namespace {

const std::string accepted_console = console_heading + worked_echo;

struct dialogue_case {
  const char* what;
  std::string replies;
  std::string console;  // after which the run goes on to the reach
};

TEST(Dialogue, RepliesOpenTheFilesTheyName) {
  const std::string name80(80, 'n');
  const dialogue_case cases[] = {
      {"plain names", "in.dat\nout.dat\n", input_prompt + output_prompt},
      {"leading blanks and trailing words", "   in.dat\nout.dat  and more words\n", input_prompt + output_prompt},
      {"empty lines before a name, no new prompt", "\n\n\t \nin.dat\n\n\nout.dat\n", input_prompt + output_prompt},
      {"a missing file is asked again, silently", "none.dat\nnone.dat\nin.dat\nout.dat\n",
       input_prompt + input_prompt + input_prompt + output_prompt},
      {"a slash ends an unquoted name", "data/in.dat\n'data/in.dat'\nout.dat\n",
       input_prompt + input_prompt + output_prompt},
      {"quotes keep blanks, doubled quotes", "'my reaches.txt'\n'it''s.dat'\n", input_prompt + output_prompt},
      {"a repeat count is no part of the name", "2*in.dat\n3*\"out.dat\"\n", input_prompt + output_prompt},
      {"81 or more characters: the first 80", name80 + "xyz\nout.dat\n", input_prompt + output_prompt},
      {"a reply with no name is asked again", ",in.dat\n/x\nin.dat\nout.dat\n",
       input_prompt + input_prompt + input_prompt + output_prompt},
      {"a folder is not a file", "data\nin.dat\ndata\nout.dat\n",
       input_prompt + input_prompt + output_prompt + output_prompt},
      {"the input file is not an output file", "in.dat\nin.dat\n./in.dat\nlink.dat\nout.dat\n",
       input_prompt + output_prompt + output_prompt + output_prompt + output_prompt},
      {"a NUL byte names no file", std::string("in.dat\0x\nin.dat\nout.dat\n", 24),
       input_prompt + input_prompt + output_prompt},
      {"CR LF replies", "in.dat\r\nout.dat\r\n", input_prompt + output_prompt},
  };
  for (const auto& c : cases) {
    temp_folder folder;
    write_file(folder.file("in.dat"), worked_line);
    write_file(folder.file("my reaches.txt"), worked_line);
    write_file(folder.file(name80), worked_line);
    ::mkdir(folder.file("data").c_str(), 0755);
    write_file(folder.file("data/in.dat"), worked_line);
    ASSERT_EQ(::symlink("in.dat", folder.file("link.dat").c_str()), 0);
    const tool_result r = run_dialogue(folder, c.replies);
    EXPECT_EQ(r.exit_code, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, c.console + accepted_console) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    const std::string output = file_exists(folder.file("out.dat")) ? folder.file("out.dat") : folder.file("it's.dat");
    EXPECT_EQ(read_file(output), worked_block()) << c.what;
    EXPECT_EQ(read_file(folder.file("in.dat")), worked_line) << c.what;
  }
}

// A device as the output: one made in the folder, as /dev/null is (a
// regular file where none can be made).
TEST(Dialogue, OutputToANullDeviceAndFromANamedPipe) {
  temp_folder folder;
  tool_launch launch;
  launch.folder = folder.path;
  launch.input = std::string("pipe.dat\n") + (make_device(folder, "null", null_device).empty() ? "out.dat" : "null") + "\n";
  piped_run run = start_tool_on_pipe(folder, "pipe.dat", launch);
  write_all(run.writer, worked_line);
  EXPECT_TRUE(wait_for_output(run.process, worked_echo)) << "the echo line appears as its record arrives";
  ::close(run.writer);
  const tool_result r = finish_tool(run.process);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, input_prompt + output_prompt + accepted_console);
}

struct end_case {
  const char* what;
  std::string replies;
  std::string console;
  std::string first_line;
};

TEST(Dialogue, EndOfStandardInputAtAPrompt) {
  const end_case cases[] = {
      {"nothing at all", "", input_prompt, "list in: end of file"},
      {"only empty lines", "\n\n  \n", input_prompt, "list in: end of file"},
      {"end at the second prompt", "in.dat\n", input_prompt + output_prompt, "list in: end of file"},
      {"a name ended by the end of input", "in.dat", input_prompt + output_prompt, "read start: end of file"},
      {"a failed name ended by the end of input", "none.dat", input_prompt + input_prompt,
       "read start: end of file"},
      {"an unclosed quote", "'in.dat\n", input_prompt + input_prompt, "read start: end of file"},
      {"a name then words to the end of input", "in.dat out.dat", input_prompt + output_prompt,
       "read start: end of file"},
  };
  for (const auto& c : cases) {
    temp_folder folder;
    write_file(folder.file("in.dat"), worked_line);
    const tool_result r = run_dialogue(folder, c.replies);
    EXPECT_TRUE(ended_by_abort(r)) << c.what << ": exit " << r.exit_code << " signal " << r.signal;
    EXPECT_EQ(r.out, c.console) << c.what;
    EXPECT_EQ(r.err, diagnostic(c.first_line, "unit 5 (unnamed)", "list io", "reading")) << c.what;
    EXPECT_FALSE(file_exists(folder.file("out.dat"))) << c.what;
  }
}

TEST(Dialogue, AbusiveReplies) {
  temp_folder folder;
  write_file(folder.file("in.dat"), worked_line);
  std::string binary;
  for (int i = 1; i < 256; ++i)
    if (i != '\n' && i != ' ' && i != '\t' && i != ',' && i != '/' && i != '\'' && i != '"') binary += char(i);
  const std::string replies = std::string(1 << 20, 'x') + "\n" + binary + "\n" + std::string(10000, '\n') +
                              "'unfinished" + std::string(100000, ' ') + "\n'\nin.dat\nout.dat\n";
  const tool_result r = run_dialogue(folder, replies);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, input_prompt + input_prompt + input_prompt + input_prompt + output_prompt + accepted_console);
  EXPECT_EQ(read_file(folder.file("out.dat")), worked_block());
}

}  // namespace
}  // namespace reachrate::testing
