// The reaches a figure draws: --reach=LIST, reach numbers and ranges such
// as 101,205-310, kept as sorted, merged ranges.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reachrate {

struct reach_range {
  std::int32_t first = 0;
  std::int32_t last = 0;
};

struct reach_list {
  std::vector<reach_range> ranges;  // sorted, neither overlapping nor touching
  std::vector<reach_range> given;   // the numbers and ranges as listed, in order
};

struct reach_list_parse {
  reach_list list;
  std::string error;  // empty when the text was a list
};

reach_list_parse parse_reach_list(std::string_view text);
bool reach_list_holds(const reach_list& list, std::int32_t RCH);

}  // namespace reachrate
