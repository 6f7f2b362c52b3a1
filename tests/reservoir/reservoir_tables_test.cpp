/*
 * Turns survey and outlet tables into reservoirs and checks the reservoirs, errors and warnings
 * that come out. Reading comes first and gives one list of located rows per table; make_reservoirs
 * then joins the two lists by reach. For CSV text, read_tables does both steps and puts a problem
 * from either into the set's error, so a test has one string to compare, empty on success. The
 * GeoPackage and DBF test takes the same steps itself on files it writes to a temporary folder. A
 * row keeps its place in its table throughout, and messages and LINE fields report it.
 */
#include "reservoir/reservoir_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editing/read_record.h"
#include "support/temp_folder.h"
#include "table_writer.h"

namespace reachrate {
namespace {

using testing::temp_folder;

const std::string survey_header = "RCH,ELEVATION,AREA,CAPACITY\n";
// A row leaves empty the cells its TYPE does not take, so the commas must keep count: a pump has
// seven empty cells between TYPE and ON.
const std::string outlets_header = "RCH,EXIT,TYPE,CREST,LENGTH,COEFF,INVERT,DIAMETER,WEIR_COEFF,ON,RATE\n";

// Both tables read from CSV text and made reservoirs; the first problem
// of reading, or of the reservoirs, in `error`.
reservoir_set read_tables(const std::string& survey_text, const std::string& outlets_text, int rows = 0,
                          const std::string& map_text = "") {
  // Stays empty without map_text, and the columns then go by their own names. One map serves both
  // tables, so an entry may name a column that only one of them has.
  column_map map;
  if (!map_text.empty()) {
    // EXPECT and not ASSERT: a gtest ASSERT returns without a value, which does not compile in a
    // function that returns a reservoir_set.
    EXPECT_EQ(parse_column_map(map_text, map), "");
  }
  std::vector<located_row> tables[2];
  const std::string texts[2] = {survey_text, outlets_text};
  const char* names[2] = {"pond.csv", "outlets.csv"};
  for (int t = 0; t < 2; ++t) {
    input_stream in;
    attach_input_text(in, texts[t]);
    csv_input csv;
    csv.columns = &map;
    csv.fields = t == 0 ? field_set::survey : field_set::outlets;
    // A row that cannot be read ends the work here, before any reservoir is made. The outlets are
    // read second, so a bad survey row is the one reported if both tables have one.
    if (read_reservoir_rows(in, csv, tables[t]) == read_bad_csv_row) {
      reservoir_set bad;
      bad.error = describe_row_problem(names[t], csv.problem);
      return bad;
    }
  }
  return make_reservoirs(names[0], tables[0], names[1], tables[1], rows);
}

TEST(ReservoirTables, RowsInAnyOrderGroupedAndSorted) {
  const reservoir_set set = read_tables(
      "# made up: two ponds, rows out of order\n" + survey_header +
          "12,220,4,\n7,106,6,\n7,100,0.5,\n12,210,1,\n7,102,2,\n",
      outlets_header + "7,2,weir,105,40,3.1,,,,,\n12,1,PUMP,,,,,,,212,2.5\n7,1,orifice,,,0.6,100.5,1,3,,\n" +
          "7,1,riser,103,,0.6,,2,3,,\n");
  ASSERT_EQ(set.error, "");
  EXPECT_TRUE(set.warnings.empty());
  ASSERT_EQ(set.reaches.size(), 2u);
  const reservoir_reach& first = set.reaches[0];
  EXPECT_EQ(first.RCH, 12);
  EXPECT_EQ(first.line, 3u);
  const reservoir_reach& pond = set.reaches[1];
  EXPECT_EQ(pond.RCH, 7);
  ASSERT_EQ(pond.basin.SURVEY.size(), 3u);
  EXPECT_EQ(pond.basin.SURVEY[0].ELEVATION, 100);
  EXPECT_EQ(pond.basin.SURVEY[0].LINE, 5u);
  EXPECT_EQ(pond.basin.SURVEY[1].ELEVATION, 102);
  EXPECT_EQ(pond.basin.SURVEY[2].AREA, 6);
  // An empty CAPACITY is marked as not given, which keeps it apart from a capacity of 0.
  EXPECT_FALSE(pond.basin.SURVEY[2].CAPACITY_GIVEN);
  EXPECT_EQ(pond.basin.EXITS, 2);
  EXPECT_EQ(pond.basin.ROWS, 100);  // 500 values of 5 columns
  ASSERT_EQ(pond.basin.OUTLETS.size(), 3u);
  EXPECT_EQ(pond.basin.OUTLETS[0].TYPE, outlet_type::orifice);
  EXPECT_EQ(pond.basin.OUTLETS[0].INVERT, 100.5f);
  EXPECT_EQ(pond.basin.OUTLETS[0].LINE, 4u);
  EXPECT_EQ(pond.basin.OUTLETS[1].TYPE, outlet_type::riser);
  EXPECT_EQ(pond.basin.OUTLETS[2].EXIT, 2);
  EXPECT_EQ(pond.basin.OUTLETS[2].LENGTH, 40);
  // Written PUMP in the table: the case of a TYPE does not matter.
  EXPECT_EQ(first.basin.OUTLETS[0].TYPE, outlet_type::pump);
  EXPECT_EQ(first.basin.OUTLETS[0].RATE, 2.5f);
  // One exit makes 4 columns, and 500 / 4 = 125.
  EXPECT_EQ(first.basin.ROWS, 125);
  // A row count from the caller replaces the default of 125.
  EXPECT_EQ(read_tables(survey_header + "7,100,1,\n7,101,2,\n", outlets_header + "7,1,weir,100.5,1,3,,,,,\n", 30)
                .reaches[0]
                .basin.ROWS,
            30);
}

// A unit may follow a column's name as a suffix or in parentheses, in either case, and values are
// converted to feet, acres, acre-feet and cfs. Thus 30.48 m is 100 ft, 1 ha is 2.471 acres,
// 1233.48 m³ is 1 acre-ft and 0.0283168 m³/s is 1 cfs. A map entry gives the wanted name, unit
// included, and then the table's own.
TEST(ReservoirTables, UnitsAndColumnMaps) {
  const reservoir_set good = read_tables(
      "Pond,Stage_M,AREA (ha),CAPACITY_M3\n3,30.48,1,0\n3,30.7848,2,1233.48183754752\n",
      "Pond,exit,type,crest_m,WeirLen,coeff,ON_M,rate_cms\n3,1,weir,30.48,3.048,3,,\n3,2,pump,,,,30.48,0.028316846592\n",
      0, "RCH=Pond,ELEVATION_M=Stage_M,LENGTH_M=WeirLen");
  ASSERT_EQ(good.error, "");
  const reservoir& basin = good.reaches[0].basin;
  EXPECT_FLOAT_EQ(basin.SURVEY[0].ELEVATION, 100);
  EXPECT_FLOAT_EQ(basin.SURVEY[1].ELEVATION, 101);
  EXPECT_FLOAT_EQ(basin.SURVEY[0].AREA, 2.4710538f);
  EXPECT_FLOAT_EQ(basin.SURVEY[1].CAPACITY, 1);
  EXPECT_FLOAT_EQ(basin.OUTLETS[0].CREST, 100);
  EXPECT_FLOAT_EQ(basin.OUTLETS[0].LENGTH, 10);
  EXPECT_FLOAT_EQ(basin.OUTLETS[1].ON, 100);
  EXPECT_FLOAT_EQ(basin.OUTLETS[1].RATE, 1);
  // Areas in square metres and square feet.
  const reservoir_set areas = read_tables("RCH,ELEVATION,AREA_M2\n1,0,4046.8564224\n1,1,0\n",
                                          outlets_header + "1,1,pump,,,,,,,0,1\n");
  // An AREA of 0 in the second row is accepted; only areas below zero are errors.
  ASSERT_EQ(areas.error, "");
  EXPECT_FLOAT_EQ(areas.reaches[0].basin.SURVEY[0].AREA, 1);
  // 87120 ft² is 2 × 43560, so 2 acres.
  EXPECT_FLOAT_EQ(read_tables("RCH,ELEVATION,AREA_FT2\n1,0,87120\n1,1,0\n", outlets_header + "1,1,pump,,,,,,,0,1\n")
                      .reaches[0]
                      .basin.SURVEY[0]
                      .AREA,
                  2);
}

TEST(ReservoirTables, BadInputNamesTheFileTheLineTheReachAndTheField) {
  // Both this survey and weir_row are valid, so a case that uses one of them can fail only through
  // what it adds or through the other table.
  const std::string survey = survey_header + "7,100,0.5,\n7,102,2,\n7,106,6,\n";
  const std::string weir_row = "7,1,weir,104,10,3,,,,,\n";
  struct bad_case {
    std::string survey, outlets, error;
  };
  // A problem found once the reach is known names the reach; an unreadable RCH or a lacking column
  // can give only the file and line. A surveyed reach without outlets is an error, while outlets
  // without a survey bring just a warning, as the Warnings test shows.
  const bad_case cases[] = {
      {survey, outlets_header + "7,1,weir,abc,10,3,,,,,\n", "outlets.csv:2: reach 7: CREST: 'abc' is not a number"},
      {survey, outlets_header + "7,1,weir,104,,3,,,,,\n",
       "outlets.csv:2: reach 7: LENGTH is missing: a weir takes CREST, LENGTH and COEFF"},
      {survey, outlets_header + "7,1,riser,104,,0.6,,2,,,\n",
       "outlets.csv:2: reach 7: WEIR_COEFF is missing: a riser takes CREST, DIAMETER, COEFF and WEIR_COEFF"},
      {survey, outlets_header + weir_row + "7,1,pump,,,,,,,103,\n",
       "outlets.csv:3: reach 7: RATE is missing: a pump takes ON and RATE"},
      {survey, outlets_header + "7,1,weir,104,-10,3,,,,,\n", "outlets.csv:2: reach 7: LENGTH -10 ft is below zero"},
      {survey, outlets_header + "7,1,orifice,,,-0.6,100,1,3,,\n", "outlets.csv:2: reach 7: COEFF -0.6 is below zero"},
      {survey, outlets_header + "7,1,pump,,,,,,,103,-2\n", "outlets.csv:2: reach 7: RATE -2 cfs is below zero"},
      {survey, outlets_header + "7,1,sluice,104,10,3,,,,,\n",
       "outlets.csv:2: reach 7: TYPE: 'sluice' is not a TYPE: weir, orifice, riser or pump"},
      {survey, outlets_header + "7,1,,104,10,3,,,,,\n",
       "outlets.csv:2: reach 7: TYPE is missing: weir, orifice, riser or pump"},
      {survey, outlets_header + "7,6,weir,104,10,3,,,,,\n",
       "outlets.csv:2: reach 7: EXIT 6 is not an exit: 1 to 5, the discharge column the structure feeds"},
      {survey, outlets_header + "7,1.5,weir,104,10,3,,,,,\n",
       "outlets.csv:2: reach 7: EXIT 1.5 is not an exit: 1 to 5, the discharge column the structure feeds"},
      {survey, outlets_header + weir_row + "7,3,weir,105,10,3,,,,,\n",
       "outlets.csv:3: reach 7: EXIT 3 has a structure, EXIT 2 none: the exits are the table's discharge columns, "
       "in order from 1"},
      {survey, outlets_header + "x,1,weir,104,10,3,,,,,\n", "outlets.csv:2: column RCH: 'x' is not a number"},
      {survey, "RCH,EXIT,CREST\n7,1,104\n",
       "outlets.csv:1: the header lacks TYPE (it has RCH, EXIT, CREST)"},
      {survey_header + "7,100,0.5,\n", outlets_header + weir_row,
       "pond.csv:2: reach 7: one survey row: a reservoir needs the areas of two or more elevations"},
      {survey_header + "7,100,0.5,\n7,102,2,\n7,100,6,\n", outlets_header + weir_row,
       "pond.csv:4: reach 7: ELEVATION 100 ft is also that of line 2: each survey row is of its own elevation"},
      {survey_header + "7,100,0.5,\n7,102,-2,\n", outlets_header + weir_row,
       "pond.csv:3: reach 7: AREA -2 acres is below zero"},
      {survey_header + "7,100,0.5,\n7,102,,\n", outlets_header + weir_row, "pond.csv:3: reach 7: AREA is missing"},
      {survey_header + "7,100,0.5,\n7,1e39,2,\n", outlets_header + weir_row,
       "pond.csv:3: reach 7: ELEVATION: '1e39' is too large for a 32-bit float"},
      {survey + "8,50,1,\n8,51,1,\n", outlets_header + weir_row,
       "pond.csv:5: reach 8: 'outlets.csv' has no structure of it: a reservoir needs its outlet works"},
  };
  for (const bad_case& c : cases) {
    const reservoir_set set = read_tables(c.survey, c.outlets);
    // The outlets text is printed on failure to tell the cases apart, though the survey cases
    // share the same one.
    EXPECT_EQ(set.error, c.error) << c.outlets;
  }
  // Each row holds 4 values with one exit, so 300 rows need 1200 and the limit is 1000 / 4 = 250.
  EXPECT_EQ(read_tables(survey, outlets_header + weir_row, 300).error,
            "pond.csv:2: reach 7: --rows=300 with 1 exit is 1200 values, more than the 1000 a table holds: at most "
            "250 rows");
}

TEST(ReservoirTables, Warnings) {
  // CAPACITY: the conic rule gives 2/3 (0.5 + 2 + 1) = 2.3333 acre-ft at
  // the second row, and 4/3 (2 + 6 + sqrt(12)) more at the third, 17.6188:
  // 2.34 is within 1%, 20 is not.
  const reservoir_set set =
      read_tables(survey_header + "7,100,0.5,0\n7,102,2,2.34\n7,106,6,20\n",
                  outlets_header + "7,1,orifice,,,0.6,99,1,3,,\n9,1,weir,10,1,3,,,,,\n9,1,weir,11,1,3,,,,,\n");
  ASSERT_EQ(set.error, "");
  // The whole list is compared, so order counts: first the reach without a survey, once for its
  // two rows and at the first of them, then reach 7's survey, then its outlets. The percentage is
  // relative to the CAPACITY given: (20 - 17.6188) / 20 is 11.9%.
  EXPECT_EQ(set.warnings, (std::vector<std::string>{
                              "outlets.csv:3: reach 9: warning: 'pond.csv' has no survey of reach 9: its outlet works "
                              "are left out",
                              "pond.csv:4: reach 7: warning: CAPACITY 20 acre-ft, but the storage from the lowest row "
                              "by the conic rule is 17.618803 acre-ft (11.9% less)",
                              "outlets.csv:2: reach 7: warning: INVERT 99 ft is below the survey's lowest elevation, "
                              "100 ft: the structure lets water out at depth 0",
                          }));
  // Four survey elevations and the crest at 100.5 make 5 distinct levels. The row count asked for
  // gives way to them, with a warning and no error.
  const reservoir_set few =
      read_tables(survey_header + "7,100,1,\n7,101,1,\n7,102,1,\n7,103,1,\n", outlets_header + "7,1,weir,100.5,1,3,,,,,\n", 3);
  EXPECT_EQ(few.warnings, (std::vector<std::string>{"pond.csv:2: reach 7: warning: the survey's elevations and the "
                                                    "structures' breaks make 5 rows, more than --rows=3: the table "
                                                    "has 5"}));
  EXPECT_EQ(few.reaches[0].basin.ROWS, 5);
}

TEST(ReservoirTables, GeoPackageSurveyAndDbfOutlets) {
  temp_folder folder;
  namespace t = tables;
  t::gpkg_layer layer;
  layer.name = "survey";
  layer.features = false;
  layer.column_names = {"RCH", "ELEVATION_M", "AREA", "CAPACITY"};
  layer.column_types = {"INTEGER", "REAL", "REAL", "REAL"};
  // These ids stand in for line numbers in LINE and in the messages.
  layer.fids = {10, 11, 12};
  // The elevations are 100, 104 and 102 ft, out of order. One is stored as text and one area as an
  // integer, and both must still be read as numbers.
  layer.rows = {{t::integer_cell(4), t::real_cell(30.48), t::real_cell(1), t::null_cell()},
                {t::integer_cell(4), t::text_cell("31.6992"), t::integer_cell(5), t::real_cell(10)},
                {t::integer_cell(4), t::real_cell(31.0896), t::real_cell(3), t::null_cell()}};
  ASSERT_EQ(t::write_gpkg(folder.file("pond.gpkg"), {layer}), "");
  t::dbf_table outlets;
  // The columns a weir does not take are left out of the table altogether, which is no error.
  outlets.fields = {{"RCH", 'N', 5, 0},   {"EXIT", 'N', 2, 0},  {"TYPE", 'C', 10, 0},
                    {"CREST", 'N', 10, 2}, {"LENGTH", 'N', 10, 2}, {"COEFF", 'N', 10, 3}};
  outlets.records = {{t::integer_cell(4), t::integer_cell(1), t::text_cell("Weir"), t::real_cell(101.5),
                      t::real_cell(12), t::real_cell(3.3)},
                     {t::integer_cell(4), t::integer_cell(1), t::text_cell("weir"), t::null_cell(), t::real_cell(1),
                      t::real_cell(3)}};
  ASSERT_EQ(t::write_dbf(folder.file("outlets.dbf"), outlets), "");

  gpkg_input survey;
  survey.fields = field_set::survey;
  ASSERT_EQ(open_gpkg_input(survey, folder.file("pond.gpkg"), ""), "");
  std::vector<located_row> survey_rows;
  // Reaching the end of the input is the success result; a bad row would stop the reading sooner.
  ASSERT_EQ(read_reservoir_rows(survey, survey_rows), read_end_of_input) << survey.problem.what;
  dbf_input works;
  works.fields = field_set::outlets;
  ASSERT_EQ(open_dbf_input(works, folder.file("outlets.dbf")), "");
  std::vector<located_row> outlet_rows;
  ASSERT_EQ(read_reservoir_rows(works, outlet_rows), read_end_of_input) << works.problem.what;
  // The second weir's CREST is NULL: a field not given.
  EXPECT_EQ(make_reservoirs("pond.gpkg", survey_rows, "outlets.dbf", outlet_rows, 0).error,
            "outlets.dbf:2: reach 4: CREST is missing: a weir takes CREST, LENGTH and COEFF");
  // Without the faulty weir the same rows make a reservoir, so the failed call above must have
  // left survey_rows as they were.
  outlet_rows.pop_back();
  const reservoir_set set = make_reservoirs("pond.gpkg", survey_rows, "outlets.dbf", outlet_rows, 0);
  ASSERT_EQ(set.error, "");
  // By the conic rule, 2/3 (1 + 3 + sqrt(3)) = 3.8214 and 2/3 (3 + 5 + sqrt(15)) = 7.9153 add up
  // to 11.7367 acre-ft, 17.4% above the 10 given. The two rows with a NULL CAPACITY are not
  // compared.
  EXPECT_EQ(set.warnings, (std::vector<std::string>{"pond.gpkg:11: reach 4: warning: CAPACITY 10 acre-ft, but the "
                                                    "storage from the lowest row by the conic rule is 11.73669 acre-ft "
                                                    "(17.4% more)"}));
  const reservoir& basin = set.reaches[0].basin;
  ASSERT_EQ(basin.SURVEY.size(), 3u);
  EXPECT_FLOAT_EQ(basin.SURVEY[1].ELEVATION, 102);
  // Sorting by elevation moves the row at 102 ft to the middle, and it keeps its id, 12.
  EXPECT_EQ(basin.SURVEY[1].LINE, 12u);
  EXPECT_FALSE(basin.SURVEY[1].CAPACITY_GIVEN);
  EXPECT_EQ(basin.OUTLETS[0].CREST, 101.5f);
  EXPECT_EQ(basin.OUTLETS[0].COEFF, 3.3f);
}

}  // namespace
}  // namespace reachrate
