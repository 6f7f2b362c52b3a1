#include "fit/fit_reach.h"

#include <boost/math/tools/minima.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "editing/read_record.h"
#include "rating/rating_steps.h"

namespace reachrate {
namespace {

constexpr int last_row = rating_row_count - 1;
constexpr int bankfull_row = channel_rows;
// The minimizer's precision in the logarithm of a multiplier: a few parts
// in a million; the exact tables settle the last unit of the fourth decimal.
constexpr int search_bits = 20;
constexpr std::uintmax_t most_search_steps = 100;
constexpr int most_polish_steps = 50;

// Where an observed depth falls in the table: between rows upper - 1 and
// upper, at weight (0 at the lower row, 1 at the upper).
struct point_place {
  int upper = last_row;
  double weight = 1;
  double log_observed = 0;  // natural logarithm of the observed discharge
  bool channel = false;     // at or below bankfull
  bool beyond = false;
};

double table_discharge(const float* Q, const point_place& place) {
  if (place.weight == 1) return Q[place.upper];
  const double lower = Q[place.upper - 1];
  if (place.weight == 0) return lower;
  return lower + (static_cast<double>(Q[place.upper]) - lower) * place.weight;
}

point_place place_point(const float* D, const observed_point& point) {
  point_place place;
  place.log_observed = std::log(static_cast<double>(point.DISCH));
  const double d = point.DEPTH;
  place.channel = d <= D[bankfull_row];
  if (!(d <= D[last_row])) {
    place.beyond = true;
    return place;
  }
  int upper = 1;
  while (upper < last_row && !(D[upper] >= d)) ++upper;
  const double low = D[upper - 1];
  const double high = D[upper];
  place.upper = upper;
  place.weight = d <= low ? 0 : d >= high ? 1 : (d - low) / (high - low);
  return place;
}

bool comparable(double discharge) { return discharge > 0 && std::isfinite(discharge); }

constexpr double ln10 = 2.302585092994045684;

observed_comparison compare_table(const float* Q, const float* D, const std::vector<point_place>& places) {
  observed_comparison c;
  c.last_depth = D[last_row];
  double sum = 0;
  double squares = 0;
  std::uint32_t compared = 0;
  for (const point_place& place : places) {
    ++(place.channel ? c.channel_points : c.floodplain_points);
    if (place.beyond) ++c.beyond_table;
    const double q = table_discharge(Q, place);
    if (!comparable(q)) {
      ++c.not_compared;
      continue;
    }
    const double r = (std::log(q) - place.log_observed) / ln10;
    sum += r;
    squares += r * r;
    ++compared;
  }
  const double n = compared;
  c.bias = compared == 0 ? std::nan("") : sum / n;
  c.rms = compared == 0 ? std::nan("") : std::sqrt(squares / n);
  return c;
}

// The misfit of one band as a smooth function of the logarithm of its
// multiplier: a row's discharge is its channel part times NCH_before / NCH
// plus its floodplain part times NFP_before / NFP, which the table's floats
// follow to a few parts in ten million. Each point's discharge is then
// a + b x (multiplier before / multiplier), with a and b fixed per point.
struct band_point {
  double a = 0;
  double b = 0;
  double log_observed = 0;
};

struct band_misfit {
  const std::vector<band_point>* points;
  double log_before;  // of the band's multiplier before
  bool channel;       // every a is 0: the misfit needs no logarithm per point
  double operator()(double log_multiplier) const {
    const double shift = log_before - log_multiplier;
    double sum = 0;
    if (channel) {
      for (const band_point& p : *points) {
        const double r = p.b + shift;  // b holds log(b) - log(observed) here
        sum += r * r;
      }
      return sum;
    }
    const double ratio = std::exp(shift);
    for (const band_point& p : *points) {
      const double q = p.a + p.b * ratio;
      if (!(q > 0)) return std::numeric_limits<double>::max();
      const double r = std::log(q) - p.log_observed;
      sum += r * r;
    }
    return sum;
  }
};

// The misfit of one band's points in the table itself, for a multiplier
// of 4 decimals given in units of the fourth, as the field reads its text.
struct exact_misfit {
  const rating_terms* terms;
  const std::vector<point_place>* places;
  bool channel;
  float other;
  fitted_multiplier at(long units) const {
    fitted_multiplier m;
    m.fitted = true;
    char* p = m.text;
    const long whole = units / 10000;
    if (whole >= 10) *p++ = static_cast<char>('0' + whole / 10);
    *p++ = static_cast<char>('0' + whole % 10);
    *p++ = '.';
    for (long scale = 1000, rest = units % 10000; scale > 0; rest %= scale, scale /= 10)
      *p++ = static_cast<char>('0' + rest / scale);
    *p = '\0';
    m.value = read_multiplier_text(m.text);
    return m;
  }
  double operator()(float multiplier) const {
    float Q[rating_row_count];
    Q[0] = 0;
    compute_discharges(*terms, channel ? multiplier : other, channel ? other : multiplier, Q + 1);
    double sum = 0;
    for (const point_place& place : *places) {
      if (place.channel != channel) continue;
      const double q = table_discharge(Q, place);
      if (!comparable(q)) return std::numeric_limits<double>::max();
      const double r = std::log(q) - place.log_observed;
      sum += r * r;
    }
    return sum;
  }
};

// Brent's minimum of the smooth misfit, to 4 decimals; then the 4-decimal
// neighbours whose tables fit the points strictly better, if any: the
// table's own floats decide the last unit where the smooth misfit cannot.
fitted_multiplier fit_band(const std::vector<band_point>& points, float before, const exact_misfit& exact) {
  std::uintmax_t steps = most_search_steps;
  const auto found = boost::math::tools::brent_find_minima(
      band_misfit{&points, std::log(static_cast<double>(before)), exact.channel}, std::log(least_multiplier),
      std::log(most_multiplier), search_bits, steps);
  constexpr long least_units = 500;
  constexpr long most_units = 200000;
  long units = std::clamp(std::lround(std::exp(found.first) * 10000), least_units, most_units);
  fitted_multiplier best = exact.at(units);
  double best_misfit = exact(best.value);
  for (int step = 0; step < most_polish_steps; ++step) {
    bool moved = false;
    for (const long next : {units - 1, units + 1}) {
      if (next < least_units || next > most_units) continue;
      const fitted_multiplier candidate = exact.at(next);
      const double misfit = exact(candidate.value);
      if (misfit < best_misfit) {
        best = candidate, best_misfit = misfit, units = next, moved = true;
        break;
      }
    }
    if (!moved) break;
  }
  return best;
}

// A band can be fitted where it has points and the table's discharge is a
// positive number at each of them, with multipliers above zero.
bool band_fits(const float* Q, const std::vector<point_place>& places, bool channel, float multiplier) {
  if (!(multiplier > 0) || !std::isfinite(multiplier)) return false;
  bool any = false;
  for (const point_place& place : places) {
    if (place.channel != channel) continue;
    if (!comparable(table_discharge(Q, place))) return false;
    any = true;
  }
  return any;
}

}  // namespace

float read_multiplier_text(const char* text) {
  const std::size_t length = std::strlen(text);
  field_cursor cursor{text, text + length, true};
  float value = 0;
  (void)read_number_field(cursor, 8, 0, value);
  return value;
}

reach_fit fit_reach(reach_record& record, std::span<const observed_point> points, bool fit) {
  reach_fit result;
  result.NCH_before = record.NCH;
  result.NFP_before = record.NFP;
  const rating_terms terms = compute_rating_terms(record);
  float D[rating_row_count];
  float Q[rating_row_count];
  D[0] = 0;
  Q[0] = 0;
  std::copy_n(terms.channel.d, channel_rows, D + 1);
  std::copy_n(terms.floodplain.d, floodplain_rows, D + 1 + channel_rows);
  std::copy_n(terms.channel.Q, channel_rows, Q + 1);
  std::copy_n(terms.floodplain.Q, floodplain_rows, Q + 1 + channel_rows);
  std::vector<point_place> places;
  places.reserve(points.size());
  for (const observed_point& point : points) places.push_back(place_point(D, point));
  result.before = compare_table(Q, D, places);
  if (!fit) return result;
  result.fit = true;

  // Each row's discharge parts with the multipliers before: the channel
  // part (all of a channel row's), the floodplain part.
  double channel_part[rating_row_count] = {};
  double floodplain_part[rating_row_count] = {};
  for (int i = 1; i <= channel_rows; ++i) channel_part[i] = Q[i];
  for (int i = 0; i < floodplain_rows; ++i) {
    channel_part[1 + channel_rows + i] = terms.floodplain.Qc[i];
    floodplain_part[1 + channel_rows + i] = terms.floodplain.floodplain_discharge[i];
  }
  auto interpolated = [](const double* part, const point_place& place) {
    const double lower = part[place.upper - 1];
    return place.weight == 1 ? part[place.upper] : lower + (part[place.upper] - lower) * place.weight;
  };
  std::vector<band_point> band;
  band.reserve(places.size());
  if (band_fits(Q, places, true, record.NCH)) {
    for (const point_place& place : places)
      if (place.channel) {
        const double b = std::log(interpolated(channel_part, place)) - place.log_observed;
        band.push_back({0, b, place.log_observed});
      }
    result.NCH = fit_band(band, record.NCH, exact_misfit{&terms, &places, true, record.NFP});
  }
  const double channel_scale =
      result.NCH.fitted ? static_cast<double>(record.NCH) / static_cast<double>(result.NCH.value) : 1.0;
  if (band_fits(Q, places, false, record.NFP)) {
    band.clear();
    for (const point_place& place : places)
      if (!place.channel)
        band.push_back({interpolated(channel_part, place) * channel_scale, interpolated(floodplain_part, place),
                        place.log_observed});
    const float NCH = result.NCH.fitted ? result.NCH.value : record.NCH;
    result.NFP = fit_band(band, record.NFP, exact_misfit{&terms, &places, false, NCH});
  }
  if (result.NCH.fitted) record.NCH = result.NCH.value;
  if (result.NFP.fitted) record.NFP = result.NFP.value;
  compute_discharges(terms, record.NCH, record.NFP, Q + 1);
  result.after = compare_table(Q, D, places);
  return result;
}

}  // namespace reachrate
