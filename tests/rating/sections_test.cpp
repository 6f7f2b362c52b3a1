// The hydraulics of small hand-made sections against areas, perimeters and
// widths worked out by hand: the subsections and their n, separate pools,
// the channel's composite or split n, the end walls, ineffective areas
// (both kinds), levees and obstructions; one sweep for many elevations in
// any order.
#include "rating/sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace reachrate {
namespace {

cross_section make_section(std::vector<section_point> points, float bank_left, float bank_right,
                           std::vector<roughness_break> roughness) {
  cross_section s;
  s.POINTS = std::move(points);
  s.BANK_LEFT = bank_left;
  s.BANK_RIGHT = bank_right;
  s.ROUGHNESS = std::move(roughness);
  return s;
}

section_hydraulics at(const cross_section& s, double elevation, float NCH = 1, float NFP = 1) {
  section_scratch scratch;
  const double elevations[1] = {elevation};
  section_hydraulics out[1];
  compute_section_hydraulics(s, elevations, out, scratch, NCH, NFP);
  return out[0];
}

// n as the section stores it, a float.
double conveyance(float n, double area, double perimeter) {
  return 1.486 / static_cast<double>(n) * area * std::pow(area / perimeter, 2.0 / 3.0);
}

constexpr double tight = 1e-9;

// A channel with sloping overbanks: (0,10) (10,2) (20,0) (30,0) (40,2) (50,10),
// banks at 10 and 40, n 0.06 / 0.03 / 0.06.
cross_section sloping_section() {
  return make_section({{0, 10}, {10, 2}, {20, 0}, {30, 0}, {40, 2}, {50, 10}}, 10, 40,
                      {{0, 0.06f}, {10, 0.03f}, {40, 0.06f}});
}

TEST(SectionHydraulics, SplitIntoOverbanksAndChannelAtTheBanks) {
  const cross_section s = sloping_section();
  const double channel_perimeter = 10 + 2 * std::hypot(10.0, 2.0);
  // Within the banks: a trapezoid 10 ft wide at the bottom, 30 at the top.
  const section_hydraulics low = at(s, 2);
  EXPECT_NEAR(low.AREA[main_channel], 40, tight);
  EXPECT_NEAR(low.PERIMETER[main_channel], channel_perimeter, tight);
  EXPECT_NEAR(low.TOP_WIDTH, 30, tight);
  EXPECT_NEAR(low.CONVEYANCE[main_channel], conveyance(0.03, 40, channel_perimeter), 1e-6);
  EXPECT_EQ(low.AREA[left_overbank], 0);
  // Above them: each overbank a triangle 5 ft wide and 4 deep; the
  // boundary with the channel adds no perimeter.
  const section_hydraulics high = at(s, 6);
  for (const int side : {left_overbank, right_overbank}) {
    EXPECT_NEAR(high.AREA[side], 10, tight);
    EXPECT_NEAR(high.PERIMETER[side], std::hypot(5.0, 4.0), tight);
    EXPECT_NEAR(high.CONVEYANCE[side], conveyance(0.06, 10, std::hypot(5.0, 4.0)), 1e-6);
  }
  EXPECT_NEAR(high.AREA[main_channel], 160, tight);
  EXPECT_NEAR(high.PERIMETER[main_channel], channel_perimeter, tight);
  EXPECT_NEAR(high.TOP_WIDTH, 40, tight);
  EXPECT_NEAR(high.WATER_AREA, 180, tight);
  EXPECT_NEAR(high.WATER_TOP_WIDTH, 40, tight);
  // The multipliers scale the channel's n and the overbanks' apart.
  const section_hydraulics rough = at(s, 6, 2, 4);
  EXPECT_NEAR(rough.CONVEYANCE[main_channel], high.CONVEYANCE[main_channel] / 2, 1e-6);
  EXPECT_NEAR(rough.CONVEYANCE[left_overbank], high.CONVEYANCE[left_overbank] / 4, 1e-6);
}

TEST(SectionHydraulics, WallsStandAtTheEndsOnceTheWaterIsAboveThem) {
  const section_hydraulics h = at(sloping_section(), 12);
  // 2 ft of wall at each end; the overbanks are now 10 ft wide, 10 deep at the bank.
  const double overbank_perimeter = std::hypot(10.0, 8.0) + 2;
  EXPECT_NEAR(h.PERIMETER[left_overbank], overbank_perimeter, tight);
  EXPECT_NEAR(h.AREA[left_overbank], 10 * (2 + 10) / 2.0, tight);
  EXPECT_NEAR(h.TOP_WIDTH, 50, tight);
}

TEST(SectionHydraulics, SeparatePoolsOfAnOverbankConveyApart) {
  // The left overbank holds a hollow at 10 behind a ridge at 20 (elevation 5).
  const cross_section s = make_section({{0, 6}, {10, 2}, {20, 5}, {30, 2}, {40, 0}, {50, 0}, {60, 6}}, 40, 50,
                                       {{0, 0.05f}, {40, 0.03f}, {50, 0.05f}});
  // At 3: the hollow from 7.5 to 13.33, and the slope from 26.67 to the bank.
  const double hollow_area = 2.5 * 1 / 2 + (10.0 / 3) * 1 / 2;
  const double hollow_perimeter = std::hypot(2.5, 1.0) + std::hypot(10.0 / 3, 1.0);
  const double slope_area = (10.0 / 3) * 1 / 2 + (1 + 3) / 2.0 * 10;
  const double slope_perimeter = std::hypot(10.0 / 3, 1.0) + std::hypot(10.0, 2.0);
  const section_hydraulics parted = at(s, 3);
  EXPECT_NEAR(parted.AREA[left_overbank], hollow_area + slope_area, tight);
  EXPECT_NEAR(parted.PERIMETER[left_overbank], hollow_perimeter + slope_perimeter, tight);
  EXPECT_NEAR(parted.CONVEYANCE[left_overbank],
              conveyance(0.05, hollow_area, hollow_perimeter) + conveyance(0.05, slope_area, slope_perimeter), 1e-6);
  // Above the ridge the two are one pool.
  const section_hydraulics joined = at(s, 5.5);
  EXPECT_NEAR(joined.CONVEYANCE[left_overbank],
              conveyance(0.05, joined.AREA[left_overbank], joined.PERIMETER[left_overbank]), 1e-6);
}

TEST(SectionHydraulics, SplitOverbanksAtEveryChangeOfN) {
  // A flat left overbank, 0 to 40, n 0.1 then 0.05 from station 20.
  const cross_section s = make_section({{0, 2}, {0, 1}, {40, 1}, {40, 0}, {50, 0}, {50, 3}}, 40, 50,
                                       {{0, 0.1f}, {20, 0.05f}, {40, 0.03f}});
  const section_hydraulics h = at(s, 2);
  // Part one: 20 × 1 ft with the end wall's foot; part two: 20 × 1 ft.
  EXPECT_NEAR(h.CONVEYANCE[left_overbank], conveyance(0.1, 20, 21) + conveyance(0.05, 20, 20), 1e-6);
}

TEST(SectionHydraulics, ChannelNIsCompositeWithSteepSidesAndSplitWithFlatOnes) {
  // Vertical sides: n 0.02 in the left half and 0.04 in the right.
  const cross_section steep = make_section({{0, 5}, {0, 0}, {10, 0}, {10, 5}}, 0, 10, {{0, 0.02f}, {5, 0.04f}});
  const section_hydraulics h = at(steep, 2);
  const double n1 = 0.02f;
  const double n2 = 0.04f;
  const double composite = std::pow((7 * std::pow(n1, 1.5) + 7 * std::pow(n2, 1.5)) / 14, 2.0 / 3.0);
  EXPECT_NEAR(h.CONVEYANCE[main_channel], 1.486 / composite * 20 * std::pow(20 / 14.0, 2.0 / 3.0), 1e-6);
  // Sides of 10H:1V: each half conveys with its own n.
  const cross_section flat =
      make_section({{0, 2}, {20, 0}, {80, 0}, {100, 2}}, 0, 100, {{0, 0.02f}, {50, 0.05f}});
  const section_hydraulics g = at(flat, 1);
  const double half_area = 10 * 1 / 2.0 + 30;
  const double half_perimeter = std::hypot(10.0, 1.0) + 30;
  EXPECT_NEAR(g.CONVEYANCE[main_channel],
              conveyance(0.02, half_area, half_perimeter) + conveyance(0.05, half_area, half_perimeter), 1e-6);
}

// A box 100 ft wide with walls 5 ft high; banks at 20 and 80.
cross_section box_section() {
  return make_section({{0, 5}, {0, 0}, {100, 0}, {100, 5}}, 20, 80, {{0, 0.05f}, {20, 0.03f}, {80, 0.05f}});
}

TEST(SectionHydraulics, IneffectiveAreasHoldWaterButConveyNoneBelowTheirElevation) {
  cross_section s = box_section();
  s.INEFFECTIVE = {{0, 20, 3, false}};
  const section_hydraulics below = at(s, 2);
  EXPECT_EQ(below.AREA[left_overbank], 0);
  EXPECT_EQ(below.PERIMETER[left_overbank], 0);  // nor does its wall wet the perimeter
  EXPECT_EQ(below.CONVEYANCE[left_overbank], 0);
  EXPECT_NEAR(below.TOP_WIDTH, 80, tight);
  EXPECT_NEAR(below.WATER_AREA, 200, tight);
  EXPECT_NEAR(below.WATER_TOP_WIDTH, 100, tight);
  // Above its elevation, all of it flows.
  const section_hydraulics above = at(s, 4);
  EXPECT_NEAR(above.AREA[left_overbank], 80, tight);
  EXPECT_NEAR(above.PERIMETER[left_overbank], 24, tight);
  // A permanent one: only the water above its elevation flows, over a
  // bottom that wets no perimeter.
  s.INEFFECTIVE[0].PERMANENT = true;
  const section_hydraulics permanent = at(s, 4);
  EXPECT_NEAR(permanent.AREA[left_overbank], 20, tight);
  EXPECT_NEAR(permanent.PERIMETER[left_overbank], 1, tight);
  EXPECT_NEAR(permanent.TOP_WIDTH, 100, tight);
  EXPECT_NEAR(permanent.WATER_AREA, 400, tight);
  EXPECT_EQ(at(s, 2).AREA[left_overbank], 0);
}

TEST(SectionHydraulics, NoWaterStandsBeyondALeveeUntilItIsTopped) {
  // A low flat behind a rise at 30 (elevation 3), and a levee there up to 5.
  cross_section s = make_section({{0, 1}, {20, 1}, {30, 3}, {40, 0}, {50, 0}, {60, 5}}, 40, 50,
                                 {{0, 0.05f}, {40, 0.03f}, {50, 0.05f}});
  s.LEVEE_LEFT = {true, 30, 5};
  const section_hydraulics low = at(s, 2);
  EXPECT_NEAR(low.AREA[left_overbank], 20.0 / 3 * 2 / 2, tight);
  EXPECT_NEAR(low.WATER_AREA, low.AREA[0] + low.AREA[1] + low.AREA[2], tight);
  // Above the ground at the levee, its face wets the perimeter.
  const section_hydraulics face = at(s, 4);
  EXPECT_NEAR(face.AREA[left_overbank], (1 + 4) / 2.0 * 10, tight);
  EXPECT_NEAR(face.PERIMETER[left_overbank], std::hypot(10.0, 3.0) + 1, tight);
  // Topped: the flat fills, and both faces and the end wall are wet.
  const section_hydraulics topped = at(s, 6);
  EXPECT_NEAR(topped.AREA[left_overbank], 5 * 20 + (5 + 3) / 2.0 * 10 + (3 + 6) / 2.0 * 10, tight);
  EXPECT_NEAR(topped.PERIMETER[left_overbank], 5 + 20 + std::hypot(10.0, 2.0) + 2 + 2 + std::hypot(10.0, 3.0),
              tight);
  // Without the levee the flat would hold water at 2.
  s.LEVEE_LEFT = {};
  EXPECT_GT(at(s, 2).WATER_AREA, low.WATER_AREA + 20);
}

TEST(SectionHydraulics, ObstructionsHoldNoWaterAndTheirSidesWetThePerimeter) {
  cross_section s = box_section();
  s.OBSTRUCTIONS = {{40, 60, 5, false}};
  const section_hydraulics low = at(s, 3);
  EXPECT_NEAR(low.AREA[main_channel], 60 * 3 - 20 * 3, tight);
  EXPECT_NEAR(low.PERIMETER[main_channel], 60 - 20 + 3 + 3, tight);
  EXPECT_NEAR(low.TOP_WIDTH, 80, tight);
  EXPECT_NEAR(low.WATER_AREA, 300 - 60, tight);
  // Over its top: the top and both sides.
  const section_hydraulics high = at(s, 6);
  EXPECT_NEAR(high.AREA[main_channel], 60 * 6 - 20 * 5, tight);
  EXPECT_NEAR(high.PERIMETER[main_channel], 40 + 5 + 5 + 20, tight);
  EXPECT_NEAR(high.PERIMETER[left_overbank], 20 + 6, tight);
  EXPECT_NEAR(high.TOP_WIDTH, 100, tight);
}

TEST(SectionHydraulics, OneSweepGivesEachElevationWhateverTheirOrder) {
  cross_section s = make_section({{0, 6}, {10, 2}, {20, 5}, {30, 2}, {40, 0}, {50, 0}, {55, 3}, {60, 1}, {70, 6}}, 40,
                                 50, {{0, 0.05f}, {25, 0.08f}, {40, 0.03f}, {50, 0.05f}});
  s.INEFFECTIVE = {{55, 70, 2.5f, false}};
  s.LEVEE_LEFT = {true, 20, 5.5f};
  s.OBSTRUCTIONS = {{0, 5, 5.8f, false}};
  std::vector<double> elevations;
  for (int i = 0; i <= 80; ++i) elevations.push_back(i * 0.1);
  std::shuffle(elevations.begin(), elevations.end(), std::mt19937(7));
  std::vector<section_hydraulics> together(elevations.size());
  section_scratch scratch;
  compute_section_hydraulics(s, elevations, together, scratch);
  for (std::size_t i = 0; i < elevations.size(); ++i) {
    const section_hydraulics alone = at(s, elevations[i]);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(together[i].AREA[k], alone.AREA[k], 1e-9) << elevations[i];
      EXPECT_NEAR(together[i].CONVEYANCE[k], alone.CONVEYANCE[k], 1e-6) << elevations[i];
      EXPECT_NEAR(together[i].PERIMETER[k], alone.PERIMETER[k], 1e-9) << elevations[i];
    }
    EXPECT_NEAR(together[i].WATER_AREA, alone.WATER_AREA, 1e-9) << elevations[i];
  }
  // Below the lowest point there is no water.
  EXPECT_EQ(at(s, -1).WATER_AREA, 0);
}

}  // namespace
}  // namespace reachrate
