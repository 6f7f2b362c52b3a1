// The rating rows of a reach of sections: the depths (bankfull split, the
// top, --rows and --max-depth), volume and surface area over consecutive
// sections, discharge from the averaged conveyance, and a reach of one
// section with its given length and slope.
#include "rating/section_table.h"

#include <gtest/gtest.h>

#include <cmath>

namespace reachrate {
namespace {

// A channel 10 ft wide and 4 deep between banks at 20 and 30, with
// overbanks rising to 8 ft at stations 0 and 50; `invert` its bottom.
cross_section compound_section(float invert, float length) {
  cross_section s;
  const float b = invert;
  s.POINTS = {{0, b + 8}, {20, b + 4}, {20, b}, {30, b}, {30, b + 4}, {50, b + 8}};
  s.BANK_LEFT = 20;
  s.BANK_RIGHT = 30;
  s.ROUGHNESS = {{0, 0.06f}, {20, 0.03f}, {30, 0.06f}};
  s.LENGTH_LOB = s.LENGTH_CHANNEL = s.LENGTH_ROB = length;
  return s;
}

section_set prismatic_reach() {
  section_set set;
  set.SECTIONS = {compound_section(102, 1000), compound_section(101, 1000), compound_section(100, 0)};
  return set;
}

TEST(SectionTable, RowsRiseInEqualStepsToBankfullAndOnToTheTop) {
  bool beyond = true;
  rating_table rows_table;
  rate_section_set(prismatic_reach(), 1, 1, rows_table, beyond);
  const auto& rows = rows_table.rows;
  ASSERT_EQ(rows_table.ROWS, 25);
  EXPECT_FALSE(beyond);
  EXPECT_EQ(rows[0].DEPTH, 0);
  EXPECT_EQ(rows[0].DISCH[0], 0);
  EXPECT_EQ(rows[0].FLO_THRU, 0);
  EXPECT_FLOAT_EQ(rows[3].DEPTH, 1);
  EXPECT_FLOAT_EQ(rows[12].DEPTH, 4);  // the banks
  EXPECT_FLOAT_EQ(rows[18].DEPTH, 6);
  EXPECT_FLOAT_EQ(rows[24].DEPTH, 8);  // the ends
  // --rows and --max-depth: a top beyond the ends says so.
  rating_table few_table;
  section_set shaped = prismatic_reach();
  shaped.SHAPE = {5, true, 10};
  rate_section_set(shaped, 1, 1, few_table, beyond);
  const auto& few = few_table.rows;
  ASSERT_EQ(few_table.ROWS, 5);
  EXPECT_TRUE(beyond);
  EXPECT_FLOAT_EQ(few[2].DEPTH, 4);
  EXPECT_FLOAT_EQ(few[3].DEPTH, 7);
  EXPECT_FLOAT_EQ(few[4].DEPTH, 10);
  // A top at or below bankfull: equal steps from 0.
  rating_table shallow_table;
  shaped.SHAPE = {3, true, 2};
  rate_section_set(shaped, 1, 1, shallow_table, beyond);
  const auto& shallow = shallow_table.rows;
  EXPECT_FLOAT_EQ(shallow[1].DEPTH, 1);
  EXPECT_FLOAT_EQ(shallow[2].DEPTH, 2);
}

TEST(SectionTable, VolumeAreaAndDischargeComeFromTheSectionsAndTheirLengths) {
  bool beyond = false;
  section_set set = prismatic_reach();
  rating_table table;
  rate_section_set(set, 1, 1, table, beyond);
  const auto& rows = table.rows;
  constexpr double acre = 43560;
  // At 1 ft: 10 ft² in each section over 2000 ft; the slope 2 ft in 2000 ft.
  const double area = 10;
  const double perimeter = 12;
  const double discharge = std::sqrt(0.001) * 1.486 / 0.03 * area * std::pow(area / perimeter, 2.0 / 3.0);
  EXPECT_FLOAT_EQ(rows[3].VOLUME, static_cast<float>(area * 2000 / acre));
  EXPECT_FLOAT_EQ(rows[3].AREA, static_cast<float>(10 * 2000 / acre));
  EXPECT_FLOAT_EQ(rows[3].DISCH[0], static_cast<float>(discharge));
  EXPECT_FLOAT_EQ(rows[3].FLO_THRU, static_cast<float>(static_cast<double>(rows[3].VOLUME) * acre /
                                                       (static_cast<double>(rows[3].DISCH[0]) * 60)));
  // A wider middle section counts with half the length on each side.
  set.SECTIONS[1].POINTS = {{0, 109}, {20, 105}, {20, 101}, {40, 101}, {40, 105}, {60, 109}};
  set.SECTIONS[1].BANK_RIGHT = 40;
  set.SECTIONS[1].ROUGHNESS = {{0, 0.06f}, {20, 0.03f}, {40, 0.06f}};
  rating_table wide;
  rate_section_set(set, 1, 1, wide, beyond);
  EXPECT_FLOAT_EQ(wide.rows[3].VOLUME, static_cast<float>(((10 + 20) / 2.0 * 1000 * 2) / acre));
  // NCH multiplies the channel's n: below the banks, half the discharge.
  set = prismatic_reach();
  rate_section_set(set, 2, 1, table, beyond);
  EXPECT_FLOAT_EQ(table.rows[3].DISCH[0], static_cast<float>(discharge / 2));
  // A given slope stands for the beds'.
  set.SLOPE_GIVEN = true;
  set.SLOPE = 0.004f;
  rate_section_set(set, 1, 1, table, beyond);
  EXPECT_NEAR(table.rows[3].DISCH[0], discharge * 2, discharge * 1e-6);
}

TEST(SectionTable, AReachOfOneSectionTakesItsGivenLengthAndSlope) {
  section_set set;
  set.SECTIONS = {compound_section(50, 0)};
  set.LENGTH_GIVEN = true;
  set.LENGTH = 5280;
  set.SLOPE_GIVEN = true;
  set.SLOPE = 0.0004f;
  bool beyond = false;
  rating_table table;
  rate_section_set(set, 1, 1, table, beyond);
  const auto& rows = table.rows;
  EXPECT_FLOAT_EQ(rows[3].VOLUME, static_cast<float>(10 * 5280 / 43560.0));
  const double k = 1.486 / 0.03 * 10 * std::pow(10 / 12.0, 2.0 / 3.0);
  EXPECT_FLOAT_EQ(rows[3].DISCH[0], static_cast<float>(std::sqrt(static_cast<double>(0.0004f)) * k));
  // A slope of 0 or below gives no discharge.
  set.SLOPE = -0.001f;
  rate_section_set(set, 1, 1, table, beyond);
  EXPECT_EQ(table.rows[3].DISCH[0], 0);
}

}  // namespace
}  // namespace reachrate
