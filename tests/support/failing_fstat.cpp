// Preloaded into the tool by the tests: fstat fails with EIO on descriptors
// of the file whose name ends in "/$FAILING_FSTAT_NAME", from the
// $FAILING_FSTAT_FROM-th call on that file on (counted from 1); or, with
// $FAILING_FSTAT_GROWN set, it tells a size that many bytes larger than the
// file's, as if the file had been cut short since.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int calls_on_the_file = 0;

bool fails(int fd) {
  const char* name = getenv("FAILING_FSTAT_NAME");
  const char* from = getenv("FAILING_FSTAT_FROM");
  if (name == nullptr || from == nullptr) return false;
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length < 0) return false;
  path[length] = '\0';
  const size_t name_length = strlen(name);
  const size_t path_length = static_cast<size_t>(length);
  if (path_length <= name_length || path[path_length - name_length - 1] != '/' ||
      strcmp(path + path_length - name_length, name) != 0)
    return false;
  return ++calls_on_the_file >= atoi(from);
}

template <typename stat_record>
int told_stat(int fd, stat_record* info) {
  if (!fails(fd)) return static_cast<int>(syscall(SYS_fstat, fd, info));
  const char* grown = getenv("FAILING_FSTAT_GROWN");
  if (grown == nullptr) {
    errno = EIO;
    return -1;
  }
  const int result = static_cast<int>(syscall(SYS_fstat, fd, info));
  if (result == 0) info->st_size += atol(grown);
  return result;
}

}  // namespace

extern "C" int fstat(int fd, struct stat* info) { return told_stat(fd, info); }
extern "C" int fstat64(int fd, struct stat64* info) { return told_stat(fd, info); }
