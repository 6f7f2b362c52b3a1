#include "rating/rating_table.h"

#include <algorithm>
#include <cmath>

#include "rating/manning_power.h"
#include "rating/rating_steps.h"

namespace reachrate {
namespace {

// Every named quantity is a float; each formula is evaluated in double from
// its widened operands, in the order written, and rounded once where it is
// stored. wide() makes each widening visible.
constexpr double wide(float value) { return static_cast<double>(value); }
constexpr float store(double value) { return static_cast<float>(value); }

constexpr double feet_per_mile = 5280.0;
constexpr double square_feet_per_acre = 43560.0;
constexpr double seconds_per_minute = 60.0;
constexpr double manning_coefficient = wide(1.49f);
constexpr double slope_exponent = 0.5;

constexpr float channel_roughness_factors[channel_rows] = {0.05f,  0.051f, 0.048f, 0.047f, 0.044f,
                                                           0.041f, 0.039f, 0.041f, 0.037f};
constexpr float floodplain_roughness_factors[floodplain_rows] = {0.051f, 0.056f, 0.062f, 0.075f, 0.075f,
                                                                 0.075f, 0.075f, 0.075f, 0.075f};

// Manning's discharge, (((A x 1.49) x radius term) x slope term) / n, in double.
inline double manning_discharge(float A, float rho_R, float slope_term, float n) {
  return wide(A) * manning_coefficient * wide(rho_R) * wide(slope_term) / wide(n);
}

// Every radius term of a reach, exactly store(std::pow(wide(R), manning_exponent)),
// computed in one pass over the 27 radii of its three bands.
void compute_radius_terms(rating_terms& x) {
  constexpr int count = channel_rows + 2 * floodplain_rows;
  float radius[count], term[count];
  std::copy_n(x.channel.R, channel_rows, radius);
  std::copy_n(x.floodplain.Rc, floodplain_rows, radius + channel_rows);
  std::copy_n(x.floodplain.Rf, floodplain_rows, radius + channel_rows + floodplain_rows);
  raise_to_manning_exponent(radius, term, count);
  std::copy_n(term, channel_rows, x.channel.rho_R);
  std::copy_n(term + channel_rows, floodplain_rows, x.floodplain.rho_Rc);
  std::copy_n(term + channel_rows + floodplain_rows, floodplain_rows, x.floodplain.rho_Rf);
}

}  // namespace

rating_terms compute_rating_terms(const reach_record& r) {
  rating_terms x;
  x.H = store(wide(r.BKFH) - 0.0);
  x.first_step = store(wide(x.H) / 12.0);
  x.S = store(std::fabs(wide(r.ELUP) - wide(r.ELDN)) / (wide(r.LENGTH) * feet_per_mile));
  x.theta = store(std::atan((wide(r.W2) - wide(r.W1)) / (wide(x.H) + wide(x.H))));
  x.cos_theta = store(std::cos(wide(x.theta)));
  x.phi = store(std::atan(wide(r.SFP)));
  x.sin_phi = store(std::sin(wide(x.phi)));
  x.slope_term = store(std::pow(wide(x.S), slope_exponent));

  // The depths are accumulated, never multiplied: d = d + step, rounded each time.
  auto& c = x.channel;
  float step = x.first_step;
  float d = 0.0f;
  for (int i = 0; i < channel_rows; ++i) {
    if (i == 6) step = store(wide(step) + wide(step));
    d = store(wide(d) + wide(step));
    c.d[i] = d;
  }
  for (int i = 0; i < channel_rows; ++i) {
    c.W[i] = store((wide(r.W2) - wide(r.W1)) / wide(x.H) * wide(c.d[i]) + wide(r.W1));
    c.SA[i] = store(wide(c.W[i]) * wide(r.LENGTH) * feet_per_mile / square_feet_per_acre);
    c.A[i] = store((wide(c.W[i]) + wide(r.W1)) / 2.0 * wide(c.d[i]));
    c.V[i] = store(wide(c.A[i]) * wide(r.LENGTH) * feet_per_mile / square_feet_per_acre);
    c.t[i] = store(wide(c.d[i]) / wide(x.cos_theta));
    c.P[i] = store(wide(c.t[i]) + wide(c.t[i]) + wide(r.W1));
    c.R[i] = store(wide(c.A[i]) / wide(c.P[i]));
  }

  x.Ab = store((wide(r.W1) + wide(r.W2)) / 2.0 * wide(x.H));
  x.tb = store(wide(x.H) / wide(x.cos_theta));
  x.Pb = store(wide(x.tb) + wide(x.tb) + wide(r.W1));
  step = store(wide(step) + wide(step));

  auto& f = x.floodplain;
  double above_bankfull[floodplain_rows];  // d - H stays in double where the formulas use it
  for (int i = 0; i < floodplain_rows; ++i) {
    d = store(wide(d) + wide(step));
    f.d[i] = d;
  }
  for (int i = 0; i < floodplain_rows; ++i) {
    above_bankfull[i] = wide(f.d[i]) - wide(x.H);
    f.h[i] = store(above_bankfull[i]);
    f.W[i] = store((wide(f.h[i]) + wide(f.h[i])) / wide(r.SFP) + wide(r.W2));
    f.SA[i] = store(wide(f.W[i]) * wide(r.LENGTH) * feet_per_mile / square_feet_per_acre);
    f.Ac[i] = store(above_bankfull[i] * wide(r.W2) + wide(x.Ab));
    f.Vc[i] = store(wide(f.Ac[i]) * wide(r.LENGTH) * feet_per_mile / square_feet_per_acre);
    f.Rc[i] = store(wide(f.Ac[i]) / wide(x.Pb));
    f.Af[i] = store(above_bankfull[i] * above_bankfull[i] / wide(r.SFP));
    f.V[i] = store(wide(f.Af[i]) * wide(r.LENGTH) * feet_per_mile / square_feet_per_acre + wide(f.Vc[i]));
    f.Pf[i] = store((wide(f.h[i]) + wide(f.h[i])) / wide(x.sin_phi));
    f.Rf[i] = store(wide(f.Af[i]) / wide(f.Pf[i]));
  }

  compute_radius_terms(x);
  compute_rough_rows(x, r.NCH, r.NFP);
  return x;
}

// What the roughness multipliers change: each row's roughness, discharge
// and flow-through time.
void compute_rough_rows(rating_terms& x, float NCH, float NFP) {
  auto& c = x.channel;
  auto& f = x.floodplain;
  for (int i = 0; i < channel_rows; ++i) c.n[i] = store(wide(NCH) * wide(channel_roughness_factors[i]));
  for (int i = 0; i < floodplain_rows; ++i) f.nf[i] = store(wide(NFP) * wide(floodplain_roughness_factors[i]));
  // The channel part of every floodplain row keeps the roughness of row 9.
  const float channel_roughness = c.n[channel_rows - 1];
  for (int i = 0; i < channel_rows; ++i) {
    c.Q[i] = store(manning_discharge(c.A[i], c.rho_R[i], x.slope_term, c.n[i]));
    c.T[i] = store(wide(c.V[i]) * square_feet_per_acre / (wide(c.Q[i]) * seconds_per_minute));
  }
  for (int i = 0; i < floodplain_rows; ++i) {
    f.Qc[i] = store(manning_discharge(f.Ac[i], f.rho_Rc[i], x.slope_term, channel_roughness));
    f.floodplain_discharge[i] = manning_discharge(f.Af[i], f.rho_Rf[i], x.slope_term, f.nf[i]);
    f.Q[i] = store(f.floodplain_discharge[i] + wide(f.Qc[i]));
    f.T[i] = store(wide(f.V[i]) * square_feet_per_acre / (wide(f.Q[i]) * seconds_per_minute));
  }
}

void tabulate_rating_terms(const rating_terms& x, rating_table& table) {
  table.ROWS = trapezoid_rows;
  table.EXITS = 1;
  table.rows[0] = {};
  for (int i = 0; i < channel_rows; ++i)
    table.rows[1 + i] = {x.channel.d[i], x.channel.SA[i], x.channel.V[i], {x.channel.Q[i]}, x.channel.T[i]};
  for (int i = 0; i < floodplain_rows; ++i)
    table.rows[10 + i] = {x.floodplain.d[i], x.floodplain.SA[i], x.floodplain.V[i], {x.floodplain.Q[i]},
                          x.floodplain.T[i]};
}

rating_table tabulate_rating_terms(const rating_terms& x) {
  rating_table table;
  tabulate_rating_terms(x, table);
  return table;
}

rating_table compute_rating_table(const reach_record& record) {
  return tabulate_rating_terms(compute_rating_terms(record));
}

}  // namespace reachrate
