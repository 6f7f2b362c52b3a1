// Writes N generated reach records, one per line, to a file: the input of
// the throughput benchmark. The same N gives the same file on every run.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reach_generator.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: generate_reaches COUNT FILE\n");
    return 2;
  }
  const long count = std::atol(argv[1]);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) return 1;
  reachrate::bench::reach_generator generator;
  for (long i = 0; i < count; ++i) {
    const std::string line = reachrate::bench::format_input_line(
        reachrate::bench::generate_reach(generator, static_cast<std::int32_t>(i % 99999 + 1)));
    std::fputs(line.c_str(), out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
