// read_observed_points on arbitrary bytes: a problem is one plain line
// naming a line of the input, or the points are positive and finite and
// grouped by reach in order; and the same points and problem come from
// rows shared out among threads, from rows read from a pipe a byte at a
// time, so that they are cut a character at a time, not as whole lines, and
// from a file read through a small buffer after its header and mapped.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "editing/input_stream.h"
#include "fit/observed_points.h"

namespace {

using reachrate::observed_points;

std::string read_points(std::string_view text, int threads, observed_points& observed) {
  reachrate::input_stream in;
  reachrate::attach_input_text(in, text);
  in.name = "f";
  return reachrate::read_observed_points(in, observed, {'\0', nullptr, threads});
}

// Through a pipe, which is read as it comes rather than mapped (a text
// larger than the pipe holds is written by a thread of its own).
std::string read_points_by_small_buffer(std::string_view text, observed_points& observed) {
  int ends[2];
  if (::pipe(ends) != 0) std::abort();
  std::thread writer([&] {
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = ::write(ends[1], text.data() + written, text.size() - written);
      if (n <= 0) std::abort();
      written += static_cast<std::size_t>(n);
    }
    ::close(ends[1]);
  });
  reachrate::input_stream in;
  reachrate::attach_input(in, ends[0], "f", nullptr);
  in.byte_at_a_time = true;
  std::string problem = reachrate::read_observed_points(in, observed);
  // A problem ends the reading early: the rest is drained for the writer.
  char drain[4096];
  while (::read(ends[0], drain, sizeof(drain)) > 0) {
  }
  writer.join();
  ::close(ends[0]);
  return problem;
}

// Through a file, which is mapped.
std::string read_points_from_file(std::string_view text, observed_points& observed) {
  const int fd = ::memfd_create("points", 0);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::lseek(fd, 0, SEEK_SET) != 0)
    std::abort();
  reachrate::input_stream in;
  reachrate::attach_input(in, fd, "f", nullptr, 64);
  std::string problem = reachrate::read_observed_points(in, observed, {'\0', nullptr, 2});
  ::close(fd);
  return problem;
}

bool same_points(const observed_points& a, const observed_points& b) {
  if (a.point_count != b.point_count || a.reaches.size() != b.reaches.size()) return false;
  for (std::size_t i = 0; i < a.reaches.size(); ++i) {
    if (a.reaches[i].RCH != b.reaches[i].RCH || a.reaches[i].count != b.reaches[i].count) return false;
    const auto pa = reachrate::points_of(a, i);
    const auto pb = reachrate::points_of(b, i);
    for (std::size_t k = 0; k < pa.size(); ++k)
      if (pa[k].DEPTH != pb[k].DEPTH || pa[k].DISCH != pb[k].DISCH) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace reachrate;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 1;
  for (const char c : text) lines += c == '\n';
  observed_points one;
  const std::string problem = read_points(text, 1, one);
  observed_points shared;
  if (read_points(text, 3, shared) != problem) std::abort();
  observed_points small;
  if (read_points_by_small_buffer(text, small) != problem) std::abort();
  observed_points mapped;
  if (read_points_from_file(text, mapped) != problem) std::abort();
  if (!problem.empty()) {
    if (!problem.starts_with("f:")) std::abort();
    const std::size_t line = std::strtoul(problem.c_str() + 2, nullptr, 10);
    if (line < 1 || line > lines) std::abort();
    for (const char c : problem)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    return 0;
  }
  if (!same_points(one, shared) || !same_points(one, small) || !same_points(one, mapped)) std::abort();
  std::size_t counted = 0;
  for (std::size_t i = 0; i < one.reaches.size(); ++i) {
    const auto& r = one.reaches[i];
    if (r.RCH < 1 || r.RCH > 99999 || r.count == 0 || r.block >= one.blocks.size() ||
        r.first + r.count > one.blocks[r.block].size())
      std::abort();
    if (i > 0 && one.reaches[i - 1].RCH >= r.RCH) std::abort();
    counted += r.count;
    for (const observed_point& p : points_of(one, i))
      if (!(p.DEPTH > 0) || !(p.DISCH > 0) || !std::isfinite(p.DEPTH) || !std::isfinite(p.DISCH)) std::abort();
  }
  if (counted != one.point_count) std::abort();
  return 0;
}
