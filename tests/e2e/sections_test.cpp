// Whole runs on cross-sections: a HEC-RAS geometry (chosen by its name) and
// a survey CSV into every sink, the same bytes at every thread count, the
// reach map, bad input ending the run as other bad input does, --check's
// findings, calibration and the figure, the options' usage errors, and a
// huge geometry streamed in bounded memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/section_generator.h"
#include "e2e/e2e_support.h"

namespace reachrate::testing {
namespace {

// Runs the built tool on cross-section input and compares its exit status, its standard error and
// the files it writes with expected text. Each test has a temporary folder of its own, starts the
// tool there and reads the results back, often counting a marker with count_of. Several tests
// share small_geometry, whose line numbers, stations and heights are built into the messages they
// expect, so a change to its layout moves those too. Exit status 0 goes with a finished run, 2
// with wrong usage, 3 with bad input and 4 with an error found by --check.
const std::string muncie = REACHRATE_SOURCE_DIR "/tests/data/hec-ras/Muncie.g05";

// The search restarts one character after each hit, so overlapping matches count too. A marker
// such as "\n1," begins with the line feed so that it counts only lines starting with "1,", never
// the same characters in mid-row.
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Two reaches of three small sections each: a channel 20 ft wide between
// banks at 30 and 50, overbanks rising to the ends.
std::string small_geometry(const std::string& second_reach_extra = "") {
  std::string text = "Geom Title=Small\nProgram Version=6.50\n\n";
  for (int reach = 1; reach <= 2; ++reach) {
    text += "River Reach=Creek           ,Part " + std::to_string(reach) + "\n\n";
    for (int i = 0; i < 3; ++i) {
      // Beds lie at 90, 89 and 88 ft in reach 1 and at 80, 79 and 78 ft in reach 2, a fall of 1 ft
      // over each length of 1000 ft.
      const double bed = 100 - reach * 10 - i;
      char head[96];
      // The river stations come out as 20, 19, 18 and 10, 9, 8. No station occurs in both reaches,
      // so a message that names a section is unambiguous.
      std::snprintf(head, sizeof(head), "Type RM Length L Ch R = 1 ,%d,1000,1000,1000\n", 30 - reach * 10 - i);
      text += head;
      char points[256];
      // Values stand in columns of eight characters, ten to a line, so the sixth pair goes to a
      // second line. The banks are 3 ft above the bed and the ends 8 ft, the two depths the tests
      // below turn on.
      std::snprintf(points, sizeof(points),
                    "#Sta/Elev= 6 \n       0%8.2f      30%8.2f      32%8.2f      48%8.2f      50%8.2f\n"
                    "      80%8.2f\n",
                    bed + 8, bed + 3, bed, bed, bed + 3, bed + 8);
      text += points;
      text += "#Mann= 3 ,0,0\n       0     .06       0      30    .035       0      50     .06       0\n";
      text += "Bank Sta=30,50\n";
      if (reach == 2 && i == 1) text += second_reach_extra;
      text += "Exp/Cntr=0.3,0.1\n\n";
    }
  }
  return text;
}

// The input is taken as a geometry from its .g05 name alone, with no --from. The output's name is
// enough for .ftb and .csv, while the model layout and the property table are asked for with --to.
TEST(Sections, AGeometryFileIsReadByItsNameIntoEverySink) {
  temp_folder folder;
  const tool_result r = run_with(folder, {"-q", muncie, "out.ftb"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, ": note: the lateral structure at RS "), 3u) << r.err;
  EXPECT_NE(r.err.find("Muncie.g05:553: note: the lateral structure at RS 13214 is skipped; the sections beside "
                       "it are read\n"),
            std::string::npos)
      << r.err;
  const std::string blocks = read_file(folder.file("out.ftb"));
  // The 38 characters are the block's first two lines, 17 and 15 long, and the six that open the
  // third. No --rows is given, so 25 is the default number of rows.
  EXPECT_EQ(blocks.substr(0, 38), "  FTABLE       1\n ROWS COLS ***\n   25 ");
  EXPECT_EQ(count_of(blocks, "\n"), 25u + 7u);
  // The CSV rows, the model layout and the property table.
  EXPECT_EQ(run_with(folder, {"-q", muncie, "rows.csv"}).exit_code, 0);
  // The heading is the file's first line, so each data row of reach 1 has a line feed before it
  // and is counted.
  EXPECT_EQ(count_of(read_file(folder.file("rows.csv")), "\n1,"), 25u);
  EXPECT_EQ(run_with(folder, {"-q", "--to=model", muncie, "model.txt"}).exit_code, 0);
  EXPECT_EQ(read_file(folder.file("model.txt")).substr(0, 24), "FTABLES\n  FTABLE      1\n");
  EXPECT_EQ(run_with(folder, {"-q", "--to=properties", muncie, "properties.csv"}).exit_code, 0);
  const std::string properties = read_file(folder.file("properties.csv"));
  EXPECT_EQ(properties.substr(0, properties.find('\n')),
            "RIVER,REACH,RS,ELEVATION_FT,AREA_LOB_FT2,AREA_CHAN_FT2,AREA_ROB_FT2,CONV_LOB_CFS,CONV_CHAN_CFS,"
            "CONV_ROB_CFS,WP_LOB_FT,WP_CHAN_FT,WP_ROB_FT,TOP_WIDTH_FT");
  // One heading line and 102 rows for each of the 61 sections make 1 + 6222 lines. The 61 is the
  // same count the console line shows under SECTIONS.
  EXPECT_EQ(count_of(properties, "\n"), 1u + 61u * 102u);
  // The console: the heading and echo line of a reach of sections.
  const tool_result loud = run_with(folder, {muncie, "again.ftb"});
  // Without -q the run prints its heading and one line per reach, and the whole of standard output
  // is compared, so a stray line fails here.
  EXPECT_EQ(loud.out,
            "   RCH SECTIONS    LENGTH   FALL/MI     NCH     NFP\n\n"
            "     1       61     2.928     7.866   1.000   1.000\n");
}

// For each set of options, the run with one job gives the reference and the other -j values must
// match it byte for byte, in the file and on standard error. Findings or blocks put out in the
// order the threads finish would fail here.
TEST(Sections, TheSameBytesAtEveryThreadCount) {
  temp_folder folder;
  std::string text = bench::geometry_head();
  bench::reach_generator generator;
  for (int reach = 1; reach <= 40; ++reach) bench::append_generated_reach(text, generator, reach, 12, 40, 20);
  write_file(folder.file("many.g01"), text);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"--to=csv"}, {"--to=properties"}, {"--check", "--rows=60"}}) {
    // Declared inside the loop over the options, so each format gets a reference of its own.
    std::string first_out;
    std::string first_err;
    for (const char* jobs : {"1", "3", "0"}) {
      std::vector<std::string> arguments = {"-q", "-j", jobs};
      arguments.insert(arguments.end(), options.begin(), options.end());
      arguments.push_back("many.g01");
      arguments.push_back("out");
      const tool_result r = run_with(folder, arguments);
      EXPECT_EQ(r.exit_code, 0) << jobs << ' ' << r.err;
      const std::string out = read_file(folder.file("out"));
      // An empty reference marks the first run. The size check below keeps an empty or tiny output
      // from passing as a reference that later runs match trivially.
      if (first_out.empty()) {
        first_out = out;
        first_err = r.err;
        EXPECT_GT(out.size(), 1000u);
      } else {
        EXPECT_EQ(out, first_out) << jobs;
        EXPECT_EQ(r.err, first_err) << jobs;
      }
    }
  }
}

