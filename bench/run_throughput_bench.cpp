// make bench: generates 1,000,000 reaches, runs reachrate, the snprintf
// baseline and cat side by side, checks that the tool and the baseline
// write the same bytes, measures peak memory through wait4 for 1 reach,
// 1,000,000 reaches and a 1 GiB input line, times one reach beside true,
// and prints one table; then the same run at -j 1, 2, 4, 8, every core and
// -j 0, each beside cat, with its ratio to cat and its peak memory; then the
// formats beside the blocks and beside cat (CSV, GeoPackage and DBF tables
// of the same reaches); the model layout's memory with every reach left
// out. Given an earlier build of the tool as a second argument (or in
// REACHRATE_BEFORE), that one runs beside -j 1 and must write the same bytes.
// Then 100,000 reaches fitted to 10 observed points each, beside their plain
// run (and the earlier build's fit, in the same rounds); 10,000 generated
// cross-sections rated at -j 1 and -j 0; every path beside the earlier
// build; every target in one table; and the micro-benchmarks.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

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
  double cpu_seconds = 0;  // user and system
  long peak_rss_kib = 0;
  int status = -1;
};

// Runs a program with standard output and standard error to files (standard
// error to /dev/null unless told), or this one's for an empty path, in a folder (or this one's), timed from fork
// to wait4. cores: run on the first this many cores this process may use
// (0: all). Every run starts with the files of the runs before it on disk:
// their writeback would otherwise slow whichever run comes next.
measured run(const std::vector<std::string>& command, const std::string& stdout_path, int cores = 0,
             const std::string& stderr_path = "/dev/null", const std::string& folder = "") {
  ::sync();
  std::vector<char*> argv;
  std::vector<std::string> copy = command;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (cores > 0 && ::sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
      cpu_set_t first;
      CPU_ZERO(&first);
      for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
          CPU_SET(cpu, &first);
          ++taken;
        }
      ::sched_setaffinity(0, sizeof(first), &first);
    }
    if (!stdout_path.empty()) ::dup2(::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    if (!stderr_path.empty()) ::dup2(::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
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
  m.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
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

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  return values[values.size() / 2];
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

  // Best of five for the tool, the tool with --check and cat, side by side;
  // the baseline once. The findings of --check go to /dev/null, as the
  // check's own cost; where they are stored is the cost of their bytes,
  // measured once more with them in a file.
  measured tool{1e9};
  measured checked{1e9};
  measured copy{1e9};
  measured plotted{1e9};  // with a figure of chosen reaches: the same time and memory
  double tool_cpu = 1e9, checked_cpu = 1e9;  // user and system seconds, least of the rounds
  for (int round = 0; round < 5; ++round) {
    ::unlink((work + "/tool.out").c_str());
    // Both in the work folder, as a modeller runs it: the findings name the
    // input as given.
    const measured t = run({TOOL_PATH, "reaches.dat", "tool.out"}, "/dev/null", 0, "/dev/null", work);
    require(t.status == 0, "reachrate failed");
    if (t.seconds < tool.seconds) tool = t;
    tool_cpu = std::min(tool_cpu, t.cpu_seconds);
    ::unlink((work + "/checked.out").c_str());
    const measured k =
        run({TOOL_PATH, "--check", "reaches.dat", "checked.out"}, "/dev/null", 0, "/dev/null", work);
    require(k.status == 0 || k.status == 4, "reachrate --check failed");
    if (k.seconds < checked.seconds) checked = k;
    checked_cpu = std::min(checked_cpu, k.cpu_seconds);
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
  require(same_file(work + "/tool.out", work + "/checked.out"), "--check changed the output");
  // New files, as in the rounds: an old one cut and written again is flushed to disk at its close.
  ::unlink((work + "/checked.out").c_str());
  ::unlink((work + "/findings.txt").c_str());
  const measured checked_to_file =
      run({TOOL_PATH, "--check", "reaches.dat", "checked.out"}, "/dev/null", 0, work + "/findings.txt", work);
  require(checked_to_file.status == 4, "reachrate --check found no errors in the generated reaches");
  const double output_mb = static_cast<double>(file_size(work + "/tool.out")) / 1e6;

  const measured one = run({TOOL_PATH, work + "/one.dat", work + "/one.out"}, "/dev/null");
  // One reach beside true, in turns, each to a new file: the median of 41
  // (a start is short enough for the machine's other work to show in any one).
  const char* const before = argc > 2 ? argv[2] : std::getenv("REACHRATE_BEFORE");
  std::vector<double> one_times, true_times, one_before_times;
  for (int round = 0; round < 41; ++round) {
    ::unlink((work + "/one.out").c_str());
    one_times.push_back(run({TOOL_PATH, work + "/one.dat", work + "/one.out"}, "/dev/null").seconds);
    true_times.push_back(run({"/bin/true"}, "/dev/null").seconds);
    if (before != nullptr) {
      ::unlink((work + "/one.out").c_str());
      one_before_times.push_back(run({before, work + "/one.dat", work + "/one.out"}, "/dev/null").seconds);
    }
  }
  const double one_median = median(one_times);
  const double true_median = median(true_times);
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
  line("reachrate --check", checked, true);
  line("  findings to a file", checked_to_file, true);
  line("reachrate --plot", plotted, true);
  line("snprintf baseline", baseline, true);
  line("cat of the output", copy, false);
  std::printf("\nI/O floor:  reachrate / cat      = %5.2fx  (with its echo lines; the target, 2.0x, is of the -q run "
              "among the formats)\n",
              tool.seconds / copy.seconds);
  std::printf("check:      --check / reachrate  = %5.3fx CPU (target at most 1.15x), %5.3fx wall; %5.3fx wall with its "
              "%.1f MB of findings in a file\n",
              checked_cpu / tool_cpu, checked.seconds / tool.seconds, checked_to_file.seconds / tool.seconds,
              static_cast<double>(file_size(work + "/findings.txt")) / 1e6);
  std::printf("baseline:   baseline / reachrate = %5.1fx  (target at least 15x)\n", baseline.seconds / tool.seconds);
  std::printf("--plot:     time %+.1f%%, peak RSS %+.2f MiB  (target: nothing measurable)\n",
              100.0 * (plotted.seconds / tool.seconds - 1), (plotted.peak_rss_kib - tool.peak_rss_kib) / 1024.0);
  std::printf("memory:     peak RSS %.2f MiB for 1 reach, %.2f MiB for 1,000,000, %.2f MiB for a 1 GiB line"
              " (target at most 8 MiB)\n\n",
              one.peak_rss_kib / 1024.0, tool.peak_rss_kib / 1024.0, long_run.peak_rss_kib / 1024.0);
  std::printf("one reach:  %.3f ms, true %.3f ms: %5.2fx  (target at most 2.0x; medians of 41 in turns)",
              one_median * 1e3, true_median * 1e3, one_median / true_median);
  if (!one_before_times.empty())
    std::printf("; the earlier build %.3f ms", median(one_before_times) * 1e3);
  std::printf("\n\n");
  std::fflush(stdout);

  // Thread counts side by side, each the best of three beside cat.
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int core_count = ::sched_getaffinity(0, sizeof(cores), &cores) == 0 ? CPU_COUNT(&cores) : 1;
  std::vector<int> counts = {1, 2, 4, 8};
  if (core_count != 1 && core_count != 2 && core_count != 4 && core_count != 8) counts.push_back(core_count);
  counts.push_back(0);
  std::vector<measured> best(counts.size(), measured{1e9});
  measured before_best{1e9};
  measured cat_best{1e9};
  // On two cores: -j 0 (two threads), -j 1 and cat.
  measured two_core_many{1e9};
  measured two_core_one{1e9};
  measured two_core_cat{1e9};
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < counts.size(); ++i) {
      ::unlink((work + "/jobs.out").c_str());
      const measured t = run({TOOL_PATH, "-j", std::to_string(counts[i]), input, work + "/jobs.out"}, "/dev/null");
      require(t.status == 0, "reachrate -j failed");
      require(i > 0 || round > 0 || same_file(work + "/jobs.out", work + "/tool.out"), "-j wrote other bytes");
      if (t.seconds < best[i].seconds) best[i] = t;
    }
    require(same_file(work + "/jobs.out", work + "/tool.out"), "-j 0 wrote other bytes");
    if (before != nullptr) {
      ::unlink((work + "/before.out").c_str());
      const measured b = run({before, input, work + "/before.out"}, "/dev/null");
      require(b.status == 0, "the earlier build failed");
      require(same_file(work + "/before.out", work + "/tool.out"), "the earlier build wrote other bytes");
      if (b.seconds < before_best.seconds) before_best = b;
    }
    ::unlink((work + "/copy.out").c_str());
    const measured c = run({"/bin/cat", work + "/tool.out"}, work + "/copy.out");
    require(c.status == 0, "cat failed");
    if (c.seconds < cat_best.seconds) cat_best = c;
    ::unlink((work + "/jobs.out").c_str());
    const measured m2 = run({TOOL_PATH, "-j", "0", input, work + "/jobs.out"}, "/dev/null", 2);
    if (m2.seconds < two_core_many.seconds) two_core_many = m2;
    ::unlink((work + "/jobs.out").c_str());
    const measured o2 = run({TOOL_PATH, input, work + "/jobs.out"}, "/dev/null", 2);
    if (o2.seconds < two_core_one.seconds) two_core_one = o2;
    ::unlink((work + "/copy.out").c_str());
    const measured c2 = run({"/bin/cat", work + "/tool.out"}, work + "/copy.out", 2);
    if (c2.seconds < two_core_cat.seconds) two_core_cat = c2;
  }
  ::unlink((work + "/jobs.out").c_str());
  ::unlink((work + "/before.out").c_str());
  if (copy.seconds < cat_best.seconds) cat_best = copy;  // the best cat of all six
  std::printf("threads (1,000,000 reaches)   wall s   reaches/s   ratio to cat   peak RSS MiB   RSS limit MiB\n");
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const int threads = counts[i] == 0 ? core_count : counts[i];
    char name[40];
    if (counts[i] == 0)
      std::snprintf(name, sizeof(name), "-j 0 (%d threads)", threads);
    else
      std::snprintf(name, sizeof(name), "-j %d", counts[i]);
    std::printf("%-28s %8.3f %11.0f %12.2fx %14.2f %15d\n", name, best[i].seconds,
                static_cast<double>(reaches) / best[i].seconds, best[i].seconds / cat_best.seconds,
                static_cast<double>(best[i].peak_rss_kib) / 1024.0, 4 + 2 * threads);
  }
  if (before != nullptr)
    std::printf("%-28s %8.3f %11.0f %12.2fx %14.2f\n", "earlier build", before_best.seconds,
                static_cast<double>(reaches) / before_best.seconds, before_best.seconds / cat_best.seconds,
                static_cast<double>(before_best.peak_rss_kib) / 1024.0);
  std::printf("%-28s %8.3f\n", "cat of the output", cat_best.seconds);
  std::printf("on 2 cores: -j 0 (2 threads) %.3f s = %.2fx cat, -j 1 %.3f s = %.2fx cat, cat %.3f s\n",
              two_core_many.seconds, two_core_many.seconds / two_core_cat.seconds, two_core_one.seconds,
              two_core_one.seconds / two_core_cat.seconds, two_core_cat.seconds);
  std::printf("\n-j 0:  %.2fx cat (target at most 0.90x)\n", best.back().seconds / cat_best.seconds);
  if (before != nullptr)
    std::printf("-j 1:  %.3fx the earlier build (target at most 1.03x), the same bytes\n",
                best[0].seconds / before_best.seconds);

  // The formats side by side, best of five in turns: CSV rows out beside
  // the blocks at -j 1 and beside cat of the CSV at -j 0, and CSV rows in
  // (the fixed fields without their blanks) beside fixed columns at -j 0.
  const std::string csv_input = work + "/reaches.csv";
  {
    std::ifstream in(input);
    std::ofstream out(csv_input, std::ios::binary | std::ios::trunc);
    out << "RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP\n";
    std::string field;
    for (int column = 0; in >> field; column = (column + 1) % 10) out << field << (column == 9 ? '\n' : ',');
  }
  // The same reaches as a GeoPackage layer and a DBF table, in the record's units.
  const std::string gpkg_input = work + "/reaches.gpkg", dbf_input = work + "/reaches.dbf";
  require(run({TABLE_GENERATOR_PATH, std::to_string(reaches), gpkg_input, dbf_input}, "/dev/null").status == 0,
          "the table generator failed");
  struct format_run {
    const char* name;
    std::vector<std::string> command;  // the output file's name last
    measured best{1e9};
  };
  const std::string csv_out = work + "/formats.csv";
  format_run formats[] = {
      {"fixed -> FTABLE, -j 1", {TOOL_PATH, "-q", input, work + "/formats.out"}},
      {"fixed -> CSV, -j 1", {TOOL_PATH, "-q", "--to=csv", input, csv_out}},
      {"fixed -> FTABLE, -j 0", {TOOL_PATH, "-q", "-j", "0", input, work + "/formats.out"}},
      {"cat of the blocks", {"/bin/cat", work + "/tool.out"}},
      {"fixed -> CSV, -j 0", {TOOL_PATH, "-q", "-j", "0", "--to=csv", input, csv_out}},
      {"cat of the CSV", {"/bin/cat", csv_out}},
      {"CSV -> FTABLE, -j 0", {TOOL_PATH, "-q", "-j", "0", csv_input, work + "/formats.out"}},
      {"GeoPackage -> FTABLE, -j 0", {TOOL_PATH, "-q", "-j", "0", gpkg_input, work + "/formats.out"}},
      {"DBF -> FTABLE, -j 0", {TOOL_PATH, "-q", "-j", "0", dbf_input, work + "/formats.out"}},
  };
  for (int round = 0; round < 5; ++round) {
    for (format_run& f : formats) {
      const bool is_cat = f.command[0] == "/bin/cat";
      const std::string output = is_cat ? work + "/copy.out" : f.command.back();
      ::unlink(output.c_str());
      const measured m = run(f.command, is_cat ? output : "/dev/null");
      require(m.status == 0, "a format run failed");
      if (!is_cat && f.command.back() == work + "/formats.out")
        require(same_file(output, work + "/tool.out"), "a format run wrote other blocks");
      if (m.seconds < f.best.seconds) f.best = m;
    }
  }
  std::printf("formats (1,000,000 reaches)   wall s   output MB/s   peak RSS MiB\n");
  for (const format_run& f : formats) {
    const bool is_csv_output = f.command.back() == csv_out;
    const double mb = static_cast<double>(file_size(is_csv_output ? csv_out : work + "/tool.out")) / 1e6;
    std::printf("%-28s %8.3f %13.0f %14.2f\n", f.name, f.best.seconds, mb / f.best.seconds,
                static_cast<double>(f.best.peak_rss_kib) / 1024.0);
  }
  std::printf("\nfixed -> FTABLE -j 1 / cat of the blocks   = %5.2fx  (target at most 2.0x)\n",
              formats[0].best.seconds / formats[3].best.seconds);
  std::printf("fixed -> FTABLE -j 0 / cat of the blocks   = %5.2fx  (target at most 0.90x)\n",
              formats[2].best.seconds / formats[3].best.seconds);
  std::printf("fixed -> CSV -j 1 / fixed -> FTABLE -j 1   = %5.2fx  (target at most 2.3x)\n",
              formats[1].best.seconds / formats[0].best.seconds);
  std::printf("fixed -> CSV -j 0 / cat of the CSV         = %5.2fx  (target at most 1.3x)\n",
              formats[4].best.seconds / formats[5].best.seconds);
  std::printf("CSV -> FTABLE -j 0 / fixed -> FTABLE -j 0  = %5.2fx  (target at most 1.10x)\n",
              formats[6].best.seconds / formats[2].best.seconds);
  std::printf("GeoPackage -> FTABLE -j 0 / fixed -j 0     = %5.2fx  (target at most 1.3x)\n",
              formats[7].best.seconds / formats[2].best.seconds);
  std::printf("DBF -> FTABLE -j 0 / fixed -j 0            = %5.2fx  (target at most 1.3x)\n\n",
              formats[8].best.seconds / formats[2].best.seconds);
  ::unlink(csv_out.c_str());
  ::unlink((work + "/formats.out").c_str());
  std::fflush(stdout);

  const measured one_many = run({TOOL_PATH, "-j", "8", work + "/one.dat", work + "/one.out"}, "/dev/null");
  {
    std::ofstream out(long_line, std::ios::binary | std::ios::trunc);
    out << "    1     2.5   820.0   800.0    20.0    40.0     6.0    0.02     1.0     1.0\n";
    out << "    1     2.5   820.0   800.0    20.0    40.0     6.0    0.02     1.0     1.0";
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 1024; ++i) out << chunk;
    out << "\n";
  }
  const measured long_many = run({TOOL_PATH, "-j", "8", long_line, work + "/long-line.out"}, "/dev/null");
  require(long_many.status == 0 && file_size(work + "/long-line.out") == 2 * 1140, "the 1 GiB line run at -j 8 failed");
  ::unlink(long_line.c_str());
  std::printf("memory at -j 8: peak RSS %.2f MiB for 1 reach, %.2f MiB for a 1 GiB line (limit 20 MiB)\n",
              one_many.peak_rss_kib / 1024.0, long_many.peak_rss_kib / 1024.0);
  // The model layout with every reach left out (one number above 999 for
  // all), its error lines to /dev/null: the memory flat in the input's size.
  const long model_sizes[] = {10000, 100000, reaches};
  double model_peak_mib[3] = {};
  {
    const std::string model_input = work + "/model.dat";
    for (int k = 0; k < 3; ++k) {
      {
        std::ifstream in(input);
        std::ofstream out(model_input, std::ios::binary | std::ios::trunc);
        std::string text;
        for (long i = 0; i < model_sizes[k] && std::getline(in, text); ++i) out << "12345" << text.substr(5) << '\n';
      }
      ::unlink((work + "/model.out").c_str());
      const measured m = run({TOOL_PATH, "-q", "--to=model", model_input, work + "/model.out"}, "/dev/null");
      require(m.status == 4, "the model layout did not leave the reaches out");
      model_peak_mib[k] = m.peak_rss_kib / 1024.0;
    }
    ::unlink(model_input.c_str());
    ::unlink((work + "/model.out").c_str());
  }
  std::printf("memory of --to=model, every reach left out: peak RSS %.2f, %.2f, %.2f MiB for 10,000, 100,000 and "
              "1,000,000 reaches (limit 6 MiB: one thread)\n\n",
              model_peak_mib[0], model_peak_mib[1], model_peak_mib[2]);
  std::fflush(stdout);

  // Calibration: 100,000 reaches with 10 observed points each, fitted, beside
  // the plain run of the same reaches; the notes go to /dev/null.
  const std::string fit_input = work + "/fit-reaches.dat";
  const std::string fit_points = work + "/fit-points.csv";
  require(run({GENERATOR_PATH, "100000", fit_input, fit_points}, "/dev/null").status == 0, "generator failed");
  // With an earlier build, its fit in the same rounds, in turn with this
  // one's: the two ratios are then measured in the same state of the machine.
  std::printf("calibration (100,000 reaches, 10 points each)   wall s   ratio to the plain run\n");
  for (const char* jobs : {"1", "0"}) {
    measured plain{1e9};
    measured fitted{1e9};
    measured before_fitted{1e9};
    for (int round = 0; round < 5; ++round) {
      ::unlink((work + "/fit-plain.out").c_str());
      const measured p = run({TOOL_PATH, "-q", "-j", jobs, fit_input, work + "/fit-plain.out"}, "/dev/null");
      require(p.status == 0, "reachrate failed");
      if (p.seconds < plain.seconds) plain = p;
      ::unlink((work + "/fit.out").c_str());
      const measured f = run({TOOL_PATH, "-q", "-j", jobs, "--observed=" + fit_points, "--fit", fit_input,
                              work + "/fit.out"},
                             "/dev/null", 0, "/dev/null");
      require(f.status == 0, "reachrate --fit failed");
      if (f.seconds < fitted.seconds) fitted = f;
      if (before == nullptr) continue;
      ::unlink((work + "/fit-before.out").c_str());
      const measured b = run({before, "-q", "-j", jobs, "--observed=" + fit_points, "--fit", fit_input,
                              work + "/fit-before.out"},
                             "/dev/null", 0, "/dev/null");
      require(b.status == 0, "the earlier build's --fit failed");
      if (b.seconds < before_fitted.seconds) before_fitted = b;
    }
    std::printf("  -j %s plain                                  %8.3f\n", jobs, plain.seconds);
    std::printf("  -j %s --observed --fit                       %8.3f   %5.2fx (target at most 2.2x)\n", jobs,
                fitted.seconds, fitted.seconds / plain.seconds);
    if (before != nullptr)
      std::printf("  -j %s --observed --fit, earlier build        %8.3f   %5.2fx\n", jobs, before_fitted.seconds,
                  before_fitted.seconds / plain.seconds);
  }
  ::unlink((work + "/fit-before.out").c_str());
  std::printf("\n");
  std::fflush(stdout);

  // Cross-sections: 10,000 generated sections of 200 points, in reaches of
  // 100, each tabulated at 100 elevations: the property tables and the
  // reaches' tables of 100 rows, at one thread and on every core.
  const std::string geometry = work + "/sections.g01";
  require(run({SECTION_GENERATOR_PATH, "10000", "200", "100", geometry}, "/dev/null").status == 0,
          "section generator failed");
  std::printf("cross-sections (10,000 of 200 points, 100 elevations)   wall s   sections/s   peak RSS MiB\n");
  double sections_memory_over = 0;  // the most a sections' run's peak lies above its limit
  const struct {
    const char* name;
    std::vector<std::string> options;
  } section_runs[] = {{"--to=properties", {"--to=properties"}}, {"--rows=100", {"--rows=100"}}};
  for (const auto& sections_run : section_runs) {
    std::string first_output;
    for (const char* jobs : {"1", "0"}) {
      measured best{1e9};
      const std::string output = work + "/sections-" + jobs + ".out";
      for (int round = 0; round < 3; ++round) {
        std::vector<std::string> command = {TOOL_PATH, "-q", "-j", jobs};
        command.insert(command.end(), sections_run.options.begin(), sections_run.options.end());
        command.push_back(geometry);
        command.push_back(output);
        ::unlink(output.c_str());
        const measured m = run(command, "/dev/null", 0, "/dev/null");
        require(m.status == 0, "reachrate on the sections failed");
        if (m.seconds < best.seconds) best = m;
      }
      std::printf("  %-16s -j %s                              %8.3f %12.0f %14.2f\n", sections_run.name, jobs,
                  best.seconds, 10000 / best.seconds, best.peak_rss_kib / 1024.0);
      const int threads = std::string_view(jobs) == "0" ? core_count : 1;
      sections_memory_over = std::max(sections_memory_over, best.peak_rss_kib / 1024.0 - (4.0 + 2.0 * threads));
      if (first_output.empty()) {
        first_output = output;
      } else {
        require(same_file(first_output, output), "-j 0 wrote other bytes than -j 1 from the sections");
      }
    }
    ::unlink((work + "/sections-1.out").c_str());
    ::unlink((work + "/sections-0.out").c_str());
  }
  ::unlink(geometry.c_str());
  std::printf("  (the cost of one section by its points and rows: BM_section_hydraulics below)\n\n");
  std::fflush(stdout);

  // Every path above beside the earlier build, in turns, best of five each
  // (fifteen for the short ones):
  // the ratio of the two, and the same bytes.
  double slowest_beside = 0;
  if (before != nullptr) {
    struct paired_run {
      const char* name;
      std::vector<std::string> arguments;  // the output file's name last
      bool same_bytes = true;              // false where the earlier build may fit otherwise
    };
    const paired_run pairs[] = {
        {"fixed -> FTABLE, -j 1", {"-q", input, work + "/pair.out"}},
        {"fixed -> FTABLE, -j 0", {"-q", "-j", "0", input, work + "/pair.out"}},
        {"--check, -j 1", {"-q", "--check", input, work + "/pair.out"}},
        {"--plot, -j 1", {"-q", "--plot=" + work + "/pair.svg", "--reach=1-100", input, work + "/pair.out"}},
        {"fixed -> CSV, -j 1", {"-q", "--to=csv", input, work + "/pair.out"}},
        {"fixed -> CSV, -j 0", {"-q", "-j", "0", "--to=csv", input, work + "/pair.out"}},
        {"CSV -> FTABLE, -j 0", {"-q", "-j", "0", csv_input, work + "/pair.out"}},
        {"--observed --fit, -j 1", {"-q", "--observed=" + fit_points, "--fit", fit_input, work + "/pair.out"}, false},
        {"--observed --fit, -j 0",
         {"-q", "-j", "0", "--observed=" + fit_points, "--fit", fit_input, work + "/pair.out"},
         false},
        {"GeoPackage -> FTABLE, -j 0", {"-q", "-j", "0", gpkg_input, work + "/pair.out"}},
        {"DBF -> FTABLE, -j 0", {"-q", "-j", "0", dbf_input, work + "/pair.out"}},
    };
    std::printf("beside the earlier build (best of 5 or 15, in turns)   this s   earlier s   ratio (target at most 1.03x)\n");
    for (const paired_run& pair : pairs) {
      measured mine{1e9};
      measured theirs{1e9};
      bool same_bytes = true;
      // A run of a few hundredths of a second varies by more than the
      // target allows: those take 15 turns.
      for (int round = 0; round < 5 || (round < 15 && mine.seconds < 0.1); ++round) {
        for (const bool earlier : {false, true}) {
          std::vector<std::string> command = pair.arguments;
          command.insert(command.begin(), earlier ? std::string(before) : std::string(TOOL_PATH));
          const std::string output = work + (earlier ? "/pair-before.out" : "/pair.out");
          command.back() = output;
          ::unlink(output.c_str());
          const measured m = run(command, "/dev/null", 0, "/dev/null");
          require(m.status == 0 || m.status == 4, "a paired run failed");
          measured& best_of = earlier ? theirs : mine;
          if (m.seconds < best_of.seconds) best_of = m;
        }
        const bool same = same_file(work + "/pair.out", work + "/pair-before.out");
        require(!pair.same_bytes || same, "the earlier build wrote other bytes");
        same_bytes = same_bytes && same;
      }
      // A path whose bytes differ (the fit, before it changed) does other
      // work than the earlier build's: shown, not counted.
      std::printf("  %-44s %8.3f %11.3f %8.3fx%s\n", pair.name, mine.seconds, theirs.seconds,
                  mine.seconds / theirs.seconds, same_bytes ? "" : "  (other bytes: not counted)");
      if (same_bytes) slowest_beside = std::max(slowest_beside, mine.seconds / theirs.seconds);
    }
    ::unlink((work + "/pair.out").c_str());
    ::unlink((work + "/pair-before.out").c_str());
    std::printf("\n");
    std::fflush(stdout);
  }
  ::unlink(gpkg_input.c_str());
  ::unlink(dbf_input.c_str());

  // Every target of this run in one table.
  struct target_row {
    const char* name;
    double measured;
    double most;
    const char* unit;
  };
  double memory_over = 0;  // the most any -j row's peak lies above its limit
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const int threads = counts[i] == 0 ? core_count : counts[i];
    memory_over = std::max(memory_over, best[i].peak_rss_kib / 1024.0 - (4.0 + 2.0 * threads));
  }
  std::vector<target_row> targets = {
      {"fixed -> FTABLE -j 1 / cat of the same bytes", formats[0].best.seconds / formats[3].best.seconds, 2.0, "x"},
      {"GeoPackage in -j 0 / fixed in -j 0", formats[7].best.seconds / formats[2].best.seconds, 1.3, "x"},
      {"DBF in -j 0 / fixed in -j 0", formats[8].best.seconds / formats[2].best.seconds, 1.3, "x"},
      {"one reach / true (medians)", one_median / true_median, 2.0, "x"},
      {"--check / plain run, CPU", checked_cpu / tool_cpu, 1.15, "x"},
      {"--to=model, every reach left out, peak RSS", std::max({model_peak_mib[0], model_peak_mib[1], model_peak_mib[2]}),
       6.0, " MiB"},
      {"-j rows: peak RSS above 4 MiB + 2 MiB a thread", memory_over, 0.0, " MiB"},
      {"cross-sections: peak RSS above 4 MiB + 2 MiB a thread", sections_memory_over, 0.0, " MiB"},
  };
  if (before != nullptr)
    targets.push_back({"slowest path of the same bytes beside the earlier build", slowest_beside, 1.03, "x"});
  std::printf("targets (this run)                                             measured     target\n");
  for (const target_row& t : targets)
    std::printf("  %-56s %8.2f%-4s at most %.2f%s  %s\n", t.name, t.measured, t.unit, t.most, t.unit,
                t.measured <= t.most ? "met" : "NOT MET");
  std::printf("\n");
  std::fflush(stdout);
  return run({MICRO_BENCH_PATH}, "", 0, "").status;
}
