// generate_sections SECTIONS POINTS ELEVATIONS FILE [PER_REACH]: a
// deterministic HEC-RAS geometry text of SECTIONS sections of POINTS points
// each, tabulated at ELEVATIONS elevations, in reaches of PER_REACH
// sections (100 by default).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "section_generator.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: generate_sections SECTIONS POINTS ELEVATIONS FILE [PER_REACH]\n", stderr);
    return 2;
  }
  const long sections = std::atol(argv[1]);
  const int points = std::atoi(argv[2]);
  const int elevations = std::atoi(argv[3]);
  const long per_reach = argc > 5 ? std::atol(argv[5]) : 100;
  std::FILE* out = std::fopen(argv[4], "wb");
  if (out == nullptr || sections < 1 || points < 2 || elevations < 2 || per_reach < 1) return 2;
  // A reach at a time, so that a huge file takes little memory here too.
  reachrate::bench::reach_generator generator;
  std::string text = reachrate::bench::geometry_head();
  for (long first = 0, number = 1; first < sections; first += per_reach, ++number) {
    reachrate::bench::append_generated_reach(text, generator, number, std::min(per_reach, sections - first), points,
                                             elevations);
    std::fputs(text.c_str(), out);
    text.clear();
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
