/*
 * Pins the exact wording, level and order of the findings on a reach. Most tests follow one path:
 * a record is rated by compute_rating_table, the table is written as a block into memory, and
 * table and text go together to the checking code, whose findings are compared as printed lines or
 * messages. Where a test spoils a table it does so between the rating and the writing, so that the
 * text shows the spoiled value. The later tests leave the tables and cover the reach numbers seen
 * so far, the reason a first record ended a run, decimal commas and the summary line. The tests
 * share only constants and small helpers, so they can run in any order.
 */
#include "check/check_reach.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <string>
#include <vector>

#include "editing/read_record.h"
#include "ftable/ftable_block.h"
#include "model/model_block.h"
#include "support/temp_folder.h"
#include "support/worked_reach.h"
#include "../../bench/reach_generator.h"

namespace reachrate {
namespace {

using testing::worked_reach;

// Rates and writes the record in one go. The finished text is copied into a string because out,
// which took the lines, is gone once the function returns.
std::string block_text(const reach_record& r) {
  output_stream out;
  attach_memory_output(out, 4096);
  write_ftable_block(out, r, compute_rating_table(r));
  return std::string(finished_lines(out));
}

// The finding lines of one reach, as a run prints them for line 7 of in.dat.
std::string finding_lines(const reach_record& r, const std::string& text, std::uint64_t same_number_line = 0) {
  std::string lines;
  // The table is computed afresh from the record here, while the text is the caller's. A test can
  // therefore pass a text that does not match, such as a block cut short, and see what the text
  // alone brings about.
  append_finding_lines(lines, "in.dat", 7, true, r.RCH,
                       check_reach(r, compute_rating_table(r), text, same_number_line));
  return lines;
}

// Changes one float field of a copy: r is taken by value, so the record passed in stays as it was.
// Without a third argument the start is the worked reach, which gives no finding by itself, so
// what is reported comes from the changed field.
reach_record with(float reach_record::*field, float value, reach_record r = worked_reach()) {
  r.*field = value;
  return r;
}

const std::string e = "in.dat:7: reach 1: error: ";
const std::string w = "in.dat:7: reach 1: warning: ";

TEST(CheckReach, EachFindingOfARecord) {
  reach_record swapped = worked_reach();
  swapped.W1 = 40;
  swapped.W2 = 20;
  // Falls 820 - 700 = 120 ft over 0.1 miles, which is 528 ft: a slope of 0.227, well past the
  // limit of 0.1.
  reach_record steep = worked_reach();
  steep.LENGTH = 0.1f;
  steep.ELDN = 700;
  // Wide enough to overflow the columns while every number stays finite. The bankfull area is 1000
  // ft x 400 miles, about 48485 acres, and still fits. Row 10 has 1018181.812 acres, 11 characters
  // for 10 columns. VOLUME outgrows its field one row later, so the two findings start at
  // different rows.
  reach_record huge = worked_reach();
  huge.LENGTH = 400;
  huge.W2 = 1000;
  huge.BKFH = 30;
  huge.SFP = 0.001f;
  // W1 stays below W2 (-5 against -2), so the warning about a channel that narrows upwards has no
  // cause here, and one finding names both widths.
  reach_record negative_widths = with(&reach_record::W1, -5);
  negative_widths.W2 = -2;
  // At the limits of their warnings, each with a fault that takes the
  // record to the detailed look: a rectangular channel, a slope of exactly 0.1.
  reach_record equal_widths = with(&reach_record::NCH, -1);
  // W2 of the worked reach is 40 as well. The warning on swapped widths is for W1 above W2, so
  // equality must add nothing to the NCH line.
  equal_widths.W1 = 40;
  reach_record slope_at_limit = with(&reach_record::NCH, -1);
  // One mile is 5280 ft, so a fall of 528 ft is a slope of exactly 0.1, which must not be
  // reported.
  slope_at_limit.LENGTH = 1;
  slope_at_limit.ELDN = 820 - 528;
  reach_record slope_above_limit = slope_at_limit;
  // An eighth of a foot more is held exactly by a float and gives 528.125 / 5280 = 0.10002. That
  // is above the limit although the message, with its few digits, still prints 0.1.
  slope_above_limit.ELDN = 820 - 528.125f;
  const float infinity = std::numeric_limits<float>::infinity();
  struct check_case {
    reach_record record;
    std::uint64_t same_number_line;
    std::string expected;
  };
  // Every case is compared with its whole output, so an extra finding fails as surely as a lost
  // one, and an empty string means that nothing may be reported. The level matters too: NCH or NFP
  // of 0 puts inf into DISCH and is an error, while -1 is a warning that names no damage in the
  // block. The last records with W1 at 40 and with the slope at 0.1 have no other fault, so they
  // reach the same limits without the detailed look being forced.
  const check_case cases[] = {
      {reach_record{}, 0,
       "in.dat:7: reach 0: error: every field is 0: there is no reach to rate; the block "
       "has AREA, VOLUME, DISCH and FLO-THRU nan in rows 1-18\n"},
      {worked_reach(12345), 0,
       "in.dat:7: reach 12345: error: reach number 12345 does not fit the 4 columns of the FTABLE and END FTABLE "
       "lines and is written as ****: no model can find the table\n"},
      {worked_reach(-1000), 0,
       "in.dat:7: reach -1000: error: reach number -1000 does not fit the 4 columns of the FTABLE and END FTABLE "
       "lines and is written as ****: no model can find the table\n"},
      {worked_reach(44), 3,
       "in.dat:7: reach 44: error: reach number 44 is also the reach on line 3: two tables with one "
       "number\n"},
      {worked_reach(12345), 3,  // every number that does not fit reads ****: reported once
       "in.dat:7: reach 12345: error: reach number 12345 does not fit the 4 columns of the FTABLE and END FTABLE "
       "lines and is written as ****: no model can find the table\n"},
      {with(&reach_record::LENGTH, 0), 0,
       e + "LENGTH is 0 miles: a reach needs a length above 0; the block has DISCH inf in rows 1-18 and a VOLUME "
           "column that does not rise\n"},
      {with(&reach_record::LENGTH, -1), 0,
       e + "LENGTH is -1 miles: a reach needs a length above 0; the block has DISCH and FLO-THRU nan in rows 1-18 "
           "and a VOLUME column that does not rise\n"},
      {with(&reach_record::BKFH, 0), 0,
       e + "BKFH is 0 ft: without a bankfull height above 0 the depths of the table are all 0; the block has AREA "
           "and VOLUME nan in rows 1-9, DISCH and FLO-THRU nan in rows 1-18, and a VOLUME column that does not "
           "rise\n"},
      {with(&reach_record::SFP, 0), 0,
       e + "SFP is 0: the floodplain must rise away from the channel, at a slope above 0; the block has AREA and "
           "VOLUME inf in rows 10-18 and DISCH and FLO-THRU nan in rows 10-18\n"},
      {with(&reach_record::SFP, -0.02f), 0,
       e + "SFP is -0.02: the floodplain must rise away from the channel, at a slope above 0; the block has a "
           "VOLUME column that does not rise\n"},
      {with(&reach_record::NCH, 0), 0,
       e + "NCH is 0: the channel roughness multiplier must be above 0; the block has DISCH inf in rows 1-18\n"},
      {with(&reach_record::NCH, -1), 0, w + "NCH is -1: the channel roughness multiplier must be above 0\n"},
      {with(&reach_record::NFP, 0), 0,
       e + "NFP is 0: the floodplain roughness multiplier must be above 0; the block has DISCH inf in rows "
           "10-18\n"},
      {with(&reach_record::NFP, -1), 0, w + "NFP is -1: the floodplain roughness multiplier must be above 0\n"},
      {with(&reach_record::ELDN, 820), 0,
       e + "ELUP and ELDN are both 820 ft: a bed slope of 0 gives no flow (DISCH 0.00 in every row); the block "
           "has FLO-THRU inf in rows 1-18\n"},
      {steep, 0,
       w + "the bed slope is 0.227 (a fall of 120 ft over 0.1 miles), above 0.1: too steep for Manning's "
           "equation; check ELUP, ELDN and LENGTH\n"},
      {equal_widths, 0, w + "NCH is -1: the channel roughness multiplier must be above 0\n"},
      {slope_at_limit, 0, w + "NCH is -1: the channel roughness multiplier must be above 0\n"},
      {slope_above_limit, 0,
       w + "NCH is -1: the channel roughness multiplier must be above 0\n" + w +
           "the bed slope is 0.1 (a fall of 528.125 ft over 1 miles), above 0.1: too steep for Manning's equation; "
           "check ELUP, ELDN and LENGTH\n"},
      {with(&reach_record::W1, 40), 0, ""},
      {with(&reach_record::NCH, 1, slope_at_limit), 0, ""},
      {swapped, 0,
       w + "the bottom width W1 (40 ft) is above the bankfull top width W2 (20 ft): the channel narrows upwards; "
           "are the two widths swapped?\n"},
      {negative_widths, 0,
       e + "W1 is -5 ft and W2 is -2 ft: a width cannot be negative; the block has DISCH and FLO-THRU nan in "
           "rows 5-18 and a VOLUME column that does not rise\n"},
      {huge, 0,
       e + "AREA does not fit its 10 columns in rows 10-18 and is written as asterisks (row 10: 1018181.812 "
           "acres)\n" +
           e + "VOLUME does not fit its 10 columns in rows 11-18 and is written as asterisks (row 11: "
               "21105454.00 acre-ft)\n"},
      {with(&reach_record::LENGTH, infinity), 0, e + "AREA, VOLUME and FLO-THRU are inf in rows 1-18\n"},
  };
  for (const check_case& c : cases) {
    // The trace names the case in a failure message. The loop goes on after a failed expectation,
    // so one run shows all the cases that differ.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(finding_lines(c.record, block_text(c.record), c.same_number_line), c.expected);
  }
}

// The rows are judged on the text written: a table changed in one value,
// and its block.
TEST(CheckReach, EachFindingOfTheWrittenRows) {
  // The column is a function that returns a reference, not a pointer to a member, because DISCH is
  // an array and a member pointer cannot name its element 0. The lambdas capture nothing, which is
  // what lets them convert to this plain function pointer.
  struct row_case {
    int row;
    float& (*column)(rating_row&);
    float value;
    std::string expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  // Several values sit where float and text disagree. VOLUME 54.551 in row 10 is above row 9's
  // 54.545, but both are written 54.55, so the column counts as level; 0.004 is written 0.00 and
  // does not rise from row 0. DISCH 9999999.00 fills its 10 columns exactly. The literal
  // 9999999.5f lies beyond the range where floats hold halves and rounds to 10000000, which needs
  // 11 characters.
  const row_case cases[] = {
      {10, [](rating_row& r) -> float& { return r.DISCH[0]; }, 700,
       w + "DISCH falls as the water rises, from 729.55 cfs in row 9 to 700.00 cfs in row 10: routing may be "
           "unstable\n"},
      {10, [](rating_row& r) -> float& { return r.AREA; }, 10, w + "AREA falls as the water rises, from 12.121 acres in row 9 to 10.000 acres in row 10\n"},
      {10, [](rating_row& r) -> float& { return r.VOLUME; }, 54.551f,
       e + "VOLUME does not rise from 54.55 acre-ft in row 9 to 54.55 acre-ft in row 10: a model interpolating "
           "on the volume cannot use the table\n"},
      {1, [](rating_row& r) -> float& { return r.VOLUME; }, 0.004f,
       e + "VOLUME does not rise from .0000 acre-ft in row 0 to 0.00 acre-ft in row 1: a model interpolating on "
           "the volume cannot use the table\n"},
      {5, [](rating_row& r) -> float& { return r.FLO_THRU; }, nan, e + "FLO-THRU is nan in row 5\n"},
      {18, [](rating_row& r) -> float& { return r.DEPTH; }, -infinity, e + "DEPTH is inf in row 18\n"},
      {7, [](rating_row& r) -> float& { return r.DISCH[0]; }, 12345678.9f,
       e + "DISCH does not fit its 10 columns in row 7 and is written as asterisks (row 7: 12345679.00 cfs)\n"},
      {18, [](rating_row& r) -> float& { return r.DISCH[0]; }, 9999999.0f, ""},  // the widest that fits: judged on the text
      {18, [](rating_row& r) -> float& { return r.DISCH[0]; }, 9999999.5f,
       e + "DISCH does not fit its 10 columns in row 18 and is written as asterisks (row 18: 10000000.00 cfs)\n"},
  };
  const reach_record r = worked_reach();
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.expected);
    rating_table table = compute_rating_table(r);
    // The change must come before the block is written: check_reach receives both the table and
    // the text, and they have to agree on the value under test.
    c.column(table.rows[c.row]) = c.value;
    output_stream out;
    attach_memory_output(out, 4096);
    write_ftable_block(out, r, table);
    std::string lines;
    append_finding_lines(lines, "in.dat", 7, true, r.RCH, check_reach(r, table, finished_lines(out)));
    EXPECT_EQ(lines, c.expected);
  }
  // Cutting 100 characters off a good block leaves a sound record and a sound table, so the one
  // finding can only come from the text. No row is reported beside it.
  std::string text = block_text(r);
  text.resize(text.size() - 100);
  EXPECT_EQ(finding_lines(r, text), e + "the block is not complete\n");
}

// A table of another size than the record's: its rows judged on the block
// as written, each fault once, the column named by its exit.
TEST(CheckReach, TablesOfAnySizeAreJudgedOnTheirRows) {
  // Builds a table without a fault at any size: DEPTH and AREA are the row number, VOLUME its
  // square, and the discharge of exit x is r * (x + 1). Row 6 of a table with 3 exits has VOLUME
  // 36 and discharges 6, 12 and 18. Everything that must rise does so, and each change below
  // stands out alone.
  const auto table_of = [](int rows, int exits) {
    rating_table t;
    t.ROWS = rows;
    t.EXITS = exits;
    for (int r = 0; r < rows; ++r) {
      t.rows[r] = {static_cast<float>(r), static_cast<float>(r), static_cast<float>(r * r), {}, 1.0f};
      for (int x = 0; x < exits; ++x) t.rows[r].DISCH[x] = static_cast<float>(r * (x + 1));
    }
    return t;
  };
  struct table_case {
    int rows, exits;
    void (*change)(rating_table&);
    std::vector<std::string> expected;
  };
  // The number of values is rows x (3 + exits). 200 rows with 5 exits make 1600, above 1000 and an
  // error; 150 rows with 1 exit make 600, above 500 and only a warning; 40 rows with 3 exits make
  // 240 and pass. Exits are named from 1, so DISCH[1] is DISCH2: set to 1 in row 7, it falls from
  // the 12 of row 6. One value can bring two findings, as 3e7 in row 30 is too wide and is also
  // followed by 62.
  const table_case cases[] = {
      {40, 3, [](rating_table&) {}, {}},
      {40, 3, [](rating_table& t) { t.rows[7].DISCH[1] = 1; },
       {"warning: DISCH2 falls as the water rises in row 6 to row 7: routing may be unstable"}},
      {40, 3, [](rating_table& t) { t.rows[12].VOLUME = t.rows[11].VOLUME; },
       {"error: VOLUME does not rise in row 11 to row 12: a model interpolating on the volume cannot use the table"}},
      {40, 3, [](rating_table& t) { t.rows[5].DISCH[2] = std::numeric_limits<float>::quiet_NaN(); },
       {"error: DISCH3 is nan in row 5"}},
      {40, 2, [](rating_table& t) { t.rows[30].DISCH[1] = 3e7f; }, {"error: DISCH2 does not fit its 10 columns in row 30 and is written as asterisks",
        "warning: DISCH2 falls as the water rises in row 30 to row 31: routing may be unstable"}},
      {200, 5, [](rating_table&) {},
       {"error: the table has 200 rows and 5 discharge columns, which no model reads: a table holds at most 1000 values"}},
      {150, 1, [](rating_table&) {}, {"warning: the table holds 600 values; some versions of the model read at most 500"}},
  };
  for (const table_case& c : cases) {
    rating_table table = table_of(c.rows, c.exits);
    c.change(table);
    output_stream out;
    // More room than in the other tests, since 150 rows of several 10-column fields pass 4096
    // characters.
    attach_memory_output(out, 1 << 16);
    // An empty string from table_size_problem means that the size can be written. For a refused
    // size the block is left out and the check gets an empty text, yet the size must be the only
    // thing it reports.
    if (*table_size_problem(table.ROWS, table.EXITS) == '\0') write_ftable_block(out, 1, table);
    std::vector<finding> findings;
    check_table_rows(table, finished_lines(out), findings);
    std::vector<std::string> got;
    for (const finding& f : findings)
      got.push_back(std::string(f.level == finding_level::error ? "error: " : "warning: ") + message_of(f));
    // Comparing the vectors whole fixes the order of the findings as well as their number.
    EXPECT_EQ(got, c.expected) << c.rows << " x " << c.exits;
  }
}

// The model layout's rows are judged on the numbers their text reads as:
// two volumes that the 10 columns cannot tell apart are level.
TEST(CheckReach, TheModelLayoutIsJudgedOnTheNumbersItsRowsRead) {
  // Volumes lists rows to overwrite together, for faults that need two neighbouring rows set;
  // column and value change one field as in the FTABLE cases. A case uses either or both, and a
  // null column means the volumes alone.
  struct row_case {
    std::vector<std::pair<int, float>> volumes;  // row, value
    int row;
    float& (*column)(rating_row&);
    float value;
    std::string expected;
  };
  const float infinity = std::numeric_limits<float>::infinity();
  const float small = 0.0012345678f;
  const std::string level = ": a model finds the depth between two rows from their rise in volume, and divides by zero "
                            "on a level step\n";
  // The float after 0.0012345678 is about 1e-10 larger, less than the last digit of .001234568
  // shows, so the two rows read as level. A factor of 1.000001 adds about 1.2e-9 and gives
  // .001234569, which rises. Near 54.5 floats lie about 4e-6 apart, so the next one already shows
  // in the text. A discharge of -1 breaks two rules, being below 0 and below the row before, and
  // both findings are expected, the error first.
  const row_case cases[] = {
      {{{1, small}, {2, std::nextafter(small, 1.0f)}}, 0, nullptr, 0,
       e + "VOLUME does not rise from .001234568 acre-ft in row 1 to .001234568 acre-ft in row 2" + level},
      {{{1, small}, {2, small * 1.000001f}}, 0, nullptr, 0, ""},  // the seventh digit tells
      {{}, 10, [](rating_row& r) -> float& { return r.VOLUME; }, 54.545456f,
       e + "VOLUME does not rise from 54.545456 acre-ft in row 9 to 54.545456 acre-ft in row 10" + level},
      {{}, 10, [](rating_row& r) -> float& { return r.VOLUME; }, 54.54546f, ""},  // the next float: 9 digits tell
      {{}, 5, [](rating_row& r) -> float& { return r.DISCH[0]; }, -1,
       e + "DISCH is below 0 in row 5: a model input reader stops at a negative value\n" + w +
           "DISCH falls as the water rises, from 81.40248 cfs in row 4 to -1. cfs in row 5: routing may be "
           "unstable\n"},
      {{}, 6, [](rating_row& r) -> float& { return r.DEPTH; }, 2.4f,
       e + "DEPTH falls from one row to the next, from 2.5 ft in row 5 to 2.4 ft in row 6: a model input reader stops "
           "at the table\n"},
      {{}, 18, [](rating_row& r) -> float& { return r.DISCH[0]; }, 12345678.9f, ""},  // asterisks in the FTABLE layout
      {{}, 7, [](rating_row& r) -> float& { return r.FLO_THRU; }, infinity, ""},  // a column the readers do not keep, left blank
      {{}, 7, [](rating_row& r) -> float& { return r.AREA; }, infinity, e + "AREA is inf in row 7\n"},
  };
  const reach_record r = worked_reach();
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.expected);
    rating_table table = compute_rating_table(r);
    for (const auto& [row, value] : c.volumes) table.rows[row].VOLUME = value;
    if (c.column != nullptr) c.column(table.rows[c.row]) = c.value;
    output_stream out;
    attach_memory_output(out, 4096);
    // The writer and the layout given to check_reach belong together. Here the text comes from
    // write_model_block, so judged_layout::model has to be passed; the 0 before it says that no
    // earlier line has the same reach number.
    write_model_block(out, r, table);
    std::string lines;
    append_finding_lines(lines, "in.dat", 7, true, r.RCH,
                         check_reach(r, table, finished_lines(out), 0, {}, judged_layout::model));
    EXPECT_EQ(lines, c.expected);
  }
}