// Run 501 takes sections 20 and 19 of Part 1 and run 502 takes 10 to 8 of Part 2. Only section 18
// belongs to no run, hence the warning about 1 section, and the run still ends with status 0.
TEST(Sections, AReachMapNumbersRunsAndCountsTheSectionsLeftOut) {
  temp_folder folder;
  write_file(folder.file("small.g01"), small_geometry());
  write_file(folder.file("map.csv"), "RCH,RIVER,REACH,RS_FROM,RS_TO,SLOPE\n501,Creek,Part 1,20,19,0.002\n"
                                     "502,Creek,Part 2,10,8,\n");
  const tool_result r = run_with(folder, {"-q", "--reach-map=map.csv", "--rows=5", "small.g01", "out.ftb"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string blocks = read_file(folder.file("out.ftb"));
  EXPECT_EQ(count_of(blocks, "  FTABLE     501\n"), 1u);
  EXPECT_EQ(count_of(blocks, "  FTABLE     502\n"), 1u);
  // The line under the ROWS COLS heading holds 5 rows, from --rows=5, and 4 columns, once in each
  // of the two tables.
  EXPECT_EQ(count_of(blocks, "    5    4\n"), 2u);
  EXPECT_EQ(r.err, "small.g01: warning: 1 section is in no run of the reach map 'map.csv' and left out\n");
  // A bad map is bad input, before anything is written.
  write_file(folder.file("bad.csv"), "RCH,RIVER,REACH,RS_FROM,RS_TO\n5,Creek,Part 1,x,1\n");
  const tool_result bad = run_with(folder, {"-q", "--reach-map=bad.csv", "small.g01", "none.ftb"});
  EXPECT_EQ(bad.exit_code, 3);
  EXPECT_EQ(bad.err, "reachrate: bad.csv:2: column RS_FROM: 'x' is not a river station (a number)\n");
  // Either no file or an empty one satisfies this; what must not happen is that text was written
  // before the map was refused.
  EXPECT_FALSE(file_exists(folder.file("none.ftb")) && !read_file(folder.file("none.ftb")).empty());
  // A map no section of the file is in.
  write_file(folder.file("other.csv"), "RCH,RIVER,REACH,RS_FROM,RS_TO\n5,Brook,Part 1,1,100\n");
  const tool_result none = run_with(folder, {"-q", "--reach-map=other.csv", "small.g01", "empty.ftb"});
  // A map that matches nothing is bad input, not a warning, since the run would otherwise end well
  // with no table.
  EXPECT_EQ(none.exit_code, 3);
  EXPECT_EQ(none.err,
            "reachrate: small.g01: no reach was written: no section of the file is in a run of the reach map "
            "'other.csv'; 'empty.ftb' is not created\n");
}

TEST(Sections, BadInputEndsTheRunAfterTheReachesBeforeIt) {
  temp_folder folder;
  // The second reach's middle section: a bank station off the section.
  write_file(folder.file("bad.g01"), small_geometry("Bank Sta=30,90\n"));
  const tool_result r = run_with(folder, {"-q", "bad.g01", "out.ftb"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "reachrate: bad.g01:51: section 9: Bank Sta: the right bank station 90 is off the section, "
                   "whose stations run 0 to 80\n");
  const std::string blocks = read_file(folder.file("out.ftb"));
  EXPECT_EQ(count_of(blocks, "  FTABLE       1\n"), 1u);
  EXPECT_EQ(count_of(blocks, "FTABLE       2"), 0u);
  // A first section that is bad writes nothing; a file that is no geometry neither.
  write_file(folder.file("kept.ftb"), "kept\n");
  write_file(folder.file("first.g01"),
             "Geom Title=X\nType RM Length L Ch R = 1 ,5,1,1,1\n#Sta/Elev= 2 \n       0     110\n");
  const tool_result first = run_with(folder, {"-q", "first.g01", "kept.ftb"});
  EXPECT_EQ(first.exit_code, 3);
  EXPECT_EQ(first.err, "reachrate: first.g01:3: section 5: #Sta/Elev= 2: 2 of its 4 values follow\n");
  // The old text survives because the fault comes before any reach is complete, so the output must
  // not be emptied when the run merely starts.
  EXPECT_EQ(read_file(folder.file("kept.ftb")), "kept\n");
  // The .g02 name selects the geometry reader, and the first line then shows that the content is
  // something else.
  write_file(folder.file("table.g02"), "RCH,LENGTH\n1,2\n");
  const tool_result table = run_with(folder, {"-q", "table.g02", "kept.ftb"});
  EXPECT_EQ(table.exit_code, 3);
  EXPECT_EQ(table.err, "reachrate: table.g02:1: not a HEC-RAS geometry file: its first line is 'RCH,LENGTH', "
                       "where one begins with a keyword such as 'Geom Title='\n");
  EXPECT_EQ(read_file(folder.file("kept.ftb")), "kept\n");
}

TEST(Sections, CheckTellsOfAFlatReachAndATopAboveTheEnds) {
  temp_folder folder;
  write_file(folder.file("small.g01"), small_geometry());
  // Reach 2 given no fall at all; a top of 10 ft, above every end (8 ft).
  write_file(folder.file("map.csv"), "RCH,RIVER,REACH,RS_FROM,RS_TO,SLOPE\n1,Creek,Part 1,20,18,\n"
                                     "2,Creek,Part 2,10,8,0\n");
  const tool_result r =
      run_with(folder, {"-q", "--check", "--reach-map=map.csv", "--max-depth=10", "small.g01", "out.ftb"});
  // Status 4 comes from the one error, the slope of 0 given in the map. The same warnings in the
  // plain run below leave the status at 0.
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err,
            "small.g01:6: reach 1: warning: the table's top, 10 ft, stands above the ends of 3 sections (the first: "
            "section 20 on line 6), whose water is taken as held by walls there\n"
            "small.g01:35: reach 2: error: the given SLOPE is 0: a slope of 0 or below gives no flow (DISCH 0 in "
            "every row)\n"
            "small.g01:35: reach 2: warning: the table's top, 10 ft, stands above the ends of 3 sections (the "
            "first: section 10 on line 35), whose water is taken as held by walls there\n"
            "reachrate: checked 2 reaches: 1 error, 2 warnings in 2 reaches\n");
  // Without --check, the top above the ends is a warning still.
  const tool_result plain = run_with(folder, {"-q", "--max-depth=10", "small.g01", "plain.ftb"});
  EXPECT_EQ(plain.exit_code, 0);
  EXPECT_EQ(count_of(plain.err, ": warning: the table's top, 10 ft, stands above the ends of 3 sections"), 2u);
}

TEST(Sections, ObservedPointsCalibrateAndTheFigureDrawsReachesOfSections) {
  temp_folder folder;
  write_file(folder.file("small.g01"), small_geometry());
  // Depths of 1 and 2 ft lie below the banks at 3 ft, 5 and 7 ft lie above them, and all stay
  // under the ends at 8 ft. Reach 2 has no points.
  write_file(folder.file("points.csv"), "RCH,DEPTH,DISCH\n1,1,20\n1,2,80\n1,5,900\n1,7,2500\n");
  const tool_result r = run_with(folder, {"-q", "--observed=points.csv", "--fit", "--fit-report=report.csv",
                                          "--plot=curves.svg", "small.g01", "out.ftb"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("small.g01:6: reach 1: note: 4 observed points: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("small.g01:6: reach 1: note: fitted NCH "), std::string::npos) << r.err;
  const std::string report = read_file(folder.file("report.csv"));
  // Skips the heading line and compares the start of the first data row. With no line feed at all,
  // npos + 1 wraps to 0, so an empty report fails the comparison and does not throw.
  EXPECT_EQ(report.substr(report.find('\n') + 1, 8), "1,2,2,0,") << report;
  const std::string figure = read_file(folder.file("curves.svg"));
  EXPECT_NE(figure.find("<svg"), std::string::npos);
  EXPECT_NE(figure.find(">2<"), std::string::npos);
}

TEST(Sections, ASurveyCsvGivesAReachOfOneSection) {
  temp_folder folder;
  // The survey describes the same shape as a section of small_geometry: bed at 100 ft, banks at
  // 103 ft marked L and R, ends at 108 ft. The length and the slope stand only on the first row of
  // the reach.
  write_file(folder.file("survey.csv"),
             "RCH,STATION,ELEVATION,N,BANK,LENGTH_FT,SLOPE\n"
             "7,0,108,0.06,,2000,0.001\n7,30,103,,L,,\n7,32,100,0.035,,,\n7,48,100,,,,\n7,50,103,0.06,R,,\n"
             "7,80,108,,,,\n");
  const tool_result r = run_with(folder, {"-q", "--from=survey", "--rows=3", "survey.csv", "out.csv"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // At bankfull (3 ft): 16 × 3 + 2 × (2 × 3 / 2) ft² over 2000 ft; the discharge of its conveyance.
  const std::string rows = read_file(folder.file("out.csv"));
  EXPECT_EQ(rows.substr(0, rows.find('\n')), "RCH,ROW,DEPTH_FT,AREA_AC,VOLUME_ACFT,DISCH_CFS,FLOTHRU_MIN");
  // RCH 7, ROW 1, DEPTH_FT 3: bankfull, 103 less 100 ft, has to be a row of its own even when the
  // table has only three.
  EXPECT_NE(rows.find("\n7,1,3,"), std::string::npos) << rows;
  EXPECT_EQ(count_of(rows, "\n7,"), 3u);
  // Its property table: the row at the lowest point, then 100 steps to the highest.
  EXPECT_EQ(run_with(folder, {"-q", "--from=survey", "--to=properties", "survey.csv", "p.csv"}).exit_code, 0);
  // A survey has no river or reach name, so the first two columns are empty and the reach number
  // stands in the RS column.
  EXPECT_EQ(count_of(read_file(folder.file("p.csv")), "\n,,7,"), 102u);
}

// No input file is written to the folder, so the exact messages also prove that options are judged
// before any file is opened: a missing file would be reported differently.
TEST(Sections, OptionsOfCrossSectionsGoWithTheirInputs) {
  temp_folder folder;
  struct usage_case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // The values 1 and 251 lie just outside the accepted range of 2 to 250 on either side, so a
  // limit moved by one shows.
  const usage_case cases[] = {
      {{"--rows=25", "in.dat", "out.ftb"},
       "--rows sets the rows of a reservoir's table or of a reach of cross-sections: give --outlets=FILE, a HEC-RAS "
       "geometry (.g01-.g99, --from=ras) or --from=survey"},
      {{"--rows=1", "in.g01", "out.ftb"}, "invalid number of rows '1' for '--rows': 2 to 250"},
      {{"--rows=251", "in.g01", "out.ftb"}, "invalid number of rows '251' for '--rows': 2 to 250"},
      {{"--max-depth=-2", "in.g01", "out.ftb"}, "invalid depth '-2' for '--max-depth': a number of ft above 0"},
      {{"--reach-map=m.csv", "--from=survey", "s.csv", "out.ftb"},
       "--reach-map groups the sections of a HEC-RAS geometry: give a .g01-.g99 input or --from=ras"},
      {{"--to=properties", "in.dat", "out.csv"},
       "--to=properties writes the property tables of cross-sections: give a HEC-RAS geometry (.g01-.g99, "
       "--from=ras) or --from=survey"},
      {{"--to=properties", "--check", "in.g01", "out.csv"},
       "--to=properties writes the sections' property tables: --check, --plot and --observed work on rating "
       "tables"},
  };
  for (const usage_case& c : cases) {
    const tool_result r = run_with(folder, c.arguments);
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_EQ(r.err, "reachrate: " + c.message + "\nTry 'reachrate --help' for more information.\n");
  }
}

// The geometry goes through a named pipe one reach at a time, so neither side needs the whole of
// it at once, and a tool that kept every reach would show it in its peak memory.
TEST(Sections, AHugeGeometryStreamsInBoundedMemory) {
  temp_folder folder;
  tool_launch launch;
  launch.folder = folder.path;
  // The pipe's name has no .g01 to .g99 ending, so --from=ras has to say what it carries.
  launch.arguments = {"-q", "--from=ras", "--rows=2", "huge", "out.ftb"};
  launch.peak_rss_file = folder.file("peak");
  piped_run run = start_tool_on_pipe(folder, "huge", launch);
  bench::reach_generator generator;
  write_all(run.writer, bench::geometry_head());
  for (int reach = 1; reach <= 1000; ++reach) {
    std::string text;
    bench::append_generated_reach(text, generator, reach, 100, 10, 3);
    // Once the pipe is full the write waits for the tool to read, which paces the generator to the
    // run.
    write_all(run.writer, text);
  }
  ::close(run.writer);
  // The writer is closed first: as long as it is open the tool sees no end of input, and this wait
  // would not return.
  const tool_result r = finish_tool(run.process);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count_of(read_file(folder.file("out.ftb")), "END FTABLE"), 1000u);
#if !defined(__SANITIZE_ADDRESS__)
  // The limit is 16 MiB for all 1000 reaches. The address sanitizer's own memory would count
  // towards the peak, so its builds skip the check.
  EXPECT_LT(std::stol(read_file(folder.file("peak"))), 16 * 1024) << "peak resident memory, KiB";
#endif
}

}  // namespace
}  // namespace reachrate::testing
