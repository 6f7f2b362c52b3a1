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
  const std::string text =
      "RUN\r\n"
      "FTABLES     \r\n"
      "*** FTABLE    7 in a comment\r\n"
      "  FTABLE    7 ***\r\n"
      "  FTABLE      5\r\n"
      "   19    4\r\n"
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
  // Both lines for table 7 hold *** within the first 80 columns and are passed over. The heading
  // of table 12 is 15 characters followed by 69 blanks, so its *** starts in column 85, too far
  // right to make the line a comment.
  ASSERT_EQ(section.tables.size(), 2u);
  EXPECT_EQ(section.tables[0].number, 5);
  // A table's range runs from the start of its heading line to just past the line end of its END
  // FTABLE line, so the blank line after table 5 is outside it.
  EXPECT_EQ(text.substr(section.tables[0].begin, section.tables[0].end - section.tables[0].begin),
            "  FTABLE      5\r\n   19    4\r\n  END FTABLE  5\r\n");
  EXPECT_EQ(section.tables[1].number, 12);
  EXPECT_EQ(text.substr(section.closing_line), "END FTABLES\r\nEND RUN\r\n");

  model_section none;
  // A file without the section is still read with success, and the caller gets a place to put one.
  // The lines RUN and X take 4 + 2 bytes, so offset 6 is the start of the indented END RUN.
  ASSERT_TRUE(find_model_section("RUN\nX\n  END RUN\nEND RUN\n", none, problem));
  EXPECT_FALSE(none.exists);
  EXPECT_EQ(none.new_section_at, 6u);  // the first END RUN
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
  // An unclosed table is named by its heading line, a repeated one by its second heading. The
  // heading with its 1 in column 14 stops there, so columns 13-15 give '1 ' and are refused: the
  // number has to end in column 15.
  const bad_case cases[] = {
      {"FTABLES\n" + open + "END FTABLES\n", 2, "FTABLE 1 has no END FTABLE before END FTABLES"},
      {"FTABLES\n" + open + "  FTABLE      2\n", 2, "FTABLE 1 has no END FTABLE before the FTABLE of line 3"},
      {"FTABLES\n" + open, 2, "FTABLE 1 has no END FTABLE"},
      {"FTABLES\n" + open + close + open + close + "END FTABLES\n", 4,
       "table 1 is also on line 2: two tables with one number"},
      {"FTABLES\n" + open + "  END FTABLE  2\nEND FTABLES\n", 3, "END FTABLE '  2' closes FTABLE 1 of line 2"},
      {"FTABLES\n" + close + "END FTABLES\n", 2, "END FTABLE without its FTABLE"},
      {"FTABLES\n  FTABLE      0\n", 2, "the FTABLE line holds '  0' in columns 13-15"},
      {"FTABLES\n  FTABLE    1 \n", 2, "the FTABLE line holds '1 ' in columns 13-15"},
      {"FTABLES\n  FTABLE     x1\n", 2, "the FTABLE line holds ' x1' in columns 13-15"},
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
    // rfind from position 0 can match only at the start, so the message must begin with the
    // expected words but may go on after them.
    EXPECT_EQ(problem.what.rfind(c.what, 0), 0u) << c.text << problem.what;
  }
}

TEST(ModelSplice, TablesReplacedInPlaceAndAddedBeforeTheSectionEnd) {
  const std::string text =
      "FTABLES\r\n"
      "  FTABLE      1\r\n old one\r\n  END FTABLE  1\r\n"
      "*** kept\r\n"
      "  FTABLE      2\r\n old two\r\n  END FTABLE  2\r\n"
      "END FTABLES";
  // These lines end in \n while the file uses \r\n, so the splice has to convert them. The blank
  // line after table 2 is dropped where it replaces an old table; the one after the added table 3
  // stays.
  const std::string blocks =
      "  FTABLE      2\n new two\n  END FTABLE  2\n\n  FTABLE      3\n new three\n  END FTABLE  3\n\n";
  model_section section;
  model_problem problem;
  ASSERT_TRUE(find_model_section(text, section, problem)) << problem.what;
  std::size_t tables = 0;
  const std::string spliced = splice_model_tables(
      text, section, blocks,
      {{2, 0, blocks.find("  FTABLE      3")}, {3, blocks.find("  FTABLE      3"), blocks.size()}}, tables);
  EXPECT_EQ(spliced,
            "FTABLES\r\n"
            "  FTABLE      1\r\n old one\r\n  END FTABLE  1\r\n"
            "*** kept\r\n"
            "  FTABLE      2\r\n new two\r\n  END FTABLE  2\r\n"
            "  FTABLE      3\r\n new three\r\n  END FTABLE  3\r\n\r\n"
            "END FTABLES");
  // The count covers the whole section after the splice: table 1 kept, 2 replaced and 3 added,
  // although two blocks were given.
  EXPECT_EQ(tables, 3u);
}

}  // namespace
}  // namespace reachrate
