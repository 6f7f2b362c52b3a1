#include "fit/observed_points.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <thread>

#include "csv/csv_input.h"
#include "editing/output_stream.h"
#include "editing/read_record.h"

namespace reachrate {
namespace {

// The rows after the header to the end of in; false at the first bad one,
// with its problem.
bool read_point_rows(input_stream& in, csv_input& csv, std::vector<observed_row>& read, row_problem& problem) {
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

// One share of the rows: read on its own thread by a reader that starts
// from the header as read, and counted by reach number.
constexpr std::size_t reach_numbers = 100000;  // RCH is 1 to 99999
struct point_share {
  std::string_view text;
  std::vector<observed_row> read;
  bool bad = false;
  row_problem problem;  // its line counted from the share's first
  std::vector<std::uint32_t> next;  // by RCH: the count, then where the next point goes
};

void count_share(point_share& share) {
  share.next.assign(reach_numbers, 0);
  for (const observed_row& p : share.read) ++share.next[static_cast<std::size_t>(p.RCH)];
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
// order of the shares and of the rows within them.
void group_points(std::vector<point_share>& shares, observed_points& observed) {
  std::uint32_t placed = 0;
  observed.reaches.clear();
  for (std::size_t RCH = 1; RCH < reach_numbers; ++RCH) {
    const std::uint32_t first = placed;
    for (point_share& share : shares) {
      const std::uint32_t count = share.next[RCH];
      share.next[RCH] = placed;
      placed += count;
    }
    if (placed > first) observed.reaches.push_back({static_cast<std::int32_t>(RCH), first, placed - first});
  }
  observed.points.resize(placed);
  const auto place = [&](std::size_t i) {
    point_share& share = shares[i];
    for (const observed_row& p : share.read)
      observed.points[share.next[static_cast<std::size_t>(p.RCH)]++] = {p.DEPTH, p.DISCH};
  };
  if (shares.size() > 1)
    run_shares(shares.size(), place);
  else
    place(0);
}

// text cut into `count` shares of about equal length, each ending where a
// row ends as cut_csv_row finds it: at any line feed where text holds no
// quote, else at the end of a row found from the first.
void cut_shares(std::string_view text, char separator, std::size_t count, std::vector<point_share>& shares) {
  const bool quoted = text.find('"') != std::string_view::npos;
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
bool read_shares(std::string_view text, const csv_input& csv, std::size_t threads, std::vector<point_share>& shares,
                 row_problem& problem) {
  cut_shares(text, csv.header.separator, threads, shares);
  std::vector<std::size_t> line_feeds(shares.size());
  run_shares(shares.size(), [&](std::size_t i) {
    point_share& share = shares[i];
    input_stream in;
    attach_input_text(in, share.text);
    csv_input reader = csv;
    reader.line = 1;
    share.read.reserve(std::min(share.text.size() / 16, std::size_t{1} << 22));
    share.bad = !read_point_rows(in, reader, share.read, share.problem);
    if (!share.bad) count_share(share);
    line_feeds[i] = reader.line - 1;  // a share read to its end: each of its line feeds counted
  });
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
  const bool shared = threads > 1 && csv.pending_next == csv.pending_count;
  whole_text rest;
  if (shared && read_rest(in, rest)) {
    if (!read_shares(rest.view(), csv, threads, shares, bad)) return describe_row_problem(file, bad);
  } else {
    // After a failed read, the text before it is read as rows come, to the
    // same failure at its end.
    input_stream before;
    if (shared) {
      attach_input_text(before, rest.view());
      before.source_ended = false;  // a read of fd -1: the failure
    }
    input_stream& rows = shared ? before : in;
    point_share& share = shares.emplace_back();
    // Room for the points a row of 16 characters each would give, within reason.
    struct stat info {};
    if (!shared && ::fstat(in.fd, &info) == 0 && S_ISREG(info.st_mode))
      share.read.reserve(std::min(static_cast<std::size_t>(info.st_size) / 16, std::size_t{1} << 22));
    if (!read_point_rows(rows, csv, share.read, bad)) return describe_row_problem(file, bad);
    if (in.read_errno != 0) return cannot_read();
    count_share(share);
  }
  group_points(shares, observed);
  return {};
}

std::int64_t find_observed_reach(const observed_points& observed, std::int32_t RCH) {
  const auto at = std::lower_bound(observed.reaches.begin(), observed.reaches.end(), RCH,
                                   [](const observed_points::reach_points& r, std::int32_t n) { return r.RCH < n; });
  if (at == observed.reaches.end() || at->RCH != RCH) return -1;
  return at - observed.reaches.begin();
}

std::span<const observed_point> points_of(const observed_points& observed, std::size_t reach_index) {
  const observed_points::reach_points& r = observed.reaches[reach_index];
  return {observed.points.data() + r.first, r.count};
}

}  // namespace reachrate
