/*
 * Checks the path from a table's header to stored values. Names are read into a field and a unit,
 * a --columns map may assign other columns to fields, a plan joins both into column positions, and
 * a value's text is then stored under the planned field and unit. The field set passed along
 * decides which names count and what unit a bare name has. Failures come back as message texts,
 * and the tests compare them word for word, so a changed message has to be changed here as well.
 */
#include "columns/reach_columns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "columns/field_value.h"

namespace reachrate {
namespace {

TEST(ReachColumns, HeaderNamesWithTheirUnits) {
  struct name_case {
    std::string name;
    // Position in the order RCH, LENGTH, ELUP, ELDN, W1, W2, BKFH, SFP, NCH, NFP, counted from 0,
    // or no_field for a name that is none of these.
    std::size_t field;
    value_unit unit;
    std::string problem;
  };
  // A bare name takes its field's default, mi for LENGTH and ft for W1. A unit counts only after
  // an underscore or in brackets, so 'LENGTHKM' and 'LENGTH KM' are unknown columns without a
  // problem, while 'LENGTH_YD' is still field 1 but with a problem. 'RCH_ID' splits the same way,
  // which makes ID an unwanted unit of RCH.
  const name_case cases[] = {
      {"LENGTH", 1, value_unit::mi, ""},
      {" length ", 1, value_unit::mi, ""},
      {"LENGTH_MI", 1, value_unit::mi, ""},
      {"length_km", 1, value_unit::km, ""},
      {"LENGTH (km)", 1, value_unit::km, ""},
      {"Length[ M ]", 1, value_unit::m, ""},
      {"LENGTH_FT", 1, value_unit::ft, ""},
      {"LENGTH (miles)", 1, value_unit::mi, ""},
      {"LENGTH_Mile", 1, value_unit::mi, ""},
      {"W2 (feet)", 5, value_unit::ft, ""},
      {"W1", 4, value_unit::ft, ""},
      {"W1_M", 4, value_unit::m, ""},
      {"bkfh (Ft)", 6, value_unit::ft, ""},
      {"ELDN [m]", 3, value_unit::m, ""},
      {"RCH", 0, value_unit::none, ""},
      {"nfp", 9, value_unit::none, ""},
      {"FID", no_field, value_unit::none, ""},
      {"LENGTH KM", no_field, value_unit::none, ""},
      {"LENGTHKM", no_field, value_unit::none, ""},
      {"LENGTH_YD", 1, value_unit::none, "unit 'YD' is not one of LENGTH's: mi, km, m or ft"},
      {"LENGTH_", 1, value_unit::none, "unit '' is not one of LENGTH's: mi, km, m or ft"},
      {"W2 (km)", 5, value_unit::none, "unit 'km' is not one of W2's: ft or m"},
      {"SFP_M", 7, value_unit::none, "SFP takes no unit"},
      {"RCH_ID", 0, value_unit::none, "RCH takes no unit"},
  };
  for (const name_case& c : cases) {
    const field_name read = read_field_name(c.name);
    EXPECT_EQ(read.field, c.field) << c.name;
    EXPECT_EQ(read.problem, c.problem) << c.name;
    // The unit is compared just for names that read well; beside a problem its value is left open,
    // and the none in those rows is a filler.
    if (c.problem.empty()) {
      EXPECT_EQ(read.unit, c.unit) << c.name;
    }
  }
}

TEST(ReachColumns, ReservoirTablesNamesAndUnits) {
  struct name_case {
    std::string name;
    field_set set;
    std::size_t field;
    value_unit unit;
    std::string problem;
  };
  // The same name can differ by set: AREA is a survey field in ac but no field of the outlets, and
  // a bare LENGTH, which means miles for a reach, means feet for a weir.
  const name_case cases[] = {
      {"Elevation (m)", field_set::survey, elevation_field, value_unit::m, ""},
      {"AREA", field_set::survey, area_field, value_unit::ac, ""},
      {"AREA_HA", field_set::survey, area_field, value_unit::ha, ""},
      {"area [m2]", field_set::survey, area_field, value_unit::m2, ""},
      {"AREA_FT2", field_set::survey, area_field, value_unit::ft2, ""},
      {"CAPACITY_M3", field_set::survey, capacity_field, value_unit::m3, ""},
      {"AREA_KM", field_set::survey, area_field, value_unit::none, "unit 'KM' is not one of AREA's: ac, ha, m2 or ft2"},
      {"LENGTH", field_set::outlets, weir_length_field, value_unit::ft, ""},
      {"LENGTH_KM", field_set::outlets, weir_length_field, value_unit::none,
       "unit 'KM' is not one of LENGTH's: ft or m"},
      {"weir_coeff", field_set::outlets, weir_coeff_field, value_unit::none, ""},
      {"COEFF", field_set::outlets, coeff_field, value_unit::none, ""},
      {"RATE_CMS", field_set::outlets, rate_field, value_unit::cms, ""},
      {"ON (m)", field_set::outlets, on_field, value_unit::m, ""},
      {"AREA", field_set::outlets, no_field, value_unit::none, ""},
  };
  for (const name_case& c : cases) {
    const field_name read = read_field_name(c.name, c.set);
    EXPECT_EQ(read.field, c.field) << c.name;
    EXPECT_EQ(read.problem, c.problem) << c.name;
    if (c.problem.empty()) {
      EXPECT_EQ(read.unit, c.unit) << c.name;
    }
  }
  // LENGTH is a reach's and a weir's: a map's choice goes to each whose units take it.
  column_map map;
  // LENGTH_M makes two choices because m is a unit of both lengths, and ELEVATION adds the third.
  // The map is reused below, so parsing has to replace earlier choices: LENGTH_KM then leaves
  // exactly one, as a weir's length takes no km.
  ASSERT_EQ(parse_column_map("LENGTH_M=L,ELEVATION=STAGE", map), "");
  ASSERT_EQ(map.choices.size(), 3u);
  EXPECT_EQ(map.choices[0].field, length_field);
  EXPECT_EQ(map.choices[1].field, weir_length_field);
  EXPECT_TRUE(maps_own_field(map, field_set::outlets) && maps_own_field(map, field_set::survey));
  ASSERT_EQ(parse_column_map("LENGTH_KM=L", map), "");
  ASSERT_EQ(map.choices.size(), 1u);
  // Duplicates are found by field, not by spelling, so two units of LENGTH still clash.
  EXPECT_EQ(parse_column_map("LENGTH=A,LENGTH_FT=B", map), "LENGTH is given twice");
  // A survey table lacks only what it needs.
  column_plan plan;
  column_problem problem;
  ASSERT_TRUE(plan_columns(std::vector<std::string>{"ELEVATION", "RCH", "AREA"}, {}, plan, problem, field_set::survey));
  // CAPACITY is not in this header and the plan still succeeds, with RCH counted among the three
  // columns.
  EXPECT_EQ(plan.count, 3u);
  EXPECT_FALSE(plan_columns(std::vector<std::string>{"RCH", "TYPE", "CREST"}, {}, plan, problem, field_set::outlets));
  // TYPE and CREST are present, and the absent COEFF, INVERT or DIAMETER are not reported, so a
  // missing EXIT alone makes this table fail.
  EXPECT_EQ(problem.what, "lacks EXIT (it has RCH, TYPE, CREST)");
}

TEST(ReachColumns, ColumnMaps) {
  column_map map;
  // Blanks around the names and the equals sign are dropped. The unit belongs to the field on the
  // left, while the column on the right keeps its own spelling and case.
  ASSERT_EQ(parse_column_map("RCH=COMID, LENGTH_KM = LengthKM,W1 (m)=BOTWID", map), "");
  ASSERT_EQ(map.choices.size(), 3u);
  EXPECT_EQ(map.choices[1].field, length_field);
  EXPECT_EQ(map.choices[1].unit, value_unit::km);
  EXPECT_EQ(map.choices[1].column, "LengthKM");
  EXPECT_EQ(map.choices[2].unit, value_unit::m);
  // The observed points' fields too; each table takes the choices of its own.
  ASSERT_EQ(parse_column_map("DEPTH_M=STAGE,disch (cms)=Q,RCH=SITE", map), "");
  EXPECT_EQ(map.choices[0].field, depth_field);
  EXPECT_EQ(map.choices[1].unit, value_unit::cms);
  // RCH is mapped here too, yet it does not make the map one for reaches: a field shared between
  // tables is not counted as a set's own.
  EXPECT_FALSE(maps_own_field(map, field_set::reach));
  EXPECT_TRUE(maps_own_field(map, field_set::observed));
  EXPECT_EQ(read_field_name("Disch [CFS]", field_set::observed).unit, value_unit::cfs);
  // Cubic metres per second may be written m3/s, with a superscript three, or as cms, in either
  // case of the letters.
  for (const char* name : {"DISCH (m3/s)", "DISCH [m\u00b3/s]", "disch_CMS", "DISCH (M\u00b3/S)"})
    EXPECT_EQ(read_field_name(name, field_set::observed).unit, value_unit::cms) << name;
  EXPECT_EQ(read_field_name("DEPTH", field_set::reach).field, no_field);
  // A trailing comma leaves an empty last pair, which is an error instead of being skipped. The
  // last row shows that column names are compared without regard to case: 'A' and 'a' are one
  // column and cannot serve two fields.
  const std::pair<std::string, std::string> bad[] = {
      {"", "wants FIELD=COLUMN pairs, such as RCH=COMID,LENGTH_KM=LENGTHKM"},
      {"RCH", "'RCH' is no FIELD=COLUMN pair"},
      {"RCH=A,", "'' is no FIELD=COLUMN pair"},
      {"ID=COMID",
       "'ID' is no reach field: RCH, LENGTH, ELUP, ELDN, W1, W2, BKFH, SFP, NCH or NFP, nor DEPTH or DISCH of the "
       "observed points, nor one of a reservoir's survey (ELEVATION, AREA, CAPACITY) or outlet works (EXIT, TYPE, "
       "CREST, LENGTH, COEFF, INVERT, DIAMETER, WEIR_COEFF, ON, RATE), nor of cross-sections (STATION, ELEVATION, N, BANK, SLOPE) or a "
       "reach map (RIVER, REACH, RS_FROM, RS_TO)"},
      {"DISCH_M=Q", "unit 'M' is not one of DISCH's: cfs or cms"},
      {"RCH=", "no column given for RCH"},
      {"LENGTH_YD=L", "unit 'YD' is not one of LENGTH's: mi, km, m or ft"},
      {"NCH_M=N", "NCH takes no unit"},
      {"W1=A,W1_M=B", "W1 is given twice"},
      {"W1=A,W2=a", "column 'a' is given for both W1 and W2"},
  };
  for (const auto& [text, problem] : bad) EXPECT_EQ(parse_column_map(text, map), problem) << text;
}

// The plan of a header, or its problem as "column: what".
std::string plan_of(const std::vector<std::string>& names, const std::string& map_text = "") {
  // With an empty map_text the map stays without choices, and the plan rests on the header's own
  // names.
  column_map map;
  if (!map_text.empty()) {
    EXPECT_EQ(parse_column_map(map_text, map), "");
  }
  column_plan plan;
  column_problem problem;
  // A problem of the whole header, such as a lacking field, has an empty column, so its text
  // starts with ': '.
  if (!plan_columns(names, map, plan, problem)) return problem.column + ": " + problem.what;
  std::string text;
  // Each planned column is written as its position from 0 followed by its field's label, in header
  // order: LENGTH in the third column gives '2LENGTH '. Units are not shown.
  for (std::size_t i = 0; i < plan.count; ++i)
    text += std::to_string(plan.fields[i].column) + std::string(field_labels[plan.fields[i].field]) + " ";
  return text;
}

// A mapped column's own name keeps its unit; a map that names another is an error naming both.
TEST(ReachColumns, MappedColumnsKeepTheUnitOfTheirNames) {
  struct map_case {
    std::string column;  // the header's name of the mapped column
    std::string map;     // the LENGTH, W1 or DEPTH part of --columns
    std::string unit;    // the unit read, or the problem
  };
  // A unit in the mapped column's name must agree with the one in the map; km against mi is
  // refused, not converted. Without a unit in the name, the map's unit or else the field's default
  // holds. Unknown bracketed text is an error when the map gives no unit, as with 'furlongs', but
  // is passed over when it does, as with 'surveyed'. An unknown ending after an underscore, as in
  // BOT_WIDTH, counts as part of the name.
  const map_case cases[] = {
      {"Length (km)", "LENGTH", "km"},
      {"Length (km)", "LENGTH_KM", "km"},
      {"Length (km)", "LENGTH (KM)", "km"},
      {"Length (km)", "LENGTH_MI", "Length (km): --columns reads LENGTH in mi, but the column's name gives km; give "
                                   "the one that holds"},
      {"DIST_M", "LENGTH", "m"},
      {"Dist [miles]", "LENGTH", "mi"},
      {"LEN", "LENGTH", "mi"},
      {"LEN", "LENGTH_FT", "ft"},
      {"REACH_LEN", "LENGTH_KM", "km"},
      {"LENGTHKM", "LENGTH_KM", "km"},
      {"Q_CMS", "LENGTH", "Q_CMS: its name gives the unit cms, which is not one of LENGTH's units: mi, km, m or ft"},
      {"Length (furlongs)", "LENGTH",
       "Length (furlongs): its name gives the unit 'furlongs', which is not one of LENGTH's units: mi, km, m or ft "
       "(--columns=LENGTH_UNIT=... names it)"},
      {"Length (surveyed)", "LENGTH_KM", "km"},
      {"BOT_WIDTH", "W1", "ft"},
      {"BOT_WIDTH_M", "W1", "m"},
      {"Bottom (m)", "W1_FT", "Bottom (m): --columns reads W1 in ft, but the column's name gives m; give the one that "
                              "holds"},
      {"Bottom (km)", "W1", "Bottom (km): its name gives the unit km, which is not one of W1's units: ft or m"},
      {"STAGE_M", "DEPTH", "m"},
      {"Q (m\u00b3/s)", "DISCH", "cms"},
      {"Q_CFS", "DISCH_CMS", "Q_CFS: --columns reads DISCH in cms, but the column's name gives cfs; give the one "
                             "that holds"},
  };
  for (const map_case& c : cases) {
    column_map map;
    ASSERT_EQ(parse_column_map("RCH=ID," + c.map + "=" + c.column, map), "") << c.map;
    // DEPTH and DISCH belong to the observed points, so these cases are planned with another field
    // set and need other columns beside them.
    const bool observed = c.map.starts_with("DEPTH") || c.map.starts_with("DISCH");
    std::vector<std::string> names = {"ID", c.column};
    // The remaining reach fields are added under their own names, so that a failure can come from
    // the mapped column alone. Two letters are enough to leave out the mapped field: 'LE' matches
    // LENGTH alone, and 'W1' differs from 'W2'.
    if (!observed)
      for (const char* other : {"LENGTH", "ELUP", "ELDN", "W1", "W2", "BKFH", "SFP", "NCH", "NFP"})
        if (!c.map.starts_with(std::string(other).substr(0, 2))) names.emplace_back(other);
    if (observed) names.emplace_back(c.map.starts_with("DEPTH") ? "DISCH" : "DEPTH");
    column_plan plan;
    column_problem problem;
    if (!plan_columns(names, map, plan, problem, observed ? field_set::observed : field_set::reach)) {
      // For a case that must fail, the unit member holds the whole expected message. A case that
      // fails unexpectedly is caught here too, since its message will not equal a unit's name.
      EXPECT_EQ(problem.column + ": " + problem.what, c.unit) << c.column << " " << c.map;
      continue;
    }
    // Picks the field whose unit is checked; 4 is the position of W1.
    const std::size_t field = c.map.starts_with("LENGTH") ? length_field
                              : c.map.starts_with("W1")   ? std::size_t{4}
                              : c.map.starts_with("DEPTH") ? depth_field
                                                           : discharge_field;
    const auto found = std::find_if(plan.fields, plan.fields + plan.count,
                                    [&](const field_column& f) { return f.field == field; });
    ASSERT_NE(found, plan.fields + plan.count) << c.column;
    // Indexed by the enumerator's number, so the names must stay in the order in which value_unit
    // declares them.
    const char* units[] = {"none", "mi", "km", "m", "ft", "cfs", "cms"};
    EXPECT_EQ(units[static_cast<int>(found->unit)], c.unit) << c.column << " " << c.map;
  }
}

TEST(ReachColumns, PlansAndTheirProblems) {
  const std::vector<std::string> plain = {"RCH", "LENGTH", "ELUP", "ELDN", "W1", "W2", "BKFH", "SFP", "NCH", "NFP"};
  EXPECT_EQ(plan_of(plain), "0RCH 1LENGTH 2ELUP 3ELDN 4W1 5W2 6BKFH 7SFP 8NCH 9NFP ");
  std::vector<std::string> gis = {"FID", "NAME", "LENGTH_MI", "NFP", "NCH", "SFP", "BKFH", "W2", "RCH"};
  // Lacking fields are listed in field order whatever the header's order. Ignored columns such as
  // FID still appear among the names found.
  EXPECT_EQ(plan_of(gis), ": lacks ELUP, ELDN and W1 (it has FID, NAME, LENGTH_MI, NFP, NCH, SFP, BKFH, W2, RCH)");
  gis.insert(gis.end(), {"ELUP (ft)", "ELDN [m]", "W1_M"});
  EXPECT_EQ(plan_of(gis), "2LENGTH 3NFP 4NCH 5SFP 6BKFH 7W2 8RCH 9ELUP 10ELDN 11W1 ");
  // --columns names the column; the header's own column of that field is then not looked at.
  EXPECT_EQ(plan_of({"COMID", "RCH_ID", "LEN", "LENGTH", "ELUP", "ELDN", "W1", "W2", "BKFH", "SFP", "NCH", "NFP"},
                    "rch=comid,LENGTH_KM=LEN"),
            "0RCH 2LENGTH 4ELUP 5ELDN 6W1 7W2 8BKFH 9SFP 10NCH 11NFP ");
  // A mapped column that is absent is reported under its mapped name with the field in
  // parentheses. W1 is not listed because COMID supplies it.
  EXPECT_EQ(plan_of({"COMID"}, "RCH=ID,W1=COMID"),
            ": lacks ID (for RCH), LENGTH, ELUP, ELDN, W2, BKFH, SFP, NCH and NFP (it has one column, 'COMID')");
  std::vector<std::string> twice = plain;
  twice.emplace_back("LENGTH_KM");
  EXPECT_EQ(plan_of(twice), ": columns LENGTH and LENGTH_KM both give LENGTH (--columns=LENGTH=NAME chooses one)");
  // LENGTH_KM was a second column for the same field; 'length' is the same name again apart from
  // case and gets a different message, with columns counted from 1.
  twice.back() = "length";
  EXPECT_EQ(plan_of(twice), "length: named twice in the header, in columns 2 and 11");
  twice.back() = "SFP (m)";
  EXPECT_EQ(plan_of(twice), "SFP (m): SFP takes no unit");
  twice.back() = "X";
  twice.emplace_back("x");
  // The repeated X matters because the map uses it. Repeated names that no field uses are
  // accepted, as the twenty columns named A below show: their problem is the lacking fields.
  EXPECT_EQ(plan_of(twice, "NFP=X"), "X: named twice in the header, in columns 11 and 12");
  std::vector<std::string> many(20, "A");
  EXPECT_EQ(plan_of(many).substr(0, 20), ": lacks RCH, LENGTH,");
  // A long header is cut off with '...' in the message.
  EXPECT_TRUE(plan_of(many).ends_with("(it has A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, ...)"));
}

}  // namespace
}  // namespace reachrate

