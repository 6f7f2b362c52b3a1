// Every one of the 2^32 bit patterns of a float but the NaNs through the
// CSV value printer, against std::to_chars, on all cores.
#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "csv/shortest_float.h"

int main() {
  using namespace reachrate;
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  constexpr std::uint64_t slice = std::uint64_t{1} << 16;
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> mismatches{0};
  std::atomic<std::uint64_t> compared{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      std::uint64_t my_compared = 0;
      while (true) {
        const std::uint64_t first = next.fetch_add(slice);
        if (first > 0xFFFFFFFFull) break;
        for (std::uint64_t j = first; j < first + slice; ++j) {
          const float value = std::bit_cast<float>(static_cast<std::uint32_t>(j));
          if (value != value) continue;
          char expected[32];
          char written[32];
          const std::string_view want(expected,
                                      static_cast<std::size_t>(std::to_chars(expected, expected + 32, value).ptr - expected));
          const std::string_view got(written, static_cast<std::size_t>(write_shortest_float(written, value) - written));
          ++my_compared;
          if (got != want && mismatches.fetch_add(1) < 20)
            std::printf("mismatch: 0x%08llx: %.*s, not %.*s\n", static_cast<unsigned long long>(j),
                        static_cast<int>(got.size()), got.data(), static_cast<int>(want.size()), want.data());
        }
      }
      compared += my_compared;
    });
  for (std::thread& w : workers) w.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu floats compared on %u threads in %.1f s, %llu mismatches\n",
              static_cast<unsigned long long>(compared.load()), threads, seconds,
              static_cast<unsigned long long>(mismatches.load()));
  return mismatches == 0 && compared == 4278190082ull ? 0 : 1;
}
