// read_observed_points on arbitrary bytes: a problem is one plain line
// naming a line of the input, or the points are positive and finite and
// grouped by reach in order; and rows shared out among threads read the
// same as rows read by one.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "editing/input_stream.h"
#include "fit/observed_points.h"

namespace {

std::string read_points(std::string_view text, int threads, reachrate::observed_points& observed) {
  reachrate::input_stream in;
  reachrate::attach_input_text(in, text);
  in.name = "f";
  return reachrate::read_observed_points(in, observed, {'\0', nullptr, threads});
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
  if (!problem.empty()) {
    if (!problem.starts_with("f:")) std::abort();
    const std::size_t line = std::strtoul(problem.c_str() + 2, nullptr, 10);
    if (line < 1 || line > lines) std::abort();
    for (const char c : problem)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    return 0;
  }
  if (shared.points.size() != one.points.size() || shared.reaches.size() != one.reaches.size()) std::abort();
  std::size_t counted = 0;
  for (std::size_t i = 0; i < one.reaches.size(); ++i) {
    const auto& r = one.reaches[i];
    if (r.RCH < 1 || r.RCH > 99999 || r.first != counted || r.count == 0) std::abort();
    if (i > 0 && one.reaches[i - 1].RCH >= r.RCH) std::abort();
    if (shared.reaches[i].RCH != r.RCH || shared.reaches[i].count != r.count) std::abort();
    counted += r.count;
  }
  if (counted != one.points.size()) std::abort();
  for (std::size_t i = 0; i < one.points.size(); ++i) {
    const observed_point& p = one.points[i];
    if (!(p.DEPTH > 0) || !(p.DISCH > 0) || !std::isfinite(p.DEPTH) || !std::isfinite(p.DISCH)) std::abort();
    if (p.DEPTH != shared.points[i].DEPTH || p.DISCH != shared.points[i].DISCH) std::abort();
  }
  return 0;
}
