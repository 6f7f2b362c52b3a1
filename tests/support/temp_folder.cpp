/*
 * Gives a test its own uniquely named folder on disk and reads, writes and lists files there. The
 * constructor creates the folder and keeps its path, callers build file names from that path, and
 * the destructor deletes the whole tree, so nothing made inside is meant to outlive the object.
 */
#include "support/temp_folder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace reachrate::testing {

temp_folder::temp_folder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/reachrate-test-XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs a writable copy that ends in
  // NUL.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = name.data();
  ::chmod(path.c_str(), 0777);  // tests that run the tool as another user work in here
}

temp_folder::~temp_folder() {
  // With an error code, remove_all reports a failed removal without a filesystem exception, which
  // must not leave a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool file_exists(const std::string& path) {
  struct stat info {};
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> folder_entries(const temp_folder& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace reachrate::testing
