// The comparison of a reach with its observed points and the fit of its
// multipliers: points made from the tool's own tables, whose multipliers
// the fit must find again.
#include <gtest/gtest.h>

#include <boost/math/distributions/students_t.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/reach_generator.h"
#include "editing/read_record.h"
#include "fit/fit_notes.h"
#include "fit/fit_reach.h"
#include "rating/rating_steps.h"
#include "rating/rating_table.h"
#include "support/worked_reach.h"

namespace reachrate::testing {
namespace {

// Changes nothing but the multipliers of the worked reach, so two tables made this way differ
// through them alone.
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

// Row 9, at depth 6, is the last that counts as channel, so five of these rows fall to the channel
// and five to the floodplain.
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
  // Points on the table: the interval is the multiplier itself, to its last digits.
  EXPECT_NEAR(fit.NCH.low, 1.3, 1e-6);
  EXPECT_NEAR(fit.NCH.high, 1.3, 1e-6);
  EXPECT_NEAR(fit.NFP.low, 1.8, 1e-6);
  EXPECT_NEAR(fit.NFP.high, 1.8, 1e-6);
}

TEST(FitReach, ScatteredPointsGiveMultipliersWithinTwoPercent) {
  // One factor for each row of both_bands. They average 1.002 over the five channel points and
  // 0.998 over the five floodplain points, so the scatter shifts a multiplier by far less than the
  // two percent allowed.
  const std::vector<double> scatter = {1.05, 0.95, 1.03, 0.97, 1.01, 0.96, 1.04, 0.98, 1.02, 0.99};
  for (const auto& [NCH, NFP] : {std::pair{1.3f, 1.8f}, {0.6f, 4.5f}, {2.5f, 0.3f}}) {
    reach_record record = worked_reach();
    const reach_fit fit = fit_reach(record, points_of_rows(with_multipliers(NCH, NFP), both_bands, scatter), true);
    EXPECT_NEAR(record.NCH, NCH, 0.02 * NCH);
    EXPECT_NEAR(record.NFP, NFP, 0.02 * NFP);
    // The widest scatter, 5%, is about 0.022 in log10, which keeps the RMS of a good fit below
    // 0.03.
    EXPECT_LT(fit.after.rms, 0.03);
  }
}

TEST(FitReach, ABandWithoutPointsKeepsItsMultiplier) {
  reach_record record = with_multipliers(1.0f, 2.5f);
  // Rows 2, 4 and 9 are at or below bankfull, where NFP has no part in the discharge: the points'
  // 1.8 against the record's 2.5 does not disturb the fit of NCH.
  const reach_fit channel_only = fit_reach(record, points_of_rows(with_multipliers(1.3f, 1.8f), {2, 4, 9}), true);
  EXPECT_TRUE(channel_only.NCH.fitted);
  EXPECT_FALSE(channel_only.NFP.fitted);
  EXPECT_EQ(record.NCH, 1.3f);
  EXPECT_EQ(record.NFP, 2.5f);

  record = with_multipliers(0.9f, 1.0f);
  // The points share the record's NCH of 0.9, so NFP is the sole difference left to find while NCH
  // is kept.
  const reach_fit floodplain_only = fit_reach(record, points_of_rows(with_multipliers(0.9f, 1.8f), {11, 15}), true);
  EXPECT_FALSE(floodplain_only.NCH.fitted);
  EXPECT_EQ(record.NCH, 0.9f);
  EXPECT_STREQ(floodplain_only.NFP.text, "1.8000");
}

TEST(FitReach, ATruthBeyondAnEndIsFlaggedThereWithAnIntervalThatHoldsIt) {
  // Points made from tables of multipliers within the range, at an end of
  // it and beyond either end, scattered by 1%, with points in one band or
  // in both; the other band keeps 1 where it has none.
  struct end_case {
    float NCH, NFP;  // the truth
    std::vector<int> rows;
    const char* NCH_text;  // empty: kept
    const char* NFP_text;
  };
  const std::vector<int> floodplain = {11, 13, 15, 17, 18};
  const std::vector<int> channel = {3, 6, 9};
  const std::vector<int> both = {2, 4, 6, 8, 9, 11, 13, 15, 17, 18};
  for (const end_case& c : {end_case{1, 19.5f, floodplain, "", "19.2093"}, {1, 0.06f, floodplain, "", "0.0599"},
                            {1, 40, floodplain, "", "20.0000"}, {1, 0.02f, floodplain, "", "0.0500"},
                            {0.01f, 1, channel, "0.0500", ""}, {40, 1, channel, "20.0000", ""},
                            {1.3f, 40, both, "1.3490", "20.0000"}, {1.3f, 0.02f, both, "1.2715", "0.0500"},
                            {30, 1.8f, both, "20.0000", "1.8346"}, {0.03f, 1.8f, both, "0.0500", "0.2256"}}) {
    const std::vector<double> scatter = {1.0, 1.01, 0.99};
    reach_record record = worked_reach();
    const reach_fit fit = fit_reach(record, points_of_rows(with_multipliers(c.NCH, c.NFP), c.rows, scatter), true);
    std::string notes;
    append_fit_notes(notes, "in.dat", 1, 1, fit);
    const std::pair<const fitted_multiplier*, std::pair<float, const char*>> multipliers[] = {
        {&fit.NCH, {c.NCH, c.NCH_text}}, {&fit.NFP, {c.NFP, c.NFP_text}}};
    bool at_end = false;
    for (const auto& [m, truth_text] : multipliers) {
      const auto [truth, text] = truth_text;
      EXPECT_STREQ(m->text, text) << notes;
      const std::string_view shown = text;
      at_end = at_end || shown == "20.0000" || shown == "0.0500";
      // A multiplier pinned at an end: its interval holds the truth beyond it.
      if (truth < least_multiplier || truth > most_multiplier) {
        EXPECT_TRUE(m->low <= truth && truth <= m->high) << truth << ": " << m->low << "-" << m->high;
      }
    }
    EXPECT_EQ(notes.find(", the end of its range 0.05 to 20") != std::string::npos, at_end) << notes;
  }

  // A truth more than ten times beyond the end, and half the discharge that
  // the floodplain's channel part alone gives (no multiplier gives it: the
  // misfit falls ever more slowly towards no floodplain flow): NFP is left
  // open.
  std::vector<observed_point> halved = points_of_rows(with_multipliers(1, 20), floodplain);
  for (observed_point& p : halved) p.DISCH *= 0.5f;
  for (const std::vector<observed_point>& points : {points_of_rows(with_multipliers(1, 500), floodplain), halved}) {
    reach_record record = with_multipliers(1, 1);
    const reach_fit open = fit_reach(record, points, true);
    EXPECT_FALSE(open.NFP.fitted);
    EXPECT_EQ(open.NFP.kept, kept_reason::not_determined);
    EXPECT_EQ(record.NFP, 1.0f);
  }
}

// The misfit of a pair: the comparison of its table with the points.
double misfit_of(reach_record record, float NCH, float NFP, const std::vector<observed_point>& points) {
  record.NCH = NCH;
  record.NFP = NFP;
  return fit_reach(record, points, false).before.rms;
}

// Points of realistic reaches from the tables of NCH 1.3 and NFP 1.8, nine
// in each band, each discharge scattered by up to the given share.
struct generated_reach {
  reach_record record;  // with NCH and NFP 1
  std::vector<observed_point> points;
};
std::vector<generated_reach> generated_reaches(int count, double scatter, std::uint64_t seed) {
  bench::reach_generator reaches{seed};
  bench::reach_generator noise{seed + 1};
  std::vector<generated_reach> generated;
  for (int i = 1; static_cast<int>(generated.size()) < count; ++i) {
    generated_reach g{bench::generate_reach(reaches, i), {}};
    if (g.record.ELUP == g.record.ELDN) continue;  // a level bed: nothing flows
    reach_record truth = g.record;
    truth.NCH = 1.3f;
    truth.NFP = 1.8f;
    const rating_table table = compute_rating_table(truth);
    for (int row = 1; row < trapezoid_rows; ++row)
      g.points.push_back({table.rows[row].DEPTH, static_cast<float>(table.rows[row].DISCH[0] *
                                                                    bench::next_uniform(noise, 1 - scatter, 1 + scatter))});
    g.record.NCH = g.record.NFP = 1;
    generated.push_back(g);
  }
  return generated;
}

// Channel points alone: NCH is their mean log ratio, and its interval the
// textbook one, the points' standard deviation over the root of their count
// times Student's t of one degree fewer than the points.
TEST(FitReach, AnIntervalIsTheLinearisedLeastSquaresOne) {
  const std::vector<double> scatter = {1.05, 0.96, 1.01, 0.97, 1.04, 0.99, 1.02, 0.95};
  for (const std::vector<int>& rows : std::vector<std::vector<int>>{{3, 9}, {2, 5, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}}) {
    const std::vector<observed_point> points = points_of_rows(with_multipliers(1.3f, 1), rows, scatter);
    reach_record record = worked_reach();
    const rating_table table = compute_rating_table(record);
    double sum = 0;
    double squares = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const double r = std::log(table.rows[rows[i]].DISCH[0] / static_cast<double>(points[i].DISCH));
      sum += r;
      squares += r * r;
    }
    const double n = static_cast<double>(points.size());
    const double deviation = std::sqrt((squares - sum * sum / n) / (n - 1));
    const boost::math::students_t_distribution<double> t(n - 1);
    const double half = boost::math::quantile(boost::math::complement(t, 0.025)) * deviation / std::sqrt(n);
    const reach_fit fit = fit_reach(record, points, true);
    if (rows.size() == 2) {
      // Two points: an interval wider than a factor of 2, which leaves NCH open.
      EXPECT_GT(2 * half, std::log(2.0));
      EXPECT_EQ(fit.NCH.kept, kept_reason::not_determined);
      continue;
    }
    const double fitted = std::log(static_cast<double>(fit.NCH.value));
    EXPECT_NEAR(fitted, sum / n, 5e-5) << rows.size() << " points";
    EXPECT_NEAR(std::log(fit.NCH.low), fitted - half, 1e-12) << rows.size() << " points";
    EXPECT_NEAR(std::log(fit.NCH.high), fitted + half, 1e-12) << rows.size() << " points";
  }
}

