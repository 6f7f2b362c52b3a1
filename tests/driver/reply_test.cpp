/*
 * Feeds typed replies to the file-name reader and compares the outcome with a table of expected
 * ones. Each row gets its own in-memory input stream, from which one reply is read. The test
 * compares the kind of reply, the name and whether the input ran out, then drains the stream to
 * see where reading stopped. That last step matters because a dialogue asks for two names in turn,
 * so one reply must not eat into the next.
 */
#include "driver/dialogue.h"

#include <gtest/gtest.h>

#include <string>

namespace reachrate {
namespace {

struct reply_case {
  // A std::string and not a C string, because the last row holds a zero byte in the name and gives
  // its length, 4, explicitly.
  std::string typed;
  reply_kind kind;
  std::string name;
  bool input_ended;
  // Rows that leave this out expect the reply to use up all the typed text.
  std::string left_for_next = "";  // what the next reply would read
};

TEST(FileNameReply, Rules) {
  const std::string long_name(300, 'a');
  // Ten characters over the limit: its row expects the name cut to longest_file_name and the
  // surplus dropped with the line, so that "next" is what remains.
  const std::string too_long(longest_file_name + 10, 'b');
  const reply_case cases[] = {
      {"in.dat\nnext", reply_kind::name, "in.dat", false, "next"},
      {"   in.dat\n", reply_kind::name, "in.dat", false},
      {"in.dat  further words\nnext", reply_kind::name, "in.dat", false, "next"},
      {"\n\n \t\n  in.dat\n", reply_kind::name, "in.dat", false},
      {"data/in.dat\n", reply_kind::name, "data/in.dat", false},
      {"/tmp/in.dat,x\n", reply_kind::name, "/tmp/in.dat", false},
      {"../in.dat more\n", reply_kind::name, "../in.dat", false},
      {"a,b\n", reply_kind::name, "a", false},
      {"a\tb\n", reply_kind::name, "a", false},
      {"'data/in.dat'\n", reply_kind::name, "data/in.dat", false},
      {"'my reaches.txt'\n", reply_kind::name, "my reaches.txt", false},
      {"'it''s.dat'\n", reply_kind::name, "it's.dat", false},
      {"\"say \"\"hi\"\"\"\n", reply_kind::name, "say \"hi\"", false},
      {"\"it's\"\n", reply_kind::name, "it's", false},
      {"'  lead, and trail  '\n", reply_kind::name, "  lead, and trail", false},
      {"'first\nsecond'\n", reply_kind::name, "firstsecond", false},
      {"'crlf\r\njoined'\r\nnext", reply_kind::name, "crlfjoined", false, "next"},
      {"2*name\n", reply_kind::name, "name", false},
      {"3*'a b'\n", reply_kind::name, "a b", false},
      {"0*name\n", reply_kind::name, "0*name", false},
      {"12abc\n", reply_kind::name, "12abc", false},
      {"12\n", reply_kind::name, "12", false},
      {long_name + "\n", reply_kind::name, long_name, false},
      {"'" + long_name + "'\n", reply_kind::name, long_name, false},
      {too_long + "\nnext", reply_kind::name, too_long.substr(0, longest_file_name), false, "next"},
      {"in.dat\r\n", reply_kind::name, "in.dat", false},
      {"in.dat", reply_kind::name, "in.dat", true},
      {"in.dat more", reply_kind::name, "in.dat", true},
      {"'unclosed\n", reply_kind::no_name, "", true},
      {",in.dat\nnext", reply_kind::no_name, "", false, "next"},
      {",\n", reply_kind::no_name, "", false},
      {"2* x\n", reply_kind::no_name, "", false},
      {"''\n", reply_kind::name, "", false},
      {"", reply_kind::end_before_name, "", true},
      {"\n\n  \n", reply_kind::end_before_name, "", true},
      {std::string("a\0b\n", 4), reply_kind::name, std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    input_stream in;
    attach_input_text(in, c.typed);
    const file_name_reply reply = read_file_name_reply(in);
    EXPECT_EQ(reply.kind, c.kind) << c.typed;
    EXPECT_EQ(reply.name, c.name) << c.typed;
    EXPECT_EQ(reply.input_ended, c.input_ended) << c.typed;
    std::string rest;
    // A negative value from read_char marks the end of the input.
    for (int ch = read_char(in); ch >= 0; ch = read_char(in)) rest.push_back(static_cast<char>(ch));
    EXPECT_EQ(rest, c.left_for_next) << c.typed;
  }
}

}  // namespace
}  // namespace reachrate
