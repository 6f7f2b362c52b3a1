#include "fit/fit_reach.h"

#include <boost/math/tools/minima.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "rating/rating_steps.h"

namespace reachrate {
namespace {

constexpr int last_row = trapezoid_rows - 1;
constexpr int bankfull_row = channel_rows;
// The floodplain's search: Halley's steps on the slope of its misfit, to
// a few parts in a billion of the multiplier's logarithm, far finer than
// the fourth decimal it is rounded to; Brent's, where they fail, to 24 bits.
// A step of at most 3 parts in 10,000 leaves its end about that much cubed
// from the least point: it ends the search without another step.
constexpr double search_precision = 1e-9;
constexpr double last_step = 3e-4;
constexpr int search_bits = 24;
constexpr std::uintmax_t most_search_steps = 60;
constexpr long least_units = 500;     // of the fourth decimal: 0.05
constexpr long most_units = 200000;   // 20

// The depths of a table's rows, D[0] to D[last], and the depth at or
// below which a point is the channel's.
struct table_depths {
  const float* D = nullptr;
  int last = last_row;
  float bankfull = 0;
};

// Where an observed depth falls in the table: between rows upper - 1 and
// upper, at weight (0 at the lower row, 1 at the upper).
struct point_place {
  int upper = last_row;
  double weight = 1;
  double observed = 0;   // the observed discharge
  double log_ratio = 0;  // log(table / observed), natural, as the latest comparison found it
  bool channel = false;  // at or below bankfull
  bool beyond = false;
  bool compared = false;  // the table's discharge there is a positive number
};

// A row value at the point's place, read between the rows around it: the
// table's discharge (floats), or a part of it (doubles).
template <typename Value>
double table_discharge(const Value* Q, const point_place& place) {
  if (place.weight == 1) return Q[place.upper];
  const double lower = Q[place.upper - 1];
  if (place.weight == 0) return lower;
  return lower + (static_cast<double>(Q[place.upper]) - lower) * place.weight;
}

// from: a row no higher than the first whose depth is at least the point's,
// where the scan begins.
point_place place_point(const table_depths& rows, const observed_point& point, int from) {
  const float* const D = rows.D;
  point_place place;
  place.upper = rows.last;
  place.observed = point.DISCH;
  const double d = point.DEPTH;
  place.channel = d <= rows.bankfull;
  if (!(d <= D[rows.last])) {
    place.beyond = true;
    return place;
  }
  int upper = from;
  while (upper < rows.last && !(D[upper] >= d)) ++upper;
  const double low = D[upper - 1];
  const double high = D[upper];
  place.upper = upper;
  place.weight = d <= low ? 0 : d >= high ? 1 : (d - low) / (high - low);
  return place;
}

// Points come mostly in order of depth: where one is no shallower than the
// one before, no row below where that one's scan stopped can hold it.
void place_points(const table_depths& rows, std::span<const observed_point> points, std::vector<point_place>& places) {
  int from = 1;
  float previous = -std::numeric_limits<float>::infinity();
  for (const observed_point& point : points) {
    if (!(point.DEPTH >= previous)) from = 1;
    places.push_back(place_point(rows, point, from));
    from = places.back().upper;
    previous = point.DEPTH;
  }
}

bool comparable(double discharge) { return discharge > 0 && std::isfinite(discharge); }

constexpr double ln10 = 2.302585092994045684;

observed_comparison compare_table(const float* Q, const table_depths& rows, std::vector<point_place>& places) {
  observed_comparison c;
  c.last_depth = rows.D[rows.last];
  double sum = 0;
  double squares = 0;
  std::uint32_t compared = 0;
  for (point_place& place : places) {
    ++(place.channel ? c.channel_points : c.floodplain_points);
    if (place.beyond) ++c.beyond_table;
    const double q = table_discharge(Q, place);
    place.compared = comparable(q);
    if (!place.compared) {
      ++c.not_compared;
      continue;
    }
    place.log_ratio = std::log(q / place.observed);
    const double r = place.log_ratio / ln10;
    sum += r;
    squares += r * r;
    ++compared;
  }
  const double n = compared;
  c.bias = compared == 0 ? std::nan("") : sum / n;
  c.rms = compared == 0 ? std::nan("") : std::sqrt(squares / n);
  return c;
}

// The misfit of a band as a smooth function of the logarithm of its
// multiplier: a row's discharge is its channel part times NCH_before / NCH
// plus its floodplain part times NFP_before / NFP, which the table's floats
// follow to a few parts in ten million. Each point's discharge over the
// observed one is then a + b x (multiplier before / multiplier), with a and
// b fixed per point.
struct band_point {
  double a = 0;
  double b = 0;
};

// The floodplain's misfit, half its slope and half its curvature at x, the
// logarithm of NFP: with u = b e^(log_before - x), q = a + u, r = log q
// and w = u / q, the slope is -2 sum r w and the curvature
// 2 sum (w^2 + r w (1 - w)).
struct floodplain_misfit {
  const std::vector<band_point>* points;
  double log_before;
  double operator()(double x) const {
    const double ratio = std::exp(log_before - x);
    double sum = 0;
    for (const band_point& p : *points) {
      const double q = p.a + p.b * ratio;
      if (!(q > 0)) return std::numeric_limits<double>::max();
      const double r = std::log(q);
      sum += r * r;
    }
    return sum;
  }
  struct derivatives {
    double slope = 0;
    double curvature = 0;
    double change = 0;  // of the curvature, half the third derivative: -sum w (1 - w) (3 w + r (1 - 2 w))
  };
  derivatives slope(double x) const {
    const double ratio = std::exp(log_before - x);
    derivatives d;
    for (const band_point& p : *points) {
      const double u = p.b * ratio;
      const double q = p.a + u;
      const double r = std::log(q);
      const double w = u / q;
      d.slope -= r * w;
      d.curvature += w * w + r * w * (1 - w);
      d.change -= w * (1 - w) * (3 * w + r * (1 - 2 * w));
    }
    return d;
  }
};

}  // namespace

// A multiplier of 4 decimals, given in units of the fourth, as its text and
// the float an 8-column field reads from that text: the nearest float of
// the nearest double of units / 10000, as a field reads 4 decimals (every
// value of the range is checked against the field's reading).
fitted_multiplier round_multiplier(double multiplier) {
  const long units = std::clamp(std::lround(multiplier * 10000), least_units, most_units);
  fitted_multiplier m;
  m.fitted = true;
  char* p = m.text;
  const long whole = units / 10000;
  const long fraction = units % 10000;
  if (whole >= 10) *p++ = static_cast<char>('0' + whole / 10);
  *p++ = static_cast<char>('0' + whole % 10);
  *p++ = '.';
  *p++ = static_cast<char>('0' + fraction / 1000);
  *p++ = static_cast<char>('0' + fraction / 100 % 10);
  *p++ = static_cast<char>('0' + fraction / 10 % 10);
  *p++ = static_cast<char>('0' + fraction % 10);
  *p = '\0';
  m.value = static_cast<float>(static_cast<double>(units) / 10000);
  return m;
}

namespace {

// The channel band: every point's discharge is its discharge before times
// NCH_before / NCH, so the misfit is a parabola in log NCH, least where
// log NCH = log NCH_before + the mean of log(table / observed), which the
// comparison before found.
fitted_multiplier fit_channel(const std::vector<point_place>& places, float before) {
  double sum = 0;
  std::size_t count = 0;
  for (const point_place& place : places)
    if (place.channel) sum += place.log_ratio, ++count;
  const double x = std::log(static_cast<double>(before)) + sum / static_cast<double>(count);
  return round_multiplier(std::exp(std::clamp(x, std::log(least_multiplier), std::log(most_multiplier))));
}

// The floodplain band: Halley's steps on the misfit's slope from the least
// squares of the discharges, kept within a bracket that each step's slope
// narrows (halved where a step would leave it, tried at an end of the range
// first), within 0.05 to 20; Boost.Math's Brent minimum where the steps end
// on no minimum. Newton's steps fall short where the curvature falls along
// them, as it does towards the channel's side; Halley's follow its change.
// (Boost.Math's own Newton-Raphson brings <iostream> in, whose start-up
// costs every run 0.45 MiB of memory, with or without points.)
fitted_multiplier fit_floodplain(const std::vector<band_point>& points, float before) {
  const double low = std::log(least_multiplier);
  const double high = std::log(most_multiplier);
  const floodplain_misfit misfit{&points, std::log(static_cast<double>(before))};
  // The start, in t = NFP_before / NFP, where each point's discharge over
  // the observed one is q = a + b t: the least squares of q - 1, then one
  // of Newton's steps on the misfit's slope with log q taken as
  // 2 (q - 1) / (q + 1), which is within (q - 1)^3 / 12 of it. No logarithm
  // is taken, and for points scattered by a few per cent the start lies
  // within 3e-4 of the least point in x, where Halley's first step ends
  // the search (1.03 steps a reach on the bench's points, scattered by up
  // to 5%).
  double along = 0;
  double squares = 0;
  for (const band_point& p : points) {
    along += p.b * (1 - p.a);
    squares += p.b * p.b;
  }
  double t = along / squares;
  if (t > 0 && std::isfinite(t)) {
    double slope = 0;
    double curvature = 0;
    for (const band_point& p : points) {
      const double q = p.a + p.b * t;
      const double over_q = 1 / q;
      const double over_sum = 1 / (q + 1);
      const double r = 2 * (q - 1) * over_sum;  // about log q
      const double dr = 4 * over_sum * over_sum;  // its change with q
      slope += p.b * r * over_q;
      curvature += p.b * p.b * (dr * over_q - r * over_q * over_q);
    }
    const double next = t - slope / curvature;
    if (next > 0 && std::isfinite(next)) t = next;
  }
  double x = t > 0 && std::isfinite(t) ? std::clamp(misfit.log_before - std::log(t), low, high) : high;
  double below = low;  // the slope is negative below the minimum, positive above it
  double above = high;
  bool found = false;
  bool low_tried = false;
  bool high_tried = false;
  for (std::uintmax_t step = 0; step < most_search_steps && !found; ++step) {
    const auto [slope, curvature, change] = misfit.slope(x);
    if (!std::isfinite(slope) || !std::isfinite(curvature) || !std::isfinite(change)) break;
    (slope < 0 ? below : above) = x;
    // Halley's step, which follows the change of the curvature, where its
    // divisor is positive; else Newton's.
    const double divisor = 2 * curvature * curvature - slope * change;
    double next = curvature <= 0  ? below - 1
                  : divisor > 0 ? x - 2 * slope * curvature / divisor
                                : x - slope / curvature;
    const bool stepped = next > below && next < above;
    // A step beyond an end of the range that no slope has bounded yet: the
    // least misfit may lie at that end, where its slope tells at once
    // rather than the halvings that would close in on it.
    if (!stepped && curvature > 0 && next >= above && above == high && !high_tried) {
      next = high;
      high_tried = true;
    } else if (!stepped && curvature > 0 && next <= below && below == low && !low_tried) {
      next = low;
      low_tried = true;
    } else if (!stepped) {
      next = (below + above) / 2;
    }
    found = stepped ? std::fabs(next - x) <= last_step : above - below <= search_precision;
    x = next;
  }
  if (!found) {
    std::uintmax_t steps = most_search_steps;
    x = boost::math::tools::brent_find_minima(misfit, low, high, search_bits, steps).first;
  }
  return round_multiplier(std::exp(x));
}

// A band can be fitted where it has points and the table's discharge is a
// positive number at each of them, as the comparison before found, with
// multipliers above zero.
bool band_fits(const std::vector<point_place>& places, bool channel, float multiplier) {
  if (!(multiplier > 0) || !std::isfinite(multiplier)) return false;
  bool any = false;
  for (const point_place& place : places) {
    if (place.channel != channel) continue;
    if (!place.compared) return false;
    any = true;
  }
  return any;
}

}  // namespace

reach_fit fit_reach(reach_record& record, std::span<const observed_point> points, bool fit, rating_table& table) {
  reach_fit result;
  result.NCH_before = record.NCH;
  result.NFP_before = record.NFP;
  rating_terms terms = compute_rating_terms(record);
  tabulate_rating_terms(terms, table);
  float D[trapezoid_rows];
  float Q[trapezoid_rows];
  for (int row = 0; row < trapezoid_rows; ++row) D[row] = table.rows[row].DEPTH, Q[row] = table.rows[row].DISCH[0];
  // Kept from reach to reach: a run with points for every reach would
  // otherwise ask for memory twice a reach.
  thread_local std::vector<point_place> places;
  thread_local std::vector<band_point> band;
  places.clear();
  const table_depths rows{D, last_row, D[bankfull_row]};
  place_points(rows, points, places);
  result.before = compare_table(Q, rows, places);
  if (!fit) return result;
  result.fit = true;

  if (band_fits(places, true, record.NCH)) result.NCH = fit_channel(places, record.NCH);
  if (band_fits(places, false, record.NFP)) {
    // Each row's discharge parts with the multipliers before: the channel
    // part (all of a channel row's), the floodplain part.
    double channel_part[trapezoid_rows];
    double floodplain_part[trapezoid_rows];
    for (int i = 0; i <= bankfull_row; ++i) channel_part[i] = Q[i], floodplain_part[i] = 0;
    for (int i = 0; i < floodplain_rows; ++i) {
      channel_part[bankfull_row + 1 + i] = terms.floodplain.Qc[i];
      floodplain_part[bankfull_row + 1 + i] = terms.floodplain.floodplain_discharge[i];
    }
    const double channel_scale =
        result.NCH.fitted ? static_cast<double>(record.NCH) / static_cast<double>(result.NCH.value) : 1.0;
    band.clear();
    for (const point_place& place : places)
      if (!place.channel)
        band.push_back({table_discharge(channel_part, place) * channel_scale / place.observed,
                        table_discharge(floodplain_part, place) / place.observed});
    result.NFP = fit_floodplain(band, record.NFP);
  }
  if (result.NCH.fitted) record.NCH = result.NCH.value;
  if (result.NFP.fitted) record.NFP = result.NFP.value;
  if (result.NCH.fitted || result.NFP.fitted) {
    compute_rough_rows(terms, record.NCH, record.NFP);
    tabulate_rating_terms(terms, table);
    for (int row = 1; row < trapezoid_rows; ++row) Q[row] = table.rows[row].DISCH[0];
  }
  result.after = compare_table(Q, rows, places);
  return result;
}

namespace {

// A table's depths and discharges, and where each point falls among them.
struct table_rows {
  std::vector<float> D;
  std::vector<float> Q;
  std::vector<point_place> places;
};

table_rows& place_table_points(const rating_table& table, float bankfull, std::span<const observed_point> points) {
  thread_local table_rows t;
  const int count = table.ROWS;
  t.D.resize(static_cast<std::size_t>(count));
  t.Q.resize(static_cast<std::size_t>(count));
  for (int row = 0; row < count; ++row) t.D[row] = table.rows[row].DEPTH, t.Q[row] = table.rows[row].DISCH[0];
  t.places.clear();
  place_points({t.D.data(), count - 1, bankfull}, points, t.places);
  return t;
}

}  // namespace

reach_fit fit_split_table(const rating_table& table, const split_discharges& parts, float bankfull,
                          std::span<const observed_point> points, bool fit, float NCH, float NFP) {
  reach_fit result;
  result.NCH_before = NCH;
  result.NFP_before = NFP;
  table_rows& t = place_table_points(table, bankfull, points);
  result.before = compare_table(t.Q.data(), {t.D.data(), table.ROWS - 1, bankfull}, t.places);
  if (!fit) return result;
  result.fit = true;
  if (band_fits(t.places, true, NCH)) result.NCH = fit_channel(t.places, NCH);
  if (band_fits(t.places, false, NFP)) {
    const double channel_scale =
        result.NCH.fitted ? static_cast<double>(NCH) / static_cast<double>(result.NCH.value) : 1.0;
    thread_local std::vector<band_point> band;
    band.clear();
    for (const point_place& place : t.places)
      if (!place.channel)
        band.push_back({table_discharge(parts.channel.data(), place) * channel_scale / place.observed,
                        table_discharge(parts.overbanks.data(), place) / place.observed});
    result.NFP = fit_floodplain(band, NFP);
  }
  return result;
}

void compare_fitted_table(reach_fit& result, const rating_table& table, float bankfull,
                          std::span<const observed_point> points) {
  table_rows& t = place_table_points(table, bankfull, points);
  result.after = compare_table(t.Q.data(), {t.D.data(), table.ROWS - 1, bankfull}, t.places);
}

reach_fit fit_reach(reach_record& record, std::span<const observed_point> points, bool fit) {
  rating_table table;
  return fit_reach(record, points, fit, table);
}

}  // namespace reachrate