// Whether a plain run's table is of use, value by value in every row and
// column: a field of asterisks or a value that is not a number is not.
TEST(CheckReach, ATableIsUsableUnlessAFieldDoesNotFitOrIsNotANumber) {
  const reach_record r = worked_reach();
  // The last argument selects the rule on width. With false, a value too wide for its field makes
  // the table useless; with true it does not, but a value that is not a number still does.
  EXPECT_TRUE(table_is_usable(r, compute_rating_table(r), false));
  EXPECT_TRUE(table_is_usable(r, compute_rating_table(r), true));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int row = 1; row < trapezoid_rows; ++row) {
    for (int column = 0; column < 5; ++column) {
      // A fresh table for every field, so that exactly one value is spoiled at a time and a column
      // or row left out of the look shows up by name. The pointers in fields lead into this table
      // and last no longer than it.
      rating_table table = compute_rating_table(r);
      rating_row& at = table.rows[row];
      float* const fields[] = {&at.DEPTH, &at.AREA, &at.VOLUME, &at.DISCH[0], &at.FLO_THRU};
      *fields[column] = 1e9f;
      EXPECT_FALSE(table_is_usable(r, table, false)) << "row " << row << " column " << column;
      EXPECT_TRUE(table_is_usable(r, table, true)) << "row " << row << " column " << column;
      *fields[column] = nan;
      // The nan replaces the 1e9 in the same field. With true the 1e9 was just accepted, so only
      // the nan can turn the answer.
      EXPECT_FALSE(table_is_usable(r, table, true)) << "row " << row << " column " << column;
    }
  }
  reach_record wide = r;
  // All values of this table are sound. Only the number, five digits for the 4 columns of the
  // FTABLE line, makes it unusable.
  wide.RCH = 10000;
  EXPECT_FALSE(table_is_usable(wide, compute_rating_table(wide), false));
}

