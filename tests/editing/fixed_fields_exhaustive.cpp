// Every one of the 2^32 bit patterns of a float through every fixed-point
// item the tool writes, compared with the standard conversion, on all cores.
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "editing/fixed_field_items.h"
#include "editing/fixed_field_reference.h"

int main() {
  using namespace reachrate::testing;
  // hardware_concurrency may return 0 when the number is unknown; one worker then does it all.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  constexpr std::uint64_t slice = std::uint64_t{1} << 20;
  // The counter has 64 bits so that it can run past 2^32. In 32 bits it would wrap to 0 and the
  // workers would never stop.
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> mismatches{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      while (true) {
        // Each call hands out a slice of 2^20 patterns that no other worker gets; 4096 slices
        // cover them all.
        const std::uint64_t first = next.fetch_add(slice);
        if (first > 0xFFFFFFFFull) return;
        for (std::uint64_t bits = first; bits < first + slice; ++bits) {
          const float value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
          for (const auto& item : fixed_items) {
            if (tool_fixed_field(item, value) != reference_fixed_field(item.width, item.decimals, value)) {
              // Every mismatch is counted, but only the first 20 over all threads are printed.
              if (mismatches.fetch_add(1) < 20)
                std::printf("mismatch: F%u.%u of 0x%08llx\n", item.width, item.decimals,
                            static_cast<unsigned long long>(bits));
            }
          }
        }
      }
    });
  for (auto& w : workers) w.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu mismatches in 2^32 floats x %zu items, %u threads, %.0f s\n",
              static_cast<unsigned long long>(mismatches.load()), std::size(fixed_items), threads, seconds);
  // The count is read after all workers are joined, and any mismatch makes the exit status 1.
  return mismatches.load() == 0 ? 0 : 1;
}
