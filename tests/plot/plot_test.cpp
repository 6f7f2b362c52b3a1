// The figure's parts: the list of reaches, the text of the document, tick
// labels, which reaches are kept, and what the figure says about them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "plot/rating_curves.h"
#include "plot/reach_list.h"
#include "plot/svg_text.h"
#include "support/rendered_figure.h"
#include "support/temp_folder.h"
#include "support/worked_reach.h"

namespace reachrate {
namespace {

using testing::worked_reach;

TEST(ReachList, NumbersAndRanges) {
  struct good_case {
    const char* text;
    std::vector<std::int32_t> in, out;
  };
  // The numbers in out lie just beside the ranges, where an end taken wrongly would show.
  // 2147483647 is the largest 32-bit signed value, so a range that ends there must be handled
  // without stepping past its end. Leading zeros do not change a number: 0005 is 5.
  const good_case cases[] = {
      {"101", {101}, {100, 102, 0}},
      {"101,205-310", {101, 205, 250, 310}, {102, 204, 311}},
      {"7-7,3", {3, 7}, {4, 6, 8}},
      {"10-20,15-30,31,1-2", {1, 2, 10, 20, 25, 30, 31}, {0, 3, 9, 32}},
      {"0-2147483647", {0, 1, 2147483647}, {-1, -12}},
      {"2147483647", {2147483647}, {2147483646}},
      {"0005", {5}, {50}},
  };
  for (const auto& c : cases) {
    const reach_list_parse parsed = parse_reach_list(c.text);
    ASSERT_EQ(parsed.error, "") << c.text;
    for (const std::int32_t n : c.in) EXPECT_TRUE(reach_list_holds(parsed.list, n)) << c.text << " " << n;
    for (const std::int32_t n : c.out) EXPECT_FALSE(reach_list_holds(parsed.list, n)) << c.text << " " << n;
  }
  // 10-20 and 15-30 overlap and 31 touches 30, which gives 10-31. With 1-2, written last but
  // lower, two ranges remain.
  EXPECT_EQ(parse_reach_list("10-20,15-30,31,1-2").list.ranges.size(), 2u) << "overlapping and touching ranges merge";
}

TEST(ReachList, BadListsSayWhatIsWrong) {
  struct bad_case {
    const char* text;
    const char* error;
  };
  // An empty item is reported with the whole list, since the item itself has nothing to quote;
  // other errors quote the item alone. Blanks are not trimmed, so '101 ' is refused with its blank
  // in the message. 2147483648 is one more than a 32-bit signed number holds and is refused rather
  // than wrapped.
  const bad_case cases[] = {
      {"", "empty list of reaches"},
      {"101,", "empty item in the list of reaches '101,'"},
      {",101", "empty item in the list of reaches ',101'"},
      {"1,,2", "empty item in the list of reaches '1,,2'"},
      {"310-205", "the range '310-205' runs backwards"},
      {"abc", "'abc' is not a reach number or a range such as 205-310"},
      {"-5", "'-5' is not a reach number or a range such as 205-310"},
      {"5-", "'5-' is not a reach number or a range such as 205-310"},
      {"1-2-3", "'1-2-3' is not a reach number or a range such as 205-310"},
      {"101 ,205", "'101 ' is not a reach number or a range such as 205-310"},
      {"+7", "'+7' is not a reach number or a range such as 205-310"},
      {"2147483648", "'2147483648' is not a reach number or a range such as 205-310"},
      {"1.5", "'1.5' is not a reach number or a range such as 205-310"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_reach_list(c.text).error, c.error) << c.text;
}

std::string xml_text(std::string_view text) {
  std::string out;
  append_xml_text(out, text);
  return out;
}

TEST(SvgText, EscapesAndReplacesWhatXmlCannotHold) {
  // These three bytes are U+FFFD, the replacement character, in UTF-8.
  const std::string bad = "\xEF\xBF\xBD";
  struct text_case {
    std::string in, out;
  };
  // Bytes that are not valid UTF-8 are replaced one for one, so the three bytes of a surrogate
  // give three marks. A well-formed character that is not wanted, such as U+FFFE, gives a single
  // mark. Tab and line feed are replaced too, which keeps a name on one line. The literals are
  // split before the letter e because a hex escape would otherwise take it as another digit.
  const text_case cases[] = {
      {"plain/name.dat", "plain/name.dat"},
      {"a&b<c>\"d'e", "a&amp;b&lt;c&gt;&quot;d&apos;e"},
      {"tab\there\nnew\x7F", "tab" + bad + "here" + bad + "new" + bad},
      {"Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x8C\x8A", "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x8C\x8A"},
      {"\xE0\xA0\x80\xF4\x8F\xBF\xBF", "\xE0\xA0\x80\xF4\x8F\xBF\xBF"},  // U+0800, U+10FFFF
      {"\xFF\xFEx", bad + bad + "x"},
      {"\xC0\x80", bad + bad},                   // overlong
      {"\xED\xA0\x80", bad + bad + bad},         // a surrogate
      {"\xF4\x90\x80\x80", bad + bad + bad + bad},  // above U+10FFFF
      {"\xEF\xBF\xBE", bad},                     // U+FFFE
      {"\xC2\x85", bad},                         // a C1 control
      {"\xE2\x82", bad + bad},                   // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(xml_text(c.in), c.out) << c.in;
}

// Every one- and two-byte name makes well-formed XML.
TEST(SvgText, EveryShortByteStringIsWellFormed) {
  std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<d>";
  // b = -1 stands for no second byte, so there are 256 * 257 = 65792 strings. All of them go into
  // one document, so that xmllint, an independent parser, runs once. Strings that end in a lead
  // byte matter here: a sequence cut short must not swallow the < of the closing tag.
  for (int a = 0; a < 256; ++a) {
    for (int b = -1; b < 256; ++b) {
      std::string text(1, static_cast<char>(a));
      if (b >= 0) text += static_cast<char>(b);
      document += "<t>";
      append_xml_text(document, text);
      document += "</t>";
    }
  }
  document += "</d>\n";
  testing::temp_folder folder;
  testing::write_file(folder.file("all.xml"), document);
  const std::string command = std::string(XMLLINT_BINARY) + " --noout " + folder.file("all.xml");
  // xmllint exits with 0 only if it could parse the document, so a file that could not be read
  // fails the test as well.
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(SvgText, ShortenedFromTheStartOnACharacterBoundary) {
  // The limit counts characters, not bytes, and the ellipsis is one of them: 12 leaves 11 for
  // reaches.dat. In the last case four two-byte letters are cut to an ellipsis and two letters,
  // which makes 3 characters in 7 bytes.
  EXPECT_EQ(shorten_from_start("short.dat", 20), "short.dat");
  EXPECT_EQ(shorten_from_start("/a/long/path/reaches.dat", 12), "\xE2\x80\xA6reaches.dat");
  EXPECT_EQ(shorten_from_start("\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6", 3), "\xE2\x80\xA6\xC3\xB6\xC3\xB6");
}

TEST(SvgText, TickLabels) {
  struct label_case {
    double value, step;
    const char* label;
  };
  // The step sets the number of decimals: 0.30000000000000004 at a step of 0.1 is 0.3, and -1e-17
  // is 0.0 without a minus sign. Plain digits serve from 0.001 to 1,000,000 in size, and powers of
  // ten outside that range. A factor of 1 is dropped, so 1e7 is written as the power alone. Zero
  // is never written as a power.
  const label_case cases[] = {
      {0, 5, "0"},
      {25, 5, "25"},
      {1000, 200, "1,000"},
      {-12000, 2000, "-12,000"},
      {250000, 50000, "250,000"},
      {1e6, 5e5, "1,000,000"},
      {0.5, 0.5, "0.5"},
      {0.30000000000000004, 0.1, "0.3"},
      {1.25, 0.05, "1.25"},
      {-1e-17, 0.1, "0.0"},
      {0.001, 0.001, "0.001"},
      {0.0015, 0.0005, "0.0015"},
      {1.5e6, 5e5, "1.5\u00D710\u2076"},
      {2e6, 1e6, "2\u00D710\u2076"},
      {1.5e7, 5e6, "1.5\u00D710\u2077"},
      {1e7, 1e7, "10\u2077"},
      {-1e8, 5e7, "-10\u2078"},
      {123456789, 1, "1.23456789\u00D710\u2078"},
      {4e9, 1e9, "4\u00D710\u2079"},
      {1e38, 5e37, "10\u00B3\u2078"},
      {0.0005, 0.0005, "5\u00D710\u207B\u2074"},
      {1e-4, 1e-4, "10\u207B\u2074"},
      {3e-5, 1e-5, "3\u00D710\u207B\u2075"},
      {0, 1e-5, "0"},
      {0, 5e7, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_tick_label(c.value, c.step), c.label) << c.value << " " << c.step;
    // The rule that other tests apply to labels in a figure is held here against labels known to
    // be right, so the two cannot drift apart unnoticed.
    EXPECT_EQ(testing::tick_label_fault(c.label), "") << "the rule the figure tests use";
  }
  // The rule must also refuse labels in other styles; if it accepted everything, the tests that
  // rely on it would prove nothing.
  for (const char* unlike : {"5e7", "1.5e8", "2,500,000", "0.0005", "1000", "10\u00B9", "1.50\u00D710\u2077",
                             "1\u00D710\u2077", "10\u207B\u2070\u2074", "0,500", "0.", "x"})
    EXPECT_NE(testing::tick_label_fault(unlike), "") << unlike;
}

TEST(SvgText, TextWrapsAtBlanksWithinItsWidth) {
  const std::string note =
      "Not drawn: reach 9996 (54 values not finite), reach 9998 (18 discharges of 0 on the log axis).";
  EXPECT_EQ(wrap_text(note, 12, 2000), std::vector<std::string>{note});
  // Joining the lines with single blanks must give the note back, which shows that a break
  // replaces one blank and that no word is lost, repeated or moved.
  const std::vector<std::string> lines = wrap_text(note, 12, 250);
  ASSERT_GT(lines.size(), 1u);
  std::string joined;
  for (const std::string& line : lines) {
    EXPECT_LE(text_width(line, 12), 250) << line;
    joined += (joined.empty() ? "" : " ") + line;
  }
  EXPECT_EQ(joined, note);
  // A word wider than the limit gets a line of its own and is neither cut nor dropped, so a line
  // can be wider than asked for in this case.
  EXPECT_EQ(wrap_text("a very-long-word b", 12, 30), (std::vector<std::string>{"a", "very-long-word", "b"}));
  const std::string clause = "reach 9996 (54 values not finite),";
  // The width leaves 40 beyond the first clause. The break is still expected right after the
  // comma, so that what is said of one reach stays together.
  EXPECT_EQ(wrap_text(clause + " reach 9998 (18 values not finite).", 12, text_width(clause, 12) + 40),
            (std::vector<std::string>{clause, "reach 9998 (18 values not finite)."}))
      << "broken between reaches";
  EXPECT_GT(text_width("1,000,000", 11), text_width("100", 11));
  EXPECT_EQ(text_width("", 11), 0);
}

reach_record reach_numbered(std::int32_t RCH) { return worked_reach(RCH); }

TEST(RatingCurves, TheFirstEightOfTheInputOrTheChosenOnes) {
  rating_curves first;
  // Without a list the first eight reaches are drawn and the other four only add to reaches_seen.
  // left_out stays 0, as it counts reaches that were asked for.
  for (int n = 1; n <= 12; ++n) keep_plotted_reach(first, reach_numbered(n));
  ASSERT_EQ(first.drawn.size(), 8u);
  EXPECT_EQ(first.drawn[7].RCH, 8);
  EXPECT_EQ(first.left_out, 0);
  EXPECT_EQ(first.reaches_seen, 12);
  EXPECT_EQ(first.drawn[0].BKFH, 6.0f);
  // The kept table must equal one computed directly from the same reach. Row 18 is the last and
  // deepest row.
  EXPECT_EQ(first.drawn[0].table.rows[18].DISCH[0], compute_rating_table(worked_reach()).rows[18].DISCH[0]);

  rating_curves chosen;
  chosen.by_list = true;
  chosen.list = parse_reach_list("3,20-40,7").list;
  // 1 and 5 are not in the list. The eight places go to 40, 3, 7 and 25 to 29, in the order they
  // arrive and not in that of the list, and the later matches only raise left_out.
  for (const int n : {1, 40, 3, 5, 7, 25, 26, 27, 28, 29, 30, 31, 32, 33, 3})
    keep_plotted_reach(chosen, reach_numbered(n));
  ASSERT_EQ(chosen.drawn.size(), 8u);
  const std::int32_t expected[] = {40, 3, 7, 25, 26, 27, 28, 29};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(chosen.drawn[i].RCH, expected[i]) << "input order";
  EXPECT_EQ(chosen.left_out, 5) << "30 to 33 and the second 3";
}

// A reach whose rows, depths 1 to 18, run evenly from first to last in the
// given column and from 10 to 180 in the others.
using row_field = float& (*)(rating_row&);
// These functions return references, so one helper can write any column through a row_field, and a
// test can tell which column it was given by comparing pointers.
float& discharge_of(rating_row& r) { return r.DISCH[0]; }
float& volume_of(rating_row& r) { return r.VOLUME; }
float& area_of(rating_row& r) { return r.AREA; }
float& flow_through_of(rating_row& r) { return r.FLO_THRU; }
float& depth_of(rating_row& r) { return r.DEPTH; }

// Row r gets first + (last - first) * (r - 1) / 17, so row 1 holds first and row 18 holds last: 1
// to 100 steps by 99 / 17. The sum is done in double because a product such as 3e38 * 17 is beyond
// float. The chosen column is written last, over the even values. Row 0 keeps its zeros, and the
// bankfull depth is 6.
reach_curve curve_running(std::int32_t RCH, row_field field, double first, double last) {
  reach_curve curve{RCH, 6, {}};
  curve.table.ROWS = trapezoid_rows;
  for (int r = 1; r < trapezoid_rows; ++r) {
    rating_row& row = curve.table.rows[r];
    row.DEPTH = static_cast<float>(r);
    row.AREA = row.VOLUME = row.DISCH[0] = row.FLO_THRU = static_cast<float>(r * 10);
    field(row) = static_cast<float>(first + (last - first) * (r - 1) / 17);
  }
  return curve;
}

reach_curve curve_of_discharges(std::int32_t RCH, double first, double last) {
  return curve_running(RCH, discharge_of, first, last);
}

// Filling drawn directly goes round keep_plotted_reach, so the tables can hold values that no real
// channel would give. The counts and the list keep their defaults.
rating_curves curves_drawing(std::vector<reach_curve> reaches) {
  rating_curves curves;
  curves.drawn = std::move(reaches);
  return curves;
}

// The titles stop before the closing parenthesis, because what follows it tells the axes apart:
// ')' on a linear axis and ', log scale)' on a log one. The order must match panel_fields and the
// expected vectors.
constexpr const char* panel_titles[] = {"Discharge (cfs", "Volume (acre-ft", "Surface area (acres",
                                        "Flow-through time (minutes"};
constexpr row_field panel_fields[] = {discharge_of, volume_of, area_of, flow_through_of};

// Which panels have a log axis, in the order discharge, volume, area, time.
std::vector<bool> log_panels(const rating_curves& curves) {
  const std::string svg = draw_rating_curves(curves, "in.dat");
  std::vector<bool> log;
  for (const char* title : panel_titles) {
    const bool linear = svg.find(std::string(">") + title + ")<") != std::string::npos;
    const bool logarithmic = svg.find(std::string(">") + title + ", log scale)<") != std::string::npos;
    // Just one of the two forms must be there. A title that is missing, or found in both forms,
    // fails here instead of passing for a linear panel.
    EXPECT_NE(linear, logarithmic) << title;
    log.push_back(logarithmic);
  }
  return log;
}

TEST(RatingCurves, EachPanelIsLogarithmicWhereItsValuesSpanMoreThanTwoOrders) {
  struct span_case {
    std::vector<reach_curve> reaches;
    std::vector<bool> log;
    const char* why;
  };
  // The limit itself is still linear: 1 to 100 is not more than two orders, 1 to 100.5 is. In the
  // third case neither reach spans much, but 5 to 2000 together is a factor of 400. In the fourth
  // the zeros are passed over and 10 to 500 is a factor of 50. The last case runs downwards, so
  // the span cannot be read from the first and last rows.
  const span_case cases[] = {
      {{curve_of_discharges(1, 1, 100)}, {false, false, false, false}, "exactly two orders"},
      {{curve_of_discharges(1, 1, 100.5)}, {true, false, false, false}, ""},
      {{curve_of_discharges(1, 5, 20), curve_of_discharges(2, 1000, 2000)},
       {true, false, false, false},
       "the drawn reaches together"},
      {{curve_of_discharges(1, 0, 0), curve_of_discharges(2, 10, 500)},
       {false, false, false, false},
       "zeros do not make a span"},
      {{curve_of_discharges(1, 0, 0)}, {false, false, false, false}, ""},
      {{curve_running(1, volume_of, 0.5, 5000)}, {false, true, false, false}, "each panel on its own"},
      {{curve_running(1, area_of, 2, 1000)}, {false, false, true, false}, ""},
      {{curve_running(1, flow_through_of, 1e4, 1)}, {false, false, false, true}, ""},
  };
  for (const auto& c : cases) {
    rating_curves curves = curves_drawing(c.reaches);
    EXPECT_EQ(log_panels(curves), c.log) << c.why;
  }

  // Reaches four orders of magnitude apart in every column.
  rating_curves apart =
      curves_drawing({curve_running(1, depth_of, 1, 18), curve_running(2, depth_of, 1, 18)});
  for (int r = 1; r < trapezoid_rows; ++r)
    for (const auto field : panel_fields) field(apart.drawn[1].table.rows[r]) *= 1e4f;
  EXPECT_EQ(log_panels(apart), std::vector<bool>(4, true));

  rating_curves zeros =
      curves_drawing({curve_of_discharges(1, 0.5, 5000), curve_running(2, area_of, 1, 10000)});
  // Two discharges of reach 1 and one area of reach 2 cannot be placed on a log axis. The values
  // left still span more than two orders, 0.5 to about 4412 and 10 to 10000, so both panels stay
  // logarithmic. The note says 'of 0 or below' only where a negative value is among those counted.
  zeros.drawn[0].table.rows[17].DISCH[0] = 0;
  zeros.drawn[0].table.rows[18].DISCH[0] = -3;
  zeros.drawn[1].table.rows[1].AREA = 0;
  const std::string svg = draw_rating_curves(zeros, "in.dat");
  EXPECT_NE(svg.find(">Not drawn: reach 1 in part in the discharge panel (2 discharges of 0 or below on the log "
                     "axis),</text>"),
            std::string::npos)
      << svg;
  // The second reach starts a text element of its own, as the note is broken between reaches.
  EXPECT_NE(svg.find(">reach 2 in part in the surface area panel (1 surface area of 0 on the log axis).</text>"),
            std::string::npos)
      << svg;
  // The smallest discharge drawn is 0.5, so the axis reaches down to the decade below it.
  EXPECT_NE(svg.find(">0.1<"), std::string::npos) << "decade labels";
  EXPECT_NE(svg.find(">10,000<"), std::string::npos);

  rating_curves wide = curves_drawing({curve_of_discharges(1, 100, 1e10)});
  const std::string labels = draw_rating_curves(wide, "in.dat");
  EXPECT_NE(labels.find(">100<"), std::string::npos);
  EXPECT_NE(labels.find(">10\u00B9\u2070<"), std::string::npos);
}

// Figures whose values lie at every scale, linear and log.
TEST(RatingCurves, EveryTickLabelIsInOneStyle) {
  // The spans lie on both sides of the limits at which labels turn to powers of ten, and 3e38 is
  // close to the largest float.
  const double spans[][2] = {{1e-5, 8e-5}, {2e-4, 3e-4}, {0.01, 0.9}, {1, 60}, {3e5, 1.9e6},
                             {2e6, 1.5e8}, {5e7, 9e7},   {1e-4, 1e3}, {1e2, 1e10}, {1, 3e38}};
  for (const auto& span : spans) {
    for (const auto field : panel_fields) {
      rating_curves curves = curves_drawing({curve_running(1, field, span[0], span[1])});
      // The depth axis needs to be tried once for each span, so only the discharge round changes
      // it. The depths become 1 to 18 times the low end, and the bankfull depth is set to 6 times
      // that, so that it stays within them and does not stretch the axis.
      if (field == discharge_of) {  // and a depth axis of the same scale
        for (int r = 1; r < trapezoid_rows; ++r)
          curves.drawn[0].table.rows[r].DEPTH = static_cast<float>(span[0] * r);
        curves.drawn[0].BKFH = static_cast<float>(span[0] * 6);
      }
      const std::vector<std::string> labels = testing::tick_labels_of(draw_rating_curves(curves, "in.dat"));
      // At least 16 labels are expected over the four panels. Without this, a search that found no
      // labels would pass the loop below.
      EXPECT_GE(labels.size(), 4u * 4);
      for (const std::string& label : labels)
        EXPECT_EQ(testing::tick_label_fault(label), "") << span[0] << " to " << span[1];
    }
  }
}

TEST(RatingCurves, TagsApartInTheirOrderAndNearWhereTheyWantToBe) {
  struct spread_case {
    std::vector<double> wanted;
    double low, high;
    std::vector<double> at;
  };
  // The gap asked for is 10 and results keep the order of the input. 60 and 62 are set about their
  // mean of 61, at 56 and 66; equal wishes keep their input order. A run that would pass an end is
  // moved inside: 178, 179 and 180 become 160, 170 and 180. In the run of five, the last four
  // alone would start at 9.25, too near the 10, so all five are set about their mean of 21.4. Four
  // tags within 15 get a gap of 5.
  const spread_case cases[] = {
      {{}, 0, 180, {}},
      {{50, 100}, 0, 180, {50, 100}},
      {{60, 62}, 0, 180, {56, 66}},
      {{62, 60}, 0, 180, {66, 56}},
      {{30, 30, 30}, 0, 180, {20, 30, 40}},
      {{2, 1}, 0, 180, {10, 0}},
      {{178, 179, 180}, 0, 180, {160, 170, 180}},
      {{0, 100, 105, 95}, 0, 180, {0, 100, 110, 90}},
      {{10, 22, 25, 25, 25}, 0, 180, {1.4, 11.4, 21.4, 31.4, 41.4}},  // a run that grows into the one before
      {{5, 5, 5, 5}, 0, 15, {0, 5, 10, 15}},                           // no room: as far apart as there is
  };
  for (const auto& c : cases) {
    const std::vector<double> at = spread_tags(c.wanted, 10, c.low, c.high);
    ASSERT_EQ(at.size(), c.at.size());
    for (std::size_t i = 0; i < at.size(); ++i) EXPECT_NEAR(at[i], c.at[i], 1e-9) << i;
  }
}

// Eight reaches whose bankfull depths lie within half a foot, and one far above.
rating_curves near_bankfull_depths() {
  rating_curves curves;
  // Reach 6 alone is deep, at 30, which is below the last table row of 18 and so stretches the
  // depth axis and crowds the others. 5.2 stands twice, so equal depths are covered too.
  const float depths[] = {5.29f, 5.2f, 5.1f, 5.4f, 5.25f, 5.3f, 30, 5.2f};
  for (std::int32_t c = 0; c < 8; ++c) {
    curves.drawn.push_back(curve_running(1000 + c, discharge_of, 1 + c, 100 + c));
    curves.drawn.back().BKFH = depths[c];
  }
  return curves;
}

// stod stops at the first character that cannot belong to the number, so the text after it does no
// harm; it throws if no number starts there.
double number_after(const std::string& text, std::size_t at) { return std::stod(text.substr(at)); }

TEST(RatingCurves, BankfullTagsOfNearDepthsDoNotOverlapAndStayJoinedToTheirLines) {
  const std::string svg = draw_rating_curves(near_bankfull_depths(), "in.dat");
  std::size_t panels = 0;
  for (std::size_t group = svg.find("<g class=\"bankfull-tags\">"); group != std::string::npos;
       group = svg.find("<g class=\"bankfull-tags\">", group + 1), ++panels) {
    // Each tag: a line from the panel's edge at its depth to the marker's middle.
    std::vector<double> lines, tags;
    const std::size_t end = svg.find("\n</g>", group);
    const std::string connector = "stroke-width=\"1\" d=\"M";
    // A connector's path is M, x, blank, y, then L, x, blank, y. The y after M is the height of
    // the depth line and the y after L that of the tag. Once no connector is left, find gives
    // npos, which is not below end and stops the loop.
    for (std::size_t at = svg.find(connector, group); at < end; at = svg.find(connector, at + 1)) {
      const std::size_t space = svg.find(' ', at + connector.size());
      lines.push_back(number_after(svg, space + 1));
      tags.push_back(number_after(svg, svg.find(' ', svg.find('L', at)) + 1));
    }
    ASSERT_EQ(tags.size(), 8u);
    // The dotted lines before the group are at those depths.
    std::vector<double> dotted;
    // The search runs backwards from the group, so the eight dotted lines nearest before it are
    // taken, which are those of the same panel.
    for (std::size_t at = svg.rfind("stroke-dasharray=\"1 3\"", group); dotted.size() < 8;
         at = svg.rfind("stroke-dasharray=\"1 3\"", at - 1))
      dotted.push_back(number_after(svg, svg.rfind("y1=\"", at) + 4));
    std::sort(dotted.begin(), dotted.end());
    std::vector<double> joined = lines;
    std::sort(joined.begin(), joined.end());
    // Both lists are sorted because only the set of heights matters. They can be compared exactly,
    // since each number is read back from the digits printed in the figure.
    EXPECT_EQ(joined, dotted);
    // The tallest marker is 8.8 high: sorted, the middles lie farther apart.
    std::vector<std::size_t> order{0, 1, 2, 3, 4, 5, 6, 7};
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return tags[a] < tags[b]; });
    for (std::size_t i = 1; i < 8; ++i) {
      EXPECT_GE(tags[order[i]] - tags[order[i - 1]], 8.8) << "panel " << panels;
      // Equal heights are allowed, as two reaches share the depth 5.2.
      EXPECT_LE(lines[order[i - 1]], lines[order[i]]) << "tags in the order of their depths";
    }
    EXPECT_NEAR(tags[6], lines[6], 0.05) << "a tag far from the others stays at its depth";
  }
  // Without this count, a figure with no group of tags would pass, as the loop would never run.
  EXPECT_EQ(panels, 4u);
}

TEST(RatingCurves, NonFiniteRowsAreLeftOutAndCounted) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  rating_curves curves = curves_drawing(
      {curve_of_discharges(9995, 1, 50), curve_of_discharges(9996, 1, 50), curve_of_discharges(9997, 1, 50)});
  // Row 0 is overwritten too but is not counted: 18 rows with one value in each of four panels
  // give the 72 of the note.
  for (rating_row& row : curves.drawn[1].table.rows) row = {nan, nan, inf, {-inf}, nan};
  curves.drawn[1].BKFH = 400;  // neither drawn nor stretching the depth axis
  curves.drawn[2].table.rows[5].DISCH[0] = nan;
  curves.drawn[2].table.rows[6].FLO_THRU = inf;
  // A point needs its depth as well as its value, so this one bad depth costs a point in each of
  // the four panels. With the discharge and the time above, that makes the 6 values of the note.
  curves.drawn[2].table.rows[18].DEPTH = -inf;  // gone from all four panels
  const std::string svg = draw_rating_curves(curves, "in.dat");
  EXPECT_NE(svg.find(">Not drawn: reach 9996 (72 values not finite), reach 9997 in part in every panel (6 values not "
                     "finite).</text>"),
            std::string::npos)
      << svg;
  EXPECT_NE(svg.find(">9995</text>"), std::string::npos);
  EXPECT_NE(svg.find(">9996 (not drawn)</text>"), std::string::npos);
  EXPECT_NE(svg.find(">9997</text>"), std::string::npos) << "drawn in part";
  // A label of 400 would mean that the bankfull depth of a reach not drawn had still set the depth
  // axis.
  EXPECT_EQ(svg.find(">400<"), std::string::npos);
  EXPECT_NE(svg.find(">20<"), std::string::npos) << "depths up to 18";
  EXPECT_EQ(svg.find("nan"), std::string::npos);
  EXPECT_EQ(svg.find("inf"), std::string::npos);

  // With no reach left that can be drawn, the figure must still be made and say why it is empty.
  rating_curves alone;
  alone.drawn.push_back(curves.drawn[1]);
  const std::string nothing = draw_rating_curves(alone, "in.dat");
  EXPECT_NE(nothing.find(">Not drawn: reach 9996 (72 values not finite).</text>"), std::string::npos);
  EXPECT_EQ(nothing.find("Dotted lines"), std::string::npos) << "no bankfull line to explain";
}

// The figure ends below its last line of text, however many the notes need.
TEST(RatingCurves, TheFigureIsAsTallAsWhatItHolds) {
  rating_curves curves = near_bankfull_depths();
  std::string svg = draw_rating_curves(curves, "in.dat");
  // The text elements are searched for the largest y, which is the lowest baseline as y grows
  // downwards in SVG. It relies on x being the first attribute and y following it.
  const auto last_baseline = [](const std::string& figure) {
    double lowest = 0;
    for (std::size_t at = figure.find("<text x=\""); at != std::string::npos; at = figure.find("<text x=\"", at + 1))
      lowest = std::max(lowest, number_after(figure, figure.find(" y=\"", at) + 4));
    return lowest;
  };
  const std::string empty = draw_rating_curves(rating_curves{}, "in.dat");
  EXPECT_NEAR(testing::svg_height(empty), last_baseline(empty) + 18, 1) << "the panels' titles, no legend or note";
  const double short_one = testing::svg_height(svg);
  EXPECT_NEAR(short_one, last_baseline(svg) + 18, 1);
  EXPECT_LT(short_one, 650);
  // Three causes add lines: a reach with no finite area, zero discharges on a log axis, and
  // reaches left out. The zeros matter only because 1e6 in reach 1 makes the discharge axis
  // logarithmic; it also replaces that reach's own zero.
  for (rating_row& row : curves.drawn[0].table.rows) row.AREA = std::numeric_limits<float>::quiet_NaN();
  for (reach_curve& curve : curves.drawn) curve.table.rows[3].DISCH[0] = 0;
  curves.drawn[1].table.rows[3].DISCH[0] = 1e6;  // a log axis
  curves.left_out = 3;
  svg = draw_rating_curves(curves, "in.dat");
  const double taller = testing::svg_height(svg);
  EXPECT_NEAR(taller, last_baseline(svg) + 18, 1);
  EXPECT_GE(taller, short_one + 3 * 17) << "a note on left-out reaches and two lines of values not drawn";
}

TEST(RatingCurves, TheTitleNamesTheInputAndTheReaches) {
  rating_curves curves;
  curves.by_list = true;
  curves.list_text = "2,5-9";
  curves.list = parse_reach_list(curves.list_text).list;
  // Nine reaches are offered and six match, so all that match are drawn and nothing may be said of
  // reaches left out.
  for (int n = 1; n <= 9; ++n) keep_plotted_reach(curves, reach_numbered(n));
  std::string svg = draw_rating_curves(curves, "data/<reaches> & more.dat");
  EXPECT_NE(svg.find(">Rating curves of data/&lt;reaches&gt; &amp; more.dat</text>"), std::string::npos);
  EXPECT_NE(svg.find(">Reaches 2, 5, 6, 7, 8, 9 (--reach=2,5-9)</text>"), std::string::npos);
  EXPECT_NE(svg.find("<title>Rating curves of data/&lt;reaches&gt; &amp; more.dat, reaches 2, 5, 6, 7, 8, 9</title>"),
            std::string::npos);
  EXPECT_EQ(svg.find("left out"), std::string::npos);

  rating_curves none;
  none.by_list = true;
  none.list_text = "99";
  svg = draw_rating_curves(none, "in.dat");
  EXPECT_NE(svg.find(">No reach of --reach=99 is in the input</text>"), std::string::npos);

  // A long list: the reaches drawn whole, the list cut after one of its items.
  std::string long_list = "12";
  // The list is 12 followed by the 150 odd numbers up to 299, too long for the subtitle. Of the
  // reaches 1 to 12 seven match, and they are named in input order although 12 comes first in the
  // list.
  for (int n = 1; n <= 300; n += 2) long_list.append(",").append(std::to_string(n));
  rating_curves listed;
  listed.by_list = true;
  listed.list_text = long_list;
  listed.list = parse_reach_list(long_list).list;
  for (int n = 1; n <= 12; ++n) keep_plotted_reach(listed, reach_numbered(n));
  svg = draw_rating_curves(listed, "in.dat");
  const std::string start = ">Reaches 1, 3, 5, 7, 9, 11, 12 (--reach=12,1,3,5,";
  const std::size_t subtitle = svg.find(start);
  ASSERT_NE(subtitle, std::string::npos) << svg.substr(0, 1200);
  const std::size_t cut = svg.find(",\u2026)</text>", subtitle);
  ASSERT_NE(cut, std::string::npos);
  // The last 9 characters of start are '12,1,3,5,', so kept begins where the list does, and it
  // runs through the comma before the ellipsis. Being a prefix of the list that ends in a comma,
  // it cannot end within a number.
  const std::string kept = svg.substr(subtitle + start.size() - 9, cut + 1 - (subtitle + start.size() - 9));
  EXPECT_EQ(long_list.substr(0, kept.size()), kept);
  // The string_view counts the bytes of the ellipsis, three in UTF-8, so the end is right for
  // substr, which counts bytes too.
  const std::size_t subtitle_end = cut + std::string_view(",\u2026)").size();
  EXPECT_LE(text_width(svg.substr(subtitle + 1, subtitle_end - (subtitle + 1)), 13), 860) << "the figure is 900 wide";
  // With nothing drawn the other sentence is used, and the long list must be cut there as well.
  listed.drawn.clear();
  svg = draw_rating_curves(listed, "in.dat");
  EXPECT_NE(svg.find(">No reach of --reach=12,1,3,5,"), std::string::npos);
  EXPECT_NE(svg.find(",\u2026 is in the input</text>"), std::string::npos);

  rating_curves many;
  for (int n = 1; n <= 1000; ++n) keep_plotted_reach(many, reach_numbered(n));
  svg = draw_rating_curves(many, std::string(300, 'x') + "/end.dat");
  EXPECT_NE(svg.find(">Reaches 1, 2, 3, 4, 5, 6, 7, 8: the first 8 of 1000 reaches</text>"), std::string::npos);
  EXPECT_NE(svg.find("xxx/end.dat</text>"), std::string::npos);
  const std::string whole_name = std::string(300, 'x') + "/end.dat";
  // The first and the last match are the same, so the full name occurs no more than once; the next
  // check shows that it is there, in the title element. The visible heading has the name shortened
  // from its start, which keeps the file name readable.
  EXPECT_EQ(svg.find(whole_name), svg.rfind(whole_name)) << "whole in the document's title only";
  EXPECT_NE(svg.find("<title>Rating curves of " + whole_name), std::string::npos);
}

}  // namespace
}  // namespace reachrate
