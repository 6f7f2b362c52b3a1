// The property table's rows: the exact header, the elevations (the lowest
// point, then the section's table or the default steps), names quoted as
// CSV fields, values as their shortest floats.
#include "properties/property_table.h"

#include <gtest/gtest.h>

#include <string>

namespace reachrate {
namespace {

// Builds a small box-shaped section, writes its property table to memory and compares the text or
// the list of elevations exactly. The bed is 20 ft wide at elevation 10, with a left wall up to 14
// and a right wall up to 12. The banks stand at the walls, so all flow falls in the channel
// columns and the side columns stay 0.
cross_section box(std::string river, std::string rs) {
  cross_section s;
  s.RIVER = std::move(river);
  s.REACH.assign("Upper");
  s.RS = std::move(rs);
  s.POINTS = {{0, 14}, {0, 10}, {20, 10}, {20, 12}};
  s.BANK_LEFT = 0;
  s.BANK_RIGHT = 20;
  s.ROUGHNESS = {{0, 0.04f}};
  return s;
}

std::string written(const cross_section& s) {
  output_stream out;
  attach_memory_output(out, 4096);
  write_property_header(out);
  property_scratch scratch;
  write_section_properties(out, s, scratch);
  return std::string(finished_lines(out));
}

TEST(PropertyTable, RowsStandAtTheLowestPointAndTheTablesElevations) {
  cross_section s = box("Big Creek", "5.5");
  // A count of 2 means two increments after the start, hence rows at 10.5, 10.75 and 11, with the
  // lowest point, 10, put before them. At 10.5 the area is 20 x 0.5 = 10 and the wetted perimeter
  // 20 + 2 x 0.5 = 21.
  s.TABLE = {true, 10.5f, 0.25f, 2};
  EXPECT_EQ(written(s),
            "RIVER,REACH,RS,ELEVATION_FT,AREA_LOB_FT2,AREA_CHAN_FT2,AREA_ROB_FT2,CONV_LOB_CFS,CONV_CHAN_CFS,"
            "CONV_ROB_CFS,WP_LOB_FT,WP_CHAN_FT,WP_ROB_FT,TOP_WIDTH_FT\n"
            "Big Creek,Upper,5.5,10,0,0,0,0,0,0,0,0,0,0\n"
            "Big Creek,Upper,5.5,10.5,0,10,0,0,226.54056,0,0,21,0,20\n"
            "Big Creek,Upper,5.5,10.75,0,15,0,0,438.3476,0,0,21.5,0,20\n"
            "Big Creek,Upper,5.5,11,0,20,0,0,697.2583,0,0,22,0,20\n");
}

TEST(PropertyTable, WithoutATableTheRowsRunFromTheLowestPointToTheHighestInAHundredSteps) {
  std::vector<float> elevations;
  list_table_elevations(box("R", "1"), elevations);
  // The lowest point, then 101 elevations 0.04 apart from 10 to 14, so 10 stands twice and entry
  // 51 is 10 + 50 x 0.04 = 12. The top is the higher left wall, not the right one.
  ASSERT_EQ(elevations.size(), 102u);
  EXPECT_EQ(elevations[0], 10);
  EXPECT_EQ(elevations[1], 10);
  EXPECT_EQ(elevations[51], 12);
  EXPECT_EQ(elevations[101], 14);
  // The count of the list, with and without a table line.
  for (const int count : {-1, 0, 2, 100}) {
    // The count and the list come from separate functions and must agree, also for a count of 0 or
    // below.
    cross_section s = box("R", "1");
    s.TABLE = {true, 10, 0.5f, count};
    list_table_elevations(s, elevations);
    EXPECT_EQ(count_table_elevations(s), elevations.size()) << count;
  }
  EXPECT_EQ(count_table_elevations(box("R", "1")), 102u);
}

TEST(PropertyTable, NamesHoldingCommasOrQuotesAreQuoted) {
  cross_section s = box("White, \"West\" Fork", "2*");
  s.TABLE = {true, 10, 1, 0};
  const std::string text = written(s);
  // The leading newline pins the match to the start of a row. Quotes inside the name are doubled,
  // and the star in "2*" needs no quoting.
  EXPECT_NE(text.find("\n\"White, \"\"West\"\" Fork\",Upper,2*,10,"), std::string::npos) << text;
}

}  // namespace
}  // namespace reachrate
