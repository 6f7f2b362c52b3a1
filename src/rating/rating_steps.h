// The steps of the rating computation, with every named quantity stored per
// row, so that tests can check the quantities inside a row. Each step runs
// over all the rows of its band at once, which lets the compiler use vector
// instructions without changing a single rounding.
#pragma once

#include "reach/reach_values.h"
#include "rating/rating_table.h"

namespace reachrate {

inline constexpr int channel_rows = 9;     // rows 1-9
inline constexpr int floodplain_rows = 9;  // rows 10-18

struct rating_terms {
  // Once per reach, before row 1.
  float H = 0;           // bankfull depth
  float first_step = 0;  // depth step of rows 1-6
  float S = 0;           // bed slope
  float theta = 0;       // channel side angle from the vertical
  float cos_theta = 0;
  float phi = 0;  // floodplain angle from the horizontal
  float sin_phi = 0;
  float slope_term = 0;  // S to the power 0.5
  // After row 9.
  float Ab = 0;  // bankfull area
  float tb = 0;  // slant length at bankfull
  float Pb = 0;  // bankfull wetted perimeter

  // Rows 1-9, index 0 for row 1.
  struct channel_band {
    float d[channel_rows], W[channel_rows], SA[channel_rows], A[channel_rows], V[channel_rows],
        t[channel_rows], P[channel_rows], R[channel_rows], n[channel_rows], rho_R[channel_rows],
        Q[channel_rows], T[channel_rows];
  } channel;

  // Rows 10-18, index 0 for row 10.
  struct floodplain_band {
    float d[floodplain_rows], h[floodplain_rows], W[floodplain_rows], SA[floodplain_rows],
        Ac[floodplain_rows], Vc[floodplain_rows], Rc[floodplain_rows], rho_Rc[floodplain_rows],
        Qc[floodplain_rows], Af[floodplain_rows], V[floodplain_rows], Pf[floodplain_rows],
        Rf[floodplain_rows], nf[floodplain_rows], rho_Rf[floodplain_rows], Q[floodplain_rows],
        T[floodplain_rows];
    double floodplain_discharge[floodplain_rows];  // added to Qc in double
  } floodplain;
};

rating_terms compute_rating_terms(const reach_record& record);

// The roughness, discharge and flow-through time of every row for the
// multipliers NCH and NFP, in place of those x has: x is then the terms of
// the record with those multipliers, to the bit, without the rest of the work.
void compute_rough_rows(rating_terms& x, float NCH, float NFP);

// The table of the rows of x; into table, every row written.
rating_table tabulate_rating_terms(const rating_terms& x);
void tabulate_rating_terms(const rating_terms& x, rating_table& table);

}  // namespace reachrate
