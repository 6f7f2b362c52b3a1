// The 2^32 bit patterns of a float cut into slices and taken in turn by one
// thread a core, for the programs that check every float.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace reachrate::testing {

struct float_sweep {
  unsigned threads = 0;
  double seconds = 0;
};

// Each thread runs thread_body(next_slice), where next_slice(first) sets
// first to the first pattern of the next slice of slice patterns and is
// false once all are taken.
template <typename Body>
float_sweep sweep_every_float(std::uint64_t slice, Body thread_body) {
  float_sweep sweep;
  sweep.threads = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<std::uint64_t> next{0};
  const auto next_slice = [&next, slice](std::uint64_t& first) {
    first = next.fetch_add(slice);
    return first <= 0xFFFFFFFFull;
  };
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < sweep.threads; ++t) workers.emplace_back([&] { thread_body(next_slice); });
  for (std::thread& w : workers) w.join();
  sweep.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return sweep;
}

}  // namespace reachrate::testing
