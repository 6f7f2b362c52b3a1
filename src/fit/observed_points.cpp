#include "fit/observed_points.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <thread>
#include <utility>

#include "csv/csv_input.h"
#include "editing/output_stream.h"
#include "editing/read_record.h"

namespace reachrate {
namespace {

// The rows after the header to the end of in; false at the first bad one,
// with its problem.
bool read_point_rows(input_stream& in, csv_input& csv, observed_rows& read, row_problem& problem) {
  observed_row row;
  while (true) {
    if (read_plain_csv_rows(in, csv, read) > 0) continue;
    const int outcome = read_csv_record(in, csv, row);
    if (outcome == read_end_of_input) return true;
    if (outcome == read_bad_csv_row) {
      problem = csv.problem;
      return false;
    }
    read.push_back(row);
  }
}

// The rows of text, which begins where a row begins: the plain ones where
// they stand, the rest, from the first other row on, through a stream
// over a copy of what is left.
bool read_text_rows(std::string_view text, csv_input& csv, observed_rows& read, row_problem& problem) {
  const std::size_t plain = read_plain_csv_rows(text, csv, read);
  if (plain == text.size()) return true;
  input_stream in;
  attach_input_text(in, text.substr(plain));
  return read_point_rows(in, csv, read, problem);
}

// The rest of a regular file, mapped rather than read: its text is read
// where the kernel keeps it, without a copy into fresh memory. The
// observed points are read before any output is opened.
struct mapped_rest {
  void* map = nullptr;
  std::size_t map_length = 0;
  std::string_view text;
  mapped_rest() = default;
  mapped_rest(const mapped_rest&) = delete;
  mapped_rest& operator=(const mapped_rest&) = delete;
  ~mapped_rest() {
    if (map != nullptr) ::munmap(map, map_length);
  }
};

// A program that shortens the file while it is mapped takes the pages past
// its new end away, and a read of one of them is a SIGBUS: while the map is
// read, that ends the process as a failed read ends the run, with one line
// and the status given (nothing is written by then). A fault anywhere else
// is left to the default action. What the handler reads is set before it
// is installed.
char cut_short_line[4352];
std::size_t cut_short_length = 0;
int cut_short_status = 2;
const char* watched_begin = nullptr;
const char* watched_end = nullptr;
struct sigaction bus_action_before {};

extern "C" void end_at_cut_short_map(int, siginfo_t* info, void*) {
  const char* at = static_cast<const char*>(info->si_addr);
  if (at >= watched_begin && at < watched_end) {
    if (::write(STDERR_FILENO, cut_short_line, cut_short_length) < 0) { /* the status still tells */ }
    ::_exit(cut_short_status);
  }
  ::sigaction(SIGBUS, &bus_action_before, nullptr);  // the fault comes again, as without this handler
}

struct cut_short_watch {
  bool installed = false;
  cut_short_watch(const mapped_rest& rest, std::string_view name, int status) {
    if (rest.map == nullptr) return;
    std::string line = "reachrate: cannot read '" + std::string(name) + "': the file was cut short while it was read\n";
    if (line.size() > sizeof(cut_short_line)) line = "reachrate: cannot read the observed points: the file was cut short\n";
    line.copy(cut_short_line, line.size());  // written by its length, no terminating zero
    cut_short_length = line.size();
    cut_short_status = status;
    watched_begin = static_cast<const char*>(rest.map);
    watched_end = watched_begin + rest.map_length;
    struct sigaction action {};
    action.sa_sigaction = end_at_cut_short_map;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    installed = ::sigaction(SIGBUS, &action, &bus_action_before) == 0;
  }
  ~cut_short_watch() {
    if (installed) ::sigaction(SIGBUS, &bus_action_before, nullptr);
  }
  cut_short_watch(const cut_short_watch&) = delete;
  cut_short_watch& operator=(const cut_short_watch&) = delete;
};

// The unread text of in, from its buffer where the file ended there, else
// from a map of the file; false where neither holds it (a pipe, a failed map).
bool map_rest(input_stream& in, mapped_rest& rest) {
  if (in.source_ended) {
    rest.text = {in.buffer.get() + in.begin, in.end - in.begin};
    return true;
  }
  struct stat info {};
  if (in.fd < 0 || ::fstat(in.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return false;
  const off_t offset = ::lseek(in.fd, 0, SEEK_CUR);
  const auto buffered = static_cast<off_t>(in.end - in.begin);
  if (offset < buffered || offset > info.st_size) return false;
  void* const map = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, in.fd, 0);
  if (map == MAP_FAILED) return false;
  rest.map = map;
  rest.map_length = static_cast<std::size_t>(info.st_size);
  const auto from = static_cast<std::size_t>(offset - buffered);
  rest.text = {static_cast<const char*>(map) + from, rest.map_length - from};
  return true;
}

// The rest of in, whole, read straight into memory left uninitialised
// (which grows by doubling where the size is not known); after a failed
// read, what came before it.
struct whole_text {
  std::unique_ptr<char[]> chars;
  std::size_t length = 0;
  std::string_view view() const { return {chars.get(), length}; }
};

bool read_rest(input_stream& in, whole_text& text) {
  text.length = in.end - in.begin;
  struct stat info {};
  const bool regular = in.fd >= 0 && ::fstat(in.fd, &info) == 0 && S_ISREG(info.st_mode);
  std::size_t capacity =
      std::max(text.length + (regular ? static_cast<std::size_t>(info.st_size) : 0), std::size_t{1} << 16) + 1;
  text.chars.reset(new char[capacity]);
  std::memcpy(text.chars.get(), in.buffer.get() + in.begin, text.length);
  in.begin = in.end;
  while (!in.source_ended) {
    if (text.length == capacity) {
      std::unique_ptr<char[]> larger(new char[2 * capacity]);
      std::memcpy(larger.get(), text.chars.get(), text.length);
      text.chars = std::move(larger);
      capacity *= 2;
    }
    const ssize_t n = ::read(in.fd, text.chars.get() + text.length, capacity - text.length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      in.read_errno = errno;
      return false;
    }
    if (n == 0) break;
    text.length += static_cast<std::size_t>(n);
  }
  return true;
}

constexpr std::size_t reach_numbers = 100000;  // RCH is 1 to 99999

// One share of the rows, read on its own thread by a reader that starts
// from the header as read.
struct point_share {
  std::string_view text;
  observed_rows read;
  std::vector<observed_points::reach_points> runs;  // of rows of one reach, in order; block left 0
  bool bad = false;
  row_problem problem;  // its line counted from the share's first
};

// The share's runs, found by the thread that read it.
void find_runs(point_share& share) {
  const std::vector<std::int32_t>& RCH = share.read.RCH;
  share.runs.clear();
  for (std::size_t i = 0; i < RCH.size(); ++i) {
    if (i > 0 && RCH[i] == RCH[i - 1])
      ++share.runs.back().count;
    else
      share.runs.push_back({RCH[i], 0, static_cast<std::uint32_t>(i), 1});
  }
}

// f(i) for each i below count, the first on this thread and each other on
// its own, with the run-ending signals blocked: they stay the main thread's.
template <typename F>
void run_shares(std::size_t count, F f) {
  std::vector<std::thread> workers;
  {
    const run_ending_signals_blocked blocked;
    for (std::size_t i = 1; i < count; ++i) workers.emplace_back(f, i);
  }
  f(0);
  for (std::thread& worker : workers) worker.join();
}

// The shares' points grouped by reach number, each reach's points in the
// order of the shares and of the rows within them. Where a reach's rows
// mostly come together, as tables are kept, the points stay in the memory
// they were read into, a share's a block, and the runs of rows of one reach
// are sorted by reach number; a reach of more than one run has its points
// joined in a block of its own. Rows of short runs are counted by reach
// number and placed in one block.
void group_points(std::vector<point_share>& shares, observed_points& observed) {
  using reach_run = observed_points::reach_points;
  observed.reaches.clear();
  observed.blocks.clear();
  observed.point_count = 0;
  std::size_t run_count = 0;
  for (const point_share& share : shares) {
    observed.point_count += share.read.size();
    run_count += share.runs.size();
  }
  if (run_count * 4 <= observed.point_count + 4) {
    // The runs in order of reach number as they come, and those that come
    // after a greater one; all runs of a reach among the first come before
    // all of it among the others.
    std::vector<reach_run> runs;
    std::vector<reach_run> late;
    runs.reserve(run_count);
    bool joins = false;
    for (point_share& share : shares) {
      if (share.read.size() == 0) continue;
      const auto block = static_cast<std::uint32_t>(observed.blocks.size());
      observed.blocks.push_back(std::move(share.read.points));
      for (reach_run run : share.runs) {
        run.block = block;
        if (!runs.empty() && runs.back().RCH > run.RCH) {
          late.push_back(run);
        } else {
          joins = joins || (!runs.empty() && runs.back().RCH == run.RCH);
          runs.push_back(run);
        }
      }
      share.read.RCH = {};
      share.runs = {};
    }
    if (late.empty() && !joins) {
      observed.reaches = std::move(runs);
      return;
    }
    if (late.size() * 16 > runs.size()) {
      // Many late: all sorted by reach number, in the order of the file within each.
      runs.insert(runs.end(), late.begin(), late.end());
      late.clear();
      std::vector<std::uint32_t> next(reach_numbers, 0);
      for (const reach_run& run : runs) ++next[static_cast<std::size_t>(run.RCH)];
      std::uint32_t placed = 0;
      for (std::uint32_t& n : next) placed += std::exchange(n, placed);
      std::vector<reach_run> sorted(runs.size());
      for (const reach_run& run : runs) sorted[next[static_cast<std::size_t>(run.RCH)]++] = run;
      runs = std::move(sorted);
      joins = true;  // a reach's runs now side by side
    } else {
      std::stable_sort(late.begin(), late.end(),
                       [](const reach_run& x, const reach_run& y) { return x.RCH < y.RCH; });
    }
    // Each reach from its runs in both, those of one run where they stand.
    observed.reaches.reserve(runs.size());
    std::vector<const reach_run*> of_reach;
    for (std::size_t a = 0, b = 0; a < runs.size() || b < late.size();) {
      if (!joins) {
        // Without joins a reach has one run among the first: those up to
        // the next late one's reach are taken as they stand, at once.
        const auto before_late =
            b == late.size() ? runs.end()
                             : std::lower_bound(runs.begin() + static_cast<std::ptrdiff_t>(a), runs.end(), late[b].RCH,
                                                [](const reach_run& run, std::int32_t n) { return run.RCH < n; });
        observed.reaches.insert(observed.reaches.end(), runs.begin() + static_cast<std::ptrdiff_t>(a), before_late);
        a = static_cast<std::size_t>(before_late - runs.begin());
        if (a == runs.size() && b == late.size()) break;
      }
      const std::int32_t RCH = b == late.size() || (a < runs.size() && runs[a].RCH <= late[b].RCH) ? runs[a].RCH
                                                                                                   : late[b].RCH;
      of_reach.clear();
      for (; a < runs.size() && runs[a].RCH == RCH; ++a) of_reach.push_back(&runs[a]);
      for (; b < late.size() && late[b].RCH == RCH; ++b) of_reach.push_back(&late[b]);
      if (of_reach.size() == 1) {
        observed.reaches.push_back(*of_reach.front());
        continue;
      }
      std::vector<observed_point> joined;
      for (const reach_run* run : of_reach) {
        const std::vector<observed_point>& from = observed.blocks[run->block];
        joined.insert(joined.end(), from.begin() + run->first, from.begin() + run->first + run->count);
      }
      observed.reaches.push_back({RCH, static_cast<std::uint32_t>(observed.blocks.size()), 0,
                                  static_cast<std::uint32_t>(joined.size())});
      observed.blocks.push_back(std::move(joined));
    }
    return;
  }
  std::vector<std::uint32_t> next(reach_numbers, 0);  // by RCH: the count, then where the next point goes
  for (const point_share& share : shares)
    for (const std::int32_t RCH : share.read.RCH) ++next[static_cast<std::size_t>(RCH)];
  std::uint32_t placed = 0;
  for (std::size_t RCH = 1; RCH < reach_numbers; ++RCH) {
    const std::uint32_t count = next[RCH];
    next[RCH] = placed;
    if (count > 0) observed.reaches.push_back({static_cast<std::int32_t>(RCH), 0, placed, count});
    placed += count;
  }
  std::vector<observed_point>& points = observed.blocks.emplace_back(observed.point_count);
  for (point_share& share : shares) {
    for (std::size_t i = 0; i < share.read.size(); ++i)
      points[next[static_cast<std::size_t>(share.read.RCH[i])]++] = share.read.points[i];
    share.read = {};
  }
}

// Rows of a large table fill megabytes of fresh memory, which this system
// would map a small page at a time: a fault each, costlier here than the
// reading of the rows in them. Where the kernel takes the hint, whole 2 MiB
// pages are mapped at once.
void advise_large_pages(void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t large_page = std::uintptr_t{1} << 21;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (at + large_page - 1) & ~(large_page - 1);
  const std::uintptr_t end = (at + bytes) & ~(large_page - 1);
  if (end > first) ::madvise(static_cast<char*>(data) + (first - at), end - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

// text cut into `count` shares of about equal length, each ending where a
// row ends as cut_csv_row finds it: at any line feed where text holds no
// quote, else (quoted) at the end of a row found from the first.
void cut_shares(std::string_view text, char separator, std::size_t count, bool quoted,
                std::vector<point_share>& shares) {
  shares.clear();
  shares.resize(count);
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t end = text.size();
    if (i + 1 < count) {
      const std::size_t target = std::max(at, text.size() * (i + 1) / count);
      if (!quoted) {
        const std::size_t line_feed = text.find('\n', target);
        end = line_feed == std::string_view::npos ? text.size() : line_feed + 1;
      } else {
        end = at;
        while (end < target) end = std::min(find_csv_row_end(text.data(), end, text.size(), separator), text.size());
      }
    }
    shares[i].text = text.substr(at, end - at);
    at = end;
  }
}

// The rows of text read by `threads` shares, each from the header's reader
// `csv`; false at a bad row, with the problem of the first. The points and
// the problem are those of one reader: a row reads the same from its text,
// its first line and the header alone; each share begins where a row
// begins and ends just after the line feed that ends a row, or at the end
// of the text, so that a carriage return before a line feed is read with
// it, and a lone one at the very end is read at the end of the last share
// as at the end of the file.
// The shares are first cut at line feeds, as if text held no quote, and
// each looks for one in its own text; where any finds one, they are cut
// anew at the ends of rows and read again.
bool read_shares(std::string_view text, const csv_input& csv, std::size_t threads, std::vector<point_share>& shares,
                 row_problem& problem) {
  std::vector<std::size_t> line_feeds(threads);
  std::vector<char> quoted(threads, 0);
  for (const bool cut_at_rows : {false, true}) {
    cut_shares(text, csv.header.separator, threads, cut_at_rows, shares);
    run_shares(shares.size(), [&](std::size_t i) {
      point_share& share = shares[i];
      if (!cut_at_rows && threads > 1) {
        quoted[i] = std::memchr(share.text.data(), '"', share.text.size()) != nullptr ? 1 : 0;
        if (quoted[i] != 0) return;
      }
      csv_input reader = csv;
      reader.line = 1;
      share.read.reserve(std::min(share.text.size() / 16, std::size_t{1} << 22));
      advise_large_pages(share.read.RCH.data(), share.read.RCH.capacity() * sizeof(std::int32_t));
      advise_large_pages(share.read.points.data(), share.read.points.capacity() * sizeof(observed_point));
      share.bad = !read_text_rows(share.text, reader, share.read, share.problem);
      if (!share.bad) find_runs(share);
      line_feeds[i] = reader.line - 1;  // a share read to its end: each of its line feeds counted
    });
    if (std::find(quoted.begin(), quoted.end(), 1) == quoted.end()) break;
  }
  std::size_t line = csv.line;
  for (std::size_t i = 0; i < shares.size(); ++i) {
    if (shares[i].bad) {
      problem = shares[i].problem;
      problem.line += line - 1;
      return false;
    }
    line += line_feeds[i];
  }
  return true;
}

}  // namespace

std::string read_observed_points(input_stream& in, observed_points& observed, const observed_reading& reading) {
  csv_input csv;
  csv.separator = reading.separator;
  csv.columns = reading.columns;
  csv.fields = field_set::observed;
  const std::string_view file = in.name;
  const auto cannot_read = [&] {
    return std::string("cannot read '") + in.name + "': " + std::strerror(in.read_errno);
  };
  const int outcome = read_csv_header(in, csv);
  if (outcome == read_bad_csv_row) return describe_row_problem(file, csv.problem);
  if (outcome == read_end_of_input) {
    if (in.read_errno != 0) return cannot_read();
    return describe_row_problem(file,
                                {csv.line, "", "no header: the file ends before a line naming RCH, DEPTH and DISCH"});
  }
  std::vector<point_share> shares;
  row_problem bad;
  const std::size_t threads = static_cast<std::size_t>(std::max(reading.threads, 1));
  // The characters read while looking for a byte-order mark are the header's.
  const bool plain_start = csv.pending_next == csv.pending_count;
  mapped_rest mapped;
  const bool in_place = plain_start && map_rest(in, mapped);
  const cut_short_watch watch(mapped, in.name, reading.cut_short_status);
  const bool read_whole = !in_place && plain_start && threads > 1;
  whole_text rest;
  if (in_place || (read_whole && read_rest(in, rest))) {
    if (!read_shares(in_place ? mapped.text : rest.view(), csv, threads, shares, bad))
      return describe_row_problem(file, bad);
  } else {
    // After a failed read, the text before it is read as rows come, to the
    // same failure at its end.
    input_stream before;
    if (read_whole) {
      attach_input_text(before, rest.view());
      before.source_ended = false;  // a read of fd -1: the failure
    }
    input_stream& rows = read_whole ? before : in;
    point_share& share = shares.emplace_back();
    if (!read_point_rows(rows, csv, share.read, bad)) return describe_row_problem(file, bad);
    if (in.read_errno != 0) return cannot_read();
    find_runs(share);
  }
  group_points(shares, observed);
  observed.index_of.assign(reach_numbers, -1);
  for (std::size_t i = 0; i < observed.reaches.size(); ++i)
    observed.index_of[static_cast<std::size_t>(observed.reaches[i].RCH)] = static_cast<std::int32_t>(i);
  return {};
}

std::int64_t find_observed_reach(const observed_points& observed, std::int32_t RCH) {
  if (RCH < 0 || static_cast<std::size_t>(RCH) >= observed.index_of.size()) return -1;
  return observed.index_of[static_cast<std::size_t>(RCH)];
}

std::span<const observed_point> points_of(const observed_points& observed, std::size_t reach_index) {
  const observed_points::reach_points& r = observed.reaches[reach_index];
  return {observed.blocks[r.block].data() + r.first, r.count};
}

}  // namespace reachrate
