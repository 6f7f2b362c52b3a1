#include "plot/rating_curves.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "plot/svg_text.h"

namespace reachrate {

void keep_plotted_reach(rating_curves& curves, const reach_record& record) {
  ++curves.reaches_seen;
  if (curves.by_list) {
    if (!reach_list_holds(curves.list, record.RCH)) return;
    if (record.RCH >= 0 && record.RCH <= listed_met_limit) {
      if (curves.listed_met.empty()) curves.listed_met.resize(listed_met_limit + 1);
      curves.listed_met[static_cast<std::size_t>(record.RCH)] = true;
    }
  } else if (curves.drawn.size() >= most_drawn_reaches) {
    return;
  }
  if (curves.drawn.size() >= most_drawn_reaches) {
    ++curves.left_out;
    return;
  }
  curves.drawn.push_back({record.RCH, record.BKFH, compute_rating_table(record)});
}

std::string reaches_not_in_input(const rating_curves& curves) {
  // met_below[n]: listed reaches met with a number below n.
  std::vector<std::int32_t> met_below(listed_met_limit + 2, 0);
  for (std::size_t n = 0; n < curves.listed_met.size(); ++n)
    met_below[n + 1] = met_below[n] + (curves.listed_met[n] ? 1 : 0);
  for (std::size_t n = curves.listed_met.size() + 1; n < met_below.size(); ++n) met_below[n] = met_below[n - 1];
  constexpr std::size_t most_named = 10;
  std::vector<std::string> missing;
  std::size_t more = 0;
  std::vector<reach_range> named;
  for (const reach_range& r : curves.list.given) {
    const bool any_met = r.first <= listed_met_limit &&
                         met_below[static_cast<std::size_t>(std::min(r.last, listed_met_limit)) + 1] >
                             met_below[static_cast<std::size_t>(r.first)];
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
  if (more > 0) missing.push_back(std::to_string(more) + " more");
  std::string text = missing.front();
  for (std::size_t i = 1; i < missing.size(); ++i) text += (i + 1 == missing.size() ? " and " : ", ") + missing[i];
  return text + (missing.size() == 1 ? " is not in the input" : " are not in the input");
}

namespace {

constexpr int figure_width = 900;
constexpr int figure_height = 650;
constexpr int first_row = 1;  // row 0 is the fixed zero row, not computed
constexpr int last_row = rating_row_count - 1;

// Colours that stay apart for colour-blind readers, each with its own dash
// pattern and marker, so that a grey print still tells the lines apart.
enum class marker_shape { circle, square, triangle, diamond };
struct curve_style {
  const char* colour;
  const char* dashes;  // empty: solid
  marker_shape shape;
  bool open;           // a white marker inside the outline
};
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

struct panel_quantity {
  const char* name;
  const char* unit;
  float rating_row::*field;
};
constexpr std::array<panel_quantity, 4> panel_quantities{{
    {"Discharge", "cfs", &rating_row::DISCH},
    {"Volume", "acre-ft", &rating_row::VOLUME},
    {"Surface area", "acres", &rating_row::AREA},
    {"Flow-through time", "minutes", &rating_row::FLO_THRU},
}};
constexpr std::size_t discharge_panel = 0;

// Where a panel's plot area lies on the figure, two by two.
struct frame {
  double left, top, width, height;
};
frame panel_frame(std::size_t panel) {
  const double column = panel % 2 == 0 ? 0 : 1;
  const double row = panel < 2 ? 0 : 1;
  return {85 + column * 445, 78 + row * 245, 330, 180};
}

struct axis {
  double low = 0;
  double high = 1;
  bool log = false;
  double step = 1;              // between labelled ticks of a linear axis
  std::vector<double> ticks;    // labelled, with a grid line
  std::vector<double> minor;    // a grid line only
};

// 1, 2 or 5 times a power of ten, at least span / target.
double nice_step(double span, int target) {
  const double raw = span / target;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double fraction = raw / magnitude;
  return (fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10) * magnitude;
}

// From 0, or from below it, to a round number at or above the largest value.
axis make_linear_axis(double least, double most, int target) {
  axis a;
  least = std::min(least, 0.0);
  most = std::max(most, 0.0);
  if (least == most) most = 1;
  a.step = nice_step(most - least, target);
  const double first = std::floor(least / a.step);
  const double last = std::ceil(most / a.step);
  a.low = first * a.step;
  a.high = last * a.step;
  for (double i = first; i <= last; ++i) a.ticks.push_back(i * a.step);
  return a;
}

// Whole decades around the values; at most six labelled.
axis make_log_axis(double least, double most) {
  axis a;
  a.log = true;
  const int first = static_cast<int>(std::floor(std::log10(least)));
  int last = static_cast<int>(std::ceil(std::log10(most)));
  if (last == first) ++last;
  a.low = std::pow(10.0, first);
  a.high = std::pow(10.0, last);
  const int every = std::max(1, (last - first + 5) / 6);
  for (int k = first; k <= last; ++k) {
    const double decade = std::pow(10.0, k);
    if ((k - first) % every == 0)
      a.ticks.push_back(decade);
    else
      a.minor.push_back(decade);
    if (last - first <= 4 && k < last)
      for (int m = 2; m <= 9; ++m) a.minor.push_back(m * decade);
  }
  return a;
}

// Plain numbers (0.01, 1,000) where every labelled decade has a short one,
// else all as powers of ten (1e8), so that one axis reads one way.
bool has_plain_decades(const axis& a) {
  return std::all_of(a.ticks.begin(), a.ticks.end(), [](double d) { return d >= 0.9e-3 && d <= 1.1e5; });
}

std::string format_decade(double decade, bool plain) {
  const int k = static_cast<int>(std::lround(std::log10(decade)));
  if (plain) return format_tick_label(decade, k >= 0 ? 1 : decade);
  return "1e" + std::to_string(k);
}

// 0 at the low end, 1 at the high end.
double axis_fraction(const axis& a, double value) {
  if (a.log) return (std::log10(value) - std::log10(a.low)) / (std::log10(a.high) - std::log10(a.low));
  return (value - a.low) / (a.high - a.low);
}

[[gnu::format(printf, 2, 3)]] void append_format(std::string& out, const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  const int n = std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  if (n > 0) out.append(text, std::min(static_cast<std::size_t>(n), sizeof(text) - 1));
}

void append_text(std::string& out, double x, double y, const char* attributes, std::string_view text) {
  append_format(out, "<text x=\"%.1f\" y=\"%.1f\"%s>", x, y, attributes);
  append_xml_text(out, text);
  out += "</text>\n";
}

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
  if (style.open)
    append_format(out, "<g fill=\"#ffffff\" stroke=\"%s\" stroke-width=\"1.3\">", style.colour);
  else
    append_format(out, "<g fill=\"%s\" stroke=\"#333333\" stroke-width=\"0.6\">", style.colour);
}

bool is_drawn_value(double value, bool log) { return std::isfinite(value) && (!log || value > 0); }

struct left_out_points {
  std::array<long, panel_quantities.size()> not_finite{};
  long not_positive_on_log = 0;
};

struct figure_axes {
  axis depth;
  std::array<axis, panel_quantities.size()> value;
};

figure_axes choose_axes(const rating_curves& curves) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  double depth_least = inf, depth_most = -inf;
  std::array<double, panel_quantities.size()> least, most;
  least.fill(inf);
  most.fill(-inf);
  double least_positive_discharge = inf, most_positive_discharge = 0;
  for (const reach_curve& curve : curves.drawn) {
    if (std::isfinite(curve.BKFH)) {
      depth_least = std::min(depth_least, static_cast<double>(curve.BKFH));
      depth_most = std::max(depth_most, static_cast<double>(curve.BKFH));
    }
    for (int r = first_row; r <= last_row; ++r) {
      const rating_row& row = curve.table.rows[r];
      if (!std::isfinite(row.DEPTH)) continue;
      depth_least = std::min(depth_least, static_cast<double>(row.DEPTH));
      depth_most = std::max(depth_most, static_cast<double>(row.DEPTH));
      for (std::size_t p = 0; p < panel_quantities.size(); ++p) {
        const double value = row.*panel_quantities[p].field;
        if (!std::isfinite(value)) continue;
        least[p] = std::min(least[p], value);
        most[p] = std::max(most[p], value);
        if (p == discharge_panel && value > 0) {
          least_positive_discharge = std::min(least_positive_discharge, value);
          most_positive_discharge = std::max(most_positive_discharge, value);
        }
      }
    }
  }
  const auto bounded = [](double value, double otherwise) { return std::isfinite(value) ? value : otherwise; };
  figure_axes axes;
  axes.depth = make_linear_axis(bounded(depth_least, 0), bounded(depth_most, 0), 6);
  for (std::size_t p = 0; p < panel_quantities.size(); ++p)
    axes.value[p] = make_linear_axis(bounded(least[p], 0), bounded(most[p], 0), 5);
  // More than two orders of magnitude of discharge: a log axis.
  if (most_positive_discharge > 100 * least_positive_discharge)
    axes.value[discharge_panel] = make_log_axis(least_positive_discharge, most_positive_discharge);
  return axes;
}

void append_panel_axes(std::string& out, const frame& f, const axis& depth, const axis& value,
                       const panel_quantity& quantity) {
  out += "<g stroke=\"#d9d9d9\" stroke-width=\"0.8\">\n";
  for (const std::vector<double>* lines : {&value.ticks, &value.minor}) {
    for (const double v : *lines) {
      const double x = f.left + axis_fraction(value, v) * f.width;
      append_format(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"%s/>", x, f.top, x, f.top + f.height,
                    lines == &value.minor ? " stroke=\"#eeeeee\"" : "");
    }
  }
  for (const double d : depth.ticks) {
    const double y = f.top + f.height - axis_fraction(depth, d) * f.height;
    append_format(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", f.left, y, f.left + f.width, y);
  }
  out += "\n</g>\n";
  append_format(out,
                "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#000000\" "
                "stroke-width=\"1\"/>\n",
                f.left, f.top, f.width, f.height);
  const bool plain_decades = has_plain_decades(value);
  for (const double v : value.ticks) {
    const double x = f.left + axis_fraction(value, v) * f.width;
    append_format(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#000000\"/>\n", x,
                  f.top + f.height, x, f.top + f.height + 4);
    append_text(out, x, f.top + f.height + 16, " text-anchor=\"middle\"",
                value.log ? format_decade(v, plain_decades) : format_tick_label(v, value.step));
  }
  for (const double d : depth.ticks) {
    const double y = f.top + f.height - axis_fraction(depth, d) * f.height;
    append_format(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#000000\"/>\n", f.left - 4, y,
                  f.left, y);
    append_text(out, f.left - 7, y + 4, " text-anchor=\"end\"", format_tick_label(d, depth.step));
  }
  std::string title = std::string(quantity.name) + " (" + quantity.unit + (value.log ? ", log scale)" : ")");
  append_text(out, f.left + f.width / 2, f.top + f.height + 34, " text-anchor=\"middle\" font-size=\"13\"", title);
  const double depth_title_x = f.left - 56;
  const double depth_title_y = f.top + f.height / 2;
  append_format(out,
                "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" font-size=\"13\" "
                "transform=\"rotate(-90 %.1f %.1f)\">Depth (ft)</text>\n",
                depth_title_x, depth_title_y, depth_title_x, depth_title_y);
}

void append_curve(std::string& out, const frame& f, const axis& depth, const axis& value, const reach_curve& curve,
                  const curve_style& style, float rating_row::*field, long& not_finite, long& not_positive) {
  struct point {
    double x, y;
    bool starts_line;
  };
  std::vector<point> points;
  bool after_gap = true;
  for (int r = first_row; r <= last_row; ++r) {
    const rating_row& row = curve.table.rows[r];
    const double v = row.*field;
    const double d = row.DEPTH;
    if (!std::isfinite(v) || !std::isfinite(d)) {
      ++not_finite;
      after_gap = true;
      continue;
    }
    if (!is_drawn_value(v, value.log)) {
      ++not_positive;
      after_gap = true;
      continue;
    }
    points.push_back({f.left + axis_fraction(value, v) * f.width, f.top + f.height - axis_fraction(depth, d) * f.height,
                      after_gap});
    after_gap = false;
  }
  // The bankfull depth: a dotted line across the panel, tagged with the
  // reach's marker beyond its right edge.
  const double bankfull = curve.BKFH;
  if (std::isfinite(bankfull) && bankfull >= depth.low && bankfull <= depth.high) {
    const double y = f.top + f.height - axis_fraction(depth, bankfull) * f.height;
    append_format(out,
                  "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"1.2\" "
                  "stroke-dasharray=\"1 3\"/>\n",
                  f.left, y, f.left + f.width, y, style.colour);
    append_marker_group_start(out, style);
    append_marker(out, style, f.left + f.width + 8, y);
    out += "</g>\n";
  }
  if (points.empty()) return;
  append_format(out, "<path fill=\"none\" stroke=\"%s\" stroke-width=\"2\" stroke-linejoin=\"round\"", style.colour);
  if (*style.dashes != '\0') append_format(out, " stroke-dasharray=\"%s\"", style.dashes);
  out += " d=\"";
  for (const point& p : points) append_format(out, "%c%.1f %.1f", p.starts_line ? 'M' : 'L', p.x, p.y);
  out += "\"/>\n";
  append_marker_group_start(out, style);
  for (const point& p : points) append_marker(out, style, p.x, p.y);
  out += "</g>\n";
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

}  // namespace

std::string draw_rating_curves(const rating_curves& curves, std::string_view input_name) {
  std::string out;
  out.reserve(std::size_t{96} * 1024);
  const std::string reaches = reach_numbers(curves);
  const std::string shown_name = shorten_from_start(input_name, 64);

  out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  append_format(out,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%d\" height=\"%d\" "
                "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"11\" fill=\"#000000\">\n",
                figure_width, figure_height, figure_width, figure_height);
  out += "<title>Rating curves of ";
  append_xml_text(out, input_name);
  out += reaches.empty() ? std::string(", no reaches") : ", reaches " + reaches;
  out += "</title>\n<desc>Depth against discharge, volume, surface area and flow-through time, one line per reach, "
         "a marker at each row of its rating table; dotted lines mark bankfull depths.</desc>\n";
  append_format(out, "<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", figure_width, figure_height);

  append_text(out, figure_width / 2.0, 28, " text-anchor=\"middle\" font-size=\"17\" font-weight=\"bold\"",
              "Rating curves of " + shown_name);
  std::string subtitle;
  if (curves.drawn.empty()) {
    subtitle = curves.by_list ? "No reach of --reach=" + curves.list_text + " is in the input"
                              : std::string("No reaches in the input");
  } else {
    subtitle = (curves.drawn.size() == 1 ? "Reach " : "Reaches ") + reaches;
    if (curves.by_list) {
      subtitle += " (--reach=" + curves.list_text + ")";
    } else if (curves.reaches_seen > static_cast<std::int64_t>(curves.drawn.size())) {
      subtitle += ": the first " + std::to_string(curves.drawn.size()) + " of " +
                  std::to_string(curves.reaches_seen) + " reaches";
    }
  }
  append_text(out, figure_width / 2.0, 49, " text-anchor=\"middle\" font-size=\"13\"", shorten_from_start(subtitle, 120));

  const figure_axes axes = choose_axes(curves);
  left_out_points left_out;
  for (std::size_t p = 0; p < panel_quantities.size(); ++p) {
    const frame f = panel_frame(p);
    append_panel_axes(out, f, axes.depth, axes.value[p], panel_quantities[p]);
    for (std::size_t c = 0; c < curves.drawn.size(); ++c)
      append_curve(out, f, axes.depth, axes.value[p], curves.drawn[c], curve_styles[c], panel_quantities[p].field,
                   left_out.not_finite[p], left_out.not_positive_on_log);
  }

  // The legend, one row under the panels.
  const double legend_y = 567;
  const double entry_width = 100;
  double x = figure_width / 2.0 - entry_width * static_cast<double>(curves.drawn.size()) / 2;
  for (std::size_t c = 0; c < curves.drawn.size(); ++c, x += entry_width) {
    const curve_style& style = curve_styles[c];
    append_format(out, "<path fill=\"none\" stroke=\"%s\" stroke-width=\"2\"", style.colour);
    if (*style.dashes != '\0') append_format(out, " stroke-dasharray=\"%s\"", style.dashes);
    append_format(out, " d=\"M%.1f %.1fH%.1f\"/>", x + 10, legend_y - 4, x + 46);
    append_marker_group_start(out, style);
    append_marker(out, style, x + 28, legend_y - 4);
    out += "</g>";
    append_text(out, x + 52, legend_y, " font-size=\"12\"", std::to_string(curves.drawn[c].RCH));
  }

  std::vector<std::string> notes;
  if (!curves.drawn.empty())
    notes.push_back("Dotted lines: the bankfull depth of each reach, tagged with its marker at the right of each panel.");
  if (curves.left_out > 0)
    notes.push_back(count_text(curves.left_out, "more chosen reach is", "more chosen reaches are") +
                    " left out: a figure draws at most " + std::to_string(most_drawn_reaches) + ".");
  long not_finite_total = 0;
  std::string by_panel;
  for (std::size_t p = 0; p < panel_quantities.size(); ++p) {
    if (left_out.not_finite[p] == 0) continue;
    not_finite_total += left_out.not_finite[p];
    by_panel += by_panel.empty() ? " (" : ", ";
    std::string name = panel_quantities[p].name;
    name[0] = static_cast<char>(name[0] - 'A' + 'a');
    by_panel += name + " " + std::to_string(left_out.not_finite[p]);
  }
  if (not_finite_total > 0)
    notes.push_back("Not drawn: " + count_text(not_finite_total, "point", "points") + " whose value is not finite" +
                    by_panel + ").");
  if (left_out.not_positive_on_log > 0)
    notes.push_back("Not drawn on the log discharge axis: " +
                    count_text(left_out.not_positive_on_log, "point", "points") + " with discharge 0 or below.");
  double note_y = 591;
  for (const std::string& note : notes) {
    append_text(out, figure_width / 2.0, note_y, " text-anchor=\"middle\" font-size=\"12\"", note);
    note_y += 17;
  }
  out += "</svg>\n";
  return out;
}

}  // namespace reachrate
