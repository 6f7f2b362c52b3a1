/*
 * Holds the implementations of the Manning power to the library's double result rounded to float,
 * bit for bit. A table of paths lets the same checks run on the scalar, AVX2, AVX-512 and default
 * entry points, leaving out those the processor lacks. The count a path returns is checked as
 * well, since it tells how many values went to the library instead of the approximation. The last
 * tests cover short and unaligned bands and the radius terms inside the rating computation.
 */
#include "rating/manning_power.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "../../bench/reach_generator.h"
#include "rating/rating_steps.h"

namespace reachrate {
namespace {

// The power is taken in double and rounded to float once; this is the reference for the bit
// comparisons below.
float library_power(float x) { return static_cast<float>(std::pow(static_cast<double>(x), manning_exponent)); }

// Lets NaNs with the same bits match and tells -0 from 0, neither of which == does.
std::uint32_t bits_of(float x) { return std::bit_cast<std::uint32_t>(x); }

using band_power = int (*)(const float*, float*, int);

// Check available before calling raise: a path the processor lacks would run instructions it
// cannot execute. raise takes input, output and count, and returns how many values took the
// library power.
struct power_path {
  const char* name;
  band_power raise;
  bool available;
};

// The default entry point is listed as available everywhere, so it has to work on a processor with
// neither vector extension.
std::vector<power_path> paths() {
  return {{"scalar", raise_to_manning_exponent_scalar, true},
          {"AVX2", raise_to_manning_exponent_avx2, has_avx2()},
          {"AVX-512", raise_to_manning_exponent_avx512, has_avx512()},
          {"chosen", raise_to_manning_exponent, true}};
}

// Arguments whose power, as the library gives it, lies within 3 units in the
// last place of a float rounding midpoint (five of them exactly on one): the
// values a guard too narrow would round the wrong way.
constexpr std::uint32_t near_midpoint[] = {
    0x03eb71bf, 0x1ce57675, 0x7696572c, 0x0547370f, 0x50d46e79, 0x0423aa4a, 0x0ae5a3ee, 0x1535a234, 0x28c43cd3,
    0x68390912, 0x321f4574, 0x4e78a87a, 0x6ad1070a, 0x32393730, 0x5404d5b7, 0x61e3803d, 0x626703d2,
};

TEST(ManningPower, SampledFloatsAndHardCasesMatchTheLibraryOnEveryPath) {
  std::vector<float> x;
  // The counter is 64 bits wide because a 32-bit one would wrap and never pass 0xFFFFFFFF. The odd
  // step varies the low bits and gives about 4.3 million values, negatives, infinities and NaNs
  // among them.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 997) x.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
  // Steps of about one part in 10,000 give some 138,000 values between 0.001 and 1000. nextafter
  // moves at least one float further each time, so the loop cannot stall.
  for (float v = 0.001f; v < 1000.0f; v = std::nextafter(v * 1.0001f, 2000.0f)) x.push_back(v);
  for (std::uint32_t bits : near_midpoint) x.push_back(std::bit_cast<float>(bits));
  std::vector<float> got(x.size());
  for (const power_path& path : paths()) {
    if (!path.available) continue;
    path.raise(x.data(), got.data(), static_cast<int>(x.size()));
    int differences = 0;
    // differences grows only on a mismatch, because && stops before the increment otherwise. Five
    // are reported in full and the rest only counted.
    for (std::size_t i = 0; i < x.size(); ++i)
      if (bits_of(got[i]) != bits_of(library_power(x[i])) && ++differences <= 5)
        ADD_FAILURE() << path.name << ": x = " << std::hexfloat << x[i] << " gives " << got[i] << ", not "
                      << library_power(x[i]);
    EXPECT_EQ(differences, 0) << path.name;
  }
  // Skipping returns from the test, so it comes last, after the available paths have been checked.
  if (!has_avx2() || !has_avx512()) GTEST_SKIP() << "no AVX2 or AVX-512 on this processor: its path was not run";
}

// A count of 1 shows that the guard caught the value. Comparing results alone could pass by luck
// if the guard were narrowed, as the approximation may still round the right way.
TEST(ManningPower, HardCasesTakeTheLibraryPower) {
  for (std::uint32_t bits : near_midpoint) {
    const float x = std::bit_cast<float>(bits);
    float y = 0;
    EXPECT_EQ(raise_to_manning_exponent_scalar(&x, &y, 1), 1) << std::hex << bits;
    if (has_avx2()) {
      EXPECT_EQ(raise_to_manning_exponent_avx2(&x, &y, 1), 1) << std::hex << bits;
    }
    if (has_avx512()) {
      EXPECT_EQ(raise_to_manning_exponent_avx512(&x, &y, 1), 1) << std::hex << bits;
    }
  }
}

TEST(ManningPower, SpecialArgumentsTakeTheLibraryPower) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const float specials[] = {0.0f,
                            -0.0f,
                            std::numeric_limits<float>::denorm_min(),
                            std::nextafter(std::numeric_limits<float>::min(), 0.0f),
                            -std::numeric_limits<float>::min(),
                            -1.0f,
                            -2.5f,
                            inf,
                            -inf,
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            std::bit_cast<float>(0x7F800001u)};  // a signalling NaN
  // Both directions are checked: each special must be counted as a library power, and none of the
  // ordinary values may be.
  constexpr int count = static_cast<int>(std::size(specials));
  // The smallest and largest normals, and exact powers, take the fast path.
  const float ordinary[] = {std::numeric_limits<float>::min(), std::numeric_limits<float>::max(), 1.0f, 0.5f, 8.0f};
  for (const power_path& path : paths()) {
    if (!path.available) continue;
    float got[count];
    EXPECT_EQ(path.raise(specials, got, count), count) << path.name;
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(bits_of(got[i]), bits_of(library_power(specials[i]))) << path.name << " " << specials[i];
    }
    float fast[std::size(ordinary)];
    EXPECT_EQ(path.raise(ordinary, fast, static_cast<int>(std::size(ordinary))), 0) << path.name;
    for (std::size_t i = 0; i < std::size(ordinary); ++i)
      EXPECT_EQ(bits_of(fast[i]), bits_of(library_power(ordinary[i]))) << path.name << " " << ordinary[i];
  }
}