TEST(CheckReach, RealisticReachesGiveNoFinding) {
  input_stream in;
  attach_input_text(in, testing::read_file(REACHRATE_SOURCE_DIR "/examples/reaches.dat"));
  reach_record r;
  int reaches = 0;
  while (read_reach_record(in, r) == read_success) {
    ++reaches;
    EXPECT_EQ(finding_lines(r, block_text(r)), "") << "reach " << r.RCH;
  }
  // The loop ends on anything but read_success, a malformed record included. Without this count,
  // an example file that stops early or cannot be read would pass with nothing checked.
  EXPECT_EQ(reaches, 5);
  EXPECT_EQ(finding_lines(worked_reach(), block_text(worked_reach())), "");
  // 9999 and -999 are the widest numbers that fit 4 columns, the last good neighbours of 10000 and
  // -1000.
  EXPECT_EQ(finding_lines(worked_reach(9999), block_text(worked_reach(9999))), "");
  EXPECT_EQ(finding_lines(worked_reach(-999), block_text(worked_reach(-999))), "");
}

// The quick look gives one answer on both paths: for realistic and spoiled
// reaches, and for rows whose neighbouring values differ by less than their
// fields show, lie at the edges of the digits' range or are not numbers.
TEST(CheckReach, TheQuickLookOfTheRowsIsTheSameOnEveryPath) {
  // Must come before any call of rows_look_sound_avx512, whose instructions a processor without
  // AVX-512 cannot run.
  if (!has_avx512_checks()) GTEST_SKIP() << "no AVX-512 on this processor: the rows are looked at one way";
  std::vector<rating_table> tables;
  bench::reach_generator generator;
  for (int i = 0; i < 3000; ++i) tables.push_back(compute_rating_table(bench::generate_reach(generator, i + 1)));
  const rating_table worked = compute_rating_table(worked_reach());
  // Each large limit appears with the float just below it, to test both sides of a comparison. The
  // others are values on which scalar and vector code easily part: -0.0 equals 0.0 but has its
  // sign bit set, and a nan fails every ordered comparison.
  const float edges[] = {0.0f, -0.0f, -1e-4f, 9.9e5f, std::nextafter(9.9e5f, 0.0f), 9.9e6f, std::nextafter(9.9e6f, 0.0f),
                         9.9e7f, std::nextafter(9.9e7f, 0.0f), std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()};
  float rating_row::*const columns[] = {&rating_row::DEPTH, &rating_row::AREA, &rating_row::VOLUME,
                                        &rating_row::FLO_THRU};
  for (int row = 1; row < trapezoid_rows; ++row) {
    for (float rating_row::*column : columns)
      for (const float edge : edges) {
        rating_table t = worked;
        t.rows[row].*column = edge;
        tables.push_back(t);
      }
    // DISCH needs a loop of its own because a pointer to a float member cannot name an element of
    // an array.
    for (const float edge : edges) {
      rating_table t = worked;
      t.rows[row].DISCH[0] = edge;
      tables.push_back(t);
    }
    // The row above's values, and values a little above and below them.
    for (const float step : {0.0f, 1e-6f, -1e-6f, 4e-3f, -4e-3f}) {
      // A step of 1e-6 on a volume of 54.545 changes nothing in the written 54.55, while 4e-3
      // makes it 54.76. So the list holds rows that are level, level only as written, and plainly
      // rising or falling.
      rating_table t = worked;
      const rating_row& above = t.rows[row - 1];
      t.rows[row].VOLUME = above.VOLUME * (1 + step);
      tables.push_back(t);
      // Restores the row changed above so that VOLUME is sound again. The row above was never
      // changed, so the reference still gives the worked values.
      t = worked;
      t.rows[row].AREA = above.AREA * (1 + step);
      // Moves against AREA on purpose. With a step of 4e-3 in row 10, AREA rises from 12.121 to
      // about 12.170 while DISCH falls from 729.55 to about 726.63, so one column falls whichever
      // sign the step has.
      t.rows[row].DISCH[0] = above.DISCH[0] * (1 - step);
      tables.push_back(t);
    }
  }
  int sound = 0;
  for (const rating_table& t : tables) {
    output_stream out;
    attach_memory_output(out, 4096);
    write_ftable_block(out, 101, t);
    const std::string_view text = finished_lines(out);
    const bool scalar = rows_look_sound_scalar(t, text);
    // An assertion rather than an expectation: the first table on which the two paths differ ends
    // the test and is printed, instead of thousands of blocks.
    ASSERT_EQ(rows_look_sound_avx512(t, text), scalar) << text;
    sound += scalar ? 1 : 0;
  }
  // Agreement alone would also hold if both paths gave the same answer for everything. The two
  // counts make sure that sound and unsound tables are both there in quantity.
  EXPECT_GT(sound, 1000);
  EXPECT_GT(static_cast<int>(tables.size()) - sound, 500);
}

