// make bench: generates 1,000,000 reaches, runs reachrate, the snprintf
// baseline and cat side by side, checks that the tool and the baseline
// write the same bytes, measures peak memory through wait4 for 1 reach,
// 1,000,000 reaches and a 1 GiB input line, and prints one table. Then it
// runs the micro-benchmarks.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct measured {
  double seconds = 0;
  long peak_rss_kib = 0;
  int status = -1;
};

// Runs a program with standard output to a file (or this one's, for an
// empty path), timed from fork to wait4.
measured run(const std::vector<std::string>& command, const std::string& stdout_path) {
  std::vector<char*> argv;
  std::vector<std::string> copy = command;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!stdout_path.empty()) ::dup2(::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    const int null_input = ::open("/dev/null", O_RDONLY);
    ::dup2(null_input, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  measured m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peak_rss_kib = usage.ru_maxrss;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return m;
}

bool same_file(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> bx(1 << 20), by(1 << 20);
  while (x && y) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    if (x.gcount() != y.gcount() || !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin())) return false;
  }
  return x.eof() && y.eof();
}

long file_size(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "run_throughput_bench: %s\n", what);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string work = std::string(argc > 1 ? argv[1] : ".") + "/bench-work";
  ::mkdir(work.c_str(), 0755);
  const long reaches = 1000000;
  const std::string input = work + "/reaches.dat";
  require(run({GENERATOR_PATH, std::to_string(reaches), input}, "/dev/null").status == 0, "generator failed");
  require(run({GENERATOR_PATH, "1", work + "/one.dat"}, "/dev/null").status == 0, "generator failed");

  // Best of three for the tool and cat; the baseline once.
  measured tool{1e9};
  measured copy{1e9};
  measured plotted{1e9};  // with a figure of chosen reaches: the same time and memory
  for (int round = 0; round < 3; ++round) {
    ::unlink((work + "/tool.out").c_str());
    const measured t = run({TOOL_PATH, input, work + "/tool.out"}, "/dev/null");
    require(t.status == 0, "reachrate failed");
    if (t.seconds < tool.seconds) tool = t;
    // Right after the plain run, in the same state of the page cache.
    ::unlink((work + "/plot.out").c_str());
    const measured p = run({TOOL_PATH, "--plot=" + work + "/curves.svg", "--reach=1-100,500000-500010,999999", input,
                            work + "/plot.out"},
                           "/dev/null");
    require(p.status == 0, "reachrate --plot failed");
    if (p.seconds < plotted.seconds) plotted = p;
    ::unlink((work + "/copy.out").c_str());
    const measured c = run({"/bin/cat", work + "/tool.out"}, work + "/copy.out");
    require(c.status == 0, "cat failed");
    if (c.seconds < copy.seconds) copy = c;
  }
  require(same_file(work + "/tool.out", work + "/plot.out"), "--plot changed the output");
  const measured baseline = run({BASELINE_PATH, input, work + "/baseline.out"}, "/dev/null");
  require(baseline.status == 0, "baseline failed");
  require(same_file(work + "/tool.out", work + "/baseline.out"), "reachrate and the baseline wrote different bytes");
  const double output_mb = static_cast<double>(file_size(work + "/tool.out")) / 1e6;

  const measured one = run({TOOL_PATH, work + "/one.dat", work + "/one.out"}, "/dev/null");
  // A first record of 77 columns followed by 1 GiB more on its line.
  const std::string long_line = work + "/long-line.dat";
  {
    std::ofstream out(long_line, std::ios::binary | std::ios::trunc);
    out << "    1     2.5   820.0   800.0    20.0    40.0     6.0    0.02     1.0     1.0";
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 1024; ++i) out << chunk;
    out << "\n";
  }
  const measured long_run = run({TOOL_PATH, long_line, work + "/long-line.out"}, "/dev/null");
  require(long_run.status == 0 && file_size(work + "/long-line.out") == 1140, "the 1 GiB line run failed");
  ::unlink(long_line.c_str());

  std::printf("\n%-22s %10s %14s %12s %14s\n", "program (1,000,000 reaches)", "wall s", "reaches/s", "output MB/s",
              "peak RSS MiB");
  auto line = [&](const char* name, const measured& m, bool counts_reaches) {
    std::printf("%-22s %10.3f %14.0f %12.0f %14.2f\n", name, m.seconds,
                counts_reaches ? static_cast<double>(reaches) / m.seconds : 0.0, output_mb / m.seconds,
                static_cast<double>(m.peak_rss_kib) / 1024.0);
  };
  line("reachrate", tool, true);
  line("reachrate --plot", plotted, true);
  line("snprintf baseline", baseline, true);
  line("cat of the output", copy, false);
  std::printf("\nI/O floor:  reachrate / cat      = %5.2fx  (target at most 2.0x)\n", tool.seconds / copy.seconds);
  std::printf("baseline:   baseline / reachrate = %5.1fx  (target at least 15x)\n", baseline.seconds / tool.seconds);
  std::printf("--plot:     time %+.1f%%, peak RSS %+.2f MiB  (target: nothing measurable)\n",
              100.0 * (plotted.seconds / tool.seconds - 1), (plotted.peak_rss_kib - tool.peak_rss_kib) / 1024.0);
  std::printf("memory:     peak RSS %.2f MiB for 1 reach, %.2f MiB for 1,000,000, %.2f MiB for a 1 GiB line"
              " (target at most 8 MiB)\n\n",
              one.peak_rss_kib / 1024.0, tool.peak_rss_kib / 1024.0, long_run.peak_rss_kib / 1024.0);
  std::fflush(stdout);
  return run({MICRO_BENCH_PATH}, "").status;
}
