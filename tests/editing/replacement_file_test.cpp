// A file replaced whole through a temporary file beside it: the new text and
// mode in its place, nothing left beside it, and no folder, device or FIFO
// ever replaced.
#include "editing/replacement_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace reachrate {
namespace {

using testing::folder_entries;
using testing::read_file;
using testing::temp_folder;
using testing::write_file;

TEST(ReplacementFile, TheTargetGetsTheTextAndModeWithNothingLeftBeside) {
  temp_folder folder;
  write_file(folder.file("t"), "old text, longer than the new\n");
  ASSERT_EQ(replace_file(folder.file("t"), "new\n", 0640, ".x-"), 0);
  EXPECT_EQ(read_file(folder.file("t")), "new\n");
  struct stat info {};
  ASSERT_EQ(::stat(folder.file("t").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  ASSERT_EQ(replace_file(folder.file("n"), "", 0600, ".x-"), 0);  // a new file
  EXPECT_EQ(read_file(folder.file("n")), "");
  EXPECT_EQ(folder_entries(folder).size(), 2u);
}

TEST(ReplacementFile, AFolderOrAFifoIsNeverReplaced) {
  temp_folder folder;
  ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(folder.file("dir").c_str(), 0755), 0);
  for (const char* name : {"fifo", "dir"}) {
    EXPECT_EQ(replace_file(folder.file(name), "text\n", 0644, ".x-"), target_not_regular) << name;
    struct stat info {};
    ASSERT_EQ(::lstat(folder.file(name).c_str(), &info), 0);
    EXPECT_FALSE(S_ISREG(info.st_mode)) << name;
  }
  EXPECT_EQ(folder_entries(folder).size(), 2u);
  EXPECT_NE(replace_file(folder.file("none/t"), "text\n", 0644, ".x-"), 0);  // no such folder
}

// Two at once, each written before either is renamed: one discarded leaves
// nothing; one whose rename fails is kept where asked, under its name.
TEST(ReplacementFile, TwoAtOnceEachRenamedOrDiscarded) {
  temp_folder folder;
  ASSERT_EQ(::mkdir(folder.file("dir").c_str(), 0755), 0);
  replacement_file first = open_replacement_file(folder.file("a"), ".x-");
  replacement_file second = open_replacement_file(folder.file("b"), ".x-");
  ASSERT_GE(first.fd, 0);
  ASSERT_GE(second.fd, 0);
  ASSERT_EQ(write_replacement_file(first, "first\n", 0644), 0);
  ASSERT_EQ(write_replacement_file(second, "second\n", 0644), 0);
  const std::string kept = replacement_file_name(second);
  EXPECT_EQ(read_file(kept), "second\n");
  discard_replacement_file(first);
  EXPECT_EQ(rename_replacement_file(second, folder.file("dir"), true), target_not_regular);
  EXPECT_EQ(read_file(kept), "second\n");
  EXPECT_EQ(folder_entries(folder).size(), 2u);  // dir and the kept file
  ::unlink(kept.c_str());
}

}  // namespace
}  // namespace reachrate
