// --fitted: the input once more, byte for byte, but for the NCH and NFP
// fields of the fitted reaches, which hold their fitted texts. A fixed
// record keeps its columns (a comma-ended field stays comma-ended); a CSV
// row keeps its other fields, quotes and blanks as they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reachrate {

struct fitted_record {
  std::uint64_t line = 0;  // of the record, or of the first character of its row
  char NCH[8]{};  // the field's new text; empty: as the input held it
  char NFP[8]{};
};

struct fitted_layout {
  bool csv = false;
  char separator = ',';        // CSV: between the fields
  std::size_t NCH_column = 0;  // CSV: the columns of the two fields
  std::size_t NFP_column = 0;
};

// input: the whole input file; fitted in input order.
std::string compose_fitted_text(std::string_view input, const fitted_layout& layout,
                                const std::vector<fitted_record>& fitted);

}  // namespace reachrate
