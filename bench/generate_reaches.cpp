// Writes N generated reach records, one per line, to a file: the input of
// the throughput benchmark. The same N gives the same file on every run.
// Given a third file, also 10 observed points for each reach there, made up
// from the tables of other multipliers, scattered by up to 5%: the input of
// the calibration benchmark.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rating/rating_table.h"
#include "reach_generator.h"

namespace {

void write_observed_points(std::FILE* out, reachrate::bench::reach_generator& g, reachrate::reach_record r) {
  r.NCH = static_cast<float>(r.NCH * reachrate::bench::next_uniform(g, 0.6, 1.6));
  r.NFP = static_cast<float>(r.NFP * reachrate::bench::next_uniform(g, 0.6, 1.6));
  const reachrate::rating_table table = reachrate::compute_rating_table(r);
  for (const int row : {1, 3, 5, 7, 9, 11, 13, 15, 17, 18}) {
    const double scatter = reachrate::bench::next_uniform(g, 0.95, 1.05);
    const double discharge = table.rows[row].DISCH[0];
    if (!(discharge > 0 && discharge < 1e30)) continue;  // a level bed: nothing flows
    std::fprintf(out, "%d,%.6g,%.6g\n", static_cast<int>(r.RCH), static_cast<double>(table.rows[row].DEPTH),
                 discharge * scatter);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: generate_reaches COUNT FILE [OBSERVED_FILE]\n");
    return 2;
  }
  const long count = std::atol(argv[1]);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) return 1;
  std::FILE* observed = argc == 4 ? std::fopen(argv[3], "wb") : nullptr;
  if (argc == 4 && observed == nullptr) return 1;
  if (observed != nullptr) std::fputs("RCH,DEPTH,DISCH\n", observed);
  reachrate::bench::reach_generator generator;
  reachrate::bench::reach_generator scatter{12345};
  for (long i = 0; i < count; ++i) {
    const reachrate::reach_record record =
        reachrate::bench::generate_reach(generator, static_cast<std::int32_t>(i % 99999 + 1));
    std::fputs(reachrate::bench::format_input_line(record).c_str(), out);
    if (observed != nullptr) write_observed_points(observed, scatter, record);
  }
  if (observed != nullptr && std::fclose(observed) != 0) return 1;
  return std::fclose(out) == 0 ? 0 : 1;
}
