#include "fit/fit_reach.h"

#include <boost/math/tools/minima.hpp>

#include <cmath>
#include <cstdio>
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
// in a million, well inside the half unit of the fourth decimal.
constexpr int search_bits = 20;
constexpr std::uintmax_t most_search_steps = 100;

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

// Least squares in the logarithm of the discharge over the points of one
// band, as a function of the logarithm of its multiplier.
struct band_misfit {
  const rating_terms* terms;
  const std::vector<point_place>* places;
  bool channel;
  float other;  // the multiplier of the other band
  double operator()(double log_multiplier) const {
    const float multiplier = static_cast<float>(std::exp(log_multiplier));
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

bool band_comparable(const float* Q, const std::vector<point_place>& places, bool channel, std::uint32_t& count) {
  count = 0;
  for (const point_place& place : places) {
    if (place.channel != channel) continue;
    ++count;
    if (!comparable(table_discharge(Q, place))) return false;
  }
  return count > 0;
}

fitted_multiplier fit_band(const rating_terms& terms, const std::vector<point_place>& places, bool channel,
                           float other) {
  fitted_multiplier m;
  std::uintmax_t steps = most_search_steps;
  const auto found = boost::math::tools::brent_find_minima(band_misfit{&terms, &places, channel, other},
                                                           std::log(least_multiplier), std::log(most_multiplier),
                                                           search_bits, steps);
  const double value = std::min(std::max(std::exp(found.first), least_multiplier), most_multiplier);
  std::snprintf(m.text, sizeof(m.text), "%.4f", value);
  m.fitted = true;
  m.value = read_multiplier_text(m.text);
  return m;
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
  D[0] = 0;
  std::copy_n(terms.channel.d, channel_rows, D + 1);
  std::copy_n(terms.floodplain.d, floodplain_rows, D + 1 + channel_rows);
  std::vector<point_place> places;
  places.reserve(points.size());
  for (const observed_point& point : points) places.push_back(place_point(D, point));
  float Q[rating_row_count];
  Q[0] = 0;
  compute_discharges(terms, record.NCH, record.NFP, Q + 1);
  result.before = compare_table(Q, D, places);
  if (!fit) return result;
  result.fit = true;
  std::uint32_t count = 0;
  if (band_comparable(Q, places, true, count)) {
    result.NCH = fit_band(terms, places, true, record.NFP);
    record.NCH = result.NCH.value;
    compute_discharges(terms, record.NCH, record.NFP, Q + 1);
  }
  if (band_comparable(Q, places, false, count)) {
    result.NFP = fit_band(terms, places, false, record.NCH);
    record.NFP = result.NFP.value;
  }
  compute_discharges(terms, record.NCH, record.NFP, Q + 1);
  result.after = compare_table(Q, D, places);
  return result;
}

}  // namespace reachrate
