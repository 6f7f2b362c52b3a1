// The observed points' CSV: its header, its units, grouping by reach, and
// the message of each kind of bad row.
#include <gtest/gtest.h>

#include "editing/input_stream.h"
#include "fit/observed_points.h"

namespace reachrate::testing {
namespace {

std::string read_text(const std::string& text, observed_points& observed, int threads = 1) {
  input_stream in;
  attach_input_text(in, text);
  in.name = "obs.csv";
  return read_observed_points(in, observed, threads);
}

TEST(ObservedPoints, AreKeptByReachInTheOrderOfTheFile) {
  observed_points observed;
  ASSERT_EQ(read_text("# made up\nNote,rch,Disch,DEPTH\nx,205,40.5,2\n\n\"a,b\",101,3,0.5\ny,205,\"12\",1\n",
                      observed),
            "");
  ASSERT_EQ(observed.reaches.size(), 2u);
  EXPECT_EQ(observed.reaches[0].RCH, 101);
  EXPECT_EQ(find_observed_reach(observed, 205), 1);
  EXPECT_EQ(find_observed_reach(observed, 102), -1);
  const auto points = points_of(observed, 1);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].DEPTH, 2.0f);
  EXPECT_EQ(points[0].DISCH, 40.5f);
  EXPECT_EQ(points[1].DISCH, 12.0f);
}

TEST(ObservedPoints, RowsSharedAmongThreadsReadTheSame) {
  std::string text = "RCH,DEPTH,DISCH\r\n";
  for (int i = 0; i < 500; ++i) text += std::to_string(500 - i % 37) + "," + std::to_string(i + 1) + ",3.5\r\n";
  observed_points one, shared;
  ASSERT_EQ(read_text(text, one, 1), "");
  ASSERT_EQ(read_text(text, shared, 4), "");
  ASSERT_EQ(shared.reaches.size(), one.reaches.size());
  for (std::size_t i = 0; i < one.points.size(); ++i) EXPECT_EQ(shared.points[i].DEPTH, one.points[i].DEPTH);
  EXPECT_EQ(one.reaches.size(), 37u);
  EXPECT_EQ(points_of(one, 0)[1].DEPTH, 74.0f) << "a reach's points in the order of the file";
  text += "9,0,1\r\n";
  EXPECT_EQ(read_text(text, shared, 4), "obs.csv:502: column DEPTH: '0' is not above zero");
}

TEST(ObservedPoints, MetricColumnsAreReadInFeetAndCfs) {
  // The units in the header as a reach table writes them, in any case.
  for (const char* header : {"RCH,DEPTH_M,DISCH_CMS", "rch,Depth (m),disch [CMS]", "RCH, DEPTH [m] ,DISCH_cms"}) {
    observed_points observed;
    ASSERT_EQ(read_text(std::string(header) + "\r\n7,0.3048,1\r\n", observed), "") << header;
    const observed_point p = points_of(observed, 0)[0];
    EXPECT_EQ(p.DEPTH, 1.0f) << header;
    EXPECT_EQ(p.DISCH, static_cast<float>(1.0 / 0.028316846592)) << header;
  }
  observed_points observed;
  ASSERT_EQ(read_text("RCH,DEPTH (ft),DISCH_CFS\n7,2,3\n", observed), "");
  EXPECT_EQ(points_of(observed, 0)[0].DEPTH, 2.0f);
  EXPECT_EQ(points_of(observed, 0)[0].DISCH, 3.0f);
}

TEST(ObservedPoints, ABadRowOrHeaderIsNamedByFileLineAndColumn) {
  struct case_ {
    const char* text;
    const char* problem;
  };
  for (const case_& c : {
           case_{"RCH,DEPTH,DISCH\n1,0,5\n", "obs.csv:2: column DEPTH: '0' is not above zero"},
           case_{"RCH,DEPTH,DISCH\n1,2,-5\n", "obs.csv:2: column DISCH: '-5' is not above zero"},
           case_{"RCH,DEPTH,Q\n",
                 "obs.csv:1: column DISCH: missing from the header (DISCH in cfs or DISCH_CMS in m3/s)"},
           case_{"RCH,DEPTH,DEPTH_M,DISCH\n",
                 "obs.csv:1: column DEPTH_M: a second column of the same value, beside 'DEPTH' in column 2"},
           case_{"RCH,DEPTH_KM,DISCH\n", "obs.csv:1: column DEPTH_KM: unit 'KM' is not one of DEPTH's: ft or m"},
           case_{"RCH,DEPTH,DISCH (m3/s)\n",
                 "obs.csv:1: column DISCH (m3/s): unit 'm3/s' is not one of DISCH's: cfs or cms"},
           case_{"RCH_ID,DEPTH,DISCH\n", "obs.csv:1: column RCH_ID: RCH takes no unit"},
           case_{"RCH,DEPTH,DISCH\n\n1,2,x\n", "obs.csv:3: column DISCH: 'x' is not a number"},
           case_{"RCH,DEPTH,DISCH\n1,2,\n", "obs.csv:2: column DISCH: empty value"},
           case_{"RCH,DEPTH,DISCH\n1.5,2,3\n", "obs.csv:2: column RCH: '1.5' is not an integer"},
           case_{"RCH,DEPTH,DISCH\n0,2,3\n", "obs.csv:2: column RCH: '0' is out of range 1 to 99999"},
           case_{"RCH,DEPTH,DISCH\n1,2\n", "obs.csv:2: column DISCH: missing: the row has 2 fields, the header 3"},
           case_{"RCH,DEPTH,DISCH\n1,2,3,4\n", "obs.csv:2: column 4: a field beyond the 3 columns of the header"},
           case_{"RCH,DEPTH,DISCH\n1,2,\"3\n", "obs.csv:2: column DISCH: quote not closed before the end of the input"},
           case_{"", "obs.csv:1: column RCH: missing from the header: the file is empty"},
       }) {
    for (const int threads : {1, 3}) {
      observed_points observed;
      EXPECT_EQ(read_text(c.text, observed, threads), c.problem) << c.text << ", " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace reachrate::testing
