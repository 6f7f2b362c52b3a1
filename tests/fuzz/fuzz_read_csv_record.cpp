// read_csv_record on arbitrary bytes: the outcome is always 0, -1 or 3; a
// reach read has its number in 1 to 99999 and finite values; a problem is
// one plain line naming a line of the input; the end is reported again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "csv/csv_input.h"
#include "editing/read_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace reachrate;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 1;
  for (const char c : text) lines += c == '\n';
  input_stream in;
  attach_input_text(in, text);
  csv_input csv;
  for (int rows = 0; rows < 256; ++rows) {
    reach_record r;
    const int outcome = read_csv_record(in, csv, r);
    if (outcome == read_end_of_input) {
      if (read_csv_record(in, csv, r) != read_end_of_input) std::abort();
      break;
    }
    if (outcome == read_bad_csv_row) {
      const std::string message = describe_row_problem("f", csv.problem);
      if (csv.problem.line < 1 || csv.problem.line > lines) std::abort();
      for (const char c : message)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
      break;
    }
    if (outcome != read_success) std::abort();
    if (r.RCH < 1 || r.RCH > 99999 || csv.row_line < 1 || csv.row_line > lines) std::abort();
    for (const float value : {r.LENGTH, r.ELUP, r.ELDN, r.W1, r.W2, r.BKFH, r.SFP, r.NCH, r.NFP})
      if (!std::isfinite(value)) std::abort();
  }
  return 0;
}
