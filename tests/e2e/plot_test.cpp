// --plot and --reach in whole runs: the figure as rendered, the reaches it
// draws and its notes, the usage errors, a figure that cannot be written,
// and the ends that must leave no figure behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

#include "e2e/e2e_support.h"
#include "driver/run_end.h"
#include "plot/figure_file.h"
#include "support/rendered_figure.h"

namespace reachrate::testing {
namespace {

// The tests here write small inputs into a temporary folder, run the tool on them, and compare
// exit code, messages and the files left behind with exact expectations. A figure is judged twice:
// its text is searched with contains(), and expect_rendered() turns it into pixels and looks for
// the line colours. Rendering leaves a .png beside the figure, so a folder listing taken
// afterwards has to count it. Two places call the figure-file functions directly instead of
// running the tool: the check of a /proc link, and the last test, which raises signals in a forked
// child.
const std::string try_help = "Try 'reachrate --help' for more information.\n";

// The colours of the eight lines, in drawing order.
constexpr std::uint32_t line_colours[] = {0x0072B2, 0xD55E00, 0x009E73, 0xCC79A7,
                                          0xE69F00, 0x56B4E9, 0x000000, 0xF0E442};

// Gives the worked input line another reach number by replacing its first five columns and keeping
// the rest, so the data stay the same from reach to reach. The number is padded on the left: 12
// becomes three blanks and "12". More than five digits would push the later columns to the right,
// so numbers up to 99999 fit.
std::string worked_line_numbered(int RCH) {
  char number[8];
  std::snprintf(number, sizeof(number), "%5d", RCH);
  return number + worked_line.substr(5);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Well-formed, drawn at its size with no empty band at its foot, with
// enough ink, and the first n line colours on it and the others not.
void expect_rendered(const std::string& svg_path, std::size_t drawn_lines) {
  // Writes the picture as svg_path with ".png" added, which stays in the folder.
  const rendered_figure figure = render_figure(svg_path);
  // A fatal assertion leaves only this helper, so it guards the pixel checks below against a
  // picture that does not exist; the calling test carries on.
  ASSERT_TRUE(figure.well_formed && figure.rendered) << figure.problem;
  EXPECT_EQ(figure.width, 900u);
  EXPECT_EQ(figure.height, svg_height(read_file(svg_path)));
  // Ink has to reach the last 24 rows: in a figure 600 high, the lowest inked row must be 577 or
  // later.
  EXPECT_GT(lowest_ink_row(figure) + 24, figure.height) << svg_path;
  // Widened to long before the multiplication. The threshold below is two percent of the area: 900
  // by 600 gives 540000 pixels, so more than 10800 must not be white.
  const long pixels = static_cast<long>(figure.width) * figure.height;
  EXPECT_GT(count_non_white_pixels(figure), pixels / 50) << svg_path;
  for (std::size_t i = 0; i < std::size(line_colours); ++i) {
    // A colour counts as drawn wherever it appears, the legend included, so drawn_lines is the
    // number of reaches in the legend even if one of them has no curve. More than 20 pixels prove
    // a line, fewer than 5 its absence; a count in between fails either way.
    const long count = count_pixels_of_colour(figure, line_colours[i], 10);
    if (i < drawn_lines) {
      EXPECT_GT(count, 20) << svg_path << ": line " << i;
    } else if (line_colours[i] != 0x000000) {  // black is the axes' colour too
      EXPECT_LT(count, 5) << svg_path << ": line " << i;
    }
  }
}

TEST(Plot, TheExampleReachesBesideAnUnchangedRun) {
  temp_folder folder;
  write_file(folder.file("reaches.dat"), read_file(REACHRATE_SOURCE_DIR "/examples/reaches.dat"));
  // The run without --plot is the yardstick: asking for a figure may change neither standard
  // output nor the output file.
  const tool_result plain = run_with(folder, {"reaches.dat", "plain.ftb"});
  const tool_result plotted = run_with(folder, {"--plot=curves.svg", "reaches.dat", "plotted.ftb"});
  ASSERT_EQ(plotted.exit_code, 0) << plotted.err;
  EXPECT_EQ(plotted.err, "");
  EXPECT_EQ(plotted.out, plain.out);
  EXPECT_EQ(read_file(folder.file("plotted.ftb")), read_file(folder.file("plain.ftb")));
  const std::string svg = read_file(folder.file("curves.svg"));
  EXPECT_TRUE(contains(svg, ">Rating curves of reaches.dat</text>"));
  EXPECT_TRUE(contains(svg, ">Reaches 101, 102, 205, 310, 415</text>"));
  for (const char* title : {">Discharge (cfs, log scale)<", ">Volume (acre-ft, log scale)<",
                            ">Surface area (acres, log scale)<", ">Flow-through time (minutes, log scale)<"})
    EXPECT_TRUE(contains(svg, title)) << title;
  for (const std::string& label : tick_labels_of(svg)) EXPECT_EQ(tick_label_fault(label), "");
  // Markup that could run code or pull in something from outside: the figure has to stand on its
  // own.
  for (const char* forbidden : {"<script", "href", "@import", "url(", "<image", "<foreignObject"})
    EXPECT_FALSE(contains(svg, forbidden)) << forbidden;
  expect_rendered(folder.file("curves.svg"), 5);
  // The full listing also proves that no temporary file stayed behind. The .png comes from
  // expect_rendered() just above, not from the tool.
  EXPECT_EQ(folder_entries(folder),
            (std::vector<std::string>{"curves.svg", "curves.svg.png", "plain.ftb", "plotted.ftb", "reaches.dat"}));
}

TEST(Plot, TheReadmeFigureIsTheOneMakeFiguresDraws) {
  temp_folder folder;
  tool_launch launch;
  // Run from the source folder so that the input has the same relative name as in the repository,
  // while figure and output go to the temporary folder by full path. The comparison below is byte
  // for byte, so a deliberate change in the drawing also needs the stored figure drawn again.
  launch.folder = REACHRATE_SOURCE_DIR;
  launch.arguments = {"-q", "--plot=" + folder.file("curves.svg"), "examples/reaches.dat", folder.file("out.ftb")};
  const tool_result r = run_tool(launch);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(folder.file("curves.svg")), read_file(REACHRATE_SOURCE_DIR "/doc/example-curves.svg"))
      << "run make figures";
}

TEST(Plot, TheChosenReachesAndTheLeftOutNote) {
  temp_folder folder;
  std::string input;
  for (int n = 1; n <= 12; ++n) input += worked_line_numbered(n);
  write_file(folder.file("in.dat"), input);
  // One choice of reaches with the subtitle, the number of lines and the note it must lead to.
  struct choice_case {
    std::vector<std::string> options;
    std::string subtitle;
    std::size_t lines;
    std::string note;  // empty: no note of left-out reaches
  };
  // The input holds reaches 1 to 12. "12,1" is drawn as 1, 12: the order of the input counts, not
  // that of the option. "0-9,11" matches 1 to 9 and 11, ten reaches, of which 8 are drawn and 2
  // left out; the 0 matches nothing and is no error. Without --reach the subtitle itself tells
  // that only the first 8 are shown, so no note is due.
  const choice_case cases[] = {
      {{"--reach=3,5-7"}, "Reaches 3, 5, 6, 7 (--reach=3,5-7)", 4, ""},
      {{"--reach", "12,1"}, "Reaches 1, 12 (--reach=12,1)", 2, ""},
      {{"--reach=1-12"}, "Reaches 1, 2, 3, 4, 5, 6, 7, 8 (--reach=1-12)", 8,
       "4 more chosen reaches are left out: a figure draws at most 8."},
      {{"--reach=0-9,11"}, "Reaches 1, 2, 3, 4, 5, 6, 7, 8 (--reach=0-9,11)", 8,
       "2 more chosen reaches are left out: a figure draws at most 8."},
      {{}, "Reaches 1, 2, 3, 4, 5, 6, 7, 8: the first 8 of 12 reaches", 8, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.options;
    // Here --plot stands between the two file names with its value as a separate argument, which
    // tries the parsing of mixed options and operands as well.
    arguments.insert(arguments.end(), {"in.dat", "--plot", "f.svg", "out.dat"});
    const tool_result r = run_with(folder, arguments);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string svg = read_file(folder.file("f.svg"));
    EXPECT_TRUE(contains(svg, ">" + c.subtitle + "</text>")) << c.subtitle;
    // Checked in both directions, so a note that turns up where none is due fails too.
    EXPECT_EQ(contains(svg, "left out"), !c.note.empty()) << c.subtitle;
    if (!c.note.empty()) {
      EXPECT_TRUE(contains(svg, ">" + c.note + "</text>")) << c.note;
    }
    expect_rendered(folder.file("f.svg"), c.lines);
    // --reach narrows the figure only: the output still holds the tables of the 12 reaches.
    EXPECT_EQ(read_file(folder.file("out.dat")).size(), 12 * worked_block().size());
  }
}

// Two reaches of one number are told apart by their lines, in the legend
// and in the notes.
TEST(Plot, ARepeatedReachNumberIsToldByItsLine) {
  temp_folder folder;
  const std::string no_fall = worked_line.substr(0, 21) + "   820.0" + worked_line.substr(29);
  write_file(folder.file("in.dat"), worked_line_numbered(6) + worked_line_numbered(7) + "    6" + no_fall.substr(5));
  // The line numbers must come out the same with one job and with several.
  for (const char* jobs : {"-j1", "-j3"}) {
    ASSERT_EQ(run_with(folder, {jobs, "--plot=f.svg", "--reach=6", "in.dat", "out.ftb"}).exit_code, 0);
    const std::string svg = read_file(folder.file("f.svg"));
    EXPECT_TRUE(contains(svg, ">6 (line 1)</text>")) << jobs;
    EXPECT_TRUE(contains(svg, ">6 (line 3)</text>")) << jobs;
    EXPECT_TRUE(contains(svg, ">Not drawn: reach 6 (line 3) in the discharge and flow-through time panels (18 values "
                              "not finite, 18 discharges of 0 on the log axis).<"))
        << svg;
  }
  // Now the three lines are chosen, and only the number that occurs twice gets its line added in
  // the legend.
  ASSERT_EQ(run_with(folder, {"--plot=f.svg", "--reach=6,7", "in.dat", "out.ftb"}).exit_code, 0);
  EXPECT_TRUE(contains(read_file(folder.file("f.svg")), ">7</text>")) << "a number met once keeps its plain label";
  expect_rendered(folder.file("f.svg"), 3);
}

TEST(Plot, NonFiniteRowsAndTheLogAxisSwitch) {
  temp_folder folder;
  // SFP 0: infinite area and volume, NaN discharge and time in rows 10-18.
  // No fall: discharge 0 and an infinite flow-through time in every row.
  // SFP 0 and BKFH 0 as well: nothing but NaN.
  const std::string no_floodplain_slope = worked_line.substr(0, 53) + "     0.0" + worked_line.substr(61);
  const std::string no_fall = worked_line.substr(0, 21) + "   820.0" + worked_line.substr(29);
  const std::string no_depth = no_floodplain_slope.substr(0, 45) + "     0.0" + no_floodplain_slope.substr(53);
  // Only the first five characters of a numbered line are used, the reach number; the changed data
  // follow from column 5 on.
  write_file(folder.file("odd.dat"), worked_line_numbered(7).substr(0, 5) + no_floodplain_slope.substr(5) +
                                         worked_line_numbered(8).substr(0, 5) + no_fall.substr(5));
  write_file(folder.file("mixed.dat"), worked_line + worked_line_numbered(8).substr(0, 5) + no_fall.substr(5) +
                                           worked_line_numbered(9996).substr(0, 5) + no_depth.substr(5));

  ASSERT_EQ(run_with(folder, {"--plot=odd.svg", "odd.dat", "odd.ftb"}).exit_code, 0);
  const std::string odd = read_file(folder.file("odd.svg"));
  // Reach 7 loses rows 10 to 18 in four quantities, 9 times 4 = 36 values. Reach 8 loses its 18
  // times only: its discharges of 0 can be drawn because this axis is not logarithmic.
  EXPECT_TRUE(contains(odd, ">Not drawn: reach 7 in part in every panel (36 values not finite), reach 8 in the "
                            "flow-through time panel (18 values not finite).</text>"))
      << "a reach drawn in part names the panels it is missing from";
  EXPECT_TRUE(contains(odd, "Discharge (cfs)<")) << "rows 1-9 of reach 7 span less than two orders";
  expect_rendered(folder.file("odd.svg"), 2);

  // With the ordinary reach 1 added, the discharges span enough to bring in the log axis, and the
  // zeros of reach 8 now have no place on it. Its note therefore grows by the discharge panel.
  ASSERT_EQ(run_with(folder, {"--plot=mixed.svg", "mixed.dat", "mixed.ftb"}).exit_code, 0);
  const std::string mixed = read_file(folder.file("mixed.svg"));
  EXPECT_TRUE(contains(mixed, "Discharge (cfs, log scale)<"));
  EXPECT_TRUE(contains(mixed, ">Not drawn: reach 8 in the discharge and flow-through time panels (18 values not "
                              "finite, 18 discharges of 0 on the log axis),</text>"));
  // The note is too long for one line, so it is looked for as two text elements. Reach 9996 has no
  // finite value at all: 18 rows times 4 quantities make 72.
  EXPECT_TRUE(contains(mixed, ">reach 9996 (72 values not finite).</text>"));
  EXPECT_TRUE(contains(mixed, ">9996 (not drawn)</text>"));
  EXPECT_TRUE(contains(mixed, ">Reaches 1, 8, 9996</text>"));
  expect_rendered(folder.file("mixed.svg"), 3);  // the third in the legend only
}

// Eight reaches, one a thousand times as wide as the others, whose bankfull
// depths lie within a foot of one another.
TEST(Plot, ReachesOrdersApartOnLogAxesWithEveryBankfullTagInSight) {
  temp_folder folder;
  // The bankfull depths of the first seven run from 4.90 to 5.40, close enough for their tags to
  // collide beside the panels unless they are moved apart. The last reach stretches the scales,
  // and its number fills the five columns.
  const char* lines[] = {
      " 1000    1.00   100.0    99.0    10.0    20.0    5.29  0.0500    1.00    1.00\n",
      " 1070    1.00   100.0    99.0    12.0    22.0    5.20  0.0500    1.00    1.00\n",
      " 1100    1.00   100.0    99.0    14.0    24.0    5.10  0.0500    1.00    1.00\n",
      " 1200    1.00   100.0    99.0    16.0    26.0    5.40  0.0500    1.00    1.00\n",
      " 1300    1.00   100.0    99.0    18.0    28.0    5.25  0.0500    1.00    1.00\n",
      " 1400    1.00   100.0    99.0    20.0    30.0    4.90  0.0500    1.00    1.00\n",
      " 1500    1.00   100.0    99.0    22.0    32.0    5.30  0.0500    1.00    1.00\n",
      "99999   20.00   100.0    90.0 10000.0 20000.0    6.00  0.0010    1.00    1.00\n",
  };
  std::string input;
  for (const char* line : lines) input += line;
  write_file(folder.file("in.dat"), input);
  ASSERT_EQ(run_with(folder, {"-q", "--plot=f.svg", "in.dat", "out.ftb"}).exit_code, 0);
  const std::string svg = read_file(folder.file("f.svg"));
  for (const char* title : {">Discharge (cfs, log scale)<", ">Volume (acre-ft, log scale)<",
                            ">Surface area (acres, log scale)<", ">Flow-through time (minutes, log scale)<"})
    EXPECT_TRUE(contains(svg, title)) << title;
  const std::vector<std::string> labels = tick_labels_of(svg);
  // Four labels to a panel on average, so that a log axis is not left with a lone tick or two.
  EXPECT_GE(labels.size(), 16u);
  for (const std::string& label : labels) EXPECT_EQ(tick_label_fault(label), "");
  expect_rendered(folder.file("f.svg"), 8);

  // Beyond each panel's right edge, the marker of every reach shows (the
  // thin outline of an open one as some 9 pixels; one covered by another's
  // marker as 2 or none).
  const rendered_figure figure = render_figure(folder.file("f.svg"));
  // The right edges and tops of the four panels, in pixels of the rendered figure. They follow the
  // layout of the drawing and have to be changed with it.
  for (const unsigned right : {415u, 860u}) {
    for (const unsigned top : {78u, 323u}) {
      for (std::size_t c = 0; c < std::size(line_colours); ++c) {
        // A narrow strip just outside the panel, so that the curves within it are not counted. For
        // the first panel it spans 428 to 439 across and 72 to 264 down.
        const pixel_box tags{right + 13, top - 6, right + 24, top + 186};
        const long seen = count_pixels_of_colour_in(figure, line_colours[c], tags, 40);
        // The limit of 6 lies between the 9 or so pixels of a visible open marker and the 2 at
        // most of a covered one.
        EXPECT_GE(seen, 6) << "tag of line " << c << " beside the panel at " << right << ", " << top;
      }
    }
  }
}

TEST(Plot, AnyInputNameAndAnEmptyRunGiveAWellFormedFigure) {
  temp_folder folder;
  // Holds the five characters XML reserves, a control character XML forbids, two bytes that are
  // not valid UTF-8, the sequence that ends a CDATA section, and a valid three-byte character.
  const std::string hostile = "a&b<c>\"'\x01\xff\xc3 ]]> \xe2\x82\xac.dat";
  write_file(folder.file(hostile), worked_line + second_line);
  write_file(folder.file("empty.dat"), "");
  ASSERT_EQ(run_with(folder, {"--plot=hostile.svg", hostile, "out.dat"}).exit_code, 0);
  // The reserved characters come out as entities, each of the three bad bytes as one replacement
  // character (EF BF BD), and the valid character unchanged.
  EXPECT_TRUE(contains(read_file(folder.file("hostile.svg")),
                       ">Rating curves of a&amp;b&lt;c&gt;&quot;&apos;\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD ]]&gt; "
                       "\xe2\x82\xac.dat</text>"));
  expect_rendered(folder.file("hostile.svg"), 2);

  // The dialogue's empty run still draws its figure; a batch run that writes no reach draws none.
  const tool_result none = run_with(folder, {"--plot=empty.svg", "--reach=5", "empty.dat", "out.dat"});
  EXPECT_EQ(none.exit_code, 3);
  EXPECT_FALSE(file_exists(folder.file("empty.svg")));
  // The same files, but named on standard input in answer to the prompts. With no file names on
  // the command line the tool holds its dialogue, and there an empty input ends with code 0.
  const tool_result r = run_with(folder, {"--plot=empty.svg", "--reach=5"}, "empty.dat\nout.dat\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(read_file(folder.file("empty.svg")), ">No reach of --reach=5 is in the input</text>"));
  // Rendered directly, because expect_rendered() asks for ink on a fiftieth of the area and a
  // figure without curves need not have that much.
  const rendered_figure empty = render_figure(folder.file("empty.svg"));
  EXPECT_TRUE(empty.well_formed && empty.rendered) << empty.problem;
  EXPECT_GT(count_non_white_pixels(empty), 2000) << "the axes and the title";
}

TEST(Plot, TheDialogueDrawsToo) {
  temp_folder folder;
  write_file(folder.file("in.dat"), worked_line);
  tool_launch launch;
  launch.folder = folder.path;
  launch.arguments = {"--plot=f.svg"};
  launch.input = "in.dat\nout.dat\n";
  const tool_result r = run_tool(launch);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The dialogue's output is the prompts, the heading and the echo, with nothing added for the
  // figure.
  EXPECT_EQ(r.out, input_prompt + output_prompt + console_heading + worked_echo);
  EXPECT_EQ(read_file(folder.file("out.dat")), worked_block());
  EXPECT_TRUE(contains(read_file(folder.file("f.svg")), ">Rating curves of in.dat</text>"));
  expect_rendered(folder.file("f.svg"), 1);
}

// The figure's lines without its title, which names the input.
std::string curves_of(const std::string& svg) {
  // Goes through the text line by line and drops the title line, so figures of the same reaches
  // from differently named inputs can be compared as strings. The subtitle is kept, so the reaches
  // shown must agree as well.
  std::string kept;
  std::size_t start = 0;
  while (start < svg.size()) {
    // One past the newline, so a kept line carries its own newline and the next search starts on a
    // new line. The loop counts on the text ending in a newline.
    const std::size_t end = svg.find('\n', start) + 1;
    const std::string line = svg.substr(start, end - start);
    if (!contains(line, "Rating curves of")) kept += line;
    start = end;
  }
  return kept;
}

TEST(Plot, EitherFormatInAndOutAndTheStandardStreams) {
  temp_folder folder;
  const std::string csv = read_file(REACHRATE_SOURCE_DIR "/examples/reaches.csv");
  write_file(folder.file("reaches.dat"), read_file(REACHRATE_SOURCE_DIR "/examples/reaches.dat"));
  write_file(folder.file("reaches.csv"), csv);
  ASSERT_EQ(run_with(folder, {"--plot=fixed.svg", "reaches.dat", "out.ftb"}).exit_code, 0);
  const tool_result to_csv = run_with(folder, {"--plot=csv.svg", "reaches.csv", "tables.csv"});
  ASSERT_EQ(to_csv.exit_code, 0) << to_csv.err;
  tool_launch launch;
  launch.folder = folder.path;
  // The two dashes stand for standard input and standard output; --from tells the format of the
  // input.
  launch.arguments = {"--from=csv", "--plot=streams.svg", "-", "-"};
  launch.input = csv;
  const tool_result streams = run_tool(launch);
  ASSERT_EQ(streams.exit_code, 0) << streams.err;
  // The expected text comes from the run on the fixed-column input, so this also shows that both
  // input formats lead to the same tables.
  EXPECT_EQ(streams.out, read_file(folder.file("out.ftb"))) << "standard output holds the output only";

  const std::string fixed = read_file(folder.file("fixed.svg"));
  EXPECT_EQ(curves_of(read_file(folder.file("csv.svg"))), curves_of(fixed));
  EXPECT_EQ(curves_of(read_file(folder.file("streams.svg"))), curves_of(fixed));
  EXPECT_TRUE(contains(read_file(folder.file("csv.svg")), ">Rating curves of reaches.csv</text>"));
  EXPECT_TRUE(contains(read_file(folder.file("streams.svg")), ">Rating curves of standard input</text>"));
  expect_rendered(folder.file("streams.svg"), 5);

  // A bad row ends the run before the figure.
  write_file(folder.file("bad.csv"), csv + "999,x,1,1,1,1,1,1,1,1,\n");
  const tool_result bad = run_with(folder, {"--plot=bad.svg", "bad.csv", "bad.ftb"});
  EXPECT_EQ(bad.exit_code, 3) << bad.err;
  EXPECT_FALSE(file_exists(folder.file("bad.svg")));
}

TEST(Plot, BadOptionsAreUsageErrors) {
  temp_folder folder;
  write_file(folder.file("in.dat"), worked_line);
  struct usage_case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // The messages are compared whole, with the hint to --help behind them. "-" is refused for
  // --plot, though it is accepted as the name of an input or output.
  const usage_case cases[] = {
      {{"--plot=f.svg", "--reach=abc"}, "reachrate: --reach: 'abc' is not a reach number or a range such as 205-310\n"},
      {{"--plot=f.svg", "--reach=9-3"}, "reachrate: --reach: the range '9-3' runs backwards\n"},
      {{"--plot=f.svg", "--reach="}, "reachrate: --reach: empty list of reaches\n"},
      {{"--reach=1"}, "reachrate: --reach chooses the reaches of a figure: give --plot=FILE.svg too\n"},
      {{"--plot="}, "reachrate: --plot wants the name of the figure's file\n"},
      {{"--plot=-"}, "reachrate: --plot wants the name of the figure's file\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"in.dat", "out.dat"});
    const tool_result r = run_with(folder, arguments);
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_EQ(r.err, c.message + try_help);
  }
  // --plot has to be the last argument here; anywhere earlier it would take the next word as its
  // value.
  const tool_result missing = run_with(folder, {"in.dat", "out.dat", "--plot"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err, "reachrate: option '--plot' requires an argument\n" + try_help);
  // A usage error is found before a file is created: neither out.dat nor f.svg appears.
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"in.dat"});
}

TEST(Plot, AFigureThatCannotBeWrittenIsReported) {
  temp_folder folder;
  write_file(folder.file("in.dat"), read_file(REACHRATE_SOURCE_DIR "/examples/reaches.dat"));
  write_file(folder.file("keep.svg"), "keep me\n");
  // A valid input whose name ends in .svg, for the case in which the figure would overwrite the
  // input.
  write_file(folder.file("in.svg"), read_file(folder.file("in.dat")));
  ::mkdir(folder.file("folder.svg").c_str(), 0755);
  struct early_case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // These targets must be refused before the output is opened. The last two cases name keep.svg as
  // the output, so its unchanged text after the loop shows that it was not emptied first.
  const early_case cases[] = {
      {{"--plot=no/such/f.svg", "in.dat", "out.dat"},
       "reachrate: cannot write figure 'no/such/f.svg': No such file or directory\n"},
      {{"--plot=in.dat/f.svg", "in.dat", "out.dat"}, "reachrate: cannot write figure 'in.dat/f.svg': Not a directory\n"},
      {{"--plot=folder.svg", "in.dat", "out.dat"}, "reachrate: cannot write figure 'folder.svg': Is a directory\n"},
      {{"--plot=keep.svg", "in.dat", "keep.svg"}, "reachrate: the figure 'keep.svg' and the output are the same file\n"},
      {{"--plot=in.svg", "in.svg", "keep.svg"}, "reachrate: the figure 'in.svg' and the input are the same file\n"},
  };
  for (const auto& c : cases) {
    const tool_result r = run_with(folder, c.arguments);
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "") << "before any reach";
  }
  EXPECT_EQ(read_file(folder.file("keep.svg")), "keep me\n");
  EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"folder.svg", "in.dat", "in.svg", "keep.svg"}));