TEST(CheckReach, ReachNumbersSeen) {
  reach_numbers_seen seen;
  EXPECT_EQ(note_reach_number(seen, 101, 1), 0u);
  EXPECT_EQ(note_reach_number(seen, 102, 2), 0u);
  EXPECT_EQ(note_reach_number(seen, 101, 3), 1u);
  EXPECT_EQ(note_reach_number(seen, 101, 4), 1u);
  // -9999 and 99999 are the ends of what a 5-column field can hold; the next numbers outside and
  // the smallest 32-bit integer, which has no positive counterpart in 32 bits, must be remembered
  // just as well.
  for (const std::int32_t number : {-9999, 99999, -10000, 100000, std::numeric_limits<std::int32_t>::min()}) {
    EXPECT_EQ(note_reach_number(seen, number, 5), 0u) << number;
    EXPECT_EQ(note_reach_number(seen, number, 6), 5u) << number;
  }
  // Lines beyond 2^32, as in an input of billions of records.
  constexpr std::uint64_t far = (std::uint64_t{1} << 32) + 7;
  // Cut to 32 bits this line would read 7, so getting far back shows that the whole number is
  // kept. Reach 101 must still give 1 afterwards, and the largest 32-bit line, where such a store
  // runs out, must come back as itself.
  EXPECT_EQ(note_reach_number(seen, 103, far), 0u);
  EXPECT_EQ(note_reach_number(seen, 103, far + 1), far);
  EXPECT_EQ(note_reach_number(seen, 101, far + 2), 1u);
  EXPECT_EQ(note_reach_number(seen, 104, std::numeric_limits<std::uint32_t>::max()), 0u);
  EXPECT_EQ(note_reach_number(seen, 104, far + 3), std::uint64_t{std::numeric_limits<std::uint32_t>::max()});
}

