/*
 * Gathers the rating tables of up to most_drawn_reaches reaches during a run and turns them into
 * one SVG text with four panels of depth against discharge, volume, area and flow-through time.
 * The keep functions fill rating_curves one reach at a time, with plotted_reach_wanted as their
 * common gate. draw_rating_curves then calls plan_figure, which fixes the axes and tallies what
 * cannot be drawn, before panels, curves, legend and notes are written from that plan. A reach's
 * place in curves.drawn is its key throughout: it picks its style, its tallies and its legend
 * entry. Markup is appended in painting order, so what is written later lies on top.
 */
#include "plot/rating_curves.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "plot/svg_text.h"
#include "rating/rate_reach.h"
#include "rating/section_table.h"

namespace reachrate {

// Call once for each reach met, since it counts as well as decides: reaches_seen feeds the
// subtitle, listed_met feeds reaches_not_in_input and left_out feeds a note. The keep functions
// ask it before rating anything, so a reach that is not wanted costs no table.
bool plotted_reach_wanted(rating_curves& curves, std::int32_t RCH) {
  ++curves.reaches_seen;
  if (curves.by_list) {
    if (!reach_list_holds(curves.list, RCH)) return false;
    if (RCH >= 0 && RCH <= listed_met_limit) {
      // Sized on the first listed reach met, so the vector is either empty or listed_met_limit + 1
      // long; reaches_not_in_input handles both.
      if (curves.listed_met.empty()) curves.listed_met.resize(listed_met_limit + 1);
      // Marked before the limit on drawn reaches is tested: a listed reach that finds the figure
      // full is still in the input and must not be reported as missing.
      curves.listed_met[static_cast<std::size_t>(RCH)] = true;
    }
  } else if (curves.drawn.size() >= most_drawn_reaches) {
    // Not counted in left_out: without a list, the subtitle tells of the rest from reaches_seen.
    return false;
  }
  // Only a listed reach gets here with the figure full, so left_out counts chosen reaches and not
  // every reach of the input.
  if (curves.drawn.size() >= most_drawn_reaches) {
    ++curves.left_out;
    return false;
  }
  return true;
}

// before_fit is null for a reach that was not fitted; otherwise its table is computed here too,
// for the grey line beneath the fitted one.
void keep_plotted_reach(rating_curves& curves, const reach_record& record, std::uint64_t line,
                        const reach_record* before_fit) {
  if (!plotted_reach_wanted(curves, record.RCH)) return;
  reach_curve& curve = curves.drawn.emplace_back(reach_curve{record.RCH, record.BKFH, compute_rating_table(record)});
  curve.line = line;
  if (before_fit != nullptr) {
    curve.fitted = true;
    curve.before_fit = compute_rating_table(*before_fit);
  }
}

// The reach's geometry must hold a section_set: std::get throws on any other alternative. Bankfull
// depth comes from the section's outline, as there is no BKFH field to read here.
void keep_plotted_section_reach(rating_curves& curves, const reach& item, std::uint64_t line,
                                const reach* before_fit) {
  if (!plotted_reach_wanted(curves, item.RCH)) return;
  reach_curve& curve = curves.drawn.emplace_back();
  curve.RCH = item.RCH;
  curve.BKFH = static_cast<float>(outline_of(std::get<section_set>(item.geometry)).BANKFULL_DEPTH);
  rate_reach(item, curve.table);
  curve.line = line;
  if (before_fit != nullptr) {
    curve.fitted = true;
    rate_reach(*before_fit, curve.before_fit);
  }
}

// For a reach drawn without a bankfull depth: the NaN keeps it out of the depth axis and of
// place_bankfull_tags. Row 0 is drawn too, as first_row is set to 0.
void keep_plotted_reach(rating_curves& curves, const reach& item) {
  if (!plotted_reach_wanted(curves, item.RCH)) return;
  reach_curve& curve = curves.drawn.emplace_back();
  curve.RCH = item.RCH;
  curve.BKFH = std::numeric_limits<float>::quiet_NaN();
  curve.line = item.where.line;
  curve.first_row = 0;
  rate_reach(item, curve.table);
}

// Moves tags apart to at least gap while staying within low and high and near their wanted places.
// The result is in the order of wanted, not sorted. The wanted values must not be NaN, which would
// break the ordering of the sort; place_bankfull_tags filters them.
std::vector<double> spread_tags(const std::vector<double>& wanted, double gap, double low, double high) {
  const std::size_t n = wanted.size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // Sorting indices keeps the way back to the caller's order, and the stable sort leaves tags of
  // equal depth in input order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return wanted[a] < wanted[b]; });
  // Shrinks the gap where the tags would not fit: 20 tags at gap 10 over a height of 180 need 190,
  // so the gap becomes 180 / 19, about 9.5. With one tag or none there is nothing to divide.
  if (n > 1) gap = std::min(gap, (high - low) / static_cast<double>(n - 1));
  // Runs of tags that touch, each placed where the mean distance of its tags
  // from their wanted places is 0; a run that overlaps the one before joins it.
  struct run {
    std::size_t first, count;
    double sum;  // of wanted - gap * (place in the run)
    double start;
  };
  // Tag j of a run lies at start + gap * j, so the mean distance is 0 when start is the mean of
  // wanted - gap * j, which is sum / count. The clamp then keeps both the first and the last tag
  // of the run inside the edge.
  const auto place = [&](run& r) {
    r.start = std::clamp(r.sum / static_cast<double>(r.count), low, high - gap * static_cast<double>(r.count - 1));
  };
  std::vector<run> runs;
  for (std::size_t i = 0; i < n; ++i) {
    run r{i, 1, wanted[order[i]], 0};
    place(r);
    // A joined run may have moved up into the one before it, so the test repeats until nothing
    // overlaps.
    while (!runs.empty() && runs.back().start + gap * static_cast<double>(runs.back().count) > r.start) {
      const run before = runs.back();
      runs.pop_back();
      // Each tag of the later run moves before.count places on, which takes gap * before.count
      // from each of its terms. Wanted 50 and 52 with gap 10: sum = 52 + 50 - 10 = 92, start 46,
      // so the tags go to 46 and 56, one 4 above and one 4 below its wish.
      r.sum += before.sum - gap * static_cast<double>(before.count * r.count);
      r.first = before.first;
      r.count += before.count;
      place(r);
    }
    runs.push_back(r);
  }
  std::vector<double> at(n);
  for (const run& r : runs)
    for (std::size_t j = 0; j < r.count; ++j) at[order[r.first + j]] = r.start + gap * static_cast<double>(j);
  return at;
}

// Names the items of the --reach list that matched no reach, or returns an empty string. Running
// sums let a range be tested with two lookups, however wide it is.
std::string reaches_not_in_input(const rating_curves& curves) {
  // met_below[n]: listed reaches met with a number below n.
  std::vector<std::int32_t> met_below(listed_met_limit + 2, 0);
  // With reaches 3 and 7 met, met_below is 0 at 3, 1 from 4 to 7 and 2 from 8 on. Range 4-6
  // compares entries 7 and 4, both 1: none met. Range 5-7 compares entry 8 with entry 5, 2 against
  // 1: one met.
  for (std::size_t n = 0; n < curves.listed_met.size(); ++n)
    met_below[n + 1] = met_below[n] + (curves.listed_met[n] ? 1 : 0);
  // Carries the last sum to the end. It has work to do only when listed_met is empty, as a full
  // one already reaches the last entry.
  for (std::size_t n = curves.listed_met.size() + 1; n < met_below.size(); ++n) met_below[n] = met_below[n - 1];
  constexpr std::size_t most_named = 10;
  std::vector<std::string> missing;
  std::size_t more = 0;
  std::vector<reach_range> named;
  for (const reach_range& r : curves.list.given) {
    // The test of r.first comes first because it keeps the second index inside met_below; r.last
    // is cut to the limit for the same reason.
    const bool any_met = r.first <= listed_met_limit &&
                         met_below[static_cast<std::size_t>(std::min(r.last, listed_met_limit)) + 1] >
                             met_below[static_cast<std::size_t>(r.first)];
    // An item given twice is named once. named also holds the items past the tenth, so repeats do
    // not swell the count of further ones either.
    const bool again = std::any_of(named.begin(), named.end(),
                                   [&](const reach_range& n) { return n.first == r.first && n.last == r.last; });
    if (any_met || again) continue;
    named.push_back(r);
    if (missing.size() == most_named) {
      ++more;
      continue;
    }
    missing.push_back(r.first == r.last ? std::to_string(r.first)
                                        : std::to_string(r.first) + "-" + std::to_string(r.last));
  }
  if (missing.empty()) return {};
  // The count of further items joins the list as its last element, so the loop below puts "and"
  // before it: "4, 9-12 and 3 more" when that many names are shown.
  if (more > 0) missing.push_back(std::to_string(more) + " more");
  std::string text = missing.front();
  for (std::size_t i = 1; i < missing.size(); ++i) text += (i + 1 == missing.size() ? " and " : ", ") + missing[i];
  // One missing range takes the singular as well: "4-6 is not in the input".
  return text + (missing.size() == 1 ? " is not in the input" : " are not in the input");
}

namespace {

constexpr double figure_width = 900;
constexpr double text_room = figure_width - 40;  // the widest line of text
// Must match the font-size on the svg element, which tick labels inherit; widest_label measures
// with this value to decide how many labels fit.
constexpr double tick_font = 11;
constexpr double tag_gap = 10;     // a tag's height and a little air
constexpr double tag_offset = 18;  // from a panel's right edge to the middle of a tag

// Colours that stay apart for colour-blind readers, each with its own dash
// pattern and marker, so that a grey print still tells the lines apart.
enum class marker_shape { circle, square, triangle, diamond };
// colour and dashes go into the markup as they stand, so they must be valid SVG attribute values
// and never null.
struct curve_style {
  const char* colour;
  const char* dashes;  // empty: solid
  marker_shape shape;
  bool open;           // a white marker inside the outline
};
// Indexed by a reach's place in curves.drawn. A larger most_drawn_reaches needs more rows here:
// entries left out would be filled with null pointers, which append_line_style dereferences.
constexpr std::array<curve_style, most_drawn_reaches> curve_styles{{
    {"#0072B2", "", marker_shape::circle, false},
    {"#D55E00", "8 4", marker_shape::square, false},
    {"#009E73", "2 3", marker_shape::triangle, false},
    {"#CC79A7", "10 3 2 3", marker_shape::diamond, true},
    {"#E69F00", "16 4", marker_shape::circle, true},
    {"#56B4E9", "3 6", marker_shape::square, true},
    {"#000000", "10 3 2 3 2 3", marker_shape::triangle, true},
    {"#F0E442", "5 2", marker_shape::diamond, false},
}};

// What one panel shows. field reads the value from a table row; its exit counts from 0 and matters
// to the discharge alone, the other quantities ignore it.
struct panel_quantity {
  const char* name;
  const char* unit;
  const char* one;   // value, in a note
  const char* many;  // values
  float (*field)(const rating_row&, int exit);
  bool rough;  // changed by the roughness multipliers, so by --fit
};
constexpr std::size_t panel_count = 4;
// The order fixes each panel's place on the figure through panel_frame, and discharge must stay at
// the index discharge_panel.
constexpr std::array<panel_quantity, panel_count> panel_quantities{{
    {"Discharge", "cfs", "discharge", "discharges", [](const rating_row& r, int exit) { return r.DISCH[static_cast<std::size_t>(exit)]; }, true},
    {"Volume", "acre-ft", "volume", "volumes", [](const rating_row& r, int) { return r.VOLUME; }, false},
    {"Surface area", "acres", "surface area", "surface areas", [](const rating_row& r, int) { return r.AREA; }, false},
    {"Flow-through time", "minutes", "flow-through time", "flow-through times", [](const rating_row& r, int) { return r.FLO_THRU; }, true},
}};
constexpr const char* before_fit_colour = "#999999";
constexpr std::size_t discharge_panel = 0;  // where the observed points are drawn

// The lines of a reach in a panel: one for each exit's discharge.
int lines_in(std::size_t panel, const reach_curve& curve) {
  // Any other quantity belongs to the whole reach, so a reach with three exits has three lines in
  // the discharge panel and one in each of the others.
  return panel == discharge_panel ? curve.table.EXITS : 1;
}

// Where a panel's plot area lies on the figure, two by two.
struct frame {
  double left, top, width, height;
  double right() const { return left + width; }
  double bottom() const { return top + height; }
};
// Panels 0 and 1 are the upper row, 2 and 3 the lower; panel 3 starts at 85 + 445 = 530 and 78 +
// 245 = 323. The right column ends at 860, which leaves room within the width of 900 for the tags
// centred at 878.
frame panel_frame(std::size_t panel) {
  const double column = panel % 2 == 0 ? 0 : 1;
  const double row = panel < 2 ? 0 : 1;
  return {85 + column * 445, 78 + row * 245, 330, 180};
}
// The bottom of the lower row, from the same numbers as panel_frame; a change there must be made
// here too, or the legend runs into the panels.
constexpr double panels_bottom = 78 + 245 + 180;

// low and high are the ends of the plot area. On a log axis both are powers of ten, and a value
// must be above 0 to have a place on it.
struct axis {
  double low = 0;
  double high = 1;
  bool log = false;
  double step = 1;              // between labelled ticks of a linear axis
  std::vector<double> ticks;    // labelled, with a grid line
  std::vector<double> minor;    // a grid line only
};

std::string tick_label(const axis& a, double value) {
  // Passes the step along with the value. On a log axis each decade is its own step, since one
  // common step would not suit both 0.01 and 1000.
  return format_tick_label(value, a.log ? value : a.step);
}

double widest_label(const axis& a) {
  double widest = 0;
  for (const double v : a.ticks) widest = std::max(widest, text_width(tick_label(a, v), tick_font));
  return widest;
}

// 1, 2 or 5 times a power of ten, at least span / target.
double nice_step(double span, int target) {
  // Span 73 with target 5: raw is 14.6, magnitude 10 and fraction 1.46, so the step is 20. The
  // span must be above 0, as the logarithm has no finite value otherwise.
  const double raw = span / target;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double fraction = raw / magnitude;
  return (fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10) * magnitude;
}

// From 0, or from below it, to a round number at or above the largest value,
// with as many ticks up to target as leave room between their labels, which
// lie side by side along a horizontal axis and one above the other beside a
// vertical one.
axis make_linear_axis(double least, double most, int target, double length, bool horizontal) {
  // 0 is on the axis whatever the values are. least and most can then be equal only when both are
  // 0, and the axis becomes 0 to 1 so that the span is never 0.
  least = std::min(least, 0.0);
  most = std::max(most, 0.0);
  if (least == most) most = 1;
  axis a;
  // Each smaller target asks for a step at least as wide, hence fewer labels. If none leaves room,
  // the axis of the last try, target 2, is used.
  for (; target >= 2; --target) {
    a = axis{};
    a.step = nice_step(most - least, target);
    const double first = std::floor(least / a.step);
    const double last = std::ceil(most / a.step);
    a.low = first * a.step;
    a.high = last * a.step;
    // Ticks are multiples of the step rather than a running sum, so rounding does not build up.
    // For 0 to 73 with step 20, last is 4 and the ticks are 0, 20, 40, 60 and 80.
    for (double i = first; i <= last; ++i) a.ticks.push_back(i * a.step);
    // 8 is the least air between labels. With four intervals over a width of 330 each has 82.5, so
    // labels up to 74.5 wide are accepted.
    if ((horizontal ? widest_label(a) : tick_font) + 8 <= length / (last - first)) break;
  }
  return a;
}

// Whole decades around the values, labelled as often as their labels have room.
axis make_log_axis(double least, double most, double length) {
  // least must be above 0. Values from 0.5 to 300 give first = -1 and last = 3, an axis from 0.1
  // to 1000.
  axis a;
  a.log = true;
  const int first = static_cast<int>(std::floor(std::log10(least)));
  int last = static_cast<int>(std::ceil(std::log10(most)));
  // Values that sit on one power of ten alone would give an axis without length and a division by
  // 0 below.
  if (last == first) ++last;
  a.low = std::pow(10.0, first);
  a.high = std::pow(10.0, last);
  // All decades go in first so that widest_label can measure them; the list is then cleared and
  // filled again with those that keep a label.
  for (int k = first; k <= last; ++k) a.ticks.push_back(std::pow(10.0, k));
  const double decade_length = length / (last - first);
  // The number of decades from one label to the next. Eight decades over 330 have 41.25 each, so a
  // label 50 wide, 58 with its air, needs every second one. The loop ends at the axis length even
  // where the label is wider than that.
  int every = 1;
  while (every < last - first && widest_label(a) + 8 > decade_length * every) ++every;
  a.ticks.clear();
  for (int k = first; k <= last; ++k) {
    const double decade = std::pow(10.0, k);
    if ((k - first) % every == 0)
      a.ticks.push_back(decade);
    else
      a.minor.push_back(decade);
    // Lines at 2 to 9 times a decade would crowd an axis of more than four decades. The last
    // decade gets none, as they would lie beyond the panel.
    if (last - first <= 4 && k < last)
      for (int m = 2; m <= 9; ++m) a.minor.push_back(m * decade);
  }
  return a;
}

// 0 at the low end, 1 at the high end.
double axis_fraction(const axis& a, double value) {
  // On a log axis from 0.1 to 1000 the value 1 is at (0 + 1) / (3 + 1) = 0.25. Points must pass
  // is_drawn_value first, since the logarithm of 0 or less is no place on the figure.
  if (a.log) return (std::log10(value) - std::log10(a.low)) / (std::log10(a.high) - std::log10(a.low));
  return (value - a.low) / (a.high - a.low);
}

// For short pieces of markup: a piece is cut at 511 bytes, which would leave a tag unclosed.
// Names, labels and notes of any length go through append_text or append_xml_text instead. The
// attribute has the compiler check the arguments against the format.
[[gnu::format(printf, 2, 3)]] void append_format(std::string& out, const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  const int n = std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  // vsnprintf returns the length the whole text would have had, so it is capped at what the buffer
  // holds; a negative result, an error, adds nothing.
  if (n > 0) out.append(text, std::min(static_cast<std::size_t>(n), sizeof(text) - 1));
}

// The text goes through append_xml_text, the attributes as they are: they must be empty or begin
// with a blank and hold valid markup.
void append_text(std::string& out, double x, double y, const char* attributes, std::string_view text) {
  append_format(out, "<text x=\"%.1f\" y=\"%.1f\"%s>", x, y, attributes);
  append_xml_text(out, text);
  out += "</text>\n";
}

// Writes the shape alone; fill and stroke come from the group that append_marker_group_start
// opened around it. Each shape is centred on x, y, which is why the square starts 3.1, half its
// side, up and to the left.
void append_marker(std::string& out, const curve_style& style, double x, double y) {
  switch (style.shape) {
    case marker_shape::circle:
      append_format(out, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3.4\"/>", x, y);
      break;
    case marker_shape::square:
      append_format(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"6.2\" height=\"6.2\"/>", x - 3.1, y - 3.1);
      break;
    case marker_shape::triangle:
      append_format(out, "<path d=\"M%.1f %.1fL%.1f %.1fL%.1f %.1fZ\"/>", x, y - 4.3, x + 4, y + 2.9, x - 4, y + 2.9);
      break;
    case marker_shape::diamond:
      append_format(out, "<path d=\"M%.1f %.1fL%.1f %.1fL%.1f %.1fL%.1f %.1fZ\"/>", x, y - 4.4, x + 4, y, x, y + 4.4,
                    x - 4, y);
      break;
  }
}

// Filled markers have a dark rim, which keeps the light colours in sight.
void append_marker_group_start(std::string& out, const curve_style& style) {
  // The group is left open: the caller adds its markers and then the closing tag.
  if (style.open)
    append_format(out, "<g fill=\"#ffffff\" stroke=\"%s\" stroke-width=\"1.3\">", style.colour);
  else
    append_format(out, "<g fill=\"%s\" stroke=\"#333333\" stroke-width=\"0.6\">", style.colour);
}

// An observed point: a cross of the reach's colour on a white halo, apart
// from the row markers it may sit on.
void append_observed_mark(std::string& out, const char* colour, double x, double y) {
  // The wide white cross is written first, so the thin coloured one lies on it and the white shows
  // as a rim.
  for (const auto& [stroke, width] : {std::pair{"#ffffff", "4.4"}, std::pair{colour, "2"}})
    append_format(out,
                  "<path fill=\"none\" stroke=\"%s\" stroke-width=\"%s\" d=\"M%.1f %.1fL%.1f %.1fM%.1f %.1fL%.1f "
                  "%.1f\"/>\n",
                  stroke, width, x - 5, y - 5, x + 5, y + 5, x - 5, y + 5, x + 5, y - 5);
}

// Leaves the path element open: the caller adds the d attribute and closes it.
void append_line_style(std::string& out, const curve_style& style) {
  append_format(out, "<path fill=\"none\" stroke=\"%s\" stroke-width=\"2\" stroke-linejoin=\"round\"", style.colour);
  if (*style.dashes != '\0') append_format(out, " stroke-dasharray=\"%s\"", style.dashes);
}

// What of one reach a panel draws and leaves out.
struct panel_tally {
  long drawn = 0;
  long not_finite = 0;      // the value or its depth
  long not_positive = 0;    // 0 or below on a log axis
  bool below_zero = false;  // some of those below 0
};

// tallies and reach_drawn have one entry for each reach in curves.drawn, in the same order. The
// depth axis is shared by all four panels, so a depth lies at the same height in each.
struct figure_plan {
  axis depth;
  std::array<axis, panel_count> value;
  std::vector<std::array<panel_tally, panel_count>> tallies;  // by reach
  std::vector<bool> reach_drawn;                              // anything at all
};

// plan_figure and append_curve both use this test, so the counts in the notes agree with the
// points that are drawn.
bool is_drawn_value(double value, bool log) { return std::isfinite(value) && (!log || value > 0); }

// Works in two passes, and the order matters: whether a value of 0 or below can be drawn depends
// on the panel's axis being linear or log, so all value axes are settled before anything is
// tallied.
figure_plan plan_figure(const rating_curves& curves) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  figure_plan plan;
  // Each panel's axis from its finite values; a log axis where the positive
  // ones span more than two orders of magnitude.
  for (std::size_t p = 0; p < panel_count; ++p) {
    double least = inf, most = -inf, least_positive = inf, most_positive = 0;
    for (const reach_curve& curve : curves.drawn) {
      // The curve before the fit widens the axis only in the panels where draw_rating_curves draws
      // it.
      const bool both = curve.fitted && panel_quantities[p].rough;
      for (const rating_table* table : {&curve.table, both ? &curve.before_fit : nullptr}) {
        if (table == nullptr) continue;
        for (int line = 0; line < lines_in(p, curve); ++line)
        for (int r = curve.first_row; r < table->ROWS; ++r) {
          const rating_row& row = table->rows[r];
          const double value = panel_quantities[p].field(row, line);
          if (!std::isfinite(row.DEPTH) || !std::isfinite(value)) continue;
          least = std::min(least, value);
          most = std::max(most, value);
          if (value > 0) {
            least_positive = std::min(least_positive, value);
            most_positive = std::max(most_positive, value);
          }
        }
      }
      if (p != discharge_panel) continue;
      for (const observed_mark& mark : curve.observed) {
        least = std::min(least, static_cast<double>(mark.DISCH));
        most = std::max(most, static_cast<double>(mark.DISCH));
        least_positive = std::min(least_positive, static_cast<double>(mark.DISCH));
        most_positive = std::max(most_positive, static_cast<double>(mark.DISCH));
      }
    }
    const double length = panel_frame(p).width;
    // Strictly more than a factor of 100: positive values from 2 to 200 stay linear, 2 to 201 turn
    // log. Without any positive value the test is 0 against infinity and fails, so an empty panel
    // gets the linear axis from 0 to 1.
    if (most_positive > 100 * least_positive)
      plan.value[p] = make_log_axis(least_positive, most_positive, length);
    else
      plan.value[p] =
          make_linear_axis(std::isfinite(least) ? least : 0, std::isfinite(most) ? most : 0, 5, length, true);
  }
  // The depth axis from what is drawn: the depths of the points and the
  // bankfull depths of the reaches with any point.
  double depth_least = inf, depth_most = -inf;
  for (const reach_curve& curve : curves.drawn) {
    std::array<panel_tally, panel_count> tally{};
    for (std::size_t p = 0; p < panel_count; ++p) {
      for (int line = 0; line < lines_in(p, curve); ++line)
      for (int r = curve.first_row; r < curve.table.ROWS; ++r) {
        const rating_row& row = curve.table.rows[r];
        const double value = panel_quantities[p].field(row, line);
        if (!std::isfinite(row.DEPTH) || !std::isfinite(value)) {
          ++tally[p].not_finite;
        } else if (!is_drawn_value(value, plan.value[p].log)) {
          // Every curve drawn from depth 0 begins at 0 there: no value left out to tell of.
          if (r == 0 && value == 0) continue;
          ++tally[p].not_positive;
          tally[p].below_zero = tally[p].below_zero || value < 0;
        } else {
          ++tally[p].drawn;
          depth_least = std::min(depth_least, static_cast<double>(row.DEPTH));
          depth_most = std::max(depth_most, static_cast<double>(row.DEPTH));
        }
      }
    }
    // Observed points do not count here: a reach with marks but no drawable row is still "not
    // drawn" in the legend.
    const bool drawn = std::any_of(tally.begin(), tally.end(), [](const panel_tally& t) { return t.drawn > 0; });
    // Same condition as in place_bankfull_tags, so the depth axis reaches every bankfull line that
    // is drawn and is not stretched by one that is not.
    if (drawn && std::isfinite(curve.BKFH)) {
      depth_least = std::min(depth_least, static_cast<double>(curve.BKFH));
      depth_most = std::max(depth_most, static_cast<double>(curve.BKFH));
    }
    // Taken in even when the reach has no drawn row, because its marks are drawn regardless.
    for (const observed_mark& mark : curve.observed) {
      depth_least = std::min(depth_least, static_cast<double>(mark.DEPTH));
      depth_most = std::max(depth_most, static_cast<double>(mark.DEPTH));
    }
    plan.tallies.push_back(tally);
    plan.reach_drawn.push_back(drawn);
  }
  plan.depth = make_linear_axis(std::isfinite(depth_least) ? depth_least : 0,
                                std::isfinite(depth_most) ? depth_most : 0, 6, panel_frame(0).height, false);
  return plan;
}

// Called before anything else of the panel is written, so that grid and frame lie beneath the
// curves.
void append_panel_axes(std::string& out, const frame& f, const axis& depth, const axis& value,
                       const panel_quantity& quantity) {
  out += "<g stroke=\"#d9d9d9\" stroke-width=\"0.8\">\n";
  // Minor lines override the group's stroke with a lighter grey; comparing addresses tells which
  // of the two lists is being drawn.
  for (const std::vector<double>* lines : {&value.ticks, &value.minor}) {
    for (const double v : *lines) {
      const double x = f.left + axis_fraction(value, v) * f.width;
      append_format(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"%s/>", x, f.top, x, f.bottom(),
                    lines == &value.minor ? " stroke=\"#eeeeee\"" : "");
    }
  }
  for (const double d : depth.ticks) {
    // SVG counts y downwards, so the fraction is taken off the bottom edge to make depth grow
    // upwards.
    const double y = f.bottom() - axis_fraction(depth, d) * f.height;
    append_format(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", f.left, y, f.right(), y);
  }
  out += "\n</g>\n";
  append_format(out,
                "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#000000\" "
                "stroke-width=\"1\"/>\n",
                f.left, f.top, f.width, f.height);
  out += "<g stroke=\"#000000\">";
  for (const double v : value.ticks) {
    const double x = f.left + axis_fraction(value, v) * f.width;
    append_format(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", x, f.bottom(), x, f.bottom() + 4);
  }
  for (const double d : depth.ticks) {
    const double y = f.bottom() - axis_fraction(depth, d) * f.height;
    append_format(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", f.left - 4, y, f.left, y);
  }
  out += "</g>\n<g class=\"tick-labels\" text-anchor=\"middle\">\n";
  for (const double v : value.ticks)
    append_text(out, f.left + axis_fraction(value, v) * f.width, f.bottom() + 16, "", tick_label(value, v));
  out += "</g>\n<g class=\"tick-labels\" text-anchor=\"end\">\n";
  for (const double d : depth.ticks)
    append_text(out, f.left - 7, f.bottom() - axis_fraction(depth, d) * f.height + 4, "", tick_label(depth, d));
  out += "</g>\n";
  const std::string title = std::string(quantity.name) + " (" + quantity.unit + (value.log ? ", log scale)" : ")");
  append_text(out, f.left + f.width / 2, f.bottom() + 34, " text-anchor=\"middle\" font-size=\"13\"", title);
  // The rotation turns about the text's own anchor point, so the title stays centred on the
  // panel's height after the quarter turn.
  const double depth_title_x = f.left - 56;
  const double depth_title_y = f.top + f.height / 2;
  append_format(out,
                "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" font-size=\"13\" "
                "transform=\"rotate(-90 %.1f %.1f)\">Depth (ft)</text>\n",
                depth_title_x, depth_title_y, depth_title_x, depth_title_y);
}

// The bankfull depths: a dotted line across the panel, joined to a tag with
// the reach's marker beyond its right edge; tags of near depths are moved
// apart along the edge. The places are the same in every panel.
struct bankfull_tag {
  // The index in curves.drawn, and so in curve_styles too; it is not the place in the list of
  // tags, which skips reaches.
  std::size_t reach;
  double line;  // from the panel's top
  double tag;
};

// Worked out once with panel 0 and valid for all, as the panels share their height and the depth
// axis. On an axis from 0 to 10, a bankfull depth of 4 gives a line at 180 - 0.4 * 180 = 108 from
// the top.
std::vector<bankfull_tag> place_bankfull_tags(const rating_curves& curves, const figure_plan& plan) {
  const frame f = panel_frame(0);
  std::vector<bankfull_tag> tags;
  for (std::size_t c = 0; c < curves.drawn.size(); ++c) {
    const double bankfull = curves.drawn[c].BKFH;
    if (!plan.reach_drawn[c] || !std::isfinite(bankfull)) continue;
    tags.push_back({c, f.height - axis_fraction(plan.depth, bankfull) * f.height, 0});
  }
  std::vector<double> wanted;
  wanted.reserve(tags.size());
  for (const bankfull_tag& t : tags) wanted.push_back(t.line);
  // Takes the lines' places as wishes and returns the tags in the same order, so entry i belongs
  // to tags[i]. The line keeps the true depth; only the tag is moved.
  const std::vector<double> at = spread_tags(wanted, tag_gap, 0, f.height);
  for (std::size_t i = 0; i < tags.size(); ++i) tags[i].tag = at[i];
  return tags;
}

void append_bankfull_tags(std::string& out, const frame& f, const std::vector<bankfull_tag>& tags) {
  for (const bankfull_tag& t : tags) {
    const curve_style& style = curve_styles[t.reach];
    const double y = f.top + t.line;
    append_format(out,
                  "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"1.2\" "
                  "stroke-dasharray=\"1 3\"/>\n",
                  f.left, y, f.right(), y, style.colour);
  }
  out += "<g class=\"bankfull-tags\">\n";
  for (const bankfull_tag& t : tags) {
    const curve_style& style = curve_styles[t.reach];
    const double y = f.top + t.tag;
    // The connector leaves the panel at the line's height, slants between 2 and 11 beyond the edge
    // to the tag's height, and runs flat to 14, just short of the marker centred at tag_offset.
    append_format(out,
                  "<path fill=\"none\" stroke=\"%s\" stroke-width=\"1\" d=\"M%.1f %.1fH%.1fL%.1f %.1fH%.1f\"/>",
                  style.colour, f.right(), f.top + t.line, f.right() + 2, f.right() + 11, y, f.right() + 14);
    append_marker_group_start(out, style);
    append_marker(out, style, f.right() + tag_offset, y);
    out += "</g>\n";
  }
  out += "</g>\n";
}

// A reach's line and markers; the curve before its fit (before_fit) as a
// thin grey line alone, beneath the fitted one.
void append_curve(std::string& out, const frame& f, const axis& depth, const axis& value, const reach_curve& curve,
                  const curve_style& style, float (*field)(const rating_row&, int), bool before_fit = false,
                  int line = 0, bool numbered = false) {
  // starts_line is set for a point that follows a gap or is the first, and becomes a move instead
  // of a line in the path.
  struct point {
    double x, y;
    bool starts_line;
  };
  std::vector<point> points;
  bool after_gap = true;
  const rating_table& table = before_fit ? curve.before_fit : curve.table;
  for (int r = curve.first_row; r < table.ROWS; ++r) {
    const rating_row& row = table.rows[r];
    const double v = field(row, line);
    const double d = row.DEPTH;
    // A row that cannot be drawn breaks the line rather than being bridged: rows good, good, bad,
    // good, good give M L M L. A lone point between two gaps has no line, and its marker is what
    // shows it.
    if (!std::isfinite(d) || !is_drawn_value(v, value.log)) {
      after_gap = true;
      continue;
    }
    points.push_back({f.left + axis_fraction(value, v) * f.width, f.bottom() - axis_fraction(depth, d) * f.height,
                      after_gap});
    after_gap = false;
  }
  // Avoids a path with no points and an empty marker group.
  if (points.empty()) return;
  if (before_fit)
    append_format(out, "<path fill=\"none\" stroke=\"%s\" stroke-width=\"1.2\" stroke-linejoin=\"round\"",
                  before_fit_colour);
  else
    append_line_style(out, style);
  out += " d=\"";
  for (const point& p : points) append_format(out, "%c%.1f %.1f", p.starts_line ? 'M' : 'L', p.x, p.y);
  out += "\"/>\n";
  if (before_fit) return;
  append_marker_group_start(out, style);
  for (const point& p : points) append_marker(out, style, p.x, p.y);
  out += "</g>\n";
  // Set where the reach has several exits. The number stands beside the last drawn row and counts
  // from 1, while line counts from 0.
  if (numbered) {
    const std::string attributes = std::string(" font-size=\"11\" font-weight=\"bold\" fill=\"") + style.colour + '"';
    append_text(out, points.back().x + 7, points.back().y + 4, attributes.c_str(), std::to_string(line + 1));
  }
}

std::string reach_numbers(const rating_curves& curves) {
  std::string text;
  for (const reach_curve& curve : curves.drawn) {
    if (!text.empty()) text += ", ";
    text += std::to_string(curve.RCH);
  }
  return text;
}

std::string count_text(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A reach's number in the legend and the notes; where two drawn reaches
// have one number, with its line in the input (or its place among them).
std::string reach_label(const rating_curves& curves, std::size_t c) {
  const reach_curve& curve = curves.drawn[c];
  std::string label = std::to_string(curve.RCH);
  long before = 0, same = 0;
  for (std::size_t i = 0; i < curves.drawn.size(); ++i) {
    if (curves.drawn[i].RCH != curve.RCH) continue;
    ++same;
    if (i < c) ++before;
  }
  if (same == 1) return label;
  if (curve.line > 0) return label + " (line " + std::to_string(curve.line) + ")";
  return label + " (#" + std::to_string(before + 1) + ")";
}

// "the discharge panel", "the discharge and flow-through time panels", "every panel".
std::string panels_text(const std::vector<std::size_t>& panels) {
  // panels must not be empty and must name no panel twice, as the full count is read as every
  // panel.
  if (panels.size() == panel_count) return "every panel";
  std::string text = "the ";
  for (std::size_t i = 0; i < panels.size(); ++i) {
    if (i > 0) text += i + 1 == panels.size() ? " and " : ", ";
    text += panel_quantities[panels[i]].one;
  }
  return text + (panels.size() == 1 ? " panel" : " panels");
}

// The --reach list as given, or as much of its start as fits in width,
// cut after a whole item.
std::string fitted_list(const std::string& list, double font_size, double width) {
  // Tries each comma in turn and keeps the last cut that fits together with the ellipsis: "1,2,30"
  // may become "1,2,…". Where not even the first item fits, the ellipsis stands alone. The whole
  // list needs no second try, having failed the first test.
  if (text_width(list, font_size) <= width) return list;
  const std::string ellipsis = "\u2026";
  std::size_t end = list.find(',');
  std::size_t fits = std::string::npos;
  while (end != std::string::npos && text_width(list.substr(0, end + 1) + ellipsis, font_size) <= width) {
    fits = end + 1;
    end = list.find(',', end + 1);
  }
  return fits == std::string::npos ? ellipsis : list.substr(0, fits) + ellipsis;
}

// The reaches drawn, always whole, and what chose them.
std::string figure_subtitle(const rating_curves& curves, const std::string& reaches) {
  constexpr double font_size = 13;
  if (curves.drawn.empty()) {
    if (!curves.by_list) return "No reaches in the input";
    const std::string before = "No reach of --reach=", after = " is in the input";
    return before + fitted_list(curves.list_text, font_size, text_room - text_width(before + after, font_size)) +
           after;
  }
  std::string subtitle = (curves.drawn.size() == 1 ? "Reach " : "Reaches ") + reaches;
  if (curves.by_list) {
    const std::string before = " (--reach=", after = ")";
    // The numbers of the drawn reaches are laid down first and the list gets the width that is
    // left, so it is the list that is cut.
    subtitle += before +
                fitted_list(curves.list_text, font_size, text_room - text_width(subtitle + before + after, font_size)) +
                after;
  } else if (curves.reaches_seen > static_cast<std::int64_t>(curves.drawn.size())) {
    subtitle += ": the first " + std::to_string(curves.drawn.size()) + " of " + std::to_string(curves.reaches_seen) +
                " reaches";
  }
  return subtitle;
}

// What a reach's lines leave out: "54 values not finite, 18 discharges of 0
// on the log axis".
std::string left_out_text(const std::array<panel_tally, panel_count>& tally) {
  // An empty result means nothing was left out, and draw_rating_curves relies on that. Values that
  // are not finite are summed over the panels: one row with a bad depth counts four times for a
  // reach with one exit, once for each of its lines.
  long not_finite = 0;
  for (const panel_tally& t : tally) not_finite += t.not_finite;
  std::string text;
  if (not_finite > 0) text = count_text(not_finite, "value", "values") + " not finite";
  for (std::size_t p = 0; p < panel_count; ++p) {
    if (tally[p].not_positive == 0) continue;
    if (!text.empty()) text += ", ";
    text += count_text(tally[p].not_positive, panel_quantities[p].one, panel_quantities[p].many) +
            (tally[p].below_zero ? " of 0 or below" : " of 0") + " on the log axis";
  }
  return text;
}

// The legend: one entry a reach, in rows no wider than the figure's text.
struct legend_entry {
  std::string label;
  double width;
};

bool any_fitted(const rating_curves& curves) {
  return std::any_of(curves.drawn.begin(), curves.drawn.end(), [](const reach_curve& curve) { return curve.fitted; });
}

// baseline comes in as the last line of text above the legend and leaves as the legend's last row;
// without entries it does not move.
void append_legend(std::string& out, const rating_curves& curves, const figure_plan& plan, double& baseline) {
  constexpr double font_size = 12, sample = 52, spacing = 22;
  std::vector<legend_entry> entries;
  entries.reserve(curves.drawn.size() + 2);
  // Reaches go in first and in drawn order, since the drawing loop uses the entry's index to pick
  // curve_styles; the two general entries must stay behind them.
  for (std::size_t c = 0; c < curves.drawn.size(); ++c) {
    std::string label = reach_label(curves, c) + (curves.drawn[c].fitted ? " fitted" : "") +
                        (plan.reach_drawn[c] ? "" : " (not drawn)");
    const double width = sample + text_width(label, font_size);
    entries.push_back({std::move(label), width});
  }
  const bool observed = std::any_of(curves.drawn.begin(), curves.drawn.end(),
                                    [](const reach_curve& curve) { return !curve.observed.empty(); });
  // The largest index there is, which no entry can have, so the comparisons below fail when the
  // entry is absent.
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  const std::size_t observed_entry = observed ? entries.size() : none;
  if (observed) entries.push_back({"observed", sample + text_width("observed", font_size)});
  const std::size_t before_fit_entry = any_fitted(curves) ? entries.size() : none;
  if (any_fitted(curves)) entries.push_back({"before --fit", sample + text_width("before --fit", font_size)});
  for (std::size_t first = 0; first < entries.size();) {
    baseline += first == 0 ? 30 : 22;
    const double y = baseline;
    std::size_t end = first;
    double row_width = 0;
    // The first entry of a row is taken whatever its width; otherwise one wider than text_room
    // would keep the loop from advancing.
    while (end < entries.size() && (end == first || row_width + spacing + entries[end].width <= text_room))
    {
      row_width += (end == first ? 0 : spacing) + entries[end].width;
      ++end;
    }
    double x = (figure_width - row_width) / 2;
    // The step moves x past the entry and counts c up in one go; it also runs after each continue,
    // so the special entries take their width too.
    for (std::size_t c = first; c < end; x += entries[c++].width + spacing) {
      if (c == observed_entry) {
        append_observed_mark(out, "#555555", x + 18, y - 4);
        append_text(out, x + sample - 10, y, " font-size=\"12\"", entries[c].label);
        continue;
      }
      if (c == before_fit_entry) {
        append_format(out, "<path fill=\"none\" stroke=\"%s\" stroke-width=\"1.2\" d=\"M%.1f %.1fH%.1f\"/>",
                      before_fit_colour, x, y - 4, x + 36);
        append_text(out, x + sample - 10, y, " font-size=\"12\"", entries[c].label);
        continue;
      }
      const curve_style& style = curve_styles[c];
      append_line_style(out, style);
      append_format(out, " d=\"M%.1f %.1fH%.1f\"/>", x, y - 4, x + 36);
      append_marker_group_start(out, style);
      append_marker(out, style, x + 18, y - 4);
      out += "</g>";
      append_text(out, x + sample - 10, y, " font-size=\"12\"", entries[c].label);
    }
    first = end;
  }
}

}  // namespace

// The body is built first because the height in the svg element depends on how many legend rows
// and note lines there turn out to be.
std::string draw_rating_curves(const rating_curves& curves, std::string_view input_name) {
  std::string body;
  body.reserve(std::size_t{96} * 1024);
  const std::string reaches = reach_numbers(curves);

  append_text(body, figure_width / 2, 28, " text-anchor=\"middle\" font-size=\"17\" font-weight=\"bold\"",
              "Rating curves of " + shorten_from_start(input_name, 64));
  append_text(body, figure_width / 2, 49, " text-anchor=\"middle\" font-size=\"13\"",
              figure_subtitle(curves, reaches));

  const figure_plan plan = plan_figure(curves);
  const std::vector<bankfull_tag> tags = place_bankfull_tags(curves, plan);
  for (std::size_t p = 0; p < panel_count; ++p) {
    const frame f = panel_frame(p);
    append_panel_axes(body, f, plan.depth, plan.value[p], panel_quantities[p]);
    append_bankfull_tags(body, f, tags);
    // The grey lines of all fitted reaches come before any coloured curve, so none of them covers
    // another reach's line.
    if (panel_quantities[p].rough)
      for (std::size_t c = 0; c < curves.drawn.size(); ++c)
        if (curves.drawn[c].fitted)
          append_curve(body, f, plan.depth, plan.value[p], curves.drawn[c], curve_styles[c], panel_quantities[p].field,
                       true);
    for (std::size_t c = 0; c < curves.drawn.size(); ++c)
      for (int line = 0; line < lines_in(p, curves.drawn[c]); ++line)
        append_curve(body, f, plan.depth, plan.value[p], curves.drawn[c], curve_styles[c], panel_quantities[p].field,
                     false, line, lines_in(p, curves.drawn[c]) > 1);
  }
  // Written after all the panels so that no curve or row marker hides an observed point; the axes
  // already span them, as plan_figure took them in.
  const frame discharge = panel_frame(discharge_panel);
  for (std::size_t c = 0; c < curves.drawn.size(); ++c)
    for (const observed_mark& mark : curves.drawn[c].observed)
      append_observed_mark(body, curve_styles[c].colour,
                           discharge.left + axis_fraction(plan.value[discharge_panel], mark.DISCH) * discharge.width,
                           discharge.bottom() - axis_fraction(plan.depth, mark.DEPTH) * discharge.height);

  // Below the panels, each line of text one baseline lower than the last.
  double baseline = panels_bottom + 34;  // the lower panels' axis titles
  append_legend(body, curves, plan, baseline);

  std::vector<std::string> notes;
  if (any_fitted(curves))
    notes.push_back("Reaches marked fitted: curves of the NCH and NFP fitted to the observed points (--fit); thin grey "
                    "lines: before the fit.");
  if (!tags.empty())
    notes.push_back("Dotted lines: the bankfull depth of each reach, tagged with its marker at the right of each panel.");
  // Collected as "5 (2 exits), 9 (3 exits)". One reach's item holds no comma, so a comma found
  // below means several and asks for the plural.
  std::string exits;
  for (const reach_curve& curve : curves.drawn)
    if (curve.table.EXITS > 1)
      exits += (exits.empty() ? "" : ", ") + std::to_string(curve.RCH) + " (" + std::to_string(curve.table.EXITS) +
               " exits)";
  if (!exits.empty())
    notes.push_back("Discharge: a line for each exit, numbered at its upper end, of reach" +
                    std::string(exits.find(',') == std::string::npos ? " " : "es ") + exits + ".");
  if (curves.left_out > 0)
    notes.push_back(count_text(curves.left_out, "more chosen reach is", "more chosen reaches are") +
                    " left out: a figure draws at most " + std::to_string(most_drawn_reaches) + ".");
  // A reach drawn in part names the panels it is missing from, wholly or in part.
  std::string not_drawn;
  for (std::size_t c = 0; c < curves.drawn.size(); ++c) {
    const std::string text = left_out_text(plan.tallies[c]);
    if (text.empty()) continue;
    not_drawn += not_drawn.empty() ? "Not drawn: " : ", ";
    not_drawn += "reach " + reach_label(curves, c);
    // A reach of which nothing is drawn gets just its counts, as a list of panels would add
    // nothing.
    if (plan.reach_drawn[c]) {
      std::vector<std::size_t> wholly, partly;
      for (std::size_t p = 0; p < panel_count; ++p) {
        const panel_tally& t = plan.tallies[c][p];
        // A panel that left nothing out is not named, whether or not it has points.
        if (t.not_finite + t.not_positive == 0) continue;
        (t.drawn == 0 ? wholly : partly).push_back(p);
      }
      // Gives, for example, "reach 101 in the discharge panel and in part in the volume panel
      // (...)", with the counts from left_out_text in the brackets.
      if (!wholly.empty()) not_drawn += " in " + panels_text(wholly);
      if (!partly.empty())
        not_drawn += std::string(wholly.empty() ? "" : " and") + " in part in " + panels_text(partly);
    }
    not_drawn += " (" + text + ")";
  }
  if (!not_drawn.empty()) notes.push_back(not_drawn + ".");
  // The first line stands 24 below the legend, the rest 17 apart, across note boundaries as well.
  bool first_line = true;
  for (const std::string& note : notes) {
    for (const std::string& line : wrap_text(note, 12, text_room)) {
      baseline += first_line ? 24 : 17;
      first_line = false;
      append_text(body, figure_width / 2, baseline, " text-anchor=\"middle\" font-size=\"12\"", line);
    }
  }
  const int height = static_cast<int>(std::ceil(baseline + 18));  // room for descenders

  std::string out;
  out.reserve(body.size() + 1024);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  append_format(out,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%d\" height=\"%d\" "
                "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"11\" fill=\"#000000\">\n",
                static_cast<int>(figure_width), height, static_cast<int>(figure_width), height);
  // The title element carries the input's name in full, while the visible heading has it
  // shortened.
  out += "<title>Rating curves of ";
  append_xml_text(out, input_name);
  out += reaches.empty() ? std::string(", no reaches") : ", reaches " + reaches;
  out += "</title>\n<desc>Depth against discharge, volume, surface area and flow-through time, one line per reach, "
         "a marker at each row of its rating table; dotted lines mark bankfull depths.</desc>\n";
  // The white ground must come before the body, or it would cover it.
  append_format(out, "<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", static_cast<int>(figure_width), height);
  out += body;
  out += "</svg>\n";
  return out;
}

}  // namespace reachrate
