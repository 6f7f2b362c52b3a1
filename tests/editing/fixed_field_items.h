// The fixed-point items the tool writes, for sweeps over many floats.
#pragma once

#include <string>

#include "editing/fixed_fields.h"

namespace reachrate::testing {

struct fixed_item {
  unsigned width;
  unsigned decimals;
  void (*write)(char*, float);
};

inline constexpr fixed_item fixed_items[] = {
    {8, 1, write_fixed_field<8, 1>},   {8, 2, write_fixed_field<8, 2>},   {8, 3, write_fixed_field<8, 3>},
    {10, 1, write_fixed_field<10, 1>}, {10, 2, write_fixed_field<10, 2>}, {10, 3, write_fixed_field<10, 3>},
};

inline std::string tool_fixed_field(const fixed_item& item, float value) {
  char text[32];
  item.write(text, value);
  return std::string(text, item.width);
}

}  // namespace reachrate::testing
