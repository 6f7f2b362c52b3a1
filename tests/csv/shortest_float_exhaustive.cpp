// Every one of the 2^32 bit patterns of a float but the NaNs through the
// CSV value printer, one at a time and in a table's batches, against
// std::to_chars, on all cores.
#include <atomic>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "csv/shortest_float.h"
#include "support/every_float.h"

int main() {
  using namespace reachrate;
  constexpr std::uint64_t slice = std::uint64_t{1} << 16;
  std::atomic<std::uint64_t> mismatches{0};
  std::atomic<std::uint64_t> compared{0};
  const testing::float_sweep sweep = testing::sweep_every_float(slice, [&](auto next_slice) {
    std::uint64_t my_compared = 0;
    // The same values also in batches through the two passes of a table's
    // rows, an odd count of them so that one is left over from the pairs.
    constexpr std::size_t batch = 95;
    float batch_values[batch];
    shortest_decimal batch_digits[batch];
    std::string batch_want;
    char batch_written[batch * 17 + 32];
    std::size_t in_batch = 0;
    const auto compare_batch = [&](std::uint64_t last) {
      find_shortest_digits(batch_values, in_batch, batch_digits);
      const char* end = write_comma_values(batch_written, batch_values, batch_digits, in_batch);
      if (std::string_view(batch_written, static_cast<std::size_t>(end - batch_written)) != batch_want &&
          mismatches.fetch_add(1) < 20)
        std::printf("mismatch in the batch ending at 0x%08llx\n", static_cast<unsigned long long>(last));
      in_batch = 0;
      batch_want.clear();
    };
    for (std::uint64_t first = 0; next_slice(first);) {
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
        batch_values[in_batch++] = value;
        batch_want += ',';
        batch_want += want;
        if (in_batch == batch) compare_batch(j);
      }
      if (in_batch > 0) compare_batch(first + slice - 1);
    }
    compared += my_compared;
  });
  std::printf("%llu floats compared on %u threads in %.1f s, %llu mismatches\n",
              static_cast<unsigned long long>(compared.load()), sweep.threads, sweep.seconds,
              static_cast<unsigned long long>(mismatches.load()));
  return mismatches == 0 && compared == 4278190082ull ? 0 : 1;
}
