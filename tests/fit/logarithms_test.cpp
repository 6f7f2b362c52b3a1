// The fit's logarithms: within an ulp of the exact value and the same bits
// on both paths, wherever the lanes fall; anything but a positive normal
// double as the library takes it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "fit/logarithms.h"
#include "rating/manning_power.h"

namespace reachrate::testing {
namespace {

using path = void (*)(const double*, double*, std::size_t);

// Error in units in the last place of the exact value, from the 64-bit significand of a long double.
double ulps_from_exact(double got, double x) {
  const long double exact = std::log(static_cast<long double>(x));
  const auto nearest = static_cast<double>(exact);
  const double ulp = std::nextafter(std::fabs(nearest), std::numeric_limits<double>::infinity()) - std::fabs(nearest);
  return static_cast<double>(std::fabs((static_cast<long double>(got) - exact) / ulp));
}

TEST(Logarithms, WithinAnUlpAndTheSameOnBothPaths) {
  std::mt19937_64 bits(25);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<double> x;
  for (int i = 0; i < 400000; ++i) {
    switch (i % 4) {
      case 0: x.push_back(std::bit_cast<double>(0x0010000000000000ULL + bits() % 0x7FE0000000000000ULL)); break;
      case 1: x.push_back(std::exp(-30 + 60 * unit(bits))); break;                                  // ratios and discharges
      case 2: x.push_back(1 + (unit(bits) - 0.5) * std::pow(10.0, -static_cast<double>(i % 17))); break;  // near 1
      default: x.push_back(0.7 + 0.75 * unit(bits)); break;  // about where the two forms meet, sqrt(2)/2 to sqrt(2)
    }
  }
  std::vector<double> scalar(x.size());
  std::vector<double> vector(x.size());
  take_logarithms_scalar(x.data(), scalar.data(), x.size());
  if (has_avx2()) take_logarithms_avx2(x.data(), vector.data(), x.size());
  double worst = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] == 1) continue;
    worst = std::max(worst, ulps_from_exact(scalar[i], x[i]));
    EXPECT_EQ(scalar[i], take_logarithm(x[i]));
    if (has_avx2()) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(scalar[i]), std::bit_cast<std::uint64_t>(vector[i])) << std::hexfloat << x[i];
    }
  }
  EXPECT_LE(worst, 1.0);
  EXPECT_EQ(take_logarithm(1), 0);
  if (!has_avx2()) GTEST_SKIP() << "no AVX2 on this processor: its path was not run";
}

TEST(Logarithms, OtherValuesTakeTheLibrarysInEveryLaneAndInPlace) {
  const double specials[] = {0.0, -0.0, -1.0, std::numeric_limits<double>::denorm_min(), 0x1.fp-1023,
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
  for (const path take : {path{take_logarithms_scalar}, path{take_logarithms_avx2}, path{take_logarithms}}) {
    if (take == take_logarithms_avx2 && !has_avx2()) continue;
    for (const double special : specials) {
      for (std::size_t count = 1; count <= 9; ++count) {
        for (std::size_t at = 0; at < count; ++at) {
          std::vector<double> x(count, 2.5);
          x[at] = special;
          take(x.data(), x.data(), count);  // in place
          for (std::size_t i = 0; i < count; ++i) {
            const double expected = std::log(i == at ? special : 2.5);
            if (i == at) {
              EXPECT_TRUE(std::isnan(expected) ? std::isnan(x[i]) : x[i] == expected) << special << " at " << at << " of " << count;
            } else {
              EXPECT_NEAR(x[i], expected, expected * 1e-15) << special << " at " << at << " of " << count;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace reachrate::testing
