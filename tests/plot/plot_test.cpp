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
  EXPECT_EQ(parse_reach_list("10-20,15-30,31,1-2").list.ranges.size(), 2u) << "overlapping and touching ranges merge";
}

TEST(ReachList, BadListsSayWhatIsWrong) {
  struct bad_case {
    const char* text;
    const char* error;
  };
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
  const std::string bad = "\xEF\xBF\xBD";
  struct text_case {
    std::string in, out;
  };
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
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(SvgText, ShortenedFromTheStartOnACharacterBoundary) {
  EXPECT_EQ(shorten_from_start("short.dat", 20), "short.dat");
  EXPECT_EQ(shorten_from_start("/a/long/path/reaches.dat", 12), "\xE2\x80\xA6reaches.dat");
  EXPECT_EQ(shorten_from_start("\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6", 3), "\xE2\x80\xA6\xC3\xB6\xC3\xB6");
}

TEST(SvgText, TickLabels) {
  struct label_case {
    double value, step;
    const char* label;
  };
  const label_case cases[] = {
      {0, 5, "0"},           {25, 5, "25"},         {1000, 200, "1,000"},       {-12000, 2000, "-12,000"},
      {250000, 50000, "250,000"}, {0.5, 0.5, "0.5"}, {0.30000000000000004, 0.1, "0.3"}, {1.25, 0.05, "1.25"},
      {-1e-17, 0.1, "0.0"},    {2e6, 1e6, "2e6"},     {2.5e6, 5e5, "2,500,000"},  {1.5e7, 5e6, "1.5e7"},
      {3e-5, 1e-5, "3e-5"},  {0, 1e-5, "0"},        {1e38, 5e37, "1e38"},       {4e9, 1e9, "4e9"},
      {123456789, 1, "123,456,789"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_tick_label(c.value, c.step), c.label) << c.value << " " << c.step;
}

reach_record reach_numbered(std::int32_t RCH) { return worked_reach(RCH); }

TEST(RatingCurves, TheFirstEightOfTheInputOrTheChosenOnes) {
  rating_curves first;
  for (int n = 1; n <= 12; ++n) keep_plotted_reach(first, reach_numbered(n));
  ASSERT_EQ(first.drawn.size(), 8u);
  EXPECT_EQ(first.drawn[7].RCH, 8);
  EXPECT_EQ(first.left_out, 0);
  EXPECT_EQ(first.reaches_seen, 12);
  EXPECT_EQ(first.drawn[0].BKFH, 6.0f);
  EXPECT_EQ(first.drawn[0].table.rows[18].DISCH, compute_rating_table(worked_reach()).rows[18].DISCH);

  rating_curves chosen;
  chosen.by_list = true;
  chosen.list = parse_reach_list("3,20-40,7").list;
  for (const int n : {1, 40, 3, 5, 7, 25, 26, 27, 28, 29, 30, 31, 32, 33, 3})
    keep_plotted_reach(chosen, reach_numbered(n));
  ASSERT_EQ(chosen.drawn.size(), 8u);
  const std::int32_t expected[] = {40, 3, 7, 25, 26, 27, 28, 29};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(chosen.drawn[i].RCH, expected[i]) << "input order";
  EXPECT_EQ(chosen.left_out, 5) << "30 to 33 and the second 3";
}

// A reach whose rows carry the given discharges, depths 1 to 18.
reach_curve curve_of_discharges(std::int32_t RCH, double first, double last) {
  reach_curve curve{RCH, 6, {}};
  for (int r = 1; r < rating_row_count; ++r) {
    rating_row& row = curve.table.rows[r];
    row.DEPTH = static_cast<float>(r);
    row.AREA = row.VOLUME = row.FLO_THRU = static_cast<float>(r * 10);
    row.DISCH = static_cast<float>(first + (last - first) * (r - 1) / 17);
  }
  return curve;
}

bool has_log_discharge_axis(const rating_curves& curves) {
  return draw_rating_curves(curves, "in.dat").find("Discharge (cfs, log scale)") != std::string::npos;
}

TEST(RatingCurves, ALogDischargeAxisBeyondTwoOrdersOfMagnitude) {
  rating_curves curves;
  curves.drawn = {curve_of_discharges(1, 1, 100)};
  EXPECT_FALSE(has_log_discharge_axis(curves)) << "exactly two orders";
  curves.drawn = {curve_of_discharges(1, 1, 100.5)};
  EXPECT_TRUE(has_log_discharge_axis(curves));
  curves.drawn = {curve_of_discharges(1, 5, 20), curve_of_discharges(2, 1000, 2000)};
  EXPECT_TRUE(has_log_discharge_axis(curves)) << "the drawn reaches together";
  curves.drawn = {curve_of_discharges(1, 0, 0), curve_of_discharges(2, 10, 500)};
  EXPECT_FALSE(has_log_discharge_axis(curves)) << "zero discharges do not make a span";
  curves.drawn = {curve_of_discharges(1, 0, 0)};
  EXPECT_FALSE(has_log_discharge_axis(curves));

  curves.drawn = {curve_of_discharges(1, 0.5, 5000)};
  curves.drawn[0].table.rows[17].DISCH = 0;
  curves.drawn[0].table.rows[18].DISCH = -3;
  const std::string svg = draw_rating_curves(curves, "in.dat");
  EXPECT_NE(svg.find("Not drawn on the log discharge axis: 2 points with discharge 0 or below."), std::string::npos);
  EXPECT_NE(svg.find(">0.1<"), std::string::npos) << "decade labels";
  EXPECT_NE(svg.find(">10,000<"), std::string::npos);

  curves.drawn = {curve_of_discharges(1, 100, 1e10)};
  const std::string wide = draw_rating_curves(curves, "in.dat");
  EXPECT_NE(wide.find(">1e2<"), std::string::npos) << "one way of writing for the whole axis";
  EXPECT_NE(wide.find(">1e10<"), std::string::npos);
}

TEST(RatingCurves, NonFiniteRowsAreLeftOutAndCounted) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  rating_curves curves;
  curves.drawn = {curve_of_discharges(1, 1, 50), curve_of_discharges(2, 1, 50)};
  curves.drawn[0].table.rows[5].DISCH = nan;
  curves.drawn[0].table.rows[6].FLO_THRU = inf;
  curves.drawn[1].table.rows[18].DEPTH = -inf;  // gone from all four panels
  curves.drawn[1].table.rows[17].AREA = nan;
  const std::string svg = draw_rating_curves(curves, "in.dat");
  EXPECT_NE(svg.find("Not drawn: 7 points whose value is not finite (discharge 2, volume 1, surface area 2, "
                     "flow-through time 2)."),
            std::string::npos)
      << svg;
  EXPECT_EQ(svg.find("nan"), std::string::npos);
  EXPECT_EQ(svg.find("inf"), std::string::npos);

  curves.drawn = {curve_of_discharges(1, 1, 50)};
  for (rating_row& row : curves.drawn[0].table.rows) row = {nan, nan, inf, -inf, nan};
  curves.drawn[0].BKFH = nan;
  const std::string all_gone = draw_rating_curves(curves, "in.dat");
  EXPECT_NE(all_gone.find("Not drawn: 72 points whose value is not finite"), std::string::npos);
}

TEST(RatingCurves, TheTitleNamesTheInputAndTheReaches) {
  rating_curves curves;
  curves.by_list = true;
  curves.list_text = "2,5-9";
  curves.list = parse_reach_list(curves.list_text).list;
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

  rating_curves many;
  for (int n = 1; n <= 1000; ++n) keep_plotted_reach(many, reach_numbered(n));
  svg = draw_rating_curves(many, std::string(300, 'x') + "/end.dat");
  EXPECT_NE(svg.find(">Reaches 1, 2, 3, 4, 5, 6, 7, 8: the first 8 of 1000 reaches</text>"), std::string::npos);
  EXPECT_NE(svg.find("xxx/end.dat</text>"), std::string::npos);
  const std::string whole_name = std::string(300, 'x') + "/end.dat";
  EXPECT_EQ(svg.find(whole_name), svg.rfind(whole_name)) << "whole in the document's title only";
  EXPECT_NE(svg.find("<title>Rating curves of " + whole_name), std::string::npos);
}

}  // namespace
}  // namespace reachrate