namespace reachrate {
namespace {

// Every value is the nearest double of its text, divided once by its unit,
// then the nearest float: the short texts read at once and the long ones
// read in full alike.
TEST(FieldValues, AreTheNearestDoubleConvertedOnce) {
  // The texts lie on both sides of what a double holds exactly: 15 and 16 digits, powers of ten up
  // to and beyond 1e22, and 9007199254740993, which is 2^53 + 1 and has no double of its own.
  // 3.4028234e37 still fits a float after division by 0.3048, at about 1.1e38.
  const char* const texts[] = {"0.1",     "2.5",  "5.",       ".5",         "-.5",  "+2.5",  "123456789012345",
                               "1234567890123456", "0.000000000000001", "1.0000000000000001", "9007199254740993",
                               "1.000001", "1e3", "3.4028234e37", "1e-46", "-0", "0000000000000000012.5",
                               "1.21499e+06", "5E-3", "1.5e22", "1e-22", "123456789012345e-22", "9.99999e+22",
                               "2e-23", "3e23", "1.7e-7", "123456789012345e+7"};
  for (const char* text : texts) {
    for (const auto& [unit, divisor] : {std::pair{value_unit::ft, 1.0}, std::pair{value_unit::m, 0.3048}}) {
      reach_record record;
      std::string what;
      ASSERT_TRUE(store_text_value(text, {0, 4, unit}, {}, record, what)) << text << ": " << what;
      // The division is done in double and narrowed once at the end. Narrowing before it would
      // round twice and could miss the expected float by a bit.
      const float expected = static_cast<float>(std::strtod(text, nullptr) / divisor);
      // Comparing bits tells -0 from 0, which == would not.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(record.W1), std::bit_cast<std::uint32_t>(expected)) << text;
    }
    observed_row row;
    std::string what;
    // A cubic foot is 0.3048 cubed, or 0.028316846592, cubic metres.
    const double cfs = std::strtod(text, nullptr) / 0.028316846592;
    // A discharge may be refused only if its converted value is not a positive finite float: '-.5'
    // is negative, and 3.4028234e37 becomes about 1.2e39, beyond the largest float.
    if (store_text_value(text, {0, discharge_field, value_unit::cms}, {}, row, what))
      EXPECT_EQ(row.DISCH, static_cast<float>(cfs)) << text;
    else
      EXPECT_FALSE(std::isfinite(static_cast<float>(cfs)) && static_cast<float>(cfs) > 0) << text << ": " << what;
  }
  // Under a semicolon or a tab, a decimal comma; a reach number however written.
  reach_record record;
  std::string what;
  // The first flag makes the comma a decimal point. With it off, the same '1,25' is refused
  // further down, with a hint about the separator.
  ASSERT_TRUE(store_text_value("1,25", {0, 4, value_unit::ft}, {true, false}, record, what));
  EXPECT_EQ(record.W1, 1.25f);
  for (const char* text : {"00042", "42.000", "4.2e1", "+42"}) {
    ASSERT_TRUE(store_text_value(text, {0, rch_field, value_unit::none}, {}, record, what)) << text;
    EXPECT_EQ(record.RCH, 42) << text;
  }
  EXPECT_FALSE(store_text_value("1,25", {0, 4, value_unit::ft}, {false, true}, record, what));
  EXPECT_EQ(what, "'1,25' is not a number (a decimal comma? save the file with ';' as the separator, or with points)");
  // A thousands separator is named, with the number written without it.
  const std::pair<const char*, const char*> grouped[] = {
      {"1.520,0", " (a thousands separator? write it as 1520,0)"},
      {"-12.345.678,25", " (a thousands separator? write it as -12345678,25)"},
      {"1 520,5", " (a thousands separator? write it as 1520,5)"},
      {"1'520", " (a thousands separator? write it as 1520)"},
      {"1,234,567", " (a thousands separator? write it as 1234567)"},
      {"1,520.5", " (a thousands separator? write it as 1520.5)"},
      {"1.52,0", ""},
      {"1520.000,5", ""},
      {"1.520.5", ""},
  };
  for (const auto& [text, hint] : grouped) {
    EXPECT_FALSE(store_text_value(text, {0, 4, value_unit::ft}, {true, false}, record, what)) << text;
    EXPECT_EQ(what, "'" + std::string(text) + "' is not a number" + hint) << text;
  }
}

}  // namespace
}  // namespace reachrate
