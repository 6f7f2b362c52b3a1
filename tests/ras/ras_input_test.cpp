// HEC-RAS geometry text into sections: every line kind, fields of 8
// columns that touch, the two forms of ineffective areas and obstructions,
// levees, the tabulated elevations, metres, skipped nodes; and each kind
// of bad input, named with its line and field.
#include "ras/ras_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reachrate {
namespace {

// Feeds made-up geometry text to the section reader from memory and checks the sections, notes and
// error messages that come back. `read_text` calls the reader until it stops and gathers what each
// call left behind. The text is put together from `head`, `points`, `roughness` and
// `section_text`, whose line counts matter: the expected messages name lines by number, so a line
// added to one of these pieces shifts them.
struct read_result {
  std::vector<cross_section> sections;
  std::vector<ras_note> notes;
  int outcome = read_success;
  std::string problem;
};

// Reads until the outcome is no longer success and keeps that last outcome. Each section is
// copied, since the same object is filled again by the next call. The problem is described only
// for bad geometry and stays empty otherwise.
read_result read_text(const std::string& text) {
  input_stream in;
  attach_input_text(in, text);
  ras_input ras;
  read_result result;
  cross_section section;
  while ((result.outcome = read_ras_section(in, ras, section)) == read_success) {
    result.sections.push_back(section);
    result.notes.insert(result.notes.end(), ras.notes.begin(), ras.notes.end());
  }
  // The last call yields no section but may leave notes, for instance on a node skipped at the end
  // of the file. A note would be counted twice if the reader kept those of earlier calls.
  result.notes.insert(result.notes.end(), ras.notes.begin(), ras.notes.end());
  if (result.outcome == read_bad_ras) result.problem = describe_ras_problem("g.g01", ras.problem);
  return result;
}

// Lines 1-4 the file's head, 5 the section's node, 6-7 its points.
const std::string head = "Geom Title=Test\nProgram Version=6.50\n\nRiver Reach=Big Creek       ,Upper           \n";
const std::string points =
    "#Sta/Elev= 6 \n"
    "       0   110.5      10     10020.12345789.1234      30      95      40     100\n"
    "      50   110.5\n";
// Three values for each entry: the station, the n that holds from it on, and a third that no test
// here looks at. The changes at 10 and 40 fall on the bank stations.
const std::string roughness = "#Mann= 3 ,0,0\n       0     .06       0      10    .035       0      40     .06       0\n";

// One whole section: `extra` goes in after the bank stations, so blocks under test do not move the
// lines before them.
std::string section_text(const std::string& rs, const std::string& extra = "") {
  return "Type RM Length L Ch R = 1 ," + rs + ",120.5,100,80\n" + points + roughness + "Bank Sta=10,40\n" + extra +
         "XS HTab Starting El and Incr=90.5,0.5, 40 \nExp/Cntr=0.3,0.1\n\n";
}

TEST(RasInput, ReadsEachLineKindOfASection) {
  // With -1 after the count, each area is given as start, end and elevation. The Permanent line
  // has one flag for each area in order, here F then T. The levee line gives a left levee at
  // station 5, elevation 112, and no right one. The cut line's coordinates must be passed over
  // without ending the section.
  const std::string blocks =
      "#XS Ineff= 2 ,-1 \n       0      10     105      40      50   106.5\nPermanent Ineff=\n       F       T\n"
      "Levee=-1,5,112,0,,,,\n"
      "#Block Obstruct= 1 ,-1 \n      45      50     108\n"
      "XS GIS Cut Line=2\n       1000.0       2000.0\n";
  const read_result r = read_text(head + section_text("5.25", blocks));
  ASSERT_EQ(r.outcome, read_end_of_input) << r.problem;
  ASSERT_EQ(r.sections.size(), 1u);
  const cross_section& s = r.sections[0];
  EXPECT_EQ(s.RIVER, "Big Creek");
  EXPECT_EQ(s.REACH, "Upper");
  EXPECT_EQ(s.RS, "5.25");
  // The line of the section's node, which is also where a missing #Mann line is reported.
  EXPECT_EQ(s.LINE, 5u);
  EXPECT_EQ(s.LENGTH_LOB, 120.5f);
  EXPECT_EQ(s.LENGTH_CHANNEL, 100);
  EXPECT_EQ(s.LENGTH_ROB, 80);
  ASSERT_EQ(s.POINTS.size(), 6u);
  // "     10020.12345789.1234": 100, then station 20.12345 touching it, then 789.1234.
  EXPECT_EQ(s.POINTS[1].ELEVATION, 100);
  EXPECT_EQ(s.POINTS[2].STATION, 20.12345f);
  EXPECT_EQ(s.POINTS[2].ELEVATION, 789.1234f);
  ASSERT_EQ(s.ROUGHNESS.size(), 3u);
  EXPECT_EQ(s.ROUGHNESS[1].STATION, 10);
  EXPECT_EQ(s.ROUGHNESS[1].N, 0.035f);
  EXPECT_EQ(s.ROUGHNESS_MODE, roughness_mode::three_values);
  EXPECT_EQ(s.BANK_LEFT, 10);
  EXPECT_EQ(s.BANK_RIGHT, 40);
  ASSERT_EQ(s.INEFFECTIVE.size(), 2u);
  EXPECT_EQ(s.INEFFECTIVE[1].START, 40);
  EXPECT_EQ(s.INEFFECTIVE[1].ELEVATION, 106.5f);
  EXPECT_FALSE(s.INEFFECTIVE[0].PERMANENT);
  EXPECT_TRUE(s.INEFFECTIVE[1].PERMANENT);
  EXPECT_TRUE(s.LEVEE_LEFT.PRESENT);
  EXPECT_EQ(s.LEVEE_LEFT.STATION, 5);
  EXPECT_EQ(s.LEVEE_LEFT.ELEVATION, 112);
  EXPECT_FALSE(s.LEVEE_RIGHT.PRESENT);
  ASSERT_EQ(s.OBSTRUCTIONS.size(), 1u);
  EXPECT_EQ(s.OBSTRUCTIONS[0].END, 50);
  EXPECT_TRUE(s.TABLE.GIVEN);
  EXPECT_EQ(s.TABLE.START, 90.5f);
  EXPECT_EQ(s.TABLE.INCREMENT, 0.5f);
  EXPECT_EQ(s.TABLE.COUNT, 40);
}

TEST(RasInput, TheSidesFormRunsEachAreaToItsEndOfTheSection) {
  // With 0 after the count, the first triple is the left side and the second the right. The right
  // area is written as 40 to 0, and its end becomes the last station, 50. In the obstruction the
  // first 8 columns are blank, so the left side runs from the first station, 0, to 5 at elevation
  // 108; nothing follows for the right.
  const std::string sides = "#XS Ineff= 2 , 0 \n       0      10     105      40       0     106\nPermanent Ineff=\n"
                            "       F       F\n#Block Obstruct= 2 , 0 \n               5     108\n";
  const read_result r = read_text(head + section_text("7", sides));
  ASSERT_EQ(r.outcome, read_end_of_input) << r.problem;
  const cross_section& s = r.sections[0];
  ASSERT_EQ(s.INEFFECTIVE.size(), 2u);
  EXPECT_EQ(s.INEFFECTIVE[0].START, 0);
  EXPECT_EQ(s.INEFFECTIVE[0].END, 10);
  EXPECT_EQ(s.INEFFECTIVE[1].START, 40);
  EXPECT_EQ(s.INEFFECTIVE[1].END, 50);
  // A side with no elevation is no obstruction.
  ASSERT_EQ(s.OBSTRUCTIONS.size(), 1u);
  EXPECT_EQ(s.OBSTRUCTIONS[0].START, 0);
  EXPECT_EQ(s.OBSTRUCTIONS[0].END, 5);
}

TEST(RasInput, SkipsOtherNodesWithANoteAndReadsTheSectionsBesideThem) {
  // The bridge carries a #Sta/Elev list of one point, which would be an error in a section; it
  // must be neither checked nor added to a neighbour. The unknown keyword after it must leave no
  // note, since exactly one is expected.
  const std::string bridge = "Type RM Length L Ch R = 3 ,5.1   ,,,\nBR U=1\n#Sta/Elev= 1 \n       0       0\nBridge Culvert-1\n\n";
  const read_result r = read_text(head + section_text("5.25") + bridge + "Unknown Keyword=5\n" + section_text("4.8"));
  ASSERT_EQ(r.outcome, read_end_of_input) << r.problem;
  ASSERT_EQ(r.sections.size(), 2u);
  EXPECT_EQ(r.sections[1].RS, "4.8");
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].TEXT, "the bridge at RS 5.1 is skipped; the sections beside it are read");
}

