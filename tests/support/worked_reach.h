// The reach of the worked example: LENGTH 2.5, ELUP 820, ELDN 800, W1 20,
// W2 40, BKFH 6, SFP 0.02, NCH 1, NFP 1.
#pragma once

#include "driver/reach_record.h"

namespace reachrate::testing {

inline reach_record worked_reach(std::int32_t reach_number = 1) {
  reach_record r;
  r.RCH = reach_number;
  r.LENGTH = 2.5f;
  r.ELUP = 820;
  r.ELDN = 800;
  r.W1 = 20;
  r.W2 = 40;
  r.BKFH = 6;
  r.SFP = 0.02f;
  r.NCH = 1;
  r.NFP = 1;
  return r;
}

}  // namespace reachrate::testing
