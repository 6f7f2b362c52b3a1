// The console dialogue: prompts, reply rules, asking again, and the end of
// standard input at a prompt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/e2e_support.h"

namespace reachrate::testing {
namespace {

// What the console holds once both files are open: a heading, then the echo line of the one reach
// in the input. The accepted runs below print it straight after their last prompt.
const std::string accepted_console = console_heading + worked_echo;

// One accepted dialogue. The console field holds the prompts alone, one for each time a name is
// asked for; the loop appends accepted_console. A row that sets output must also give err, if only
// as "", because the fields are filled in order.
struct dialogue_case {
  const char* what;
  std::string replies;
  std::string console;  // after which the run goes on to the reach
  std::string err = "";  // one line for each reply whose file does not open
  std::string output = "out.dat";
};

// The line on standard error for a reply that fails with a system error: cannot_open("data", "Is a
// directory") gives "reachrate: cannot open 'data': Is a directory". The rows for a shortened name
// and a NUL byte spell out their messages, since the name is shown differently there.
std::string cannot_open(const std::string& name, const char* why) {
  return "reachrate: cannot open '" + name + "': " + why + "\n";
}

TEST(Dialogue, RepliesOpenTheFilesTheyName) {
  // A file of exactly this name exists in each folder, so the row that adds an "x" would open it
  // if the tool cut the name to 200 characters. Its message shows those 200, with the dots after
  // the closing quote.
  const std::string long_name(200, 'n');
  // The blanks in this folder name mean that only a quoted reply can carry the path whole.
  const std::string long_folder = std::string(120, 'd') + " and more";
  const std::string not_there = cannot_open("none.dat", "No such file or directory");
  const std::string is_input = " is the input file: give another name for the output\n";
  // Failed replies repeat the prompt they answer, while empty lines add none. In the row that
  // offers the input file as output, three refusals and then out.dat make four output prompts
  // after one input prompt. The NUL row passes its length, 9 + 7 + 8 = 24 bytes, because a string
  // built from the bare literal would stop at the NUL.
  const dialogue_case cases[] = {
      {"plain names", "in.dat\nout.dat\n", input_prompt + output_prompt},
      {"leading blanks and trailing words", "   in.dat\nout.dat  and more words\n", input_prompt + output_prompt},
      {"empty lines before a name, no new prompt", "\n\n\t \nin.dat\n\n\nout.dat\n", input_prompt + output_prompt},
      {"a missing file is asked again, with a line that says why", "none.dat\nnone.dat\nin.dat\nout.dat\n",
       input_prompt + input_prompt + input_prompt + output_prompt, not_there + not_there},
      {"a slash is part of a name", "data/in.dat\nresults/out.dat\n", input_prompt + output_prompt, "",
       "results/out.dat"},
      {"a path that does not open", "data/none.dat\n'data/in.dat'\nout.dat\n",
       input_prompt + input_prompt + output_prompt,
       cannot_open("data/none.dat", "No such file or directory")},
      {"quotes keep blanks, doubled quotes", "'my reaches.txt'\n'it''s.dat'\n", input_prompt + output_prompt, "",
       "it's.dat"},
      {"a repeat count is no part of the name", "2*in.dat\n3*\"out.dat\"\n", input_prompt + output_prompt},
      {"a name of any length is taken whole", long_name + "\nout.dat\n", input_prompt + output_prompt},
      {"a long quoted path", "'" + long_folder + "/in.dat'\n'" + long_folder + "/out.dat'\n",
       input_prompt + output_prompt, "", long_folder + "/out.dat"},
      {"a longer name does not open", long_name + "x\nin.dat\nout.dat\n", input_prompt + input_prompt + output_prompt,
       "reachrate: cannot open '" + long_name + "'...: No such file or directory\n"},
      {"a reply with no name is asked again", ",in.dat\n''\nin.dat\nout.dat\n",
       input_prompt + input_prompt + input_prompt + output_prompt,
       "reachrate: the reply names no file\nreachrate: the reply names no file\n"},
      {"a folder is not a file", "data\nin.dat\ndata\nout.dat\n",
       input_prompt + input_prompt + output_prompt + output_prompt,
       cannot_open("data", "Is a directory") + cannot_open("data", "Is a directory")},
      {"the input file is not an output file", "in.dat\nin.dat\n./in.dat\nlink.dat\nout.dat\n",
       input_prompt + output_prompt + output_prompt + output_prompt + output_prompt,
       "reachrate: 'in.dat'" + is_input + "reachrate: './in.dat'" + is_input + "reachrate: 'link.dat'" + is_input},
      {"a NUL byte names no file", std::string("in.dat\0x\nin.dat\nout.dat\n", 24),
       input_prompt + input_prompt + output_prompt,
       "reachrate: cannot open 'in.dat\\x00x': a name cannot hold a NUL byte\n"},
      {"CR LF replies", "in.dat\r\nout.dat\r\n", input_prompt + output_prompt},
  };
  for (const auto& c : cases) {
    // A new folder for each row, so an output file left by one cannot satisfy the check of the
    // next.
    temp_folder folder;
    write_file(folder.file("in.dat"), worked_line);
    write_file(folder.file("my reaches.txt"), worked_line);
    write_file(folder.file(long_name), worked_line);
    ::mkdir(folder.file("data").c_str(), 0755);
    ::mkdir(folder.file("results").c_str(), 0755);
    ::mkdir(folder.file(long_folder).c_str(), 0755);
    write_file(folder.file("data/in.dat"), worked_line);
    write_file(folder.file(long_folder + "/in.dat"), worked_line);
    // The target is relative to the link's own folder, so link.dat and in.dat are one file under
    // two names. Comparing the names alone would not find that.
    ASSERT_EQ(::symlink("in.dat", folder.file("link.dat").c_str()), 0);
    const tool_result r = run_dialogue(folder, c.replies);
    EXPECT_EQ(r.exit_code, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, c.console + accepted_console) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(read_file(folder.file(c.output)), worked_block()) << c.what;
    // Matters most where a reply offers the input as output: refusing it must come before anything
    // is cut or written.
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
  // The writer stays open until the echo has been seen. Closed earlier, the pipe would be at its
  // end, and an echo held back until then would pass as well.
  write_all(run.writer, worked_line);
  EXPECT_TRUE(wait_for_output(run.process, worked_echo)) << "the echo line appears as its record arrives";
  ::close(run.writer);
  const tool_result r = finish_tool(run.process);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, input_prompt + output_prompt + accepted_console);
}

// One dialogue cut short. Here console is the whole of standard output, since no run gets as far
// as a reach.
struct end_case {
  const char* what;
  std::string replies;
  std::string console;
  std::string first_line;
  std::string before = "";  // the line of a reply whose file did not open
};

TEST(Dialogue, EndOfStandardInputAtAPrompt) {
  // The first line tells two endings apart. "list in" is expected when the input stops after a
  // complete line, "read start" when it stops inside one or within an open quote. So "in.dat"
  // without a line end still names the input, and the output prompt then fails with "read start".
  const end_case cases[] = {
      {"nothing at all", "", input_prompt, "list in: end of file"},
      {"only empty lines", "\n\n  \n", input_prompt, "list in: end of file"},
      {"end at the second prompt", "in.dat\n", input_prompt + output_prompt, "list in: end of file"},
      {"a name ended by the end of input", "in.dat", input_prompt + output_prompt, "read start: end of file"},
      {"a failed name ended by the end of input", "none.dat", input_prompt + input_prompt,
       "read start: end of file", "reachrate: cannot open 'none.dat': No such file or directory\n"},
      {"an unclosed quote", "'in.dat\n", input_prompt + input_prompt, "read start: end of file",
       "reachrate: the reply names no file\n"},
      {"a name then words to the end of input", "in.dat out.dat", input_prompt + output_prompt,
       "read start: end of file"},
  };
  for (const auto& c : cases) {
    temp_folder folder;
    write_file(folder.file("in.dat"), worked_line);
    const tool_result r = run_dialogue(folder, c.replies);
    EXPECT_TRUE(ended_by_abort(r)) << c.what << ": exit " << r.exit_code << " signal " << r.signal;
    EXPECT_EQ(r.out, c.console) << c.what;
    EXPECT_EQ(r.err, c.before + diagnostic(c.first_line, "unit 5 (unnamed)", "list io", "reading")) << c.what;
    // Holds also for the rows whose first reply was accepted: an output never named is not
    // created.
    EXPECT_FALSE(file_exists(folder.file("out.dat"))) << c.what;
  }
}

TEST(Dialogue, AbusiveReplies) {
  temp_folder folder;
  write_file(folder.file("in.dat"), worked_line);
  // One unquoted name of 248 different bytes: 1 to 255 without the seven that would end, split or
  // quote it or make it a path.
  std::string binary;
  for (int i = 1; i < 256; ++i)
    if (i != '\n' && i != ' ' && i != '\t' && i != ',' && i != '/' && i != '\'' && i != '"') binary += char(i);
  // Three replies that open nothing, then two good ones: a name of 1 MiB, the binary name, and a
  // quoted one that runs over a line end before it closes. The 10000 empty lines cost no prompt,
  // which leaves four input prompts in all.
  const std::string replies = std::string(1 << 20, 'x') + "\n" + binary + "\n" + std::string(10000, '\n') +
                              "'unfinished" + std::string(100000, ' ') + "\n'\nin.dat\nout.dat\n";
  const tool_result r = run_dialogue(folder, replies);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, input_prompt + input_prompt + input_prompt + input_prompt + output_prompt + accepted_console);
  EXPECT_EQ(read_file(folder.file("out.dat")), worked_block());
}

}  // namespace
}  // namespace reachrate::testing