// The fitted pair has the least misfit: no more than the true pair's, nor
// than that of any pair around it.
TEST(FitReach, TheJointFitHasTheLeastMisfitOfThePairsAroundItAndOfTheTruth) {
  int both = 0;
  for (const generated_reach& g : generated_reaches(40, 0.05, 20)) {
    reach_record record = g.record;
    const reach_fit fit = fit_reach(record, g.points, true);
    ASSERT_TRUE(fit.NCH.fitted);
    if (!fit.NFP.fitted) continue;
    ++both;
    const double least = fit.after.rms;
    EXPECT_EQ(least, misfit_of(g.record, record.NCH, record.NFP, g.points));
    EXPECT_LE(least, misfit_of(g.record, 1.3f, 1.8f, g.points)) << "reach " << g.record.RCH;
    for (const double a : {0.99, 0.997, 1.0, 1.003, 1.01})
      for (const double b : {0.98, 0.995, 1.0, 1.005, 1.02})
        EXPECT_LE(least, misfit_of(g.record, static_cast<float>(record.NCH * a), static_cast<float>(record.NFP * b),
                                   g.points))
            << "reach " << g.record.RCH << ", NCH times " << a << ", NFP times " << b;
  }
  EXPECT_GE(both, 15);
}

// The 95% intervals hold the true multipliers in at least 90% of reaches,
// at 5% and at 10% scatter; what they leave open is the floodplain's.
TEST(FitReach, IntervalsHoldTheTrueMultipliersOfGeneratedPoints) {
  for (const double scatter : {0.05, 0.10}) {
    int fitted[2] = {0, 0};
    int held[2] = {0, 0};
    const std::vector<generated_reach> reaches = generated_reaches(300, scatter, 36);
    for (const generated_reach& g : reaches) {
      reach_record record = g.record;
      const reach_fit fit = fit_reach(record, g.points, true);
      const std::pair<const fitted_multiplier*, float> multipliers[] = {{&fit.NCH, 1.3f}, {&fit.NFP, 1.8f}};
      for (int k = 0; k < 2; ++k) {
        const auto [m, truth] = multipliers[k];
        if (!m->fitted) {
          EXPECT_EQ(m->kept, kept_reason::not_determined);
          EXPECT_EQ(k == 0 ? record.NCH : record.NFP, 1.0f) << "kept from the input";
          continue;
        }
        ++fitted[k];
        EXPECT_TRUE(m->low < m->value && m->value < m->high);
        EXPECT_LE(m->high / m->low, 2.0);
        if (m->low <= truth && truth <= m->high) ++held[k];
      }
    }
    EXPECT_EQ(fitted[0], static_cast<int>(reaches.size())) << "scatter " << scatter;
    EXPECT_GE(fitted[1], 50) << "scatter " << scatter;
    for (int k = 0; k < 2; ++k) EXPECT_GE(held[k], 0.9 * fitted[k]) << "scatter " << scatter << ", multiplier " << k;
  }
}