  // A write that fails at the end: the output is complete, the old figure stays.
  write_file(folder.file("f.svg"), "old figure\n");
  tool_launch launch;
  launch.folder = folder.path;
  launch.arguments = {"-q", "--plot=f.svg", "in.dat", "out.dat"};
  // The limit lets the five tables through, 1140 bytes each, and stops only the figure. The
  // failure thus comes after the output has been finished.
  launch.file_size_limit = 20000;  // the output file is 5,700 bytes, the figure larger
  const tool_result r = run_tool(launch);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "reachrate: cannot write figure 'f.svg': File too large\n");
  EXPECT_EQ(read_file(folder.file("f.svg")), "old figure\n");
  EXPECT_EQ(read_file(folder.file("out.dat")).size(), 5u * worked_block().size());
  // The half-written temporary file is gone too.
  EXPECT_EQ(folder_entries(folder),
            (std::vector<std::string>{"f.svg", "folder.svg", "in.dat", "in.svg", "keep.svg", "out.dat"}));
}

// Only a regular file is replaced, a link's target rather than the link,
// and never a file another run holds.
TEST(Plot, TheFigureReplacesARegularFileOnlyAndNoneInUse) {
  temp_folder folder;
  write_file(folder.file("in.dat"), read_file(REACHRATE_SOURCE_DIR "/examples/reaches.dat"));
  // A named pipe without a reader would block a plain open for writing, so the tool has to look at
  // the kind of file first.
  ASSERT_EQ(::mkfifo(folder.file("fifo.svg").c_str(), 0644), 0);
  // Making a device may not be possible where the tests run; an empty answer then turns off the
  // checks that need it. The link null.svg is made in either case and its row skipped below.
  const bool device = !make_device(folder, "null", null_device).empty();
  ASSERT_EQ(::symlink("null", folder.file("null.svg").c_str()), 0);
  ASSERT_EQ(::symlink("fifo.svg", folder.file("to-fifo.svg").c_str()), 0);
  write_file(folder.file("busy.svg"), "another run's output\n");
  const int busy = ::open(folder.file("busy.svg").c_str(), O_RDONLY);
  // The lock belongs to this open descriptor, so it has to stay open until the loop is over;
  // closing it sooner would free busy.svg for the tool.
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);
  const std::pair<std::string, std::string> refused[] = {
      {"fifo.svg", "cannot write figure 'fifo.svg': not a regular file"},
      {"null.svg", "cannot write figure 'null.svg': not a regular file"},
      {"to-fifo.svg", "cannot write figure 'to-fifo.svg': not a regular file"},
      {"busy.svg", "figure 'busy.svg' is in use by another run"},
  };
  for (const auto& [name, message] : refused) {
    if (name == "null.svg" && !device) continue;
    const tool_result r = run_with(folder, {"--plot=" + name, "in.dat", "out.dat"});
    EXPECT_EQ(r.exit_code, 2) << name;
    EXPECT_EQ(r.err, "reachrate: " + message + "\n");
    EXPECT_EQ(r.out, "") << "before any reach";
  }
  ::close(busy);
  EXPECT_EQ(read_file(folder.file("busy.svg")), "another run's output\n");
  struct stat info {};
  ASSERT_EQ(::stat(folder.file("fifo.svg").c_str(), &info), 0);
  // Still a pipe: the refused run has not put a regular file in its place.
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  // A link whose text does not lead to what the system finds through it,
  // as those of /proc to a pipe ("pipe:[N]"): judged by what it reaches.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // /proc/self means the process that looks it up, so the function is called here and not through
  // the tool. The pipe stays open until the check is done, as the link is gone once the descriptor
  // is closed. The second argument takes the place of "figure" in the message.
  const std::string through_proc = "/proc/self/fd/" + std::to_string(ends[1]);
  EXPECT_EQ(check_figure_target(through_proc, "fit report"),
            "cannot write fit report '" + through_proc + "': not a regular file");
  ::close(ends[0]);
  ::close(ends[1]);
  if (device) {
    ASSERT_EQ(::stat(folder.file("null").c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
  }

  // Through a chain of links, relative and absolute, the file at its end is replaced.
  ::mkdir(folder.file("figures").c_str(), 0755);
  write_file(folder.file("figures/curves.svg"), "old figure\n");
  // A relative link is resolved from the folder it lies in, here figures, and not from the folder
  // the tool runs in. The absolute link below leads to this one, so two steps have to be followed.
  ASSERT_EQ(::symlink("curves.svg", folder.file("figures/latest.svg").c_str()), 0);
  ASSERT_EQ(::symlink(folder.file("figures/latest.svg").c_str(), folder.file("f.svg").c_str()), 0);
  const tool_result r = run_with(folder, {"-q", "--plot=f.svg", "in.dat", "out.dat"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // lstat looks at the link itself, where stat would follow it. A rename onto f.svg would have
  // left a regular file here.
  ASSERT_EQ(::lstat(folder.file("f.svg").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(::lstat(folder.file("figures/latest.svg").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_TRUE(read_file(folder.file("figures/curves.svg")).starts_with("<?xml")) << "the target holds the figure";
}

TEST(Plot, AnInterruptedRunLeavesNoFigure) {
  for (const bool old_figure : {false, true}) {
    temp_folder folder;
    if (old_figure) write_file(folder.file("f.svg"), "old figure\n");
    tool_launch launch;
    launch.folder = folder.path;
    launch.arguments = {"--plot=f.svg", "reaches", "out.dat"};
    piped_run run = start_tool_on_pipe(folder, "reaches", launch);
    // The writing end stays open after the two lines, so the tool sees no end of input and keeps
    // waiting instead of finishing with a figure.
    write_all(run.writer, worked_line + worked_line);
    // Both echoes must have arrived before the signal is sent; otherwise it could hit the tool
    // before the two reaches are done, and the output compared below would vary.
    ASSERT_TRUE(wait_for_output(run.process, worked_echo + worked_echo));
    send_signal(run.process, SIGINT);
    const tool_result r = finish_tool(run.process);
    ::close(run.writer);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Interrupt\n");
    // The reaches finished before the interrupt stay in the output; only the figure is given up.
    EXPECT_EQ(read_file(folder.file("out.dat")), worked_block() + worked_block());
    if (old_figure) {
      EXPECT_EQ(read_file(folder.file("f.svg")), "old figure\n");
    }
    EXPECT_EQ(folder_entries(folder), old_figure ? (std::vector<std::string>{"f.svg", "out.dat", "reaches"})
                                                 : (std::vector<std::string>{"out.dat", "reaches"}));
  }
}

// The temporary files exist only from their writing to their renames (the
// figure's and those of the other files written at the end, several at a
// time); a signal then must take them all away.
TEST(Plot, ASignalWhileTheFigureIsWrittenRemovesItsTemporaryFile) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM}) {
    temp_folder folder;
    // A child process, because the handlers end the process they run in. It leaves through _exit,
    // so the test program's own exit work is not run a second time.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Has to come before install_signal_handlers(), or it would take the new handlers away
      // again.
      for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);  // as if not started under nohup
      const int end_lines = ::open(folder.file("err").c_str(), O_WRONLY | O_CREAT, 0644);
      if (end_lines >= 0) ::dup2(end_lines, 2);  // the "Interrupt" and "Killed" lines
      install_signal_handlers();
      // Two temporary files are pending when the signal comes: this one is open and only partly
      // written, the second below is fully written but not yet renamed.
      figure_temporary temporary = open_figure_temporary(folder.file("f.svg"));
      // The exit codes tell the outcomes apart: 3 if the preparation failed, 4 if the process
      // survived its own signal, 1 from the handler.
      if (temporary.file.fd < 0 || ::write(temporary.file.fd, "<svg", 4) != 4) ::_exit(3);
      figure_temporary written = open_figure_temporary(folder.file("r.csv"), "fit report");
      if (!write_figure_temporary(written, folder.file("r.csv"), "RCH\n", "fit report").empty()) ::_exit(3);
      ::raise(signal_number);
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must end by exiting, not be killed by the signal: a kill would mean that no
    // handler had run to remove the files.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << signal_number;
    // Only err, which the child opened for its messages, may be left.
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"err"}) << signal_number;
  }
}

}  // namespace
}  // namespace reachrate::testing
