#include "rating/reservoir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace reachrate {
namespace {

reservoir basin_of(std::vector<survey_point> survey, std::vector<outlet_structure> outlets, int rows = 0) {
  reservoir basin;
  basin.SURVEY = std::move(survey);
  basin.OUTLETS = std::move(outlets);
  basin.EXITS = 1;
  for (const outlet_structure& s : basin.OUTLETS) basin.EXITS = std::max(basin.EXITS, s.EXIT);
  basin.ROWS = rows > 0 ? rows : default_reservoir_rows(basin.EXITS);
  return basin;
}

outlet_structure weir(float crest, float length, float coeff, int exit = 1) {
  outlet_structure s;
  s.EXIT = exit;
  s.TYPE = outlet_type::weir;
  s.CREST = crest;
  s.LENGTH = length;
  s.COEFF = coeff;
  return s;
}
outlet_structure orifice(float invert, float diameter, float coeff, float weir_coeff, int exit = 1) {
  outlet_structure s;
  s.EXIT = exit;
  s.TYPE = outlet_type::orifice;
  s.INVERT = invert;
  s.DIAMETER = diameter;
  s.COEFF = coeff;
  s.WEIR_COEFF = weir_coeff;
  return s;
}
outlet_structure riser(float crest, float diameter, float coeff, float weir_coeff, int exit = 1) {
  outlet_structure s = orifice(0, diameter, coeff, weir_coeff, exit);
  s.TYPE = outlet_type::riser;
  s.CREST = crest;
  return s;
}
outlet_structure pump(float on, float rate, int exit = 1) {
  outlet_structure s;
  s.EXIT = exit;
  s.TYPE = outlet_type::pump;
  s.ON = on;
  s.RATE = rate;
  return s;
}

rating_table rated(const reservoir& basin) {
  rating_table table;
  rate_reservoir(basin, table);
  return table;
}

// Storage against depth in closed form, for every row of the table.
template <typename Closed>
void expect_storage(const reservoir& basin, const Closed& closed) {
  const rating_table table = rated(basin);
  ASSERT_GT(table.ROWS, 2);
  for (int r = 0; r < table.ROWS; ++r) {
    const rating_row& row = table.rows[static_cast<std::size_t>(r)];
    const auto [area, volume] = closed(static_cast<double>(row.DEPTH));
    EXPECT_NEAR(row.AREA, area, 2e-6 * std::max(1.0, area)) << "depth " << row.DEPTH;
    EXPECT_NEAR(row.VOLUME, volume, 2e-6 * std::max(1.0, volume)) << "depth " << row.DEPTH;
  }
}

struct area_volume {
  double area, volume;
};

TEST(ReservoirRating, StorageOfAPrismAConeAndAFrustum) {
  // A prism: 10 acres at every elevation, volume = area x depth.
  expect_storage(basin_of({{100, 10}, {104, 10}, {110, 10}}, {weir(105, 10, 3)}),
                 [](double d) { return area_volume{10, 10 * d}; });
  // A cone, its apex at the lowest row: the area rises with the square of
  // the depth, the volume is area x depth / 3.
  expect_storage(basin_of({{0, 0}, {5, 25}, {10, 100}}, {weir(2, 10, 3)}), [](double d) {
    const double area = d * d;
    return area_volume{area, area * d / 3};
  });
  // A frustum from 1 to 4 acres over 3 ft: a cone whose apex is 3 ft below,
  // less that cone's tip.
  expect_storage(basin_of({{50, 1}, {53, 4}}, {weir(51, 10, 3)}), [](double d) {
    const double area = (1 + d / 3) * (1 + d / 3);
    return area_volume{area, (area * (d + 3) - 1 * 3) / 3};
  });
  const reservoir frustum = basin_of({{50, 1}, {53, 4}}, {weir(51, 10, 3)});
  EXPECT_EQ(survey_volumes(frustum), (std::vector<double>{0, 7}));
}

TEST(ReservoirRating, EachStructureAtHeadsKnownByHand) {
  struct flow_case {
    const char* what;
    outlet_structure structure;
    double elevation;
    double flow;  // cfs
  };
  const flow_case cases[] = {
      {"weir below its crest", weir(100, 10, 3), 99.5, 0},
      {"weir at its crest", weir(100, 10, 3), 100, 0},
      {"weir, head 1 ft", weir(100, 10, 3), 101, 30},
      {"weir, head 4 ft: 3 x 10 x 8", weir(100, 10, 3), 104, 240},
      {"orifice at its invert", orifice(100, 2, 0.6f, 2), 100, 0},
      {"orifice a quarter full: a weir of length D, 2 x 2 x 0.5^1.5", orifice(100, 2, 0.6f, 2), 100.5,
       4 * 0.5 * std::sqrt(0.5)},
      // From the top on, the smaller of the weir's and the orifice's flows.
      {"orifice, D 1 ft, 9 ft above its centre", orifice(100, 1, 0.6f, 3), 109.5, 11.340440205753163},
      {"orifice, D 2 ft, 4 ft above its centre", orifice(100, 2, 0.6f, 2), 105, 30.241173882008436},
      {"orifice at its top, the weir smaller", orifice(100, 2, 0.6f, 1), 102, 2 * 2 * std::sqrt(2.0)},
      {"riser at its crest", riser(100, 3, 0.6f, 3), 100, 0},
      {"riser, head 1 ft: the weir over the rim, 3 x pi 3 x 1", riser(100, 3, 0.6f, 3), 101, 28.274333882308138},
      {"riser, head 4 ft: the orifice", riser(100, 3, 0.6f, 3), 104, 68.04264123451898},
      {"pump below ON", pump(102, 5), 101.99, 0},
      {"pump at ON", pump(102, 5), 102, 5},
  };
  for (const flow_case& c : cases)
    EXPECT_NEAR(structure_flow(c.structure, c.elevation), c.flow, 1e-6 * std::max(1.0, c.flow)) << c.what;
  // Where a curve steps, its flow just below the step.
  EXPECT_EQ(structure_flow(pump(102, 5), 102, flow_side::below), 0);
  EXPECT_EQ(structure_flow(orifice(100, 2, 0.6f, 3), 102, flow_side::below), 3 * 2 * 2 * std::sqrt(2.0));
  EXPECT_LT(structure_flow(orifice(100, 2, 0.6f, 3), 102), 3 * 2 * 2 * std::sqrt(2.0));
  // Structures of one exit add.
  const reservoir basin = basin_of({{100, 1}, {110, 2}}, {weir(100, 10, 3), pump(100, 5), weir(100, 1, 3, 2)});
  EXPECT_DOUBLE_EQ(exit_flow(basin, 1, 104), 245);
  EXPECT_DOUBLE_EQ(exit_flow(basin, 2, 104), 24);
}

TEST(ReservoirRating, EveryBreakIsARow) {
  const reservoir basin = basin_of({{100, 2}, {103.5f, 6}, {106, 9}, {110, 15}},
                                   {orifice(101.25f, 1.5f, 0.6f, 2.5f), riser(105, 3, 0.6f, 3),
                                    weir(107.5f, 20, 3.1f, 2), pump(103.25f, 4, 3), weir(112, 50, 3, 3)});
  const rating_table table = rated(basin);
  ASSERT_EQ(table.EXITS, 3);
  ASSERT_EQ(table.ROWS, 83);  // 500 values of 6 columns
  std::vector<float> depths;
  for (int r = 0; r < table.ROWS; ++r) depths.push_back(table.rows[static_cast<std::size_t>(r)].DEPTH);
  EXPECT_EQ(depths.front(), 0);
  EXPECT_EQ(depths.back(), 10);
  EXPECT_TRUE(std::is_sorted(depths.begin(), depths.end()) &&
              std::adjacent_find(depths.begin(), depths.end()) == depths.end());
  const auto row_at = [&](double depth) {
    const auto at = std::find(depths.begin(), depths.end(), static_cast<float>(depth));
    return at == depths.end() ? -1 : static_cast<int>(at - depths.begin());
  };
  // The survey's elevations, the orifice's invert and top, the riser's crest
  // and the head where its orifice takes over, the weir's crest and the
  // pump's ON; the weir above the survey has none.
  const double riser_turn = 0.6 * 3 * std::sqrt(2 * gravity) / (4 * 3);
  for (const double depth : {0.0, 3.5, 6.0, 10.0, 1.25, 2.75, 5.0, 5.0 + riser_turn, 7.5, 3.25})
    EXPECT_GE(row_at(depth), 0) << "no row at depth " << depth;
  const auto disch = [&](double depth, int exit) {
    return table.rows[static_cast<std::size_t>(row_at(depth))].DISCH[static_cast<std::size_t>(exit - 1)];
  };
  const auto disch_below = [&](double depth, int exit) {
    return table.rows[static_cast<std::size_t>(row_at(depth) - 1)].DISCH[static_cast<std::size_t>(exit - 1)];
  };
  EXPECT_EQ(disch(1.25, 1), 0);
  EXPECT_GT(table.rows[static_cast<std::size_t>(row_at(1.25) + 1)].DISCH[0], 0);
  EXPECT_EQ(disch(7.5, 2), 0);
  EXPECT_EQ(disch_below(3.25, 3), 0);
  EXPECT_EQ(disch(3.25, 3), 4);
  EXPECT_EQ(disch(10, 3), 4);
  // Each row: the storage rises, and the flow-through time is that of the
  // total discharge (none where nothing flows out).
  for (int r = 1; r < table.ROWS; ++r) {
    const rating_row& row = table.rows[static_cast<std::size_t>(r)];
    EXPECT_GT(row.VOLUME, table.rows[static_cast<std::size_t>(r - 1)].VOLUME);
    const double total = double{row.DISCH[0]} + row.DISCH[1] + row.DISCH[2];
    if (total > 0) {
      EXPECT_FLOAT_EQ(row.FLO_THRU, static_cast<float>(row.VOLUME * 43560.0 / (total * 60)));
    } else {
      EXPECT_TRUE(std::isinf(row.FLO_THRU));
    }
  }
  EXPECT_EQ(table.rows[0].FLO_THRU, 0);
}

TEST(ReservoirRating, RowsGoWhereTheDischargeBends) {
  // A weir halfway up and a pump below it: below the crest nothing bends
  // (the pump's step is on its row), and above it the rows are densest
  // where H^1.5 bends most, just above the crest.
  const reservoir basin = basin_of({{0, 10}, {10, 10}}, {weir(5, 10, 3), pump(3, 1)}, 40);
  const rating_table table = rated(basin);
  ASSERT_EQ(table.ROWS, 40);
  EXPECT_EQ(table.rows[1].DEPTH, 3);
  EXPECT_EQ(table.rows[2].DEPTH, 5);
  const float first_step = table.rows[3].DEPTH - table.rows[2].DEPTH;
  const float last_step = table.rows[39].DEPTH - table.rows[38].DEPTH;
  EXPECT_LT(first_step * 2, last_step);
  // A straight discharge (a pump) gives the widest steps the rows.
  const rating_table even = rated(basin_of({{0, 10}, {8, 10}}, {pump(0, 3)}, 9));
  ASSERT_EQ(even.ROWS, 9);
  for (int r = 0; r < 9; ++r) EXPECT_EQ(even.rows[static_cast<std::size_t>(r)].DEPTH, static_cast<float>(r));
  // Fewer rows asked for than the breaks: every break is still a row.
  EXPECT_EQ(rated(basin_of({{0, 1}, {1, 2}, {2, 3}, {3, 4}}, {weir(0.5f, 1, 3)}, 2)).ROWS, 5);
}

}  // namespace
}  // namespace reachrate
