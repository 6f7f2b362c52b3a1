// Every one of the 2^32 bit patterns of a float raised to the Manning
// exponent on every path the processor has, against float(std::pow(double(x), e)), on all
// cores; counts the values that took std::pow and the largest relative
// error of the approximation itself against std::pow.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "rating/manning_power.h"
#include "support/every_float.h"

// Runs slices of consecutive bit patterns through the reference and each path the processor has,
// then compares the results bit for bit. Counts gather in atomics and the worst error under a
// lock, because the sweep's workers share them; both are read once the sweep has returned.
int main() {
  using namespace reachrate;
  const bool avx2 = has_avx2();
  const bool avx512 = has_avx512();
  constexpr std::uint64_t slice = std::uint64_t{1} << 16;
  std::atomic<std::uint64_t> mismatches{0}, scalar_fallbacks{0}, avx2_fallbacks{0}, avx512_fallbacks{0};
  std::mutex worst_lock;
  double worst = 0;
  std::uint32_t worst_bits = 0;
  // The buffers and the running worst error are local to the lambda, so only the atomics and the
  // final merge touch shared state. The loop ends when next_slice returns false.
  const testing::float_sweep sweep = testing::sweep_every_float(slice, [&](auto next_slice) {
    std::vector<float> x(slice), expected(slice), scalar(slice), vector(slice), wide(slice);
    double my_worst = 0;
    std::uint32_t my_worst_bits = 0;
    for (std::uint64_t first = 0; next_slice(first);) {
      for (std::uint64_t j = 0; j < slice; ++j) {
        x[j] = std::bit_cast<float>(static_cast<std::uint32_t>(first + j));
        const double reference = std::pow(static_cast<double>(x[j]), manning_exponent);
        expected[j] = static_cast<float>(reference);
        const std::uint32_t bits = static_cast<std::uint32_t>(first + j);
        // Above the largest subnormal and below infinity, so only positive normals are measured:
        // there the reference is finite and nonzero, and dividing by it gives a usable relative
        // error.
        if (bits > 0x007FFFFF && bits < 0x7F800000) {
          const double error = std::fabs(approximate_manning_power(x[j]) - reference) / reference;
          if (error > my_worst) {
            my_worst = error;
            my_worst_bits = bits;
          }
        }
      }
      scalar_fallbacks += raise_to_manning_exponent_scalar(x.data(), scalar.data(), static_cast<int>(slice));
      if (avx2) avx2_fallbacks += raise_to_manning_exponent_avx2(x.data(), vector.data(), static_cast<int>(slice));
      if (avx512)
        avx512_fallbacks += raise_to_manning_exponent_avx512(x.data(), wide.data(), static_cast<int>(slice));
      for (std::uint64_t j = 0; j < slice; ++j) {
        // Bits are compared, not values, because a NaN never equals itself and -0 equals 0.
        const std::uint32_t want = std::bit_cast<std::uint32_t>(expected[j]);
        const bool scalar_differs = std::bit_cast<std::uint32_t>(scalar[j]) != want;
        const bool vector_differs = avx2 && std::bit_cast<std::uint32_t>(vector[j]) != want;
        const bool wide_differs = avx512 && std::bit_cast<std::uint32_t>(wide[j]) != want;
        if (scalar_differs || vector_differs || wide_differs) {
          // fetch_add returns the count before the addition, so the first 20 mismatches of the
          // whole run are printed and later ones only counted. A pattern counts once, under the
          // first path that differs.
          if (mismatches.fetch_add(1) < 20)
            std::printf("mismatch: 0x%08llx on the %s path\n", static_cast<unsigned long long>(first + j),
                        scalar_differs ? "scalar" : vector_differs ? "AVX2" : "AVX-512");
        }
      }
    }
    // The error and its argument must change together, hence one lock over both, taken after the
    // slice loop.
    const std::lock_guard<std::mutex> hold(worst_lock);
    if (my_worst > worst) {
      worst = my_worst;
      worst_bits = my_worst_bits;
    }
  });
  std::printf("%llu mismatches in 2^32 floats on the scalar path%s%s, %u threads, %.0f s\n",
              static_cast<unsigned long long>(mismatches.load()), avx2 ? ", the AVX2 path" : " (no AVX2 here)",
              avx512 ? " and the AVX-512 path" : " (no AVX-512 here)", sweep.threads, sweep.seconds);
  // 2^31 negative patterns, 2^23 zeros and subnormals, 2^23 infinities and NaNs.
  constexpr std::uint64_t outside = (std::uint64_t{1} << 31) + (std::uint64_t{1} << 24);
  // Every pattern outside the positive normals must have taken std::pow for these subtractions to
  // hold, since the counts are unsigned and would wrap below zero. A path that was not run has a
  // count of 0 and is printed as 0 without subtracting.
  std::printf("fallbacks to std::pow near a float rounding midpoint: %llu scalar, %llu AVX2, %llu AVX-512, of %llu "
              "positive normals\n",
              static_cast<unsigned long long>(scalar_fallbacks.load() - outside),
              static_cast<unsigned long long>(avx2 ? avx2_fallbacks.load() - outside : 0),
              static_cast<unsigned long long>(avx512 ? avx512_fallbacks.load() - outside : 0),
              static_cast<unsigned long long>((std::uint64_t{1} << 32) - outside));
  std::printf("largest relative error of the approximation against std::pow: %.3g = 2^%.2f, at 0x%08x\n", worst,
              std::log2(worst), worst_bits);
  // The fallback counts must agree too: a vector path whose guard is wider or narrower than the
  // scalar one fails here even if its floats are all right.
  return mismatches.load() == 0 && (!avx2 || scalar_fallbacks == avx2_fallbacks) &&
                 (!avx512 || scalar_fallbacks == avx512_fallbacks)
             ? 0
             : 1;
}