// A floodplain that carries under 2% of the flow at the observed depths
// does not determine NFP: it keeps its value from the input, and NCH its
// value and interval from the joint fit.
TEST(FitReach, AFloodplainThatCarriesLittleLeavesNfpAtItsValueFromTheInput) {
  reach_record steep = worked_reach();
  steep.SFP = 5;
  reach_record truth = steep;
  truth.NCH = 1.3f;
  truth.NFP = 1.8f;
  const std::vector<double> scatter = {1.04, 0.97, 1.01, 0.95, 1.03, 0.99, 1.05, 0.96, 1.02};
  const std::vector<observed_point> points =
      points_of_rows(truth, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, scatter);
  steep.NFP = 2.5f;
  const reach_fit fit = fit_reach(steep, points, true);
  EXPECT_LT(fit.floodplain_share, 0.02);
  EXPECT_FALSE(fit.NFP.fitted);
  EXPECT_EQ(fit.NFP.kept, kept_reason::not_determined);
  EXPECT_EQ(steep.NFP, 2.5f);
  EXPECT_TRUE(fit.NCH.fitted);
  EXPECT_TRUE(fit.NCH.low <= 1.3 && 1.3 <= fit.NCH.high) << fit.NCH.low << "-" << fit.NCH.high;
  std::string notes;
  append_fit_notes(notes, "in.dat", 1, 1, fit);
  EXPECT_NE(notes.find(", NFP not determined by the points (the floodplain carries 0.4%"), std::string::npos) << notes;
  EXPECT_NE(notes.find("% of the flow at the observed depths), kept at 2.5: "), std::string::npos) << notes;
}

