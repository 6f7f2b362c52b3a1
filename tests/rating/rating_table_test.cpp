/*
 * Checks the rating computation from three sides: a worked reach against known figures, degenerate
 * reaches against the zeros, infinities and NaNs they should give, and the ways of rating many
 * reaches at once against one at a time. The worked reach is also the baseline that the degenerate
 * cases change one field of and compare with. compute_rating_terms exposes the intermediate
 * quantities, so a wrong row can be traced to the term that spoiled it.
 */
#include "rating/rating_table.h"

#include "rating/rating_steps.h"

#include <gtest/gtest.h>

#include "support/worked_reach.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "../../bench/reach_generator.h"
#include "rating/manning_power.h"

namespace reachrate {
namespace {

using testing::worked_reach;

// Rounds as printf does, so a test compares the decimals a reader would see. The buffer holds the
// largest float, 39 digits, with the few places asked for here.
std::string decimals(float value, int places) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", places, static_cast<double>(value));
  return text;
}

// Eight significant digits, as the worked example gives its figures.
std::string significant(double value) {
  // %g drops trailing zeros, which is why some expected strings below, such as 1574.131, have
  // fewer than eight digits.
  char text[64];
  std::snprintf(text, sizeof(text), "%.8g", value);
  return text;
}

TEST(RatingTable, WorkedExampleRows) {
  const rating_table table = compute_rating_table(worked_reach());
  struct expected_row {
    int row;
    const char *depth, *area, *volume, *discharge, *time;
  };
  // The rows lie on both sides of each change of step and of the move onto the floodplain. In row
  // 10 a width of 240 ft over 2.5 miles (13,200 ft) is 240 x 13200 / 43560 = 72.727 acres.
  const expected_row rows[] = {
      {2, "1.000", "7.071", "6.57", "23.09", "206.5"},       {6, "3.000", "9.091", "22.73", "188.58", "87.5"},
      {9, "6.000", "12.121", "54.55", "729.55", "54.3"},     {10, "8.000", "72.727", "139.39", "1574.13", "64.3"},
      {11, "10.000", "133.333", "345.45", "3421.52", "73.3"}, {12, "12.000", "193.939", "672.73", "6498.82", "75.2"},
      {13, "14.000", "254.545", "1121.21", "10243.51", "79.5"}, {18, "24.000", "557.576", "5181.82", "64908.09", "58.0"},
  };
  for (const auto& e : rows) {
    const rating_row& r = table.rows[e.row];
    EXPECT_EQ(decimals(r.DEPTH, 3), e.depth) << "row " << e.row;
    EXPECT_EQ(decimals(r.AREA, 3), e.area) << "row " << e.row;
    EXPECT_EQ(decimals(r.VOLUME, 2), e.volume) << "row " << e.row;
    EXPECT_EQ(decimals(r.DISCH[0], 2), e.discharge) << "row " << e.row;
    EXPECT_EQ(decimals(r.FLO_THRU, 1), e.time) << "row " << e.row;
  }
  // The first floodplain row is held to eight digits, which catches errors that two decimals hide.
  // Its time follows from the other two: 139.39394 x 43560 / (1574.131 x 60) = 64.289 minutes.
  const rating_row& row10 = table.rows[10];
  EXPECT_EQ(significant(row10.VOLUME), "139.39394");
  EXPECT_EQ(significant(row10.DISCH[0]), "1574.131");
  EXPECT_EQ(significant(row10.FLO_THRU), "64.289436");
}

// Generated reaches with a field of every tenth set to a value that
// spoils some rows: zeros, negative values, huge and tiny ones, NaNs.
std::vector<reach_record> varied_reaches(int count) {
  bench::reach_generator generator;
  const float specials[] = {0.0f, -0.0f, 1e-30f, 1e30f, -3.5f, 7.0f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity()};
  std::vector<reach_record> reaches;
  for (int i = 0; i < count; ++i) {
    reach_record r = bench::generate_reach(generator, i + 1);
    // The field changes every 10 reaches and the value every 90: reach index 100 gets ELUP = -0.
    // All 72 pairs of field and value come up within 720 reaches.
    if (i % 10 == 0) {
      float* fields[] = {&r.LENGTH, &r.ELUP, &r.ELDN, &r.W1, &r.W2, &r.BKFH, &r.SFP, &r.NCH, &r.NFP};
      *fields[i / 10 % 9] = specials[i / 90 % 8];
    }
    reaches.push_back(r);
  }
  return reaches;
}

// Rows spoiled into NaN must still match, which == would refuse, and a zero must keep its sign.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Every way of rating several reaches at once gives each reach its own
// table, to the bit, whatever number of them is left for the last lanes.
TEST(RatingTables, EveryWayGivesEachReachItsOwnTable) {
  // 4011 is 3 more than a multiple of both 4 and 8, so the four-lane and eight-lane ways each end
  // with a partly filled group.
  const std::vector<reach_record> reaches = varied_reaches(4011);
  std::vector<rating_table> alone(reaches.size());
  for (std::size_t i = 0; i < reaches.size(); ++i) alone[i] = compute_rating_table(reaches[i]);
  // As with the power paths, a way may be asked for only where available is true.
  struct way {
    const char* name;
    rating_lanes lanes;
    bool available;
  };
  const way ways[] = {{"one", rating_lanes::one, true},
                      {"four", rating_lanes::four, true},
                      {"four with AVX2", rating_lanes::four_avx2, has_avx2()},
                      {"eight with AVX-512", rating_lanes::eight_avx512, has_avx512_lanes() && has_avx2()}};
  std::vector<rating_table> together(reaches.size());
  for (const way& w : ways) {
    if (!w.available) continue;
    compute_rating_tables(reaches.data(), static_cast<int>(reaches.size()), together.data(), w.lanes);
    for (std::size_t i = 0; i < reaches.size(); ++i) {
      // The row counts are compared first because the loop below runs over the rows of the table
      // rated alone.
      ASSERT_EQ(together[i].ROWS, alone[i].ROWS);
      ASSERT_EQ(together[i].EXITS, alone[i].EXITS);
      for (int row = 0; row < alone[i].ROWS; ++row) {
        const rating_row& a = alone[i].rows[row];
        const rating_row& b = together[i].rows[row];
        bool same = same_bits(a.DEPTH, b.DEPTH) && same_bits(a.AREA, b.AREA) && same_bits(a.VOLUME, b.VOLUME) &&
                    same_bits(a.FLO_THRU, b.FLO_THRU);
        // All most_exits slots are compared, not just the EXITS in use, so the unused discharges
        // must match as well.
        for (int exit = 0; exit < most_exits; ++exit) same = same && same_bits(a.DISCH[exit], b.DISCH[exit]);
        ASSERT_TRUE(same) << w.name << ": reach " << i << ", row " << row;
      }
    }
  }
  if (!has_avx512_lanes()) GTEST_SKIP() << "no AVX-512 on this processor: its way was not taken";
}

// Follows the reach from its fields to row 10. With widths of 20 and 40 ft and a bankfull depth of
// 6 ft, the first step is 6 / 12 = 0.5, Ab is (20 + 40) / 2 x 6 = 180 and Pb is 20 + 2 x 6 /
// cos_theta = 43.32.
TEST(RatingTable, WorkedExampleQuantities) {
  const rating_terms x = compute_rating_terms(worked_reach());
  EXPECT_EQ(x.H, 6.0f);
  EXPECT_EQ(x.first_step, 0.5f);
  EXPECT_EQ(significant(x.S), "0.0015151515");
  EXPECT_EQ(significant(x.theta), "1.0303768");
  EXPECT_EQ(significant(x.cos_theta), "0.51449579");
  EXPECT_EQ(significant(x.phi), "0.019997334");
  EXPECT_EQ(significant(x.sin_phi), "0.019996");
  EXPECT_EQ(significant(x.slope_term), "0.038924947");
  EXPECT_EQ(x.Ab, 180.0f);
  EXPECT_EQ(significant(x.Pb), "43.323807");
  // Index 0 of the channel arrays is row 1, so index 6 is row 7: six steps of 0.5 ft, then one of
  // 1 ft.
  EXPECT_EQ(x.channel.d[6], 4.0f) << "the step doubles after row 6";
  EXPECT_EQ(x.floodplain.d[0], 8.0f) << "and again after row 9";

  const auto& f = x.floodplain;  // index 0 is row 10
  // At 2 ft above bankfull the side slope of 0.02 adds 100 ft on each side, so W is 40 + 200 =
  // 240. Ac is 180 + 40 x 2 = 260, and Af is 2 x 2 / 0.02 = 200.
  EXPECT_EQ(f.h[0], 2.0f);
  EXPECT_EQ(f.W[0], 240.0f);
  EXPECT_EQ(f.Ac[0], 260.0f);
  EXPECT_EQ(significant(f.Vc[0]), "78.78788");
  EXPECT_EQ(significant(f.Rc[0]), "6.0013194");
  EXPECT_EQ(significant(f.rho_Rc[0]), "3.3043845");
  EXPECT_EQ(significant(f.Qc[0]), "1346.7175");
  EXPECT_EQ(f.Af[0], 200.0f);
  EXPECT_EQ(significant(f.V[0]), "139.39394");
  EXPECT_EQ(significant(f.Pf[0]), "200.04001");
  EXPECT_EQ(significant(f.Rf[0]), "0.99980003");
  EXPECT_EQ(significant(f.rho_Rf[0]), "0.9998666");
  EXPECT_EQ(f.nf[0], 0.051f);
  EXPECT_EQ(significant(f.Q[0]), "1574.131");
  EXPECT_EQ(significant(f.T[0]), "64.289436");
  // The floodplain term stays in double until it is added to Qc.
  EXPECT_NEAR(f.floodplain_discharge[0], 227.413476, 5e-7);
  // The difference of the two stored floats is 227.41345, not 227.413476: floats near 1500 lie
  // about 0.00012 apart, so Q cannot keep the lower digits of the term added to it.
  EXPECT_EQ(significant(static_cast<double>(f.Q[0]) - static_cast<double>(f.Qc[0])), "227.41345");
  // Every floodplain row uses the channel roughness of row 9.
  EXPECT_EQ(x.channel.n[8], 0.037f);
}

TEST(RatingTable, RowZeroIsZeroAndDepthsAccumulate) {
  const rating_table six = compute_rating_table(worked_reach());
  const float depths[] = {0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 4, 5, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24};
  for (int row = 0; row < trapezoid_rows; ++row) EXPECT_EQ(six.rows[row].DEPTH, depths[row]);
  const rating_row& zero = six.rows[0];
  EXPECT_EQ(zero.AREA + zero.VOLUME + zero.DISCH[0] + zero.FLO_THRU, 0.0f);

  reach_record seven = worked_reach();
  // A twelfth of 7 has no exact float, so adding the steps up leaves rows 6 and 9 one float below
  // 3.5 and 7. These values pin the repeated addition: computing depth as a multiple of the step
  // could change the bits.
  seven.BKFH = 7;
  const rating_table table = compute_rating_table(seven);
  EXPECT_EQ(significant(table.rows[6].DEPTH), "3.4999998");
  EXPECT_EQ(significant(table.rows[9].DEPTH), "6.9999995");
  EXPECT_EQ(table.rows[6].DEPTH, std::nextafter(3.5f, 0.0f));
  EXPECT_EQ(table.rows[9].DEPTH, std::nextafter(7.0f, 0.0f));
}

// The classes of result a degenerate reach can be held to; same_as_worked means the changed field
// must not reach that column.
enum class expect : unsigned char { any, zero, positive_infinity, nan, finite_positive, same_as_worked };

// change edits a copy of the worked reach. There is no separate flood depth: depth is checked on
// rows 1 to 18, while the other columns switch to their flood values at row 10.
struct degenerate_case {
  const char* what;
  void (*change)(reach_record&);
  expect depth, area, volume, discharge, time;  // rows 1-9
  expect flood_area, flood_volume, flood_discharge, flood_time;  // rows 10-18
};

// zero also accepts -0, and same_as_worked compares by value, so a NaN never meets it.
bool meets(float value, expect e, float worked) {
  switch (e) {
    case expect::any: return true;
    case expect::zero: return value == 0.0f;
    case expect::positive_infinity: return std::isinf(value) && value > 0;
    case expect::nan: return std::isnan(value);
    case expect::finite_positive: return std::isfinite(value) && value > 0;
    case expect::same_as_worked: return value == worked;
  }
  return false;
}

TEST(RatingTable, DegenerateReachesFlowThroughAsInfinitiesAndNaNs) {
  using enum expect;
  // The outcomes follow from IEEE division. With no fall the slope and discharge are 0 and the
  // time is volume / 0, infinity. With NCH 0 the discharge is infinite and the time 0. With BKFH 0
  // the channel rows divide 0 by 0 and give NaN. Compiler options that assume no NaNs or
  // infinities would break these cases.
  const degenerate_case cases[] = {
      {"no fall", [](reach_record& r) { r.ELDN = r.ELUP; },
       same_as_worked, same_as_worked, same_as_worked, zero, positive_infinity,
       same_as_worked, same_as_worked, zero, positive_infinity},
      {"BKFH 0", [](reach_record& r) { r.BKFH = 0; },
       zero, nan, nan, nan, nan, finite_positive, zero, nan, nan},
      {"SFP 0", [](reach_record& r) { r.SFP = 0; },
       same_as_worked, same_as_worked, same_as_worked, same_as_worked, same_as_worked,
       positive_infinity, positive_infinity, nan, nan},
      {"NCH 0", [](reach_record& r) { r.NCH = 0; },
       same_as_worked, same_as_worked, same_as_worked, positive_infinity, zero,
       same_as_worked, same_as_worked, positive_infinity, zero},
      {"NFP 0", [](reach_record& r) { r.NFP = 0; },
       same_as_worked, same_as_worked, same_as_worked, same_as_worked, same_as_worked,
       same_as_worked, same_as_worked, positive_infinity, zero},
      {"LENGTH 0", [](reach_record& r) { r.LENGTH = 0; },
       same_as_worked, zero, zero, positive_infinity, zero, zero, zero, positive_infinity, zero},
      {"all fields 0", [](reach_record& r) { r = reach_record{}; },
       zero, nan, nan, nan, nan, nan, nan, nan, nan},
  };
  const rating_table worked = compute_rating_table(worked_reach());
  for (const auto& c : cases) {
    // Each case starts from a fresh worked reach, so changes do not add up.
    reach_record r = worked_reach();
    c.change(r);
    const rating_table table = compute_rating_table(r);
    for (int row = 1; row < trapezoid_rows; ++row) {
      const rating_row& got = table.rows[row];
      const rating_row& base = worked.rows[row];
      // Row 10 is the first above bankfull, where the floodplain terms join in.
      const bool flood = row >= 10;
      EXPECT_TRUE(meets(got.DEPTH, c.depth, base.DEPTH)) << c.what << " row " << row;
      EXPECT_TRUE(meets(got.AREA, flood ? c.flood_area : c.area, base.AREA)) << c.what << " row " << row;
      EXPECT_TRUE(meets(got.VOLUME, flood ? c.flood_volume : c.volume, base.VOLUME)) << c.what << " row " << row;
      EXPECT_TRUE(meets(got.DISCH[0], flood ? c.flood_discharge : c.discharge, base.DISCH[0])) << c.what << " row " << row;
      EXPECT_TRUE(meets(got.FLO_THRU, flood ? c.flood_time : c.time, base.FLO_THRU)) << c.what << " row " << row;
    }
  }
}

TEST(RatingTable, BankfullZeroFloodplainAreaAndSwappedElevations) {
  reach_record flat = worked_reach();
  // With BKFH 0 every step is 0, so the floodplain rows all stay at the top width of 40 ft: 40 x
  // 13200 / 43560 = 12.12 acres.
  flat.BKFH = 0;
  const rating_table table = compute_rating_table(flat);
  const float expected_area = static_cast<float>(40.0 * 2.5 * 5280.0 / 43560.0);
  for (int row = 10; row < trapezoid_rows; ++row) EXPECT_EQ(table.rows[row].AREA, expected_area);

  reach_record swapped = worked_reach();
  // Only the size of the fall counts, not its sign, so a reach with its ends exchanged must give
  // the same discharges and times.
  std::swap(swapped.ELUP, swapped.ELDN);
  const rating_table a = compute_rating_table(worked_reach());
  const rating_table b = compute_rating_table(swapped);
  for (int row = 0; row < trapezoid_rows; ++row) {
    EXPECT_EQ(a.rows[row].DISCH, b.rows[row].DISCH);
    EXPECT_EQ(a.rows[row].FLO_THRU, b.rows[row].FLO_THRU);
  }
}

TEST(RatingTable, RectangularChannelHasConstantWidth) {
  reach_record r = worked_reach();
  // Equal widths make the walls vertical, so rows 1 to 9 all have 20 x 13200 / 43560 = 6.06 acres.
  // Later rows are left out because the floodplain widens them.
  r.W2 = r.W1;
  const rating_table table = compute_rating_table(r);
  const float area = static_cast<float>(20.0 * 2.5 * 5280.0 / 43560.0);
  for (int row = 1; row <= 9; ++row) EXPECT_EQ(table.rows[row].AREA, area) << row;
}

}  // namespace
}  // namespace reachrate
