// The survey CSV's sections and the reach map's runs: columns in any order
// with units, n carried from point to point, the bank marks, the reach's
// length and slope; sections grouped into reaches by HEC-RAS reach or by
// the map, those in no run counted; and each kind of bad row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ras/reach_map.h"
#include "ras/survey_input.h"

namespace reachrate {
namespace {

// Checks two ways in which reaches are formed: from survey rows, where consecutive rows of one RCH
// become a set with a single section, and from sections read one by one, which are grouped by
// river and reach or by the runs of a map. `read_survey` and `group` drive the code to its end and
// collect the results as plain lists. All input is text or sections made here, so line numbers in
// the expected messages count from the first line of those strings.
struct survey_result {
  std::vector<section_set> sets;
  std::vector<std::int32_t> numbers;
  int outcome = read_success;
  std::string problem;
};

// Calls the reader until it stops, copying each set because the next call fills the same one. The
// line and the two n values it also returns are not checked here. The problem is described only
// for a bad row.
survey_result read_survey(const std::string& text) {
  input_stream in;
  attach_input_text(in, text);
  survey_input survey;
  survey_result result;
  section_set set;
  std::int32_t RCH = 0;
  std::uint64_t line = 0;
  float NCH = 0;
  float NFP = 0;
  while ((result.outcome = read_survey_reach(in, survey, set, RCH, line, NCH, NFP)) == read_success) {
    result.sets.push_back(set);
    result.numbers.push_back(RCH);
  }
  if (result.outcome == read_bad_csv_row) result.problem = describe_row_problem("s.csv", survey.problem);
  return result;
}

const std::string survey_header = "# a made-up survey\nRCH,STATION_M,ELEVATION (m),N,BANK,LENGTH_KM,SLOPE\n";

TEST(SurveyInput, EachReachIsOneSectionOfItsRows) {
  // Reach 7 leaves n empty at stations 3 and 9, and repeats its length of 1.5 on the third row,
  // which is allowed because it equals the first. The blank line between the reaches is passed
  // over.
  const survey_result r = read_survey(survey_header +
                                      "7,0,10,0.06,,1.5,0.001\n7,3,8,,L,,\n7,4,7,0.035,,1.5,\n7,6,7,0.06,R,,\n"
                                      "7,9,10,,,,\n\n8,0,5,0.05,L,0.5,0.002\n8,2,4,,R,,\n");
  ASSERT_EQ(r.outcome, read_end_of_input) << r.problem;
  ASSERT_EQ(r.sets.size(), 2u);
  EXPECT_EQ(r.numbers, (std::vector<std::int32_t>{7, 8}));
  const section_set& set = r.sets[0];
  ASSERT_EQ(set.SECTIONS.size(), 1u);
  const cross_section& s = set.SECTIONS[0];
  ASSERT_EQ(s.POINTS.size(), 5u);
  EXPECT_EQ(s.POINTS[1].STATION, static_cast<float>(3 / 0.3048));
  EXPECT_EQ(s.POINTS[1].ELEVATION, static_cast<float>(8 / 0.3048));
  // The marks stand on the rows at 3 m and 6 m, points 1 and 3; a bank station is the converted
  // station of its point, so the two compare exactly.
  EXPECT_EQ(s.BANK_LEFT, s.POINTS[1].STATION);
  EXPECT_EQ(s.BANK_RIGHT, s.POINTS[3].STATION);
  // n from its point on: 0.06 (carried to 3), 0.035 from 4, 0.06 from 6.
  ASSERT_EQ(s.ROUGHNESS.size(), 3u);
  EXPECT_EQ(s.ROUGHNESS[1].STATION, s.POINTS[2].STATION);
  EXPECT_EQ(s.ROUGHNESS[1].N, 0.035f);
  EXPECT_TRUE(set.LENGTH_GIVEN);
  // A kilometre column is divided by 0.0003048: 1.5 km is about 4921.26 ft.
  EXPECT_EQ(set.LENGTH, static_cast<float>(1.5 / 0.0003048));
  EXPECT_EQ(s.LENGTH_CHANNEL, set.LENGTH);
  EXPECT_EQ(set.SLOPE, 0.001f);
}

TEST(SurveyInput, BadRowsNameTheirLineAndColumn) {
  const std::string head = "RCH,STATION,ELEVATION,N,BANK,LENGTH,SLOPE\n";
  struct bad_case {
    std::string rows;
    std::string message;
  };
  // Where a fault is reported depends on its kind: a missing right bank on the reach's last row, a
  // missing length on its first. The last case has one point and no right bank, and the point
  // count is what gets named. The 'LR' case has one point too, yet there the bad mark comes first.
  const bad_case cases[] = {
      {"1,0,10,0.05,L,1,0.001\n1,5,8,,,,\n1,3,9,,R,,\n",
       "s.csv:4: column STATION: station 3 is below the one before it, 5: a reach's points run from its left end to "
       "its right"},
      {"1,0,10,,L,1,0.001\n1,5,8,,R,,\n", "s.csv:2: column N: empty on the reach's first point, whose n the points "
                                          "after it take"},
      {"1,0,10,0,L,1,0.001\n1,5,8,,R,,\n", "s.csv:2: column N: '0' is not above zero"},
      {"1,0,10,0.05,L,1,0.001\n1,5,8,,,,\n", "s.csv:3: column BANK: reach 1: no right bank point (BANK R on the point "
                                             "at the top of the bank)"},
      {"1,0,10,0.05,L,1,0.001\n1,5,8,,X,,\n", "s.csv:3: column BANK: 'X' is no bank mark: L (or LEFT) at the left "
                                              "bank's point, R (or RIGHT) at the right's"},
      {"1,0,10,0.05,L,,0.001\n1,5,8,,R,,\n", "s.csv:2: column LENGTH: reach 1: empty on the reach's first row, where "
                                             "a reach of one section takes its length"},
      {"1,0,10,0.05,L,1,0.001\n1,5,8,,R,2,\n", "s.csv:3: column LENGTH: LENGTH is 10560 ft here and 5280 ft on the "
                                               "reach's first row"},
      {"1,0,10,0.05,LR,1,0.001\n", "s.csv:2: column BANK: 'LR' is no bank mark: L (or LEFT) at the left bank's "
                                   "point, R (or RIGHT) at the right's"},
      {"1,0,10,0.05,L,1,0.001\n1,5,8,,R,,\n2,0,1,0.05,L,1,0.001\n2,1,1,,R,,\n1,0,1,0.05,L,1,0.001\n",
       "s.csv:6: column RCH: reach 1 again: a reach's points are rows one after another"},
      {"1,0,10,0.05,L,1,0.001\n", "s.csv:2: reach 1: 1 point; a section needs at least two"},
  };
  for (const bad_case& c : cases) {
    const survey_result r = read_survey(head + c.rows);
    EXPECT_EQ(r.outcome, read_bad_csv_row) << c.message;
    EXPECT_EQ(r.problem, c.message);
  }
}

// Leaves the points out, since the grouping tests depend only on the names and the river station.
cross_section section_at(std::string river, std::string reach, std::string rs) {
  cross_section s;
  s.RIVER = std::move(river);
  s.REACH = std::move(reach);
  s.RS = std::move(rs);
  return s;
}

struct grouped {
  std::vector<std::int32_t> numbers;
  std::vector<std::string> first_rs;
  std::vector<std::size_t> sizes;
  std::vector<float> slopes;  // -1: none given
};

// Plays the part of the caller: gives the sections over one at a time and records each finished
// reach. `g` belongs to the test, so its problem and its count of left-out sections can be read
// afterwards. A null map means grouping by river and reach.
grouped group(const std::vector<cross_section>& sections, const reach_map* map, section_grouping& g) {
  g.map = map;
  grouped result;
  reach done;
  bool handed_on = false;
  // Copies what the tests need out of `done` at once, because the same object receives the next
  // reach.
  const auto take = [&] {
    const section_set& set = std::get<section_set>(done.geometry);
    result.numbers.push_back(done.RCH);
    result.first_rs.push_back(set.SECTIONS.front().RS);
    result.sizes.push_back(set.SECTIONS.size());
    result.slopes.push_back(set.SLOPE_GIVEN ? set.SLOPE : -1);
  };
  for (cross_section s : sections) {
    // On a problem the reaches recorded so far are returned and the grouping is not finished; the
    // reason is in g.problem.
    if (!group_section(g, std::move(s), done, handed_on)) return result;
    // A reach is known to be complete only when a later section does not belong to it, so it is
    // handed on during a later call.
    if (handed_on) take();
  }
  // No section follows the last reach to close it, so it has to be asked for here; without this
  // call it would be lost.
  if (finish_grouping(g, done)) take();
  return result;
}

// Stations fall along each reach, and "90*" carries a star that must not keep it from matching a
// run by number.
const std::vector<cross_section> two_reaches = {
    section_at("White", "Upper", "300"), section_at("White", "Upper", "200"), section_at("White", "Upper", "100"),
    section_at("White", "Lower", "90*"), section_at("White", "Lower", "50"),  section_at("White", "Lower", "10")};

TEST(ReachMap, WithoutAMapEachHecRasReachIsOneReach) {
  section_grouping g;
  const grouped r = group(two_reaches, nullptr, g);
  // Without a map the reaches are numbered from 1 in the order their sections come.
  EXPECT_EQ(r.numbers, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(r.sizes, (std::vector<std::size_t>{3, 3}));
}

TEST(ReachMap, RunsOfSectionsMakeTheMapsReaches) {
  input_stream in;
  // The Lower run is listed first on purpose of order: results follow the sections, not the map,
  // hence 11, 12, 20. The run 300 to 250 takes only section 300, the run 200 to 200 exactly one,
  // and 90 to 10 takes in "90*". An empty slope means none is given.
  attach_input_text(in,
                    "RCH,RIVER,REACH,RS_FROM,RS_TO,SLOPE\n"
                    "20,White,Lower,90,10,0.002\n"
                    "11,White,Upper,300,250,\n"
                    "12,White,Upper,200,200,\n");
  reach_map map;
  row_problem problem;
  ASSERT_EQ(read_reach_map(in, '\0', map, problem), read_success) << problem.what;
  ASSERT_EQ(map.RUNS.size(), 3u);
  section_grouping g;
  const grouped r = group(two_reaches, &map, g);
  EXPECT_TRUE(g.problem.empty()) << g.problem;
  EXPECT_EQ(r.numbers, (std::vector<std::int32_t>{11, 12, 20}));
  EXPECT_EQ(r.first_rs, (std::vector<std::string>{"300", "200", "90*"}));
  EXPECT_EQ(r.sizes, (std::vector<std::size_t>{1, 1, 3}));
  EXPECT_EQ(r.slopes, (std::vector<float>{-1, -1, 0.002f}));
  EXPECT_EQ(g.left_out, 1u);  // 100 is in no run
}

TEST(ReachMap, BadMapsAreNamedByLineAndColumn) {
  struct bad_case {
    std::string text;
    std::string message;
  };
  // The first case repeats a number in two different reaches, so only the RCH clashes. In the
  // second the numbers differ, but 10 to 5 and 6 to 1 both cover the stations from 5 to 6.
  const bad_case cases[] = {
      {"RCH,RIVER,REACH,RS_FROM,RS_TO\n1,W,U,10,5\n1,W,L,10,5\n",
       "m.csv:3: column RCH: reach 1 is also the run on line 2: a reach is one run of sections"},
      {"RCH,RIVER,REACH,RS_FROM,RS_TO\n1,W,U,10,5\n2,W,U,6,1\n",
       "m.csv:3: column RS_FROM: the run 6 to 1 shares stations with the run on line 2 (10 to 5)"},
      {"RCH,RIVER,REACH,RS_FROM,RS_TO\n1,W,U,ten,5\n", "m.csv:2: column RS_FROM: 'ten' is not a river station (a number)"},
      {"RCH,RIVER,RS_FROM,RS_TO\n", "m.csv:1: the header lacks REACH (it has RCH, RIVER, RS_FROM, RS_TO)"},
      {"", "m.csv:1: the reach map is empty: it needs the header RCH,RIVER,REACH,RS_FROM,RS_TO"},
  };
  for (const bad_case& c : cases) {
    input_stream in;
    attach_input_text(in, c.text);
    reach_map map;
    row_problem problem;
    EXPECT_EQ(read_reach_map(in, '\0', map, problem), read_bad_csv_row) << c.message;
    EXPECT_EQ(describe_row_problem("m.csv", problem), c.message);
  }
  // A run whose sections come apart in the file.
  input_stream in;
  attach_input_text(in, "RCH,RIVER,REACH,RS_FROM,RS_TO\n5,White,Upper,300,100\n");
  reach_map map;
  row_problem problem;
  ASSERT_EQ(read_reach_map(in, '\0', map, problem), read_success);
  section_grouping g;
  // Section 300 opens reach 5, the Lower section lies in no run and ends it, and section 100 would
  // then open it a second time. The returned lists are ignored, as the message in `g` is what
  // counts.
  group({section_at("White", "Upper", "300"), section_at("White", "Lower", "1"), section_at("White", "Upper", "100")},
        &map, g);
  EXPECT_EQ(g.problem,
            "section 100 belongs to reach 5 of the reach map, whose sections ended before it: a reach's sections "
            "follow one another");
}

}  // namespace
}  // namespace reachrate