// A band whose multiplier is no positive number is fitted from 1, as if the
// input had held 1; one the points leave open keeps its value all the same.
TEST(FitReach, ABandWhoseMultiplierIsNoPositiveNumberStartsFromOne) {
  const std::vector<observed_point> points = points_of_rows(with_multipliers(1.3f, 1.8f), both_bands);
  reach_record from_one = with_multipliers(1, 1);
  const reach_fit expected = fit_reach(from_one, points, true);
  for (const auto& [NCH, NFP] : {std::pair{0.0f, -20.0f}, {-1.0f, 1.0f}, {1.0f, std::nanf("")}}) {
    reach_record record = with_multipliers(NCH, NFP);
    const reach_fit fit = fit_reach(record, points, true);
    EXPECT_STREQ(fit.NCH.text, "1.3000");
    EXPECT_STREQ(fit.NFP.text, "1.8000");
    EXPECT_EQ(fit.after.rms, expected.after.rms);
    std::string notes;
    append_fit_notes(notes, "in.dat", 1, 1, fit);
    const std::string fit_note = notes.substr(notes.find("fitted"));
    EXPECT_EQ(fit_note.find("not compared"), std::string::npos) << notes;
    EXPECT_EQ(fit_note.find("no positive discharge"), std::string::npos) << notes;
  }
  reach_record steep = with_multipliers(1.3f, 1.8f);
  steep.SFP = 5;
  const std::vector<observed_point> steep_points = points_of_rows(steep, both_bands, {1.03, 0.97, 1.01});
  steep.NFP = -20;
  const reach_fit open = fit_reach(steep, steep_points, true);
  EXPECT_EQ(open.NFP.kept, kept_reason::not_determined);
  EXPECT_EQ(steep.NFP, -20.0f);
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
  EXPECT_EQ(fit.NCH.kept, kept_reason::not_compared);
  EXPECT_EQ(fit.NFP.kept, kept_reason::not_compared);
  EXPECT_EQ(level.NCH, 1.0f);
}

