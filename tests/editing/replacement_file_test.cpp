// A file replaced whole through a temporary file beside it: the new text and
// mode in its place, nothing left beside it, and no folder, device or FIFO
// ever replaced.
#include "editing/replacement_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace reachrate
