// detect_csv_separator on arbitrary bytes: always a comma, a semicolon or a
// tab; on a line without quotes, the one it holds most of, the first of
// comma, semicolon, tab on a tie; a header cut at that line reads the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "csv/csv_input.h"
#include "csv/csv_separator.h"
#include "editing/read_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace reachrate;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const char separator = detect_csv_separator(line);
  if (separator != ',' && separator != ';' && separator != '\t') std::abort();
  if (line.find('"') == std::string_view::npos) {
    const auto count = [&](char c) { return std::count(line.begin(), line.end(), c); };
    const long commas = count(',');
    const long semicolons = count(';');
    const long tabs = count('\t');
    const char expected = commas >= semicolons && commas >= tabs ? ',' : semicolons >= tabs ? ';' : '\t';
    if (separator != expected) std::abort();
  }
  // The reader finds the same separator from the same first line.
  if (line.find_first_of("\n\r") == std::string_view::npos) {
    input_stream in;
    const std::string text = std::string(line) + "\n";
    attach_input_text(in, text);
    csv_input csv;
    reach_record record;
    (void)read_csv_record(in, csv, record);
    const std::size_t first = line.find_first_not_of(" \t");
    const bool skipped = first == std::string_view::npos || line[first] == '#' ||
                         (line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF");
    if (!skipped && csv.header.separator != separator) std::abort();
  }
  return 0;
}
