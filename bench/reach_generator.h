// Deterministic generator of realistic reach records and their input lines,
// for benchmarks and for tests that need many reaches.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/reach_record.h"

namespace reachrate::bench {

struct reach_generator {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
};

inline std::uint64_t next_bits(reach_generator& g) {
  // splitmix64: small, fast and the same on every platform.
  std::uint64_t z = (g.state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

inline double next_uniform(reach_generator& g, double low, double high) {
  return low + (high - low) * static_cast<double>(next_bits(g) >> 11) * 0x1.0p-53;
}

// Values are rounded to the decimals the input line carries, so a record
// read back from its line equals the record generated.
inline double rounded(double value, double scale) {
  return static_cast<double>(static_cast<long long>(value * scale + 0.5)) / scale;
}

inline reach_record generate_reach(reach_generator& g, std::int32_t reach_number) {
  reach_record r;
  r.RCH = reach_number;
  r.LENGTH = static_cast<float>(rounded(next_uniform(g, 0.05, 25.0), 1000));
  const double upstream = rounded(next_uniform(g, 5.0, 4000.0), 100);
  const double fall = rounded(next_uniform(g, 0.0, 1.0) < 0.02 ? 0.0 : next_uniform(g, 0.01, 150.0), 100);
  r.ELUP = static_cast<float>(upstream);
  r.ELDN = static_cast<float>(upstream - fall > 0 ? rounded(upstream - fall, 100) : 0.0);
  const double bottom = rounded(next_uniform(g, 1.0, 400.0), 100);
  r.W1 = static_cast<float>(bottom);
  r.W2 = static_cast<float>(rounded(bottom * next_uniform(g, 1.0, 3.0), 100));
  r.BKFH = static_cast<float>(rounded(next_uniform(g, 0.3, 30.0), 100));
  r.SFP = static_cast<float>(rounded(next_uniform(g, 0.0005, 0.3), 10000));
  r.NCH = static_cast<float>(rounded(next_uniform(g, 0.5, 2.0), 1000));
  r.NFP = static_cast<float>(rounded(next_uniform(g, 0.5, 3.0), 1000));
  return r;
}

// The record's line in the columns of (I5,9F8.0), ended by a line feed.
inline std::string format_input_line(const reach_record& r) {
  char line[96];
  std::snprintf(line, sizeof(line), "%5d%8.3f%8.2f%8.2f%8.2f%8.2f%8.2f%8.4f%8.3f%8.3f\n",
                static_cast<int>(r.RCH % 100000), static_cast<double>(r.LENGTH), static_cast<double>(r.ELUP),
                static_cast<double>(r.ELDN), static_cast<double>(r.W1), static_cast<double>(r.W2),
                static_cast<double>(r.BKFH), static_cast<double>(r.SFP), static_cast<double>(r.NCH),
                static_cast<double>(r.NFP));
  return line;
}

}  // namespace reachrate::bench
