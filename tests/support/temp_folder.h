// A temporary folder for one test, removed with everything in it, and small
// file helpers.
#pragma once

#include <string>
#include <vector>

namespace reachrate::testing {

struct temp_folder {
  std::string path;
  temp_folder();
  ~temp_folder();
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// The names in the folder, "." and ".." left out, sorted.
std::vector<std::string> folder_entries(const temp_folder& folder);

}  // namespace reachrate::testing
