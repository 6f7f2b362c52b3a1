#include "fit/fit_reach.h"

#include <boost/math/tools/minima.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "rating/rating_steps.h"

namespace reachrate {
namespace {

constexpr int last_row = trapezoid_rows - 1;
constexpr int bankfull_row = channel_rows;
// The searches: steps on the slope of the misfit, to a few parts in a
// billion of a multiplier's logarithm, far finer than the fourth decimal it
// is rounded to; Brent's, where the floodplain's steps fail, to 24 bits. A
// step of at most 3 parts in 10,000 that follows the curvature leaves its
// end about that much squared from the least point: it ends the search
// without another step.
constexpr double search_precision = 1e-9;
constexpr double last_step = 3e-4;
constexpr int search_bits = 24;
constexpr std::uintmax_t most_search_steps = 60;
constexpr int most_halvings = 40;
constexpr long least_units = 500;     // of the fourth decimal: 0.05
constexpr long most_units = 200000;   // 20
constexpr double ln2 = 0.693147180559945309;
constexpr double wide = 2.302585092994045684;  // log 10: how far beyond the range the misfit is searched
constexpr std::uintmax_t most_steps_beyond = 8;
constexpr double step_beyond = 1e-3;  // enough for an interval's 3 digits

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
bool usable_multiplier(float multiplier) { return multiplier > 0 && std::isfinite(multiplier); }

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

// A point above bankfull: a row's discharge is its channel part times
// NCH_start / NCH plus its floodplain part times NFP_start / NFP, which the
// table's floats follow to a few parts in ten million. The point's discharge
// over the observed one is then a s + b t, with s and t those two ratios.
// r and w: its log ratio and the floodplain's share of its discharge, as the
// latest evaluation with derivatives found them.
struct band_point {
  double a = 0;
  double b = 0;
  double observed = 0;
  double q = 0;
  double r = 0;
  double w = 0;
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
  m.kept = kept_reason::fitted;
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

// The misfit of all the points the fit weighs, as a function of
// theta = (log NCH, log NFP): half the sum of their squared natural log
// ratios. A channel point's ratio is c - (x - x0), with c its log ratio at
// the start pair; a point above bankfull's is log(a s + b t), with
// s = e^(x0 - x) and t = e^(y0 - y).
struct joint_misfit {
  double channel_count = 0;
  double channel_sum = 0;      // of c
  double channel_squares = 0;  // of c^2
  double channel_discharge = 0;  // the table's at the channel points, at the start pair
  std::vector<band_point>* floodplain = nullptr;
  double start[2]{};             // the logarithms of the start pair
  double start_multiplier[2]{};  // the pair
};

constexpr int diagonal[2] = {0, 2};  // of xx, xy, yy: those of x and y

struct misfit_value {
  double value = 0;    // half the sum of squares
  double channel_value = 0;  // the channel points' part of it
  double slope[2]{};
  double curvature[3]{};  // xx, xy, yy of value
  double gauss[3]{};      // J^T J, of the ratios' slopes
  double ratio[2]{};  // s and t
  double change = 0;  // of curvature yy along y: half the misfit's third derivative in y, for Halley's steps
};

// How much an evaluation finds: the misfit alone; its slopes and curvatures
// too, with each point's q, r and w kept (for the bounds of rises_by_bound
// and the floodplain's share); and the change of the curvature in y, for
// Halley's steps.
enum class evaluation : std::uint8_t { value, derivatives, halley };

// One pass over the points.
template <evaluation level>
misfit_value evaluate_misfit(const joint_misfit& m, const double (&theta)[2]) {
  misfit_value v;
  const double dx = theta[0] - m.start[0];
  v.channel_value = 0.5 * (m.channel_squares - 2 * dx * m.channel_sum + m.channel_count * dx * dx);
  const double s = theta[0] == m.start[0] ? 1 : std::exp(m.start[0] - theta[0]);
  const double t = theta[1] == m.start[1] ? 1 : std::exp(m.start[1] - theta[1]);
  v.ratio[0] = s;
  v.ratio[1] = t;
  double squares = 0;
  double slope_x = m.channel_count * dx - m.channel_sum;  // minus the sum of the channel ratios
  double slope_y = 0;
  double xx = 0;
  double xy = 0;
  double yy = 0;
  double cross = 0;  // sum r w (1 - w)
  double change = 0;
  for (band_point& p : *m.floodplain) {
    const double floodplain = p.b * t;
    const double q = p.a * s + floodplain;
    if (!(q > 0)) {  // an infinite q makes an infinite misfit
      v.value = std::numeric_limits<double>::infinity();
      return v;
    }
    const double r = std::log(q);
    squares += r * r;
    if constexpr (level != evaluation::value) {
      const double w = floodplain / q;
      const double wc = 1 - w;
      p.q = q;
      p.r = r;
      p.w = w;
      slope_x -= r * wc;
      slope_y -= r * w;
      xx += wc * wc;
      xy += wc * w;
      yy += w * w;
      cross += r * w * wc;
      if constexpr (level == evaluation::halley) change -= w * wc * (3 * w + r * (1 - 2 * w));
    }
  }
  v.value = v.channel_value + 0.5 * squares;
  if constexpr (level == evaluation::value) return v;
  v.slope[0] = slope_x;
  v.slope[1] = slope_y;
  v.gauss[0] = xx + m.channel_count;
  v.gauss[1] = xy;
  v.gauss[2] = yy;
  v.curvature[0] = v.gauss[0] + cross;
  v.curvature[1] = xy - cross;
  v.curvature[2] = yy + cross;
  v.change = change;
  return v;
}

// The floodplain band alone, NCH held at e^x: Halley's steps on the
// misfit's slope in y, the logarithm of NFP, from the least squares of the
// discharges, kept within a bracket that each step's slope narrows (halved
// where a step would leave it, tried at an end of the range first), within
// 0.05 to 20; Boost.Math's Brent minimum where the steps end on no
// minimum. Newton's steps fall short where the curvature falls along them,
// as it does towards the channel's side; Halley's follow its change.
// (Boost.Math's own Newton-Raphson brings <iostream> in, whose start-up
// costs every run 0.45 MiB of memory, with or without points.)
struct floodplain_least {
  double y = 0;
  bool evaluated = false;  // at: the misfit at (x, evaluated_y), a last step from y
  double evaluated_y = 0;
  misfit_value at;
};

floodplain_least fit_floodplain(const joint_misfit& m, double x) {
  const double low = std::log(least_multiplier);
  const double high = std::log(most_multiplier);
  const double channel_scale = std::exp(m.start[0] - x);
  // The start, in t = NFP_start / NFP, where each point's discharge over
  // the observed one is q = a s + b t: the least squares of q - 1, then one
  // of Newton's steps on the misfit's slope with log q taken as
  // 2 (q - 1) / (q + 1), which is within (q - 1)^3 / 12 of it. No logarithm
  // is taken, and for points scattered by a few per cent the start lies
  // within 3e-4 of the least point in y, where Halley's first step ends
  // the search (1.03 steps a reach on the bench's points, scattered by up
  // to 5%).
  double along = 0;
  double squares = 0;
  for (const band_point& p : *m.floodplain) {
    along += p.b * (1 - p.a * channel_scale);
    squares += p.b * p.b;
  }
  double t = along / squares;
  if (t > 0 && std::isfinite(t)) {
    double slope = 0;
    double curvature = 0;
    for (const band_point& p : *m.floodplain) {
      const double q = p.a * channel_scale + p.b * t;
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
  floodplain_least least;
  double y = t > 0 && std::isfinite(t) ? std::clamp(m.start[1] - std::log(t), low, high) : high;
  double below = low;  // the slope is negative below the minimum, positive above it
  double above = high;
  bool found = false;
  bool low_tried = false;
  bool high_tried = false;
  for (std::uintmax_t step = 0; step < most_search_steps && !found; ++step) {
    const double theta[2] = {x, y};
    least.at = evaluate_misfit<evaluation::halley>(m, theta);
    least.evaluated_y = y;
    const double slope = least.at.slope[1];
    const double curvature = least.at.curvature[2];
    const double change = least.at.change;
    if (!std::isfinite(least.at.value) || !std::isfinite(slope) || !std::isfinite(curvature) ||
        !std::isfinite(change))
      break;
    (slope < 0 ? below : above) = y;
    // Halley's step, which follows the change of the curvature, where its
    // divisor is positive; else Newton's.
    const double divisor = 2 * curvature * curvature - slope * change;
    double next = curvature <= 0  ? below - 1
                  : divisor > 0 ? y - 2 * slope * curvature / divisor
                                : y - slope / curvature;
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
    found = stepped ? std::fabs(next - y) <= last_step : above - below <= search_precision;
    y = next;
  }
  least.evaluated = found;
  if (!found) {
    std::uintmax_t steps = most_search_steps;
    const auto misfit = [&](double at_y) {
      const double theta[2] = {x, at_y};
      const double value = evaluate_misfit<evaluation::value>(m, theta).value;
      return std::isfinite(value) ? value : std::numeric_limits<double>::max();
    };
    y = boost::math::tools::brent_find_minima(misfit, low, high, search_bits, steps).first;
  }
  least.y = y;
  return least;
}

// The floodplain's share of the table's discharge at the points, from the
// points' q and w as the evaluation at found them.
double floodplain_share(const joint_misfit& m, const misfit_value& at) {
  double floodplain_flow = 0;
  double flow = m.channel_discharge * at.ratio[0];
  for (const band_point& p : *m.floodplain) {
    floodplain_flow += p.w * p.q * p.observed;
    flow += p.q * p.observed;
  }
  return flow > 0 ? floodplain_flow / flow : 0;
}

// The step towards the least point of the misfit's quadratic model in the
// moving coordinates: its curvature where that is positive definite, else
// J^T J (Gauss and Newton's step). exact: the curvature was used.
bool newton_step(const misfit_value& v, const bool (&moving)[2], double (&delta)[2], bool& exact) {
  delta[0] = delta[1] = 0;
  if (moving[0] && moving[1]) {
    const double* h = v.curvature;
    exact = h[0] > 0 && h[0] * h[2] - h[1] * h[1] > 0;
    if (!exact) h = v.gauss;
    const double det = h[0] * h[2] - h[1] * h[1];
    if (!(h[0] > 0 && det > 0)) return false;
    delta[0] = -(h[2] * v.slope[0] - h[1] * v.slope[1]) / det;
    delta[1] = -(h[0] * v.slope[1] - h[1] * v.slope[0]) / det;
    return std::isfinite(delta[0]) && std::isfinite(delta[1]);
  }
  for (int k = 0; k < 2; ++k) {
    if (!moving[k]) continue;
    const double curvature = v.curvature[diagonal[k]];
    exact = curvature > 0;
    const double h = exact ? curvature : v.gauss[diagonal[k]];
    if (!(h > 0)) return false;
    delta[k] = -v.slope[k] / h;
    return std::isfinite(delta[k]);
  }
  return true;
}

struct least_misfit {
  double theta[2]{};
  double evaluated[2]{};  // the last point evaluated, within a last step of theta
  misfit_value at;        // there
  bool found = false;     // false: the steps ran out first
};

// The least misfit within 0.05 to 20 for the free multipliers, the others
// held, from theta: projected Newton's steps, a coordinate at an end of the
// range whose slope points beyond it held there, each step halved until the
// misfit falls. Every step taken lowers the misfit (the last, of at most
// 3e-4, by the misfit's quadratic model), so the least point is never worse
// than the start.
// evaluated: the misfit at (x, y) where known already; low and high: the
// range, in log.
// most_steps and end_step: for a search that needs fewer digits, a last step
// of either kind that ends it.
least_misfit minimise_misfit(const joint_misfit& m, const bool (&free)[2], double x, double y,
                             const misfit_value* evaluated, double low, double high,
                             std::uintmax_t most_steps = most_search_steps, double end_step = 0) {
  least_misfit result;
  double(&theta)[2] = result.theta;
  theta[0] = result.evaluated[0] = x;
  theta[1] = result.evaluated[1] = y;
  misfit_value& at = result.at;
  at = evaluated != nullptr ? *evaluated : evaluate_misfit<evaluation::derivatives>(m, theta);
  for (std::uintmax_t step = 0; step < most_steps && std::isfinite(at.value); ++step) {
    bool moving[2];
    for (int k = 0; k < 2; ++k)
      moving[k] = free[k] && !(theta[k] <= low && at.slope[k] > 0) && !(theta[k] >= high && at.slope[k] < 0);
    double delta[2];
    bool exact = false;
    if (!newton_step(at, moving, delta, exact)) break;
    double next[2];
    double moved = 0;
    for (int k = 0; k < 2; ++k) {
      next[k] = std::clamp(theta[k] + delta[k], low, high);
      moved = std::max(moved, std::fabs(next[k] - theta[k]));
    }
    if (moved <= std::max(end_step, exact ? last_step : search_precision)) {
      theta[0] = next[0];
      theta[1] = next[1];
      result.found = true;
      break;
    }
    // Taken where the misfit falls, else halved until it does.
    misfit_value next_at = evaluate_misfit<evaluation::derivatives>(m, next);
    if (!(next_at.value <= at.value)) {
      double value = next_at.value;
      for (int halving = 0; !(value <= at.value) && halving < most_halvings && moved > search_precision; ++halving) {
        moved = 0;
        for (int k = 0; k < 2; ++k) {
          delta[k] /= 2;
          next[k] = std::clamp(theta[k] + delta[k], low, high);
          moved = std::max(moved, std::fabs(next[k] - theta[k]));
        }
        value = evaluate_misfit<evaluation::value>(m, next).value;
      }
      // No lower point along the step: theta is the least one, to its
      // precision (evaluated once more for the points' r and w there).
      if (!(value <= at.value)) {
        at = evaluate_misfit<evaluation::derivatives>(m, theta);
        result.found = true;
        break;
      }
      next_at = evaluate_misfit<evaluation::derivatives>(m, next);
    }
    theta[0] = result.evaluated[0] = next[0];
    theta[1] = result.evaluated[1] = next[1];
    at = next_at;
  }
  return result;
}

// P(|T| <= t) for Student's t of whole degrees of freedom, at
// t = sqrt(freedom) tan(angle): the finite sums its distribution has then,
// sin(angle) (1 + 1/2 c^2 + 1 3 / (2 4) c^4 + ... to c^(freedom - 2)) for
// an even count, with c = cos(angle), and (2 / pi) (angle + sin(angle)
// (c + 2/3 c^3 + 2 4 / (3 5) c^5 + ... to c^(freedom - 2))) for an odd one.
double central_probability(std::uint32_t freedom, double angle) {
  constexpr double pi = 3.141592653589793238;
  const double c = std::cos(angle);
  const double c2 = c * c;
  const double sine = std::sin(angle);
  if (freedom % 2 == 0) {
    double term = 1;
    double sum = 1;
    for (std::uint32_t k = 2; k < freedom; k += 2) {
      term *= c2 * (k - 1) / k;
      sum += term;
    }
    return sine * sum;
  }
  double term = c;
  double sum = freedom == 1 ? 0 : c;
  for (std::uint32_t k = 3; k < freedom; k += 2) {
    term *= c2 * (k - 1) / k;
    sum += term;
  }
  return 2 / pi * (angle + sine * sum);
}

// The two-sided 95% quantile of Student's t with the given degrees of
// freedom: the angle where the probability above is 0.95, halved to the
// last bit (the probability rises with it), computed once a thread for each
// of the common counts. (Boost.Math's distributions and inverses bring
// <iostream> in, as its Newton-Raphson does.)
double t_quantile(std::uint32_t freedom) {
  thread_local std::array<double, 256> known{};
  if (freedom < known.size() && known[freedom] != 0) return known[freedom];
  double low = 0;
  double high = 1.5707963267948966;  // pi / 2
  for (int step = 0; step < 64; ++step) {
    const double middle = (low + high) / 2;
    if (middle <= low || middle >= high) break;
    (central_probability(freedom, middle) < 0.95 ? low : high) = middle;
  }
  const double quantile = std::sqrt(static_cast<double>(freedom)) * std::tan((low + high) / 2);
  if (freedom < known.size()) known[freedom] = quantile;
  return quantile;
}

// Whether the misfit with coordinate k at end, the other held, rises above
// that at the last point evaluated by rise at least, by a lower bound of it
// from the points' r and w there: a point's ratio moves by log(1 + z), with
// z = w (e^(theta_k - end) - 1) (w the share of the part that changes),
// which lies between z / (1 + z) and z. end_multiplier: e^end.
bool rises_by_bound(const joint_misfit& m, const least_misfit& least, int k, double end, double end_multiplier,
                    double rise) {
  const double least_value = least.at.value;
  double value = least.at.channel_value;
  if (k == 0) {
    const double dx = end - m.start[0];
    value = 0.5 * (m.channel_squares - 2 * dx * m.channel_sum + m.channel_count * dx * dx);
    if (value - least_value >= rise) return true;  // the channel points alone rise so far
  }
  // e^(theta_k - end): the multiplier at theta over that at the end.
  const double change = m.start_multiplier[k] / (least.at.ratio[k] * end_multiplier) - 1;
  for (const band_point& p : *m.floodplain) {
    const double z = (k == 0 ? 1 - p.w : p.w) * change;
    const double near = p.r + z / (1 + z);
    const double far = p.r + z;
    const double lower = std::min(near, far);
    const double upper = std::max(near, far);
    const double least_ratio = lower > 0 ? lower : upper < 0 ? upper : 0;
    value += 0.5 * least_ratio * least_ratio;
  }
  return value - least_value >= rise;
}

// A coordinate at an end of the range whose slope points beyond it: the
// points want a multiplier the range does not hold.
bool pinned_at_end(const least_misfit& least, int k) {
  const double low = std::log(least_multiplier);
  const double high = std::log(most_multiplier);
  return (least.theta[k] <= low && least.at.slope[k] > 0) || (least.theta[k] >= high && least.at.slope[k] < 0);
}

// The points' scatter about the misfit's least point without the range
// (where a multiplier is pinned at an end, the least point within it holds
// the range's bias too), and each multiplier's interval: its centre and the
// variance of its logarithm. A pinned multiplier's interval is that of the
// least point without the range, where the points put it; the other's lies
// about its own value, given the pinned one at its end.
struct least_spread {
  double scatter = std::numeric_limits<double>::infinity();  // the variance of a ratio
  double t = 0;     // the quantile for the interval
  double rise = 0;  // of the misfit from the least point to the interval's ends: t^2 scatter / 2
  double centre[2]{};
  double variance[2]{};
};

least_spread spread_of(const least_misfit& least, const least_misfit& unbounded, const bool (&free)[2],
                       const bool (&pinned)[2], std::uint32_t points) {
  least_spread spread;
  const std::uint32_t fitted = free[0] && free[1] ? 2 : 1;
  if (points <= fitted) return spread;
  const std::uint32_t freedom = points - fitted;
  spread.scatter = 2 * unbounded.at.value / freedom;
  spread.t = t_quantile(freedom);
  spread.rise = 0.5 * spread.t * spread.t * spread.scatter;
  for (int k = 0; k < 2; ++k) {
    if (!free[k]) continue;
    const least_misfit& at = pinned[k] ? unbounded : least;
    const double* g = at.at.gauss;
    spread.centre[k] = at.theta[k];
    spread.variance[k] = fitted == 2 && !pinned[1 - k]
                             ? spread.scatter * g[k == 0 ? 2 : 0] / (g[0] * g[2] - g[1] * g[1])
                             : spread.scatter / g[diagonal[k]];
  }
  return spread;
}

// Whether the points determine coordinate k of the least point: its 95%
// interval, from the curvature of the misfit's linear model there and the
// scatter of the points, spans at most a factor of 2, and the misfit at
// each end of the range outside the interval (where the multiplier does
// not sit) rises above the least by more than it does at the interval's
// ends. half: the interval's half width in log.
bool determined(const joint_misfit& m, const least_misfit& least, const least_spread& spread, int k,
                double& half) {
  half = spread.t * std::sqrt(spread.variance[k]);
  if (!(2 * half <= ln2)) return false;
  for (const double end_multiplier : {least_multiplier, most_multiplier}) {
    const double end = std::log(end_multiplier);
    if (end == least.theta[k] || std::fabs(end - spread.centre[k]) <= half) continue;
    if (rises_by_bound(m, least, k, end, end_multiplier, spread.rise)) continue;
    double theta[2] = {least.evaluated[0], least.evaluated[1]};
    theta[k] = end;
    if (!(evaluate_misfit<evaluation::value>(m, theta).value - least.at.value >= spread.rise)) return false;
  }
  return true;
}

// A band can be fitted where it has points and the table's discharge is a
// positive number at each of them, at the start pair.
struct band_state {
  bool points = false;
  bool fittable = false;
};

// The multiplier e^theta from the last point evaluated, whose ratio holds
// e^(start - evaluated), and the last step, mostly at most 3e-4: up to 1e-3,
// five terms of e^step leave less than 1e-17 of it out.
double multiplier_at(const joint_misfit& m, const least_misfit& least, int k) {
  const double step = least.theta[k] - least.evaluated[k];
  const double grown =
      std::fabs(step) <= 1e-3 ? 1 + step * (1 + step * (0.5 + step * (1.0 / 6 + step / 24))) : std::exp(step);
  return m.start_multiplier[k] / least.at.ratio[k] * grown;
}

// The interval about centre, which lies beyond an end of the range where
// the multiplier sits at that end because the points want more.
fitted_multiplier fitted_with_interval(double multiplier, double theta, double centre, double half) {
  fitted_multiplier m = round_multiplier(multiplier);
  const double middle = theta == centre ? static_cast<double>(m.value) : std::exp(centre);
  const double factor = std::exp(half);
  m.low = middle / factor;
  m.high = middle * factor;
  return m;
}

fitted_multiplier kept_multiplier(kept_reason reason) {
  fitted_multiplier m;
  m.kept = reason;
  return m;
}

}  // namespace

namespace {

// The joint fit of NCH and NFP to points placed in a table whose rows'
// discharge (Q, at the multipliers NCH and NFP) splits into a channel part
// and a floodplain part at the start pair; restarted: the start pair is not
// the multipliers, so Q is not the table of the start. result's NCH and NFP
// are set, fitted or kept with their reason.
void fit_joint_pair(reach_fit& result, std::vector<point_place>& places, const float* Q, const double* channel_part,
                    const double* floodplain_part, const float (&start)[2], bool restarted, float NCH, float NFP,
                    band_state& channel, band_state& floodplain) {
  thread_local std::vector<band_point> band;
  joint_misfit misfit;
  misfit.floodplain = &band;
  band.clear();
  channel.fittable = channel.points && usable_multiplier(start[0]);
  floodplain.fittable = floodplain.points && usable_multiplier(start[1]);
  for (point_place& place : places) {
    if (place.channel) {
      const double q = restarted ? table_discharge(channel_part, place) : table_discharge(Q, place);
      if (!comparable(q)) {
        channel.fittable = false;
        continue;
      }
      const double c = restarted ? std::log(q / place.observed) : place.log_ratio;
      misfit.channel_count += 1;
      misfit.channel_sum += c;
      misfit.channel_squares += c * c;
      misfit.channel_discharge += q;
      continue;
    }
    const double a = table_discharge(channel_part, place) / place.observed;
    const double b = table_discharge(floodplain_part, place) / place.observed;
    if (!comparable(a + b) || !std::isfinite(a) || !std::isfinite(b)) {
      floodplain.fittable = false;
      continue;
    }
    band.push_back({a, b, place.observed, 0, 0, 0});
  }
  bool free[2] = {channel.fittable, floodplain.fittable};
  // A band held at a start that is not its multiplier (none positive, and
  // no positive discharge at some point with 1 either) leaves the points
  // above bankfull nothing to be fitted to: their table is not the record's.
  if (!free[0] && start[0] != NCH) free[1] = false;
  if (!free[1] && start[1] != NFP) band.clear();
  // A channel point weighs in only where NCH is fitted; a point above
  // bankfull wherever either is.
  if (!free[0]) misfit.channel_count = misfit.channel_sum = misfit.channel_squares = misfit.channel_discharge = 0;
  if (!free[0] && !free[1]) band.clear();
  const auto point_count = static_cast<std::uint32_t>(misfit.channel_count) + static_cast<std::uint32_t>(band.size());
  for (int k = 0; k < 2; ++k) {
    misfit.start_multiplier[k] = start[k];
    misfit.start[k] = std::log(misfit.start_multiplier[k]);
  }

  result.NCH = kept_multiplier(!channel.points ? kept_reason::no_point
                               : !free[0]      ? kept_reason::not_compared
                                               : kept_reason::not_determined);
  result.NFP = kept_multiplier(!floodplain.points ? kept_reason::no_point
                               : !free[1]         ? kept_reason::not_compared
                                                  : kept_reason::not_determined);
  if (free[0] || free[1]) {
    // The start: today's order, NCH from the channel points alone (the
    // misfit of those is a parabola in log NCH, least at the mean of their
    // log ratios), then NFP from the points above bankfull with that NCH.
    const double low = std::log(least_multiplier);
    const double high = std::log(most_multiplier);
    double x = misfit.start[0];
    double y = misfit.start[1];
    if (free[0] && misfit.channel_count > 0)
      x = std::clamp(misfit.start[0] + misfit.channel_sum / misfit.channel_count, low, high);
    // The floodplain's search ends a step of at most 3e-4 from the point
    // it last evaluated, where the joint search starts.
    const misfit_value* evaluated = nullptr;
    floodplain_least sequential;
    if (free[1]) {
      sequential = fit_floodplain(misfit, x);
      y = sequential.y;
      if (sequential.evaluated) y = sequential.evaluated_y, evaluated = &sequential.at;
    }
    const least_misfit least = minimise_misfit(misfit, free, x, y, evaluated, low, high);
    // Where the points want a multiplier beyond an end, the least point
    // without the range, for their scatter: searched to ten times beyond
    // it. A search that ends on no least point within a few steps, or at an
    // end of its own, meets a misfit that falls on (ever more slowly, as the
    // floodplain's flow fades with NFP): the points leave the pinned
    // multiplier open, and the scatter is taken at the end of the range.
    // On a copy of the points, whose q, r and w stay as at the least point
    // within the range.
    const bool pinned[2] = {free[0] && pinned_at_end(least, 0), free[1] && pinned_at_end(least, 1)};
    least_misfit beyond;
    bool open_beyond = false;
    if (pinned[0] || pinned[1]) {
      thread_local std::vector<band_point> beyond_band;
      beyond_band = band;
      joint_misfit beyond_misfit = misfit;
      beyond_misfit.floodplain = &beyond_band;
      beyond = minimise_misfit(beyond_misfit, free, least.theta[0], least.theta[1], nullptr, low - wide,
                               high + wide, most_steps_beyond, step_beyond);
      open_beyond = !beyond.found;
      for (int k = 0; k < 2; ++k)
        open_beyond = open_beyond || (pinned[k] && ((beyond.theta[k] <= low - wide && beyond.at.slope[k] > 0) ||
                                                    (beyond.theta[k] >= high + wide && beyond.at.slope[k] < 0)));
    }
    const least_spread spread =
        spread_of(least, (pinned[0] || pinned[1]) && !open_beyond ? beyond : least, free, pinned, point_count);
    result.fit_points = point_count;
    result.fit_multipliers = free[0] && free[1] ? 2 : 1;
    result.floodplain_share = floodplain_share(misfit, least.at);
    double half[2] = {0, 0};
    bool known[2] = {false, false};
    for (int k = 0; k < 2; ++k)
      if (free[k]) known[k] = !(open_beyond && pinned[k]) && determined(misfit, least, spread, k, half[k]);
    // One of two left open keeps its value from the input; the other keeps
    // its value and interval from the joint fit, which allow for the open
    // one. Fitted again with the open one held at a value the points do not
    // support, it would take up that value's error as its own.
    for (int k = 0; k < 2; ++k)
      if (known[k])
        (k == 0 ? result.NCH : result.NFP) =
            fitted_with_interval(multiplier_at(misfit, least, k), least.theta[k], spread.centre[k], half[k]);
  }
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
  places.clear();
  const table_depths rows{D, last_row, D[bankfull_row]};
  place_points(rows, points, places);
  result.before = compare_table(Q, rows, places);
  if (!fit) return result;
  result.fit = true;

  // The start pair: a band with points starts from its multiplier, or from
  // 1 where that is no positive number; a band without points keeps its
  // own. The table of the start pair splits each row's discharge into its
  // channel part (all of a channel row's) and its floodplain part.
  band_state channel;
  band_state floodplain;
  for (const point_place& place : places) (place.channel ? channel : floodplain).points = true;
  float start[2] = {record.NCH, record.NFP};
  if (channel.points && !usable_multiplier(start[0])) start[0] = 1;
  if (floodplain.points && !usable_multiplier(start[1])) start[1] = 1;
  const bool restarted = start[0] != record.NCH || start[1] != record.NFP;
  if (restarted) compute_rough_rows(terms, start[0], start[1]);
  double channel_part[trapezoid_rows];
  double floodplain_part[trapezoid_rows];
  channel_part[0] = floodplain_part[0] = 0;
  for (int i = 0; i < channel_rows; ++i) channel_part[1 + i] = terms.channel.Q[i], floodplain_part[1 + i] = 0;
  for (int i = 0; i < floodplain_rows; ++i) {
    channel_part[bankfull_row + 1 + i] = terms.floodplain.Qc[i];
    floodplain_part[bankfull_row + 1 + i] = terms.floodplain.floodplain_discharge[i];
  }
  fit_joint_pair(result, places, Q, channel_part, floodplain_part, start, restarted, record.NCH, record.NFP, channel,
                 floodplain);
  if (result.NCH.fitted) record.NCH = result.NCH.value;
  if (result.NFP.fitted) record.NFP = result.NFP.value;
  if (result.NCH.fitted || result.NFP.fitted || restarted) {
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
  // The parts are the table's at its multipliers: a band whose multiplier is
  // no positive number has no table to start from, and is not compared.
  band_state channel;
  band_state floodplain;
  for (const point_place& place : t.places) (place.channel ? channel : floodplain).points = true;
  const float start[2] = {NCH, NFP};
  fit_joint_pair(result, t.places, t.Q.data(), parts.channel.data(), parts.overbanks.data(), start, false, NCH, NFP,
                 channel, floodplain);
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