// Why a first record ended the run: the record as read, and the first line.
TEST(CheckReach, WhyTheFirstRecordEndedTheRun) {
  struct first_case {
    std::string input;
    std::string expected;
  };
  const std::string worked = "    1     2.5   820.0   800.0    20.0    40.0     6.0    0.02     1.0     1.0";
  // Columns follow the text as read. In 1,2.5,8x0 the commas end RCH and LENGTH early, so ELUP
  // starts in column 7 instead of 14. The worked line fills 77 columns, so a carriage return after
  // it spoils no field and the reason has to come from the line itself. The UTF-16 input needs its
  // length of 14, as a string built from the literal alone would stop at the first zero byte; the
  // literal is split before the 1 because \01 would be read as one octal escape.
  const first_case cases[] = {
      {"", "the file is empty"},
      {"\n   \n\n", "the file holds blank lines only"},
      {"    1     2.5   82O.0   800.0\n", "the first record is malformed: ELUP in columns 14-21 holds '   82O.0'"},
      {"    1\t2.5\n", "the first record is malformed: LENGTH in columns 6-13 holds '\\t2.5'"},
      {"1,2.5,8x0\n", "the first record is malformed: ELUP in columns 7-14 holds '8x0'"},
      {"\n  \n  1.0     2.5", "the first record is malformed: RCH in columns 1-5 holds '  1.0'"},
      {"\xEF\xBB\xBF" + worked + "\n",
       "the first record is malformed: RCH in columns 1-5 holds '\\xef\\xbb\\xbf  ' (the file starts with a UTF-8 "
       "byte-order mark, which shifts every column; save it without one)"},
      {std::string("\xFF\xFE \0 \0 \0 \0" "1\0\n\0", 14),
       "the first record is malformed: RCH in columns 1-5 holds '\\xff\\xfe \\x00 ' (the file is UTF-16 (two "
       "bytes a character); save it as plain ASCII or UTF-8 text)"},
      {"    1     2.5\r    2     2.5\r",
       "the first record is malformed: ELUP in columns 14-21 holds '\\r    2  ' (the lines end in carriage "
       "returns without line feeds; save the file with LF or CR LF line ends)"},
      {"RCH,LENGTH,ELUP,ELDN,W1,W2,BKFH,SFP,NCH,NFP\n101,0.85,1520\n",
       "the first line looks like a CSV header: give --from=csv or a name ending in .csv"},
      {"\"rch\";\"length\";\"name\"\n", "the first line looks like a CSV header: give --from=csv or a name ending in .csv"},
      {"  RCH  LENGTH    ELUP    ELDN\n" + worked + "\n",
       "the first line is a heading of column names, not a record: remove it"},
      {"  FTABLE       1\n ROWS COLS ***\n", "the input holds FTABLE blocks: are the two names swapped?"},
      {worked + "\r" + worked + "\r",
       "the first line holds carriage returns without line feeds, so the file is one line: save it with LF or CR "
       "LF line ends"},
      {"  -12     2.5\n", "the first reach number is -12: the first reach number must be above 0, or the run ends at once"},
      {"    0\n" + worked + "\n",
       "the first reach number is 0: the first reach number must be above 0, or the run ends at once"},
  };
  for (const first_case& c : cases) {
    SCOPED_TRACE(c.input);
    input_stream in;
    attach_input_text(in, c.input);
    first_record_view view;
    // The record must be read before the rest of the view is filled, since reading sets
    // latest_line and line_number. The view only points at the line, so in has to outlive it. A
    // line number still at 0 tells an empty file from one of blank lines.
    view.outcome = read_reach_record(in, view.record);
    view.line = &in.latest_line;
    view.input_empty = in.line_number == 0;
    EXPECT_EQ(first_record_reason(view), c.expected);
    const finding f = first_record_finding(view);
    EXPECT_EQ(f.level, finding_level::error);
    EXPECT_EQ(f.message, c.expected + "; nothing was written");
  }
  // CSV is not read by lines: the reason comes from the reader's state.
  first_record_view csv;
  // Both cases end the input without a row; header_read alone decides between the two reasons.
  csv.outcome = read_end_of_input;
  csv.header_read = true;
  EXPECT_EQ(first_record_reason(csv), "the header is followed by no row");
  csv.header_read = false;
  EXPECT_EQ(first_record_reason(csv), "the file holds comments and blank lines only");
}

