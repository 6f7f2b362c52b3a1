// The comparison of a reach with its observed points and the fit of its
// multipliers: points made from the tool's own tables, whose multipliers
// the fit must find again.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "fit/fit_notes.h"
#include "editing/read_record.h"
#include "fit/fit_reach.h"
#include "rating/rating_steps.h"
#include "rating/rating_table.h"
#include "support/worked_reach.h"

namespace reachrate::testing {
namespace {

reach_record with_multipliers(float NCH, float NFP) {
  reach_record r = worked_reach();
  r.NCH = NCH;
  r.NFP = NFP;
  return r;
}

// The table's own rows as observed points, each discharge times its scatter.
std::vector<observed_point> points_of_rows(const reach_record& record, const std::vector<int>& rows,
                                           const std::vector<double>& scatter = {}) {
  const rating_table table = compute_rating_table(record);
  std::vector<observed_point> points;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const rating_row& row = table.rows[rows[i]];
    const double factor = scatter.empty() ? 1.0 : scatter[i % scatter.size()];
    points.push_back({row.DEPTH, static_cast<float>(row.DISCH[0] * factor)});
  }
  return points;
}

const std::vector<int> both_bands = {1, 3, 5, 7, 9, 10, 12, 14, 16, 18};

TEST(RoughRows, AreTheTablesBitsForOtherMultipliers) {
  for (const auto& [NCH, NFP] : {std::pair{1.0f, 1.0f}, {1.3f, 1.8f}, {0.05f, 20.0f}, {0.7371f, 3.3333f}, {0.0f, 0.0f}}) {
    rating_terms terms = compute_rating_terms(worked_reach());
    compute_rough_rows(terms, NCH, NFP);
    const rating_table got = tabulate_rating_terms(terms);
    const rating_table table = compute_rating_table(with_multipliers(NCH, NFP));
    for (int row = 0; row < trapezoid_rows; ++row) {
      const rating_row& a = got.rows[row];
      const rating_row& b = table.rows[row];
      for (const auto& [x, y] : {std::pair{a.DEPTH, b.DEPTH}, {a.AREA, b.AREA}, {a.VOLUME, b.VOLUME},
                                 {a.DISCH[0], b.DISCH[0]}, {a.FLO_THRU, b.FLO_THRU}})
        EXPECT_EQ(std::bit_cast<std::uint32_t>(x), std::bit_cast<std::uint32_t>(y))
            << "NCH " << NCH << ", NFP " << NFP << ", row " << row;
    }
  }
}

TEST(FitReach, RecoversTheMultipliersOfItsOwnTableExactly) {
  const reach_record truth = with_multipliers(1.3f, 1.8f);
  reach_record record = worked_reach();
  const reach_fit fit = fit_reach(record, points_of_rows(truth, both_bands), true);
  EXPECT_STREQ(fit.NCH.text, "1.3000");
  EXPECT_STREQ(fit.NFP.text, "1.8000");
  EXPECT_EQ(record.NCH, 1.3f);
  EXPECT_EQ(record.NFP, 1.8f);
  EXPECT_EQ(fit.before.channel_points, 5u);
  EXPECT_EQ(fit.before.floodplain_points, 5u);
  EXPECT_GT(fit.before.bias, 0.1) << "the table of 1 and 1 carries more water than the points";
  EXPECT_EQ(fit.after.bias, 0);
  EXPECT_EQ(fit.after.rms, 0);
}

TEST(FitReach, ScatteredPointsGiveMultipliersWithinTwoPercent) {
  const std::vector<double> scatter = {1.05, 0.95, 1.03, 0.97, 1.01, 0.96, 1.04, 0.98, 1.02, 0.99};
  for (const auto& [NCH, NFP] : {std::pair{1.3f, 1.8f}, {0.6f, 4.5f}, {2.5f, 0.3f}}) {
    reach_record record = worked_reach();
    const reach_fit fit = fit_reach(record, points_of_rows(with_multipliers(NCH, NFP), both_bands, scatter), true);
    EXPECT_NEAR(record.NCH, NCH, 0.02 * NCH);
    EXPECT_NEAR(record.NFP, NFP, 0.02 * NFP);
    EXPECT_LT(fit.after.rms, 0.03);
  }
}

TEST(FitReach, ABandWithoutPointsKeepsItsMultiplier) {
  reach_record record = with_multipliers(1.0f, 2.5f);
  const reach_fit channel_only = fit_reach(record, points_of_rows(with_multipliers(1.3f, 1.8f), {2, 4, 9}), true);
  EXPECT_TRUE(channel_only.NCH.fitted);
  EXPECT_FALSE(channel_only.NFP.fitted);
  EXPECT_EQ(record.NCH, 1.3f);
  EXPECT_EQ(record.NFP, 2.5f);

  record = with_multipliers(0.9f, 1.0f);
  const reach_fit floodplain_only = fit_reach(record, points_of_rows(with_multipliers(0.9f, 1.8f), {11, 15}), true);
  EXPECT_FALSE(floodplain_only.NCH.fitted);
  EXPECT_EQ(record.NCH, 0.9f);
  EXPECT_STREQ(floodplain_only.NFP.text, "1.8000");
}

TEST(FitReach, MultipliersStayWithinTheSearchRange) {
  // Points with a hundred times the table's discharge want NCH near 0.01.
  std::vector<observed_point> points = points_of_rows(worked_reach(), {3, 6, 9});
  for (observed_point& p : points) p.DISCH *= 100;
  reach_record record = worked_reach();
  const reach_fit fit = fit_reach(record, points, true);
  EXPECT_STREQ(fit.NCH.text, "0.0500");
  EXPECT_EQ(record.NCH, 0.05f);

  // The floodplain's least misfit at an end of the range, beyond it, or just
  // inside it, where the search must not stop at the end.
  struct floodplain_case {
    float truth;
    double scale;  // of the points' discharges
    const char* NFP;
  };
  for (const auto& [truth, scale, NFP] : {floodplain_case{20.0f, 0.5, "20.0000"}, {20.0f, 1.0, "20.0000"},
                                          {19.5f, 1.0, "19.5000"}, {0.05f, 3.0, "0.0500"}, {0.05f, 1.0, "0.0500"},
                                          {0.06f, 1.0, "0.0600"}}) {
    std::vector<observed_point> floodplain = points_of_rows(with_multipliers(1.0f, truth), {11, 13, 15, 17, 18});
    for (observed_point& p : floodplain) p.DISCH = static_cast<float>(p.DISCH * scale);
    record = with_multipliers(1.0f, 1.0f);
    EXPECT_STREQ(fit_reach(record, floodplain, true).NFP.text, NFP) << "NFP " << truth << ", points times " << scale;
  }
}

// The discharge at a depth is read linearly between the two rows around
// it; a depth above the last row is compared with the last row.
TEST(CompareReach, ReadsTheTableLinearlyBetweenRows) {
  const rating_table table = compute_rating_table(worked_reach());
  const rating_row& row2 = table.rows[2];  // depth 1
  const rating_row& row3 = table.rows[3];  // depth 1.5
  const double between = row2.DISCH[0] + (static_cast<double>(row3.DISCH[0]) - row2.DISCH[0]) * 0.25;
  struct case_ {
    observed_point point;
    double table_discharge;
    bool channel, beyond;
  };
  const double halfway = row2.DISCH[0] + (static_cast<double>(row3.DISCH[0]) - row2.DISCH[0]) * 0.5;
  const std::vector<case_> cases = {
      case_{{1.125f, 10}, between, true, false}, case_{{1.25f, 10}, halfway, true, false},
      case_{{1.0f, 10}, row2.DISCH[0], true, false},
      case_{{6.0f, 10}, table.rows[9].DISCH[0], true, false},
      case_{{7.0f, 10}, (table.rows[9].DISCH[0] + static_cast<double>(table.rows[10].DISCH[0])) / 2, false, false},
      case_{{30.0f, 10}, table.rows[18].DISCH[0], false, true}};
  // All of them as one reach's points, in every order: each is read where it lies.
  std::vector<int> order = {0, 1, 2, 3, 4, 5};
  do {
    std::vector<observed_point> points;
    double sum = 0;
    for (const int i : order) {
      points.push_back(cases[static_cast<std::size_t>(i)].point);
      sum += std::log10(cases[static_cast<std::size_t>(i)].table_discharge / 10);
    }
    reach_record record = worked_reach();
    const reach_fit fit = fit_reach(record, points, false);
    EXPECT_NEAR(fit.before.bias, sum / 6, 1e-12);
    EXPECT_EQ(fit.before.channel_points, 4u);
    EXPECT_EQ(fit.before.beyond_table, 1u);
  } while (std::next_permutation(order.begin(), order.end()));
  for (const case_& c : cases) {
    reach_record record = worked_reach();
    const reach_fit fit = fit_reach(record, std::vector<observed_point>{c.point}, false);
    EXPECT_NEAR(fit.before.bias, std::log10(c.table_discharge / 10), 1e-12) << "depth " << c.point.DEPTH;
    EXPECT_EQ(fit.before.channel_points, c.channel ? 1u : 0u) << "depth " << c.point.DEPTH;
    EXPECT_EQ(fit.before.beyond_table, c.beyond ? 1u : 0u) << "depth " << c.point.DEPTH;
    EXPECT_FALSE(fit.fit);
    EXPECT_EQ(record.NCH, 1.0f);
  }
}

TEST(CompareReach, LeavesOutWhereTheTableHasNoPositiveDischarge) {
  reach_record level = worked_reach();
  level.ELDN = level.ELUP;  // no slope: every discharge 0
  const reach_fit fit = fit_reach(level, std::vector<observed_point>{{1, 5}, {8, 50}}, true);
  EXPECT_EQ(fit.before.not_compared, 2u);
  EXPECT_TRUE(std::isnan(fit.before.bias));
  EXPECT_FALSE(fit.NCH.fitted);
  EXPECT_FALSE(fit.NFP.fitted);
  EXPECT_EQ(level.NCH, 1.0f);
}

// The float an 8-column number field reads from text.
float read_multiplier_text(const char* text) {
  field_cursor cursor{text, text + std::strlen(text), true};
  float value = 0;
  (void)read_number_field(cursor, 8, 0, value);
  return value;
}

TEST(FitReach, AMultiplierIsTheFloatItsTextReadsAs) {
  for (const char* text : {"1.3000", "0.0500", "20.0000", "0.7371"}) {
    EXPECT_EQ(read_multiplier_text(text), std::strtof(text, nullptr)) << text;
  }
  // Every multiplier of the range: its text of 4 decimals, and the float a
  // field reads from that text.
  for (long units = 500; units <= 200000; ++units) {
    const fitted_multiplier m = round_multiplier(static_cast<double>(units) / 10000);
    char text[16];
    std::snprintf(text, sizeof(text), "%.4f", static_cast<double>(units) / 10000);
    ASSERT_STREQ(m.text, text);
    ASSERT_EQ(m.value, read_multiplier_text(m.text)) << m.text;
  }
  EXPECT_STREQ(round_multiplier(0.01).text, "0.0500");
  EXPECT_STREQ(round_multiplier(25).text, "20.0000");
}

// Every kind of line the notes hold, in its words.
TEST(FitNotes, SayWhatWasComparedFittedAndKept) {
  reach_fit fit;
  fit.before = {3, 2, 1, 1, 24.5f, std::log10(1.18), 0.0714};
  fit.fit = true;
  fit.NCH = round_multiplier(25);
  fit.NFP_before = 1.5f;
  fit.after = {3, 2, 1, 5, 24.5f, std::nan(""), std::nan("")};
  std::string text = "x";
  append_fit_notes(text, "in.dat", 12, 345, fit);
  EXPECT_EQ(text,
            "xin.dat:12: reach 345: note: 5 observed points: table discharge 18% above observed (log-mean), RMS "
            "0.071 in log10; 1 not compared, where the table's discharge is no positive number\n"
            "in.dat:12: reach 345: note: 1 observed point above the table's last depth 24.500 ft: compared with its "
            "last row\n"
            "in.dat:12: reach 345: note: fitted NCH 20.0000 (was 0), the end of its range 0.05 to 20, NFP kept at "
            "1.5, its points not compared: no point compared\n");
  // Both ends of the range are told, the float of 0.05 above the double's.
  fit.NFP = round_multiplier(0.01);
  text.clear();
  append_fit_notes(text, "in.dat", 12, 345, fit);
  EXPECT_NE(text.find("NFP 0.0500 (was 1.5), the end of its range 0.05 to 20: "), std::string::npos) << text;
  fit.before = {0, 0, 0, 0, 3, -std::log10(1.0 + 0.0123), 0.00049};
  fit.NCH = {};
  fit.NFP = {};
  text.clear();
  append_fit_notes(text, "a.csv", 2, 1, fit);
  EXPECT_EQ(text,
            "a.csv:2: reach 1: note: 0 observed points: table discharge 1.2% below observed (log-mean), RMS 0.000 in "
            "log10\n"
            "a.csv:2: reach 1: note: fitted NCH kept at 0, no observed point at or below bankfull, NFP kept at 1.5, no "
            "observed point above bankfull: no point compared\n");
}

}  // namespace
}  // namespace reachrate::testing
