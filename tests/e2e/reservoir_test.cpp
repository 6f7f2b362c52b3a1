// Reservoirs from the command line (--outlets): the example's tables in
// every layout and at every thread count, --check's findings, bad input
// that writes nothing, the figure, and the other table formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "table_writer.h"

namespace reachrate::testing {
namespace {

// Runs the command-line tool in a temporary folder made for each test and compares its exit
// status, streams and files with exact text. The tests on the pond example copy it from the source
// tree; the others write small tables of their own. Every run goes through run_with, whose
// tool_result carries the status and both streams. Later checks lean on files left by earlier
// runs, so their order matters: ponds.ftb is the reference for the ftable layout, and b.ftb for
// the other table formats.
const std::string examples = REACHRATE_SOURCE_DIR "/examples/";

// The copies keep their names, so the arguments and the expected messages can name them without a
// path.
void copy_examples(const temp_folder& folder) {
  for (const char* name : {"pond.csv", "pond-outlets.csv"}) write_file(folder.file(name), read_file(examples + name));
}

TEST(Reservoirs, TheExampleInEveryLayoutTheSameAtEveryThreadCount) {
  temp_folder folder;
  copy_examples(folder);
  const tool_result shown = run_with(folder, {"--outlets=pond-outlets.csv", "pond.csv", "ponds.ftb"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  // ROWS depends on the number of exits: a table has DEPTH, AREA, VOLUME and a DISCH column for
  // each exit. Reach 501 has 6 such columns, and 83 rows of them are 498 values; reach 502 has 4,
  // and 125 rows are 500 values.
  EXPECT_EQ(shown.out,
            "   RCH    BOTTOM       TOP  SURVEY   WORKS   EXITS    ROWS\n\n"
            "   501    840.00    852.00       7       4       3      83\n"
            "   502    612.00    618.00       6       1       1     125\n");
  // Kept for the comparison with --to=ftable below. Its FLO-THRU can be worked by hand: in the top
  // row of reach 501 the exits sum to 86.43 + 581.97 + 1.50 = 669.90 cfs, and 42.23 acre-feet x
  // 43560 / 669.90 / 60 gives 45.8 minutes.
  const std::string blocks = read_file(folder.file("ponds.ftb"));
  // The cut falls just before row 1, whose depth is 1.000, so the headings and row 0 are compared
  // byte for byte. COLS says 6 although seven columns are printed: FLO-THRU is not counted.
  EXPECT_EQ(blocks.substr(0, blocks.find("     1.000")),
            "  FTABLE     501\n ROWS COLS ***\n   83    6\n"
            "     DEPTH      AREA    VOLUME    DISCH1    DISCH2    DISCH3  FLO-THRU ***\n"
            "      (FT)   (ACRES)   (AC-FT)     (CFS)     (CFS)     (CFS)     (MIN) ***\n"
            "     0.000     0.800      0.00      0.00      0.00      0.00       0.0\n");
  // The top row: the dam top at depth 12, each exit's discharge, the time of their sum.
  EXPECT_NE(blocks.find("    12.000     6.800     42.23     86.43    581.97      1.50      45.8\n  END FTABLE 501\n"),
            std::string::npos);
  for (const std::string to : {"ftable", "csv", "model"}) {
    std::string first;
    // "1" must stay first: its output is the reference that the other thread counts are compared
    // with.
    for (const std::string jobs : {"1", "4", "0"}) {
      const std::string out = "out-" + to + "-" + jobs;
      const tool_result r =
          run_with(folder, {"-q", "--check", "-j", jobs, "--to=" + to, "--outlets=pond-outlets.csv", "pond.csv", out});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      // The summary of --check goes to the error stream even with -q and even when there is
      // nothing to report.
      EXPECT_EQ(r.err, "reachrate: checked 2 reaches: 0 errors, 0 warnings\n");
      const std::string text = read_file(folder.file(out));
      if (jobs == "1") first = text;
      EXPECT_EQ(text, first) << to << " -j " << jobs;
    }
    // Asking for ftable by name must give the same bytes as the first run, which gave no --to.
    if (to == "ftable") {
      EXPECT_EQ(first, blocks);
    }
  }
  // The 90 characters are the heading line, 82 with its newline, and the first 8 of row 0.
  // Changing a column name means changing this length too.
  EXPECT_EQ(read_file(folder.file("out-csv-1")).substr(0, 90),
            "RCH,ROW,DEPTH_FT,AREA_AC,VOLUME_ACFT,DISCH1_CFS,DISCH2_CFS,DISCH3_CFS,FLOTHRU_MIN\n501,0,0,");
  // --rows asks for another count; a table of 1000 values at most.
  ASSERT_EQ(run_with(folder, {"-q", "--rows=20", "--outlets=pond-outlets.csv", "pond.csv", "twenty.ftb"}).exit_code, 0);
  EXPECT_NE(read_file(folder.file("twenty.ftb")).find(" ROWS COLS ***\n   20    6\n"), std::string::npos);
  // 200 rows x 6 columns are 1200 values; 1000 / 6 rounds down to the 166 rows of the message.
  // Reach 502 would fit with 200 x 4 = 800, but one reach over the limit fails the run.
  const tool_result many = run_with(folder, {"-q", "--rows=200", "--outlets=pond-outlets.csv", "pond.csv", "x.ftb"});
  EXPECT_EQ(many.exit_code, 3);
  EXPECT_EQ(many.err,
            "reachrate: pond.csv:5: reach 501: --rows=200 with 3 exits is 1200 values, more than the 1000 a table "
            "holds: at most 166 rows\n");
}

TEST(Reservoirs, BadInputWritesNothing) {
  temp_folder folder;
  const std::string survey = "RCH,ELEVATION,AREA\n7,100,1\n7,102,2\n";
  const std::string outlets = "RCH,EXIT,TYPE,CREST,LENGTH,COEFF\n7,1,weir,101,10,3\n";
  // One failing run: the two tables to write, options to add, and the exact status and error text
  // to expect.
  struct bad_case {
    std::string survey, outlets;
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  // Status 3 stands for tables that were opened but whose content is refused, status 2 for a file
  // that cannot be opened. The survey with only a heading gives two messages, the warning about
  // the unused outlet works before the error.
  const bad_case cases[] = {
      {survey + "7,100,3\n", outlets, {}, 3,
       "reachrate: s.csv:4: reach 7: ELEVATION 100 ft is also that of line 2: each survey row is of its own "
       "elevation\n"},
      {survey, "RCH,EXIT,TYPE,CREST,LENGTH,COEFF\n7,1,weir,101,-10,3\n", {}, 3,
       "reachrate: o.csv:2: reach 7: LENGTH -10 ft is below zero\n"},
      {survey, "RCH,EXIT,TYPE\n7,1,flap\n", {}, 3,
       "reachrate: o.csv:2: reach 7: TYPE: 'flap' is not a TYPE: weir, orifice, riser or pump\n"},
      {survey + "8,10,1\n8,11,1\n", outlets, {}, 3,
       "reachrate: s.csv:4: reach 8: 'o.csv' has no structure of it: a reservoir needs its outlet works\n"},
      {"RCH,ELEVATION,AREA\n", outlets, {}, 3,
       "reachrate: o.csv:2: reach 7: warning: 's.csv' has no survey of reach 7: its outlet works are left out\n"
       "reachrate: s.csv:1: no reach was written: the storage survey has no rows\n"},
      {survey, outlets, {"--outlets=none.csv"}, 2,
       "reachrate: cannot open outlet works 'none.csv': No such file or directory\n"},
  };
  for (const bad_case& c : cases) {
    write_file(folder.file("s.csv"), c.survey);
    write_file(folder.file("o.csv"), c.outlets);
    // Written anew for each case, so that a case which spoils the file cannot affect the next one.
    write_file(folder.file("out.ftb"), "as it was\n");
    std::vector<std::string> arguments = {"-q", "--outlets=o.csv"};
    // The case's options come after --outlets=o.csv, so the --outlets=none.csv of the last case
    // overrides it.
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    arguments.insert(arguments.end(), {"s.csv", "out.ftb"});
    const tool_result r = run_with(folder, arguments);
    EXPECT_EQ(r.exit_code, c.status) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(folder.file("out.ftb")), "as it was\n") << c.err;
  }
  // Bad usage.
  const std::pair<std::vector<std::string>, std::string> usage[] = {
      {{"--rows=20", "s.csv", "out.ftb"},
       "--rows sets the rows of a reservoir's table or of a reach of cross-sections: give --outlets=FILE, a HEC-RAS "
       "geometry (.g01-.g99, --from=ras) or --from=survey"},
      {{"--outlets=o.csv", "--rows=1", "s.csv", "out.ftb"}, "invalid number of rows '1' for '--rows': 2 to 250"},
      {{"--outlets=o.csv", "--observed=p.csv", "s.csv", "out.ftb"},
       "--observed fits the roughness of channel reaches: a reservoir has none"},
      {{"--columns=ELEVATION=STAGE", "s.csv", "out.ftb"},
       "--columns: a field of a reservoir's survey or outlet works: give --outlets=FILE too"},
  };
  // Usage errors differ from the failures above by the closing "Try" line. The files of the last
  // case are still in the folder, but p.csv is never made: --observed is refused for what it asks,
  // not for a file that is absent. The upper bound of 250 rows suits a reservoir with one exit:
  // 250 x 4 columns are just 1000 values.
  for (const auto& [arguments, message] : usage) {
    const tool_result r = run_with(folder, arguments);
    EXPECT_EQ(r.exit_code, 2) << message;
    EXPECT_EQ(r.err, "reachrate: " + message + "\nTry 'reachrate --help' for more information.\n");
  }
}

TEST(Reservoirs, CheckTellsWhatTheTableNeverShows) {
  temp_folder folder;
  // Reach 9 has an area of 0 at both elevations, so its volume stays 0 and cannot rise from row to
  // row. That is the one error; the other findings are warnings.
  write_file(folder.file("s.csv"), "RCH,ELEVATION,AREA\n7,100,2\n7,104,2\n8,50,1\n8,52,3\n9,10,0\n9,11,0\n");
  // In reach 7, exit 1 has a weir of length 0 and exit 2 a crest at 105 ft, above the survey's 104
  // ft, so both columns stay 0. Exit 1 of reach 8 has two weirs: the one at 51 ft flows below the
  // 52 ft top, so only the one at 53 ft is reported, not the whole column.
  write_file(folder.file("o.csv"),
             "RCH,EXIT,TYPE,CREST,LENGTH,COEFF\n7,1,weir,101,0,3\n7,2,weir,105,10,3\n8,1,weir,51,10,3\n"
             "8,1,weir,53,10,3\n9,1,weir,10.5,1,3\n");
  // No output file is named: --check can run on the survey and the outlet works alone. Each
  // finding starts with the line of the reach's first survey row, here 2, 4 and 6.
  const tool_result r = run_with(folder, {"-q", "--check", "--outlets=o.csv", "s.csv"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err,
            "s.csv:2: reach 7: warning: DISCH1 is 0 in every row: exit 1's structures let no water out within the "
            "table (a LENGTH, DIAMETER, COEFF or RATE of 0?)\n"
            "s.csv:2: reach 7: warning: DISCH2 is 0 in every row: the weir of line 3 of o.csv has its CREST at 105 "
            "ft, and the top row, the survey's highest elevation, is 104 ft; does the survey reach high enough?\n"
            "s.csv:4: reach 8: warning: the weir of line 5 of o.csv has its CREST at 53 ft, not below the top row "
            "(52 ft, the survey's highest elevation): it never flows within the table\n"
            "s.csv:6: reach 9: error: VOLUME does not rise in row 0 to row 1: a model interpolating on the volume "
            "cannot use the table\n"
            "reachrate: checked 3 reaches: 1 error, 3 warnings in 3 reaches\n");
}

TEST(Reservoirs, TheFigureDrawsEachExit) {
  temp_folder folder;
  copy_examples(folder);
  const tool_result r = run_with(folder, {"-q", "--plot=ponds.svg", "--outlets=pond-outlets.csv", "pond.csv", "p.ftb"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string svg = read_file(folder.file("ponds.svg"));
  EXPECT_NE(svg.find("Discharge: a line for each exit, numbered at its upper end, of reach 501 (3 exits)."),
            std::string::npos);
  // The closing tag is part of the search, so a longer number that merely ends a different way,
  // such as 10, does not count as label 1.
  for (const char* exit : {">1</text>", ">2</text>", ">3</text>"}) EXPECT_NE(svg.find(exit), std::string::npos);
  // No bankfull depth: no dotted line, no tag.
  EXPECT_EQ(svg.find("Dotted lines"), std::string::npos);
}

TEST(Reservoirs, AGeoPackageSurveyAndDbfOutletWorks) {
  temp_folder folder;
  namespace t = tables;
  t::gpkg_layer layer;
  layer.name = "survey";
  // The suffixes _M and _HA give the units, so the values must be converted to feet and acres:
  // 30.48 m is 100 ft, 31.0896 m is 102 ft, and 1 ha is about 2.471 acres.
  layer.column_names = {"RCH", "ELEVATION_M", "AREA_HA"};
  layer.column_types = {"INTEGER", "REAL", "REAL"};
  layer.fids = {1, 2, 3};
  layer.rows = {{t::integer_cell(7), t::real_cell(30.48), t::real_cell(1)},
                {t::integer_cell(7), t::real_cell(31.0896), t::real_cell(2)},
                {t::integer_cell(7), t::real_cell(31.6992), t::real_cell(3)}};
  ASSERT_EQ(t::write_gpkg(folder.file("survey.gpkg"), {layer}), "");
  t::dbf_table works;
  // Each field is a name, a dBase type (N for numbers, C for text), a width and a number of
  // decimals. Two decimals hold the 4.5 of RATE exactly.
  works.fields = {{"RCH", 'N', 5, 0}, {"EXIT", 'N', 2, 0}, {"TYPE", 'C', 10, 0}, {"ON", 'N', 10, 2},
                  {"RATE", 'N', 10, 2}};
  works.records = {{t::integer_cell(7), t::integer_cell(1), t::text_cell("pump"), t::real_cell(102),
                    t::real_cell(4.5)}};
  ASSERT_EQ(t::write_dbf(folder.file("works.dbf"), works), "");
  // The same reservoir in feet and acres. The areas are 1, 2 and 3 hectares written with many
  // digits, so that rounding here does not show in the printed table.
  write_file(folder.file("s.csv"), "RCH,ELEVATION,AREA\n7,100,2.4710538146716534\n7,102,4.942107629343307\n"
                                   "7,104,7.41316144401496\n");
  write_file(folder.file("o.csv"), "RCH,EXIT,TYPE,ON,RATE\n7,1,pump,102,4.5\n");
  const tool_result tables_run = run_with(folder, {"-q", "--outlets=works.dbf", "survey.gpkg", "a.ftb"});
  ASSERT_EQ(tables_run.exit_code, 0) << tables_run.err;
  ASSERT_EQ(run_with(folder, {"-q", "--outlets=o.csv", "s.csv", "b.ftb"}).exit_code, 0);
  EXPECT_EQ(read_file(folder.file("a.ftb")), read_file(folder.file("b.ftb")));
  // The survey's layer is chosen by --layer; the outlet works' GeoPackage has one.
  t::gpkg_layer other = layer;
  other.name = "more";
  ASSERT_EQ(t::write_gpkg(folder.file("two.gpkg"), {layer, other}), "");
  EXPECT_EQ(run_with(folder, {"-q", "--layer=survey", "--outlets=o.csv", "two.gpkg", "c.ftb"}).exit_code, 0);
  EXPECT_EQ(read_file(folder.file("c.ftb")), read_file(folder.file("b.ftb")));
  // --layer is not given and s.csv is a plain table, so the refusal concerns the outlet works
  // alone. The message lists "more" before "survey", although survey was written first.
  const tool_result two = run_with(folder, {"-q", "--outlets=two.gpkg", "s.csv", "d.ftb"});
  EXPECT_EQ(two.exit_code, 2);
  EXPECT_EQ(two.err, "reachrate: 'two.gpkg' has several layers: more, survey: the outlet works are read from a "
                     "GeoPackage of one\n");
}

}  // namespace
}  // namespace reachrate::testing
