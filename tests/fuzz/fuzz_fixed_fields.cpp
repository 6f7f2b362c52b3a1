// The fixed-point and integer writers on arbitrary bit patterns: always
// exactly w characters, and equal to the plain implementation over the
// standard conversions (std::to_chars and snprintf) in every case.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "editing/fixed_field_items.h"
#include "editing/fixed_field_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace reachrate;
  using namespace reachrate::testing;
  for (std::size_t at = 0; at + 4 <= size; at += 4) {
    std::uint32_t bits;
    std::memcpy(&bits, data + at, 4);
    const float value = std::bit_cast<float>(bits);
    for (const auto& item : fixed_items) {
      const std::string text = tool_fixed_field(item, value);
      if (text.size() != item.width || text.find('\0') != std::string::npos) std::abort();
      if (text != reference_fixed_field(item.width, item.decimals, value)) std::abort();
      if (text != reference_fixed_field(item.width, item.decimals, value, standard_conversion::printf)) std::abort();
    }
    const auto integer = static_cast<std::int32_t>(bits);
    char field[5 + field_write_slack];
    write_integer_field<4>(field, integer);
    if (std::string(field, 4) != reference_integer_field(4, integer)) std::abort();
    write_integer_field<5>(field, integer);
    if (std::string(field, 5) != reference_integer_field(5, integer)) std::abort();
  }
  return 0;
}