// A comma that ends a field where a decimal comma was likely meant; the
// comma-ended record form and commas after column 77 are no such fault.
TEST(CheckReach, ADecimalCommaIsNamedOncePerReach) {
  struct comma_case {
    std::string line;
    std::string expected;  // empty: no warning
  };
  // The first line has two decimal commas, 3,40 and 1494,5, and only the first is named. In the
  // line with 820.0, the comma stands in column 22, right after the full ELUP field; that is the
  // comma-ended form, so the later 800,5 brings no warning either.
  const comma_case cases[] = {
      {"  101    3,40  1494,5", "LENGTH in columns 6-13 holds '3,40': a comma ends a field early, so it reads 3; is "
                               "it a decimal comma?"},
      {"  1,5     2.5", "RCH in columns 1-5 holds '1,5': a comma ends a field early, so it reads 1; is it a decimal "
                        "comma?"},
      {"    1     2.5   820.0   800.0    20.0    40.0     6.0    0.02     1.0    1,25",
       "NFP in columns 70-77 holds '1,25': a comma ends a field early, so it reads 1; is it a decimal comma?"},
      {"1,2.5,820,800,20,40,6,0.02,1,1", ""},
      {"    1     2.5   820.0,  800,5", ""},
      {"1, 2.5, 820, 800", ""},
      {"    1     2.5   820.0   800.0    20.0    40.0     6.0    0.02     1.0     1.0  note: 3,5", ""},
  };
  for (const comma_case& c : cases) {
    SCOPED_TRACE(c.line);
    const finding f = decimal_comma_finding(c.line);
    EXPECT_EQ(f.message, c.expected);
    // An empty message means no finding, and the level then says nothing, so it is compared only
    // where a warning is due.
    if (!c.expected.empty()) {
      EXPECT_EQ(f.level, finding_level::warning);
    }
  }
}

