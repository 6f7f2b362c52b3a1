/*
 * Checks the integer and fixed-point field writers in two ways: against texts written out by hand
 * for the edges of the rules, and against the plain reference functions over many values. The
 * small templates turn a writer's characters into a string of exactly the field's width. The
 * sweeps go through expect_agreement, which puts one float bit pattern through each of the
 * fixed_items.
 */
#include "editing/fixed_fields.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "editing/fixed_field_items.h"
#include "editing/fixed_field_reference.h"

namespace reachrate {
namespace {

using testing::fixed_items;
using testing::reference_fixed_field;
using testing::tool_fixed_field;

template <unsigned W>
std::string integer_field(std::int32_t value) {
  char text[W];
  write_integer_field<W>(text, value);
  return std::string(text, W);
}

template <unsigned W, unsigned D>
std::string fixed_field(float value) {
  // The buffer has field_write_slack characters beyond the field for the writer's use; the result
  // takes only the first W.
  char text[W + field_write_slack];
  write_fixed_field<W, D>(text, value);
  return std::string(text, W);
}

TEST(IntegerField, WritesRightJustifiedOrAsterisks) {
  EXPECT_EQ(integer_field<4>(7), "   7");
  EXPECT_EQ(integer_field<4>(-999), "-999");
  EXPECT_EQ(integer_field<4>(10000), "****");
  EXPECT_EQ(integer_field<4>(-1000), "****");
  EXPECT_EQ(integer_field<4>(0), "   0");
  EXPECT_EQ(integer_field<5>(19), "   19");
  EXPECT_EQ(integer_field<5>(-12), "  -12");
  EXPECT_EQ(integer_field<5>(99999), "99999");
  // The least value has no positive counterpart in 32 bits, so a writer that simply negates it
  // would overflow.
  EXPECT_EQ(integer_field<5>(std::numeric_limits<std::int32_t>::min()), "*****");
  EXPECT_EQ(integer_field<5>(std::numeric_limits<std::int32_t>::max()), "*****");
}

TEST(IntegerField, AgreesWithThePlainRuleOverTheEdges) {
  for (long long value = -100000; value <= 100000; value += 7)
    ASSERT_EQ(integer_field<4>(static_cast<std::int32_t>(value)), testing::reference_integer_field(4, value));
  for (long long value : {-10000LL, -9999LL, -1000LL, -999LL, 9999LL, 10000LL, 99999LL, 100000LL}) {
    EXPECT_EQ(integer_field<4>(static_cast<std::int32_t>(value)), testing::reference_integer_field(4, value));
    EXPECT_EQ(integer_field<5>(static_cast<std::int32_t>(value)), testing::reference_integer_field(5, value));
  }
}

TEST(FixedField, CasesOfTheFieldRules) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ((fixed_field<10, 3>(0.5f)), "     0.500");
  EXPECT_EQ((fixed_field<10, 3>(0.0f)), "     0.000");
  EXPECT_EQ((fixed_field<10, 3>(-0.0f)), "     0.000");
  EXPECT_EQ((fixed_field<10, 3>(-0.0004f)), "     0.000");
  EXPECT_EQ((fixed_field<10, 1>(-0.04f)), "       0.0");
  EXPECT_EQ((fixed_field<10, 3>(-2.5f)), "    -2.500");
  EXPECT_EQ((fixed_field<10, 3>(0.1f)), "     0.100");
  EXPECT_EQ((fixed_field<10, 3>(123456.75f)), "123456.750");
  EXPECT_EQ((fixed_field<10, 3>(1000000.0f)), "**********");
  EXPECT_EQ((fixed_field<10, 3>(-99999.5f)), "-99999.500");
  EXPECT_EQ((fixed_field<10, 3>(-100000.0f)), "**********");
  // Rounding comes before the width check: with three decimals this is -1000.000, nine characters
  // for eight columns.
  EXPECT_EQ((fixed_field<8, 3>(-999.9996f)), "********");
  EXPECT_EQ((fixed_field<8, 3>(12345.6f)), "********");
  EXPECT_EQ((fixed_field<10, 2>(inf)), "       inf");
  EXPECT_EQ((fixed_field<10, 2>(-inf)), "      -inf");
  EXPECT_EQ((fixed_field<10, 1>(nan)), "       nan");
  EXPECT_EQ((fixed_field<10, 1>(-nan)), "       nan");
  EXPECT_EQ((fixed_field<8, 1>(std::numeric_limits<float>::max())), "********");
  EXPECT_EQ((fixed_field<8, 3>(std::numeric_limits<float>::denorm_min())), "   0.000");
}

TEST(FixedField, TiesGoTheWayOfTheStandardConversion) {
  // Several of these lie exactly between two results, such as 0.125 between 0.12 and 0.13 with two
  // decimals. Both standard conversions are asked, with either sign.
  for (const float tie : {0.125f, 0.375f, 2.25f, 2.75f, 0.0625f, 1.5f, 0.5f})
    for (const auto& item : fixed_items) {
      for (const auto conversion : {testing::standard_conversion::to_chars, testing::standard_conversion::printf}) {
        EXPECT_EQ(tool_fixed_field(item, tie), reference_fixed_field(item.width, item.decimals, tie, conversion));
        EXPECT_EQ(tool_fixed_field(item, -tie), reference_fixed_field(item.width, item.decimals, -tie, conversion));
      }
    }
}

// A mismatch ends only this call, so a sweep goes on to the next pattern and reports further
// mismatches too.
void expect_agreement(std::uint32_t bits) {
  const float value = std::bit_cast<float>(bits);
  for (const auto& item : fixed_items)
    ASSERT_EQ(tool_fixed_field(item, value), reference_fixed_field(item.width, item.decimals, value))
        << "F" << item.width << "." << item.decimals << " of bits 0x" << std::hex << bits;
}

TEST(FixedField, AgreesWithTheStandardConversionOnEvery4099thBitPattern) {
  // The counter has 64 bits because a 32-bit one could never exceed the limit and would loop
  // forever. The step gives about a million patterns, with both signs, infinities and NaNs in
  // range.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 4099) expect_agreement(static_cast<std::uint32_t>(bits));
}

TEST(FixedField, AgreesWithTheStandardConversionOnEveryFloatFromHalfToOne) {
  // Neighbouring bit patterns of positive floats are neighbouring values, so this visits all 2^23
  // floats from 0.5 up to, but not including, 1.
  for (std::uint32_t bits = std::bit_cast<std::uint32_t>(0.5f); bits < std::bit_cast<std::uint32_t>(1.0f); ++bits)
    expect_agreement(bits);
}

TEST(FixedField, AgreesWithTheStandardConversionAroundEveryPowerOfTen) {
  for (int power = -4; power <= 9; ++power) {
    const float boundary = static_cast<float>(std::pow(10.0, power));
    for (const float sign : {1.0f, -1.0f}) {
      const std::uint32_t middle = std::bit_cast<std::uint32_t>(sign * boundary);
      // Stepping the bits walks through the floats next to the power on both sides, where rounding
      // can add a digit and a field can overflow. The sign is the top bit, so the walk works alike
      // for negative values.
      for (std::uint32_t offset = 0; offset <= 100000; ++offset) {
        expect_agreement(middle - offset);
        expect_agreement(middle + offset);
      }
    }
  }
}

}  // namespace
}  // namespace reachrate
