// Every one of the 2^32 bit patterns of a float in every column of an FTABLE
// row, composed on each vector path the processor has, against the scalar
// path (whose field writers fixed_fields_exhaustive checks), on all cores.
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ftable/ftable_block.h"
#include "rating/manning_power.h"
#include "support/every_float.h"

int main() {
  using namespace reachrate;
  struct path {
    const char* name;
    char* (*compose)(char*, const rating_row*, int);
  };
  // Filled before the sweep starts and only read during it. Its size is printed at the end, which
  // shows how many paths were compared.
  std::vector<path> paths;
  if (has_avx2()) paths.push_back({"AVX2", compose_ftable_rows_avx2});
  if (has_avx512_rows()) paths.push_back({"AVX-512", compose_ftable_rows_avx512});
  // A power of two, so 2^32 patterns divide evenly into 2^20 batches.
  constexpr int batch = 4096;
  std::atomic<std::uint64_t> mismatches{0};
  const testing::float_sweep sweep = testing::sweep_every_float(batch, [&](auto next_slice) {
    std::vector<rating_row> rows(batch);
    // The 64 extra bytes leave the composers room past the last row and stay out of the
    // comparison.
    std::vector<char> expected(batch * ftable_row_chars + 64), got(expected.size());
    for (std::uint64_t first = 0; next_slice(first);) {
      for (int i = 0; i < batch; ++i) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(first + i));
        // The inner braces set the first DISCH element; any others become zero.
        rows[i] = {value, value, value, {value}, value};
      }
      compose_ftable_rows_scalar(expected.data(), rows.data(), batch);
      for (const path& p : paths) {
        p.compose(got.data(), rows.data(), batch);
        // Whole batches are compared at once, and rows are searched one by one only after a
        // difference.
        if (std::memcmp(got.data(), expected.data(), batch * ftable_row_chars) == 0) continue;
        // Each differing row is counted, but since fetch_add returns the count before adding, only
        // the first 20 across all threads are printed.
        for (int i = 0; i < batch; ++i)
          if (std::memcmp(got.data() + i * ftable_row_chars, expected.data() + i * ftable_row_chars,
                          ftable_row_chars) != 0 &&
              mismatches.fetch_add(1) < 20)
            std::printf("mismatch: %s path, the row of 0x%08llx\n", p.name,
                        static_cast<unsigned long long>(first + i));
      }
    }
  });
  std::printf("%llu mismatches in 2^32 floats x 5 columns on %zu vector paths, %u threads, %.0f s\n",
              static_cast<unsigned long long>(mismatches.load()), paths.size(), sweep.threads, sweep.seconds);
  return mismatches.load() == 0 ? 0 : 1;
}
