// peak_rss FILE COMMAND [ARGUMENT]...: runs COMMAND, writes its peak resident
// memory in KiB to FILE and exits with its status. A process's peak counts
// what it held before exec, so the measuring parent must itself be small:
// this one is, where a test or benchmark process may not be.
#include <fcntl.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) return 125;
  const pid_t pid = ::fork();
  if (pid < 0) return 125;
  if (pid == 0) {
    ::execv(argv[2], argv + 2);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return 125;
  char text[32];
  const int length = std::snprintf(text, sizeof(text), "%ld\n", usage.ru_maxrss);
  const int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, text, static_cast<std::size_t>(length)) != length) return 125;
  ::close(fd);
  if (WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    ::kill(::getpid(), WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
