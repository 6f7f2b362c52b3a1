// The FTABLES section of a model input file as model input readers find it,
// the sections that are not well formed, and the splice of new tables.
#include "model/model_update.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reachrate {
namespace {

TEST(ModelSection, TablesAreFoundAsModelInputReadersReadTheLines) {
  // Keywords in columns 1-12 and numbers in 13-15; a line holding *** is a
  // comment wherever it stands in columns 1-80, and not past them.
  // The table's COLS is that of the first line after FTABLE that is no
  // comment and not blank.
  const std::string text =
      "RUN\r\n"
      "FTABLES     \r\n"
      "*** FTABLE    7 in a comment\r\n"
      "  FTABLE    7 ***\r\n"
      "  FTABLE      5\r\n"
      " ROWS COLS ***\r\n"
      "\r\n"
      "   19    6\r\n"
      "  END FTABLE  5\r\n"
      "\r\n"
      " FTABLE      12" +
      std::string(69, ' ') +
      "***\r\n"
      "  END FTABLE 12\r\n"
      "END FTABLES\r\n"
      "END RUN\r\n";
  model_section section;
  model_problem problem;
  ASSERT_TRUE(find_model_section(text, section, problem)) << problem.what;
  EXPECT_TRUE(section.exists);
  EXPECT_EQ(section.line_end, "\r\n");
  ASSERT_EQ(section.tables.size(), 2u);
  EXPECT_EQ(section.tables[0].number, 5);
  EXPECT_EQ(section.tables[0].line, 5u);
  // The ROWS COLS line is a comment and the line after it is blank, so the 6 comes from the fourth
  // line of the table.
  EXPECT_EQ(section.tables[0].columns, 6);
  // begin and end are byte offsets of whole lines, from the start of the FTABLE line through the
  // line end of END FTABLE. The blank line that follows is outside the table.
  EXPECT_EQ(text.substr(section.tables[0].begin, section.tables[0].end - section.tables[0].begin),
            "  FTABLE      5\r\n ROWS COLS ***\r\n\r\n   19    6\r\n  END FTABLE  5\r\n");
  EXPECT_EQ(section.tables[1].number, 12);
  EXPECT_EQ(section.tables[1].columns, 0);  // no size line
  EXPECT_EQ(text.substr(section.closing_line), "END FTABLES\r\nEND RUN\r\n");

  // END RUN, as the section's keywords, from column 1.
  model_section none;
  ASSERT_TRUE(find_model_section("RUN\nX\n  END RUN\nEND RUN\n", none, problem));
  EXPECT_FALSE(none.exists);
  // RUN and X take 4 and 2 bytes with their line feeds and the indented END RUN takes 10, so 16 is
  // the start of the second END RUN. The indented one is passed over.
  EXPECT_EQ(none.new_section_at, 16u);
  EXPECT_EQ(none.line_end, "\n");
}

TEST(ModelSection, ASectionThatIsNotWellFormedIsNamedByItsLine) {
  struct bad_case {
    std::string text;
    std::uint64_t line;
    const char* what;
  };
  const std::string open = "  FTABLE      1\n";
  const std::string close = "  END FTABLE  1\n";
  const bad_case cases[] = {
      {"FTABLES\n" + open + "END FTABLES\n", 2, "FTABLE 1 has no END FTABLE before END FTABLES"},
      {"FTABLES\n" + open + "  FTABLE      2\n", 2, "FTABLE 1 has no END FTABLE before the FTABLE of line 3"},
      {"FTABLES\n" + open, 2, "FTABLE 1 has no END FTABLE"},
      {"FTABLES\n" + open + close + open + close + "END FTABLES\n", 4,
       "table 1 is also on line 2: two tables with one number"},
      {"FTABLES\n" + open + "  END FTABLE  2\nEND FTABLES\n", 3, "END FTABLE '  2' closes FTABLE 1 of line 2"},
      {"FTABLES\n" + close + "END FTABLES\n", 2, "END FTABLE without its FTABLE"},
      {"FTABLES\n  FTABLE      0\n", 2, "the FTABLE line holds '  0' in columns 13-15"},
      {"FTABLES\n  FTABLE    1 2\n", 2, "the FTABLE line holds '1 2' in columns 13-15"},
      {"FTABLES\n  FTABLE     x1\n", 2, "the FTABLE line holds ' x1' in columns 13-15"},
      {"FTABLES\n  FTABLE    \x01\t1\n", 2, "the FTABLE line holds '\\x01\\t1' in columns 13-15"},
      {"FTABLES\n  FTABLE\n", 2, "the FTABLE line holds '' in columns 13-15"},
      {"RUN\n  FTABLES\n", 2, "FTABLES begins in column 3: model input readers take it from column 1 only"},
      {"FTABLES\n\tEND FTABLES\n", 2, "END FTABLES begins in column 2: model input readers take it from column 1"},
      {"RUN\rFTABLES\rEND FTABLES\r", 1, "a carriage return without a line feed"},
      {"RUN\r\nEND RUN\r\n*** \r\r\n", 3, "a carriage return without a line feed"},
      {"FTABLES\n", 1, "the FTABLES section has no END FTABLES"},
      {"RUN\nEND FTABLES\n", 2, "END FTABLES without its FTABLES"},
      {"FTABLES\nFTABLES\n", 2, "FTABLES inside the FTABLES section of line 1"},
      {"FTABLES\nEND FTABLES\nFTABLES\nEND FTABLES\n", 3, "a second FTABLES section; the first is on line 1"},
  };
  for (const bad_case& c : cases) {
    model_section section;
    model_problem problem;
    EXPECT_FALSE(find_model_section(c.text, section, problem)) << c.text;
    EXPECT_EQ(problem.line, c.line) << c.text;
    // rfind with position 0 can match only at the start, so the listed words need only begin the
    // message, which may go on after them.
    EXPECT_EQ(problem.what.rfind(c.what, 0), 0u) << c.text << problem.what;
  }
}

// A section takes 500 tables: a replaced one adds none, and the first past
// the limit is named with the count of those after it.
TEST(ModelPlan, TheSectionTakesFiveHundredTablesAndNoneWithFewerColumns) {
  std::string text = "FTABLES\n";
  for (int n = 1; n <= 499; ++n) {
    const std::string number = std::to_string(n);
    const std::string field = std::string(3 - number.size(), ' ') + number;
    text += "  FTABLE    " + field + "\n   19    " + (n == 7 ? "6" : "4") + "\n  END FTABLE" + field + "\n";
  }
  text += "END FTABLES\n";
  model_section section;
  model_problem problem;
  ASSERT_TRUE(find_model_section(text, section, problem)) << problem.what;
  // The plan carries its count from call to call, so the order of the plan_table calls matters:
  // the section has 499 tables, 600 takes the last place and 601 finds none.
  section_plan plan = plan_section(section);
  EXPECT_EQ(plan_table(plan, 7, 1), table_fate::replaced);
  EXPECT_EQ(plan_table(plan, 600, 2), table_fate::added);  // the 500th
  EXPECT_EQ(plan_table(plan, 8, 3), table_fate::replaced);
  EXPECT_EQ(past_limit_problem(plan), "");
  EXPECT_EQ(plan_table(plan, 601, 4), table_fate::past_limit);
  // A table already in the section is still replaced after the limit has been passed.
  EXPECT_EQ(plan_table(plan, 9, 5), table_fate::replaced);
  EXPECT_EQ(plan_table(plan, 602, 6), table_fate::past_limit);
  EXPECT_EQ(plan_table(plan, 603, 7), table_fate::past_limit);
  EXPECT_EQ(plan.first_past_limit, 601);
  EXPECT_EQ(plan.first_past_limit_line, 4u);
  // 503 is the 500 tables that have a place and the three refused, 601 to 603. The replaced tables
  // 7, 8 and 9 are not counted twice.
  EXPECT_EQ(past_limit_problem(plan),
            "the FTABLES section would hold 503 tables, more than the 500 model input readers take from one "
            "section: table 601 would be number 501, and it and the 2 tables after it are left out");

  // Table 7 has 6 columns: a table of 4 does not replace it, one of 6 does.
  EXPECT_EQ(narrower_table_problem(plan, "m.mod", 7, 4),
            "table 7 of m.mod (line 20) has 6 columns and this reach's table 4: a reach of the model file that takes "
            "an outflow from columns 5-6 would read other values there, so the table is not replaced");
  // There is no problem where the new table is as wide as the old one, nor where there is no old
  // one: 1000 is not in the section, and a default model_section has no tables.
  EXPECT_EQ(narrower_table_problem(plan, "m.mod", 7, 6), "");
  EXPECT_EQ(narrower_table_problem(plan, "m.mod", 8, 4), "");
  EXPECT_EQ(narrower_table_problem(plan, "m.mod", 1000, 4), "");
  EXPECT_EQ(narrower_table_problem(plan_section(model_section{}), "m.mod", 7, 4), "");
}

TEST(ModelSplice, TablesReplacedInPlaceAndAddedBeforeTheSectionEnd) {
  const std::string text =
      "FTABLES\r\n"
      "  FTABLE      1\r\n old one\r\n  END FTABLE  1\r\n"
      "*** kept\r\n"
      "  FTABLE      2\r\n old two\r\n  END FTABLE  2\r\n"
      "END FTABLES";
  const std::string blocks =
      "  FTABLE      2\n new two\n  END FTABLE  2\n\n  FTABLE      3\n new three\n  END FTABLE  3\n\n";
  model_section section;
  model_problem problem;
  ASSERT_TRUE(find_model_section(text, section, problem)) << problem.what;
  std::size_t tables = 0;
  // Each entry holds a table's number and the begin and end of its text within blocks. Table 2's
  // range runs up to table 3's FTABLE line, so it includes the blank line between them.
  const std::string spliced = splice_model_tables(
      text, section, blocks,
      {{2, 0, blocks.find("  FTABLE      3")}, {3, blocks.find("  FTABLE      3"), blocks.size()}}, tables);
  // The line feeds of the blocks become the file's \r\n. Table 2 goes in without its trailing
  // blank line, while the added table 3 keeps its own. The last line still has no line end.
  EXPECT_EQ(spliced,
            "FTABLES\r\n"
            "  FTABLE      1\r\n old one\r\n  END FTABLE  1\r\n"
            "*** kept\r\n"
            "  FTABLE      2\r\n new two\r\n  END FTABLE  2\r\n"
            "  FTABLE      3\r\n new three\r\n  END FTABLE  3\r\n\r\n"
            "END FTABLES");
  // The count is of the tables in the spliced section, with the untouched table 1 among them.
  EXPECT_EQ(tables, 3u);
}

}  // namespace
}  // namespace reachrate
