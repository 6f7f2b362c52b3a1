#include "rating/rating_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
// The widened float is about 1.4900000095; the double 1.49 in its place could change the last bit
// of a discharge.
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
  // Slots 0-8 hold R, 9-17 Rc and 18-26 Rf. Results come back in the same slots, so the copies in
  // and out must use the same offsets.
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

  // The depths are accumulated, never multiplied: d = d + step, rounded each
  // time. A sum of two floats taken in double and rounded to a float is
  // their float sum (a double has more than twice a float's digits, so the
  // two roundings make one), which the chain of rows takes at float speed.
  auto& c = x.channel;
  float step = x.first_step;
  float d = 0.0f;
  for (int i = 0; i < channel_rows; ++i) {
    if (i == 6) step = step + step;
    d = d + step;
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
  step = step + step;

  auto& f = x.floodplain;
  double above_bankfull[floodplain_rows];  // d - H stays in double where the formulas use it
  for (int i = 0; i < floodplain_rows; ++i) {
    d = d + step;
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
    // Left unrounded, so that the sum with Qc is rounded once more only, when Q is stored.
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

namespace reachrate {
namespace {

// The same steps for several reaches at once, one a lane of a vector of
// doubles (Wide) or floats (Narrow): each operation of a row acts on all of
// them together in the vector unit, and the long waits of one reach (its
// arc tangent, cosine, divisions, powers) overlap the work of the others.
// Each lane takes exactly the operations compute_rating_terms takes, in its
// order, so each table is the same to the bit. The vectors are written out
// rather than left to the compiler's vectorizer, which in one version has
// been seen to skip a rounding to float where a rounded value is widened
// again.
// The helpers below pass vectors only where they are inlined, so the ABI
// of a call never applies; GCC warns of it at the end of the file, so the
// warning stays off to its end.
#pragma GCC diagnostic ignored "-Wpsabi"

template <typename Wide, typename Narrow>
[[gnu::always_inline]] inline Wide widened(Narrow x) {
  return __builtin_convertvector(x, Wide);
}
template <typename Narrow, typename Wide>
[[gnu::always_inline]] inline Narrow rounded(Wide x) {
  return __builtin_convertvector(x, Narrow);
}

template <typename Wide, typename Narrow, int Lanes>
[[gnu::always_inline]] inline void rate_lanes(const reach_record* r, rating_table* tables) {
  const auto w = [](Narrow x) __attribute__((always_inline)) { return widened<Wide>(x); };
  const auto n = [](Wide x) __attribute__((always_inline)) { return rounded<Narrow>(x); };
  Narrow L, ELUP, ELDN, W1, W2, BKFH, SFP, NCH, NFP;
  for (int l = 0; l < Lanes; ++l) {
    L[l] = r[l].LENGTH, ELUP[l] = r[l].ELUP, ELDN[l] = r[l].ELDN, W1[l] = r[l].W1, W2[l] = r[l].W2;
    BKFH[l] = r[l].BKFH, SFP[l] = r[l].SFP, NCH[l] = r[l].NCH, NFP[l] = r[l].NFP;
  }
  const Narrow H = n(w(BKFH) - 0.0);
  const Narrow first_step = n(w(H) / 12.0);
  Wide fall = w(ELUP) - w(ELDN);
  for (int l = 0; l < Lanes; ++l) fall[l] = std::fabs(fall[l]);
  const Narrow S = n(fall / (w(L) * feet_per_mile));
  Narrow cos_theta, sin_phi, slope_term;
  for (int l = 0; l < Lanes; ++l) {
    const float theta = store(std::atan((wide(W2[l]) - wide(W1[l])) / (wide(H[l]) + wide(H[l]))));
    cos_theta[l] = store(std::cos(wide(theta)));
    const float phi = store(std::atan(wide(SFP[l])));
    sin_phi[l] = store(std::sin(wide(phi)));
    slope_term[l] = store(std::pow(wide(S[l]), slope_exponent));
  }
  constexpr int radii = channel_rows + 2 * floodplain_rows;
  Narrow d[trapezoid_rows - 1], SA[trapezoid_rows - 1], V[trapezoid_rows - 1];
  Narrow A[channel_rows], Ac[floodplain_rows], Af[floodplain_rows];
  float radius[radii][Lanes], term[radii][Lanes];
  Narrow step = first_step, depth{};
  for (int i = 0; i < channel_rows; ++i) {
    if (i == 6) step = step + step;
    depth = depth + step;
    d[i] = depth;
  }
  for (int i = 0; i < channel_rows; ++i) {
    const Narrow W = n((w(W2) - w(W1)) / w(H) * w(d[i]) + w(W1));
    SA[i] = n(w(W) * w(L) * feet_per_mile / square_feet_per_acre);
    A[i] = n((w(W) + w(W1)) / 2.0 * w(d[i]));
    V[i] = n(w(A[i]) * w(L) * feet_per_mile / square_feet_per_acre);
    const Narrow t = n(w(d[i]) / w(cos_theta));
    const Narrow P = n(w(t) + w(t) + w(W1));
    const Narrow R = n(w(A[i]) / w(P));
    std::memcpy(radius[i], &R, sizeof(R));
  }
  const Narrow Ab = n((w(W1) + w(W2)) / 2.0 * w(H));
  const Narrow tb = n(w(H) / w(cos_theta));
  const Narrow Pb = n(w(tb) + w(tb) + w(W1));
  step = step + step;
  for (int i = 0; i < floodplain_rows; ++i) {
    depth = depth + step;
    d[channel_rows + i] = depth;
  }
  for (int i = 0; i < floodplain_rows; ++i) {
    const int k = channel_rows + i;
    const Wide above_bankfull = w(d[k]) - w(H);
    const Narrow h = n(above_bankfull);
    const Narrow W = n((w(h) + w(h)) / w(SFP) + w(W2));
    SA[k] = n(w(W) * w(L) * feet_per_mile / square_feet_per_acre);
    Ac[i] = n(above_bankfull * w(W2) + w(Ab));
    const Narrow Vc = n(w(Ac[i]) * w(L) * feet_per_mile / square_feet_per_acre);
    const Narrow Rc = n(w(Ac[i]) / w(Pb));
    Af[i] = n(above_bankfull * above_bankfull / w(SFP));
    V[k] = n(w(Af[i]) * w(L) * feet_per_mile / square_feet_per_acre + w(Vc));
    const Narrow Pf = n((w(h) + w(h)) / w(sin_phi));
    const Narrow Rf = n(w(Af[i]) / w(Pf));
    std::memcpy(radius[channel_rows + i], &Rc, sizeof(Rc));
    std::memcpy(radius[channel_rows + floodplain_rows + i], &Rf, sizeof(Rf));
  }
  raise_to_manning_exponent(&radius[0][0], &term[0][0], radii * Lanes);
  const auto radius_term = [&term](int k) __attribute__((always_inline)) {
    Narrow x;
    std::memcpy(&x, term[k], sizeof(x));
    return x;
  };
  const auto discharge = [&w](Narrow area, Narrow rho, Narrow slope, Narrow roughness) __attribute__((always_inline)) {
    return w(area) * manning_coefficient * w(rho) * w(slope) / w(roughness);
  };
  Narrow Q[trapezoid_rows - 1], T[trapezoid_rows - 1];
  for (int i = 0; i < channel_rows; ++i) {
    const Narrow roughness = n(w(NCH) * wide(channel_roughness_factors[i]));
    Q[i] = n(discharge(A[i], radius_term(i), slope_term, roughness));
    T[i] = n(w(V[i]) * square_feet_per_acre / (w(Q[i]) * seconds_per_minute));
  }
  const Narrow channel_roughness = n(w(NCH) * wide(channel_roughness_factors[channel_rows - 1]));
  for (int i = 0; i < floodplain_rows; ++i) {
    const int k = channel_rows + i;
    const Narrow floodplain_roughness = n(w(NFP) * wide(floodplain_roughness_factors[i]));
    const Narrow Qc = n(discharge(Ac[i], radius_term(k), slope_term, channel_roughness));
    const Wide floodplain_discharge =
        discharge(Af[i], radius_term(channel_rows + floodplain_rows + i), slope_term, floodplain_roughness);
    Q[k] = n(floodplain_discharge + w(Qc));
    T[k] = n(w(V[k]) * square_feet_per_acre / (w(Q[k]) * seconds_per_minute));
  }
  for (int l = 0; l < Lanes; ++l) {
    rating_table& table = tables[l];
    table.ROWS = trapezoid_rows;
    table.EXITS = 1;
    table.rows[0] = {};
    for (int k = 0; k < trapezoid_rows - 1; ++k) table.rows[1 + k] = {d[k][l], SA[k][l], V[k][l], {Q[k][l]}, T[k][l]};
  }
}

using eight_doubles = double __attribute__((vector_size(64)));
using eight_floats = float __attribute__((vector_size(32)));
using four_doubles = double __attribute__((vector_size(32)));
using four_floats = float __attribute__((vector_size(16)));

}  // namespace

__attribute__((target("avx512f,avx512dq,avx512vl"))) void rate_eight_lanes_avx512(const reach_record* records,
                                                                                   rating_table* tables) {
  rate_lanes<eight_doubles, eight_floats, 8>(records, tables);
}
__attribute__((target("avx2"))) void rate_four_lanes_avx2(const reach_record* records, rating_table* tables) {
  rate_lanes<four_doubles, four_floats, 4>(records, tables);
}
void rate_four_lanes(const reach_record* records, rating_table* tables) {
  rate_lanes<four_doubles, four_floats, 4>(records, tables);
}

bool has_avx512_lanes() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl");
}

void compute_rating_tables(const reach_record* records, int count, rating_table* tables, rating_lanes lanes) {
  int done = 0;
  if (lanes == rating_lanes::eight_avx512)
    for (; count - done >= 8; done += 8) rate_eight_lanes_avx512(records + done, tables + done);
  if (lanes != rating_lanes::one)
    for (; count - done >= 4; done += 4)
      (lanes == rating_lanes::four ? rate_four_lanes : rate_four_lanes_avx2)(records + done, tables + done);
  for (; done < count; ++done) tabulate_rating_terms(compute_rating_terms(records[done]), tables[done]);
}

void compute_rating_tables(const reach_record* records, int count, rating_table* tables) {
  static const rating_lanes lanes = has_avx512_lanes() ? rating_lanes::eight_avx512
                                    : has_avx2()       ? rating_lanes::four_avx2
                                                       : rating_lanes::four;
  compute_rating_tables(records, count, tables, lanes);
}

}  // namespace reachrate
