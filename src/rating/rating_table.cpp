#include "rating/rating_table.h"

#include <cmath>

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

rating_table compute_rating_table(const reach_record& record) {
  const float LENGTH = record.LENGTH, ELUP = record.ELUP, ELDN = record.ELDN, W1 = record.W1,
              W2 = record.W2, BKFH = record.BKFH, SFP = record.SFP, NCH = record.NCH, NFP = record.NFP;
  rating_table table;

  const float H = store(wide(BKFH) - 0.0);
  float step = store(wide(H) / 12.0);
  const float S = store(std::fabs(wide(ELUP) - wide(ELDN)) / (wide(LENGTH) * feet_per_mile));
  const float theta = store(std::atan((wide(W2) - wide(W1)) / (wide(H) + wide(H))));
  const float cos_theta = store(std::cos(wide(theta)));
  const float phi = store(std::atan(wide(SFP)));
  const float sin_phi = store(std::sin(wide(phi)));
  const float slope_term = store(std::pow(wide(S), slope_exponent));

  float d = 0.0f;
  float channel_roughness = 0.0f;
  for (int row = 1; row <= 9; ++row) {
    if (row == 7) step = store(wide(step) + wide(step));
    d = store(wide(d) + wide(step));
    const float W = store((wide(W2) - wide(W1)) / wide(H) * wide(d) + wide(W1));
    const float SA = store(wide(W) * wide(LENGTH) * feet_per_mile / square_feet_per_acre);
    const float A = store((wide(W) + wide(W1)) / 2.0 * wide(d));
    const float V = store(wide(A) * wide(LENGTH) * feet_per_mile / square_feet_per_acre);
    const float t = store(wide(d) / wide(cos_theta));
    const float P = store(wide(t) + wide(t) + wide(W1));
    const float R = store(wide(A) / wide(P));
    channel_roughness = store(wide(NCH) * wide(channel_roughness_factors[row - 1]));
    const float rho_R = radius_term(R);
    const float Q =
        store(wide(A) * manning_coefficient * wide(rho_R) * wide(slope_term) / wide(channel_roughness));
    const float T = store(wide(V) * square_feet_per_acre / (wide(Q) * seconds_per_minute));
    table.rows[row] = {d, SA, V, Q, T};
  }

  const float Ab = store((wide(W1) + wide(W2)) / 2.0 * wide(H));
  const float tb = store(wide(H) / wide(cos_theta));
  const float Pb = store(wide(tb) + wide(tb) + wide(W1));
  step = store(wide(step) + wide(step));

  for (int row = 10; row <= 18; ++row) {
    d = store(wide(d) + wide(step));
    const double above_bankfull = wide(d) - wide(H);  // kept in double where the formulas use d - H
    const float h = store(above_bankfull);
    const float W = store((wide(h) + wide(h)) / wide(SFP) + wide(W2));
    const float SA = store(wide(W) * wide(LENGTH) * feet_per_mile / square_feet_per_acre);
    const float Ac = store(above_bankfull * wide(W2) + wide(Ab));
    const float Vc = store(wide(Ac) * wide(LENGTH) * feet_per_mile / square_feet_per_acre);
    const float Rc = store(wide(Ac) / wide(Pb));
    const float rho_Rc = radius_term(Rc);
    const float Qc =
        store(wide(Ac) * manning_coefficient * wide(rho_Rc) * wide(slope_term) / wide(channel_roughness));
    const float Af = store(above_bankfull * above_bankfull / wide(SFP));
    const float V = store(wide(Af) * wide(LENGTH) * feet_per_mile / square_feet_per_acre + wide(Vc));
    const float Pf = store((wide(h) + wide(h)) / wide(sin_phi));
    const float Rf = store(wide(Af) / wide(Pf));
    const float nf = store(wide(NFP) * wide(floodplain_roughness_factors[row - 10]));
    const float rho_Rf = radius_term(Rf);
    const double floodplain_discharge =
        wide(Af) * manning_coefficient * wide(rho_Rf) * wide(slope_term) / wide(nf);
    const float Q = store(floodplain_discharge + wide(Qc));
    const float T = store(wide(V) * square_feet_per_acre / (wide(Q) * seconds_per_minute));
    table.rows[row] = {d, SA, V, Q, T};
  }
  return table;
}

}  // namespace reachrate
