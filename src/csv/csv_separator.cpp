#include "csv/csv_separator.h"

#include <cstddef>

namespace reachrate {

char detect_csv_separator(std::string_view first_line) {
  static constexpr char candidates[] = {',', ';', '\t'};
  std::size_t counts[3]{};
  // A quote opens a field only at its start, as the rows are read; before
  // the separator is known, a field starts after any of the three.
  bool field_start = true;
  bool quoted = false;
  for (std::size_t i = 0; i < first_line.size(); ++i) {
    const char c = first_line[i];
    if (quoted) {
      if (c != '"') continue;
      if (i + 1 < first_line.size() && first_line[i + 1] == '"') {
        ++i;
        continue;
      }
      quoted = false;
      continue;
    }
    bool separates = false;
    for (std::size_t k = 0; k < 3; ++k)
      if (c == candidates[k]) {
        ++counts[k];
        separates = true;
      }
    if (separates) {
      field_start = true;
    } else if (c == '"' && field_start) {
      quoted = true;
      field_start = false;
    } else if (c != ' ') {
      field_start = false;
    }
  }
  std::size_t best = 0;
  for (std::size_t k = 1; k < 3; ++k)
    if (counts[k] > counts[best]) best = k;
  return candidates[best];
}

std::string_view separator_name(char separator) {
  return separator == ';' ? "semicolons" : separator == '\t' ? "tabs" : "commas";
}

}  // namespace reachrate
