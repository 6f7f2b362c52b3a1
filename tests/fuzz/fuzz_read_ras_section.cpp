// read_ras_section on arbitrary bytes, and the hydraulics of every section
// it reads: the outcome is always 0, -1 or 3; a section read is good (two
// points or more, rising stations, banks on it, n above 0); its areas,
// perimeters, widths and conveyances are finite and not below 0, and its
// water holds at least its flowing water; a problem is one plain line
// naming a line of the input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ras/ras_input.h"
#include "rating/sections.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace reachrate;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 1;
  for (const char c : text) lines += c == '\n';
  input_stream in;
  attach_input_text(in, text);
  ras_input ras;
  cross_section section;
  section_scratch scratch;
  for (int sections = 0; sections < 64; ++sections) {
    const int outcome = read_ras_section(in, ras, section);
    if (outcome == read_end_of_input) break;
    if (outcome == read_bad_ras) {
      const std::string message = describe_ras_problem("f", ras.problem);
      if (ras.problem.line > lines) std::abort();
      for (const char c : message)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
      break;
    }
    if (outcome != read_success || !check_section(section).what.empty()) std::abort();
    if (section.LINE < 1 || section.LINE > lines) std::abort();
    const double low = lowest_elevation(section);
    std::vector<double> elevations;
    for (int i = -1; i < 12; ++i) elevations.push_back(low + i * 1.7);
    for (const section_point& p : section.POINTS) elevations.push_back(p.ELEVATION);
    std::vector<section_hydraulics> out(elevations.size());
    compute_section_hydraulics(section, elevations, out, scratch);
    for (const section_hydraulics& h : out) {
      double flowing = 0;
      for (int k = 0; k < 3; ++k) {
        for (const double v : {h.AREA[k], h.CONVEYANCE[k], h.PERIMETER[k]})
          if (!std::isfinite(v) || v < 0) std::abort();
        flowing += h.AREA[k];
      }
      for (const double v : {h.TOP_WIDTH, h.WATER_AREA, h.WATER_TOP_WIDTH})
        if (!std::isfinite(v) || v < 0) std::abort();
      if (flowing > h.WATER_AREA * (1 + 1e-9) + 1e-6 * (1 + std::fabs(low))) std::abort();
    }
  }
  return 0;
}