TEST(CheckReach, SummaryLine) {
  check_tally tally;
  EXPECT_EQ(summary_line(tally), "reachrate: checked 0 reaches: 0 errors, 0 warnings\n");
  tally.reaches = 1;
  count_findings(tally, {{finding_level::error, "a"}}, true);
  EXPECT_EQ(summary_line(tally), "reachrate: checked 1 reach: 1 error, 0 warnings in 1 reach\n");
  tally.reaches = 6;
  // The flag says whether the findings count towards the reaches that have any. This call adds one
  // error, one warning and a reach; the next, with false, adds a warning but no reach; the last
  // has no findings and adds nothing even with true. That gives 2 errors and 2 warnings in 2
  // reaches. The number checked is set by hand, as count_findings leaves it alone.
  count_findings(tally, {{finding_level::error, "b"}, {finding_level::warning, "c"}}, true);
  count_findings(tally, {{finding_level::warning, "d"}}, false);
  count_findings(tally, {}, true);
  EXPECT_EQ(summary_line(tally), "reachrate: checked 6 reaches: 2 errors, 2 warnings in 2 reaches\n");
}

TEST(CheckReach, FindingLineForms) {
  std::string text;
  // With false the reach part is left out, so the 0 passed as its number does not appear. Both
  // calls add to the same text, and the second keeps the warning before the error: findings are
  // printed in the order given, not sorted by level.
  append_finding_lines(text, "data/in put.dat", 12, false, 0, {{finding_level::error, "no record"}});
  append_finding_lines(text, "in.dat", 3, true, -12, {{finding_level::warning, "w"}, {finding_level::error, "e"}});
  EXPECT_EQ(text,
            "data/in put.dat:12: error: no record\n"
            "in.dat:3: reach -12: warning: w\n"
            "in.dat:3: reach -12: error: e\n");
}

}  // namespace
}  // namespace reachrate
