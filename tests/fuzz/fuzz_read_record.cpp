// read_record on arbitrary bytes: the outcome is always 0, -1 or 115, and
// the values stored on success write back within their fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "driver/reach_record.h"
#include "editing/fixed_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace reachrate;
  input_stream in;
  attach_input_text(in, std::string_view(reinterpret_cast<const char*>(data), size));
  for (int records = 0; records < 64; ++records) {
    reach_record r;
    const int outcome = read_reach_record(in, r);
    if (outcome != 0 && outcome != -1 && outcome != 115) std::abort();
    if (outcome == -1) {
      if (read_reach_record(in, r) != -1) std::abort();  // the end is reported again
      break;
    }
    if (outcome == 0) {
      char text[8 + field_write_slack];
      write_integer_field<5>(text, r.RCH);
      if (r.RCH < -9999 || r.RCH > 99999) std::abort();  // five columns hold every I5 value read
      for (const float value : {r.LENGTH, r.ELUP, r.ELDN, r.W1, r.W2, r.BKFH, r.SFP, r.NCH, r.NFP}) {
        write_fixed_field<8, 3>(text, value);
        for (int i = 0; i < 8; ++i)
          if (text[i] == '\0' || text[i] == '\n') std::abort();
      }
    }
  }
  return 0;
}