TEST(RasInput, MetresAreConvertedOnceToFeet) {
  // Cutting `head` at "River" drops its title and version lines, so that "SI Units" stands ahead
  // of the first reach.
  const read_result r = read_text("Geom Title=M\nSI Units\n" + head.substr(head.find("River")) + section_text("3"));
  ASSERT_EQ(r.outcome, read_end_of_input) << r.problem;
  const cross_section& s = r.sections[0];
  // The expected value divides in double and rounds to float once: 110.5 / 0.3048 is about 362.53.
  // Rounding before the division could end on a neighbouring float, and the comparison is exact.
  EXPECT_EQ(s.POINTS[0].ELEVATION, static_cast<float>(110.5 / 0.3048));
  EXPECT_EQ(s.LENGTH_LOB, static_cast<float>(120.5 / 0.3048));
  EXPECT_EQ(s.BANK_RIGHT, static_cast<float>(40 / 0.3048));
  EXPECT_EQ(s.TABLE.INCREMENT, static_cast<float>(0.5 / 0.3048));
  // n is expected just as written, while lengths, stations, elevations and the table's increment
  // are all converted.
  EXPECT_EQ(s.ROUGHNESS[1].N, 0.035f);
}

TEST(RasInput, BadInputNamesTheLineTheSectionAndTheField) {
  const auto with_points = [](const std::string& p, const std::string& rest = roughness + "Bank Sta=10,40\n") {
    return head + "Type RM Length L Ch R = 1 ,9.5,1,1,1\n" + p + rest;
  };
  struct bad_case {
    std::string text;
    std::string message;
  };
  const bad_case cases[] = {
      {with_points("#Sta/Elev= 3 \n       0     110      20     100      10     105\n"),
       "g.g01:7: section 9.5: #Sta/Elev: station 10 in columns 33-40 is below the station before it, 20: stations "
       "rise from left to right"},
      {with_points("#Sta/Elev= 1 \n       0     110\n"),
       "g.g01:6: section 9.5: #Sta/Elev: 1 point; a section needs at least two"},
      {with_points(points, roughness + "Bank Sta=10,60\n"),
       "g.g01:11: section 9.5: Bank Sta: the right bank station 60 is off the section, whose stations run 0 to 50"},
      {with_points(points, "Bank Sta=10,40\n"),
       "g.g01:5: section 9.5: #Mann: n missing: the section has no #Mann line"},
      {with_points(points, "#Mann= 2 ,0,0\n       0     .06       0      10       0       0\nBank Sta=10,40\n"),
       "g.g01:10: section 9.5: #Mann: n 0 in columns 33-40 is not above zero"},
      {with_points(points, "#Mann= 1 ,0,0\n       0    -.03       0\nBank Sta=10,40\n"),
       "g.g01:10: section 9.5: #Mann: n -0.03 in columns 9-16 is not above zero"},
      {with_points("#Sta/Elev= 7 \n" + points.substr(points.find('\n') + 1)),
       "g.g01:6: section 9.5: #Sta/Elev= 7: 12 of its 14 values follow"},
      {with_points("#Sta/Elev= 5 \n" + points.substr(points.find('\n') + 1)),
       "g.g01:8: section 9.5: #Sta/Elev= 5: more values follow than the 10 it counts"},
      {with_points("#Sta/Elev= 6 \n       0   110.5      10     100\n      20     100      30      95      40     100\n"
                   "      50   110.5\n"),
       "g.g01:7: section 9.5: #Sta/Elev: line cut short: 4 fields of 8 columns where 10 belong"},
      {with_points("#Sta/Elev= 2 \n       0     1x0      20     100\n"),
       "g.g01:7: section 9.5: #Sta/Elev: elevation in columns 9-16 is not a number: '1x0'"},
      {"RCH,LENGTH\n1,2\n", "g.g01:1: not a HEC-RAS geometry file: its first line is 'RCH,LENGTH', where one begins "
                            "with a keyword such as 'Geom Title='"},
      {"Geom Title=Empty\n", "g.g01:1: no cross-section in the file (no 'Type RM Length L Ch R = 1' node)"},
      {with_points(points, roughness + "Bank Sta=10\n"),
       "g.g01:11: section 9.5: Bank Sta: '10' is not two stations"},
  };
  for (const bad_case& c : cases) {
    const read_result r = read_text(c.text);
    EXPECT_EQ(r.outcome, read_bad_ras) << c.message;
    // The whole text is compared, so a change of wording in the reader's messages has to be made
    // here too.
    EXPECT_EQ(r.problem, c.message);
  }
}

TEST(RasInput, GeometryFileNamesEndInG01ToG99) {
  // Two digits are required, from 01 to 99; the g may be a capital and a directory may come before
  // the name.
  EXPECT_TRUE(is_geometry_file_name("Muncie.g05"));
  EXPECT_TRUE(is_geometry_file_name("a/B.G99"));
  EXPECT_FALSE(is_geometry_file_name("x.g00"));
  EXPECT_FALSE(is_geometry_file_name("x.g5"));
  EXPECT_FALSE(is_geometry_file_name("x.hdf"));
}

}  // namespace
}  // namespace reachrate