// The float an 8-column number field reads from text.
float read_multiplier_text(const char* text) {
  // The longest multiplier text, "20.0000", has seven characters, so it fits in the eight columns.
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

fitted_multiplier with_interval(double multiplier, double low, double high) {
  fitted_multiplier m = round_multiplier(multiplier);
  m.low = low;
  m.high = high;
  return m;
}

fitted_multiplier kept(kept_reason reason) {
  fitted_multiplier m;
  m.kept = reason;
  return m;
}

// Every kind of line the notes hold, in its words, and the report's rows of
// the same fits.
TEST(FitNotes, SayWhatWasComparedFittedAndKept) {
  reach_fit fit;
  fit.before = {3, 2, 1, 1, 24.5f, std::log10(1.18), 0.0714};
  fit.fit = true;
  fit.NCH = with_interval(25, 18.06, 31.34);
  fit.NFP = kept(kept_reason::not_compared);
  fit.NFP_before = 1.5f;
  fit.after = {3, 2, 1, 5, 24.5f, std::nan(""), std::nan("")};
  std::string text = "x";
  append_fit_notes(text, "in.dat", 12, 345, fit);
  EXPECT_EQ(text,
            "xin.dat:12: reach 345: note: 5 observed points: table discharge 18% above observed (log-mean), RMS "
            "0.071 in log10; 1 not compared, where the table's discharge is no positive number\n"
            "in.dat:12: reach 345: note: 1 observed point above the table's last depth 24.500 ft: compared with its "
            "last row\n"
            "in.dat:12: reach 345: note: fitted NCH 20.0000 (18.1-31.3) from 0, the end of its range 0.05 to 20, NFP "
            "kept at 1.5, the table has no positive discharge at its points: no point compared\n");
  std::string report;
  append_fit_report_row(report, 345, fit);
  EXPECT_EQ(report, "345,3,2,1,0.071882,0.071400,,,0,1.5,20.0000,1.5,18.0600,31.3400,,,NCH at the end of its range 0.05 "
                    "to 20; NFP kept: the table has no positive discharge at its points\n");

  // The low end, and a multiplier the points leave open.
  fit.before = {9, 9, 0, 0, 24, std::log10(1.05), 0.04};
  fit.NCH = with_interval(0.01, 0.009751, 0.010254);
  fit.NFP = kept(kept_reason::not_determined);
  fit.NCH_before = 1;
  fit.fit_points = 18;
  fit.fit_multipliers = 2;
  fit.floodplain_share = 0.0123;
  fit.after = {9, 9, 0, 0, 24, std::log10(1.002), 0.012};
  text.clear();
  append_fit_notes(text, "in.dat", 2, 7, fit);
  EXPECT_EQ(text.substr(text.find("fitted")),
            "fitted NCH 0.0500 (0.00975-0.0103) from 1, the end of its range 0.05 to 20, NFP not determined by the "
            "points (the floodplain carries 1.2% of the flow at the observed depths), kept at 1.5: table discharge "
            "0.2% above observed (log-mean), RMS 0.012 in log10\n");
  report.clear();
  append_fit_report_row(report, 7, fit);
  EXPECT_EQ(report, "7,9,9,0,0.021189,0.040000,0.000868,0.012000,1,1.5,0.0500,,0.0098,0.0103,,,NCH at the end of its "
                    "range 0.05 to 20; NFP not determined by the points (the floodplain carries 1.2% of the flow at "
                    "the observed depths)\n");

  // Intervals of every size; NCH left open by a channel that carries little.
  fit.NCH = kept(kept_reason::not_determined);
  fit.NFP = with_interval(1.2983, 1.27, 1.33);
  fit.floodplain_share = 0.97;
  text.clear();
  append_fit_notes(text, "in.dat", 2, 7, fit);
  EXPECT_NE(text.find("fitted NCH not determined by the points (the channel carries 3.0% of the flow at the observed "
                      "depths), kept at 1, NFP 1.2983 (1.27-1.33) from 1.5: "),
            std::string::npos)
      << text;
  for (const auto& [low, high, shown] :
       {std::tuple{0.0512, 0.0999, "(0.0512-0.0999)"}, {0.09996, 0.9996, "(0.100-1.00)"}, {9.996, 18.26, "(10.0-18.3)"},
        {0.004321, 52.74, "(0.00432-52.7)"}, {0.0001234, 1234.5, "(0.000123-1.23e+03)"}}) {
    fit.NFP = with_interval(1, low, high);
    text.clear();
    append_fit_notes(text, "in.dat", 2, 7, fit);
    EXPECT_NE(text.find(std::string("NFP 1.0000 ") + shown + " from 1.5"), std::string::npos) << text;
  }

  // Too few points to judge the fit by, and none at all.
  fit.NFP = kept(kept_reason::not_determined);
  fit.fit_points = 2;
  text.clear();
  append_fit_notes(text, "in.dat", 2, 7, fit);
  EXPECT_NE(text.find("fitted NCH not determined by the points (2 points for 2 multipliers leave no scatter to judge "
                      "the fit by), kept at 1, NFP not determined by the points (2 points for 2 multipliers leave no "
                      "scatter to judge the fit by), kept at 1.5: "),
            std::string::npos)
      << text;
  fit.fit_points = fit.fit_multipliers = 1;
  fit.NFP = kept(kept_reason::no_point);
  text.clear();
  append_fit_notes(text, "in.dat", 2, 7, fit);
  EXPECT_NE(text.find("fitted NCH not determined by the points (1 point for 1 multiplier leaves no scatter to judge the "
                      "fit by), kept at 1, NFP kept at 1.5, no observed point above bankfull: "),
            std::string::npos)
      << text;

  fit.before = {0, 0, 0, 0, 3, -std::log10(1.0 + 0.0123), 0.00049};
  fit.NCH = kept(kept_reason::no_point);
  fit.NCH_before = 0;
  text.clear();
  append_fit_notes(text, "a.csv", 2, 1, fit);
  EXPECT_EQ(text.substr(text.find("fitted")),
            "fitted NCH kept at 0, no observed point at or below bankfull, NFP kept at 1.5, no observed point above "
            "bankfull: table discharge 0.2% above observed (log-mean), RMS 0.012 in log10\n");
  report.clear();
  fit.fit = false;
  append_fit_report_row(report, 1, fit);
  EXPECT_EQ(report, "1,0,0,0,-0.005309,0.000490,,,0,1.5,,,,,,,\n");
}

}  // namespace
}  // namespace reachrate::testing
