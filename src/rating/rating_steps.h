// The steps of the rating computation with every named quantity they store,
// for compute_rating_table and for tests that check the quantities inside.
#pragma once

#include "driver/reach_record.h"
#include "rating/rating_table.h"

namespace reachrate {

// Once per reach, before row 1.
struct reach_setup {
  float H = 0;           // bankfull depth
  float first_step = 0;  // depth step of rows 1-6
  float S = 0;           // bed slope
  float theta = 0;       // channel side angle from the vertical
  float cos_theta = 0;
  float phi = 0;  // floodplain angle from the horizontal
  float sin_phi = 0;
  float slope_term = 0;  // S to the power 0.5
};

// After row 9.
struct bankfull_values {
  float Ab = 0;  // bankfull area
  float tb = 0;  // slant length at bankfull
  float Pb = 0;  // bankfull wetted perimeter
};

struct channel_row_terms {
  float d, W, SA, A, V, t, P, R, n, rho_R, Q, T;
};

struct floodplain_row_terms {
  float d, h, W, SA, Ac, Vc, Rc, rho_Rc, Qc, Af, V, Pf, Rf, nf, rho_Rf, Q, T;
  double floodplain_discharge;  // added to Qc in double
};

reach_setup compute_reach_setup(const reach_record& record);
// d: the row's accumulated depth; factor: its channel roughness factor.
channel_row_terms compute_channel_row(const reach_record& record, const reach_setup& setup, float d, float factor);
bankfull_values compute_bankfull_values(const reach_record& record, const reach_setup& setup);
// channel_roughness: that of row 9; factor: the row's floodplain roughness factor.
floodplain_row_terms compute_floodplain_row(const reach_record& record, const reach_setup& setup,
                                            const bankfull_values& bankfull, float channel_roughness, float d,
                                            float factor);

}  // namespace reachrate
