// What a piece of code writes to an output stream, as text.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "editing/output_stream.h"
#include "support/temp_folder.h"

namespace reachrate::testing {

template <typename Writer>
std::string capture_output(Writer&& writer) {
  temp_folder folder;
  const std::string path = folder.file("captured");
  write_file(path, "");
  output_stream out;
  const int fd = ::open(path.c_str(), O_WRONLY);
  struct stat info {};
  ::fstat(fd, &info);
  attach_output_file(out, fd, path, false, info);
  writer(out);
  close_output(out);
  return read_file(path);
}

}  // namespace reachrate::testing
