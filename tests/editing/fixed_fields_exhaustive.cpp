// Every one of the 2^32 bit patterns of a float through every fixed-point
// item the tool writes, compared with the standard conversion, on all cores.
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>

#include "editing/fixed_field_items.h"
#include "editing/fixed_field_reference.h"
#include "support/every_float.h"

int main() {
  using namespace reachrate::testing;
  // The 2^32 patterns are cut into 4096 slices of 2^20, and a worker draws slices until next_slice
  // returns false.
  constexpr std::uint64_t slice = std::uint64_t{1} << 20;
  std::atomic<std::uint64_t> mismatches{0};
  const float_sweep sweep = sweep_every_float(slice, [&](auto next_slice) {
    for (std::uint64_t first = 0; next_slice(first);) {
      // The counter has 64 bits because the last slice ends at 2^32: in 32 bits that bound would
      // wrap to 0 and the slice would be skipped.
      for (std::uint64_t bits = first; bits < first + slice; ++bits) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        for (const auto& item : fixed_items) {
          if (tool_fixed_field(item, value) != reference_fixed_field(item.width, item.decimals, value)) {
            // fetch_add returns the count before this mismatch, so the first 20 are printed,
            // whichever thread finds them, while the total keeps counting.
            if (mismatches.fetch_add(1) < 20)
              std::printf("mismatch: F%u.%u of 0x%08llx\n", item.width, item.decimals,
                          static_cast<unsigned long long>(bits));
          }
        }
      }
    }
  });
  std::printf("%llu mismatches in 2^32 floats x %zu items, %u threads, %.0f s\n",
              static_cast<unsigned long long>(mismatches.load()), std::size(fixed_items), sweep.threads,
              sweep.seconds);
  return mismatches.load() == 0 ? 0 : 1;
}
