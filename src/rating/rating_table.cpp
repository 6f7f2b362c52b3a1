#include "rating/rating_table.h"

#include <cmath>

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
constexpr double manning_exponent = wide(0.667f);  // 0.6669999957084656, not 2/3
constexpr double slope_exponent = 0.5;

constexpr float channel_roughness_factors[9] = {0.05f,  0.051f, 0.048f, 0.047f, 0.044f,
                                                0.041f, 0.039f, 0.041f, 0.037f};
constexpr float floodplain_roughness_factors[9] = {0.051f, 0.056f, 0.062f, 0.075f, 0.075f,
                                                   0.075f, 0.075f, 0.075f, 0.075f};

float radius_term(float hydraulic_radius) { return store(std::pow(wide(hydraulic_radius), manning_exponent)); }

}  // namespace

reach_setup compute_reach_setup(const reach_record& r) {
  reach_setup s;
  s.H = store(wide(r.BKFH) - 0.0);
  s.first_step = store(wide(s.H) / 12.0);
  s.S = store(std::fabs(wide(r.ELUP) - wide(r.ELDN)) / (wide(r.LENGTH) * feet_per_mile));
  s.theta = store(std::atan((wide(r.W2) - wide(r.W1)) / (wide(s.H) + wide(s.H))));
  s.cos_theta = store(std::cos(wide(s.theta)));
  s.phi = store(std::atan(wide(r.SFP)));
  s.sin_phi = store(std::sin(wide(s.phi)));
  s.slope_term = store(std::pow(wide(s.S), slope_exponent));
  return s;
}

channel_row_terms compute_channel_row(const reach_record& r, const reach_setup& s, float d, float factor) {
  channel_row_terms c;
  c.d = d;
  c.W = store((wide(r.W2) - wide(r.W1)) / wide(s.H) * wide(d) + wide(r.W1));
  c.SA = store(wide(c.W) * wide(r.LENGTH) * feet_per_mile / square_feet_per_acre);
  c.A = store((wide(c.W) + wide(r.W1)) / 2.0 * wide(d));
  c.V = store(wide(c.A) * wide(r.LENGTH) * feet_per_mile / square_feet_per_acre);
  c.t = store(wide(d) / wide(s.cos_theta));
  c.P = store(wide(c.t) + wide(c.t) + wide(r.W1));
  c.R = store(wide(c.A) / wide(c.P));
  c.n = store(wide(r.NCH) * wide(factor));
  c.rho_R = radius_term(c.R);
  c.Q = store(wide(c.A) * manning_coefficient * wide(c.rho_R) * wide(s.slope_term) / wide(c.n));
  c.T = store(wide(c.V) * square_feet_per_acre / (wide(c.Q) * seconds_per_minute));
  return c;
}

bankfull_values compute_bankfull_values(const reach_record& r, const reach_setup& s) {
  bankfull_values b;
  b.Ab = store((wide(r.W1) + wide(r.W2)) / 2.0 * wide(s.H));
  b.tb = store(wide(s.H) / wide(s.cos_theta));
  b.Pb = store(wide(b.tb) + wide(b.tb) + wide(r.W1));
  return b;
}

floodplain_row_terms compute_floodplain_row(const reach_record& r, const reach_setup& s, const bankfull_values& b,
                                            float channel_roughness, float d, float factor) {
  floodplain_row_terms f;
  f.d = d;
  const double above_bankfull = wide(d) - wide(s.H);  // d - H stays in double where the formulas use it
  f.h = store(above_bankfull);
  f.W = store((wide(f.h) + wide(f.h)) / wide(r.SFP) + wide(r.W2));
  f.SA = store(wide(f.W) * wide(r.LENGTH) * feet_per_mile / square_feet_per_acre);
  f.Ac = store(above_bankfull * wide(r.W2) + wide(b.Ab));
  f.Vc = store(wide(f.Ac) * wide(r.LENGTH) * feet_per_mile / square_feet_per_acre);
  f.Rc = store(wide(f.Ac) / wide(b.Pb));
  f.rho_Rc = radius_term(f.Rc);
  f.Qc = store(wide(f.Ac) * manning_coefficient * wide(f.rho_Rc) * wide(s.slope_term) / wide(channel_roughness));
  f.Af = store(above_bankfull * above_bankfull / wide(r.SFP));
  f.V = store(wide(f.Af) * wide(r.LENGTH) * feet_per_mile / square_feet_per_acre + wide(f.Vc));
  f.Pf = store((wide(f.h) + wide(f.h)) / wide(s.sin_phi));
  f.Rf = store(wide(f.Af) / wide(f.Pf));
  f.nf = store(wide(r.NFP) * wide(factor));
  f.rho_Rf = radius_term(f.Rf);
  f.floodplain_discharge = wide(f.Af) * manning_coefficient * wide(f.rho_Rf) * wide(s.slope_term) / wide(f.nf);
  f.Q = store(f.floodplain_discharge + wide(f.Qc));
  f.T = store(wide(f.V) * square_feet_per_acre / (wide(f.Q) * seconds_per_minute));
  return f;
}

rating_table compute_rating_table(const reach_record& record) {
  rating_table table;
  const reach_setup setup = compute_reach_setup(record);
  float step = setup.first_step;
  float d = 0.0f;
  float channel_roughness = 0.0f;
  for (int row = 1; row <= 9; ++row) {
    if (row == 7) step = store(wide(step) + wide(step));
    d = store(wide(d) + wide(step));
    const channel_row_terms c = compute_channel_row(record, setup, d, channel_roughness_factors[row - 1]);
    channel_roughness = c.n;
    table.rows[row] = {c.d, c.SA, c.V, c.Q, c.T};
  }
  const bankfull_values bankfull = compute_bankfull_values(record, setup);
  step = store(wide(step) + wide(step));
  for (int row = 10; row <= 18; ++row) {
    d = store(wide(d) + wide(step));
    const floodplain_row_terms f =
        compute_floodplain_row(record, setup, bankfull, channel_roughness, d, floodplain_roughness_factors[row - 10]);
    table.rows[row] = {f.d, f.SA, f.V, f.Q, f.T};
  }
  return table;
}

}  // namespace reachrate