// Every length of band from 0 to 27 and every starting lane: the same floats
// as one value at a time, and nothing written past the band.
TEST(ManningPower, BandAtOnceEqualsOneAtATime) {
  // Forty values cover the furthest read, index 7 + 26 = 33.
  std::vector<float> x;
  for (int i = 0; i < 40; ++i) x.push_back(0.01f + 0.731f * static_cast<float>(i * i));
  // The three planted values need the library power, so many bands mix fallbacks with ordinary
  // lanes, at positions that shift with start.
  x[5] = 0.0f;
  x[11] = -1.0f;
  x[17] = std::bit_cast<float>(near_midpoint[0]);
  for (const power_path& path : paths()) {
    if (!path.available) continue;
    for (int start = 0; start < 8; ++start)
      for (int count = 0; count <= 27; ++count) {
        // Eight extra elements hold -7, which no power here can give. For count 27 the band has 35
        // elements, and 27 to 34 must keep it.
        std::vector<float> band(count + 8, -7.0f);
        path.raise(x.data() + start, band.data(), count);
        for (int i = 0; i < count; ++i) {
          float one = 0;
          path.raise(&x[start + i], &one, 1);
          ASSERT_EQ(bits_of(band[i]), bits_of(one)) << path.name << " start " << start << " count " << count;
        }
        for (int i = count; i < count + 8; ++i) ASSERT_EQ(band[i], -7.0f) << path.name << " wrote past " << count;
      }
  }
}

// The rating computation gets the library's radius terms in every band.
TEST(ManningPower, RatingRadiusTermsAreTheLibraryPowers) {
  bench::reach_generator generator;
  for (int reach = 0; reach < 2000; ++reach) {
    // Each power is recomputed from the radius stored beside it, so a lane left unfilled or paired
    // with the wrong row shows up.
    const rating_terms x = compute_rating_terms(bench::generate_reach(generator, reach + 1));
    for (int i = 0; i < channel_rows; ++i)
      ASSERT_EQ(bits_of(x.channel.rho_R[i]), bits_of(library_power(x.channel.R[i]))) << reach;
    for (int i = 0; i < floodplain_rows; ++i) {
      ASSERT_EQ(bits_of(x.floodplain.rho_Rc[i]), bits_of(library_power(x.floodplain.Rc[i]))) << reach;
      ASSERT_EQ(bits_of(x.floodplain.rho_Rf[i]), bits_of(library_power(x.floodplain.Rf[i]))) << reach;
    }
  }
}

}  // namespace
}  // namespace reachrate
