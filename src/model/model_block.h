// The model layout: the FTABLE blocks inside one FTABLES section, as model
// input files hold them. A block is the FTABLE block of ftable/ but for its
// opening and closing lines, whose table number is an I3 field in columns
// 13-15, the columns model input readers take it from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "editing/layout.h"
#include "editing/output_stream.h"
#include "reach/reach_values.h"

namespace reachrate {

inline constexpr layout model_opening_layout{"('  FTABLE    ',I3)"};
inline constexpr layout model_closing_layout{"('  END FTABLE',I3,/)"};
inline constexpr layout model_section_opening_layout{"('FTABLES')"};
inline constexpr layout model_section_closing_layout{"('END FTABLES')"};

// The numbers a table may have, and the most tables some readers index in one file.
inline constexpr std::int32_t lowest_table_number = 1;
inline constexpr std::int32_t highest_table_number = 999;
inline constexpr std::size_t most_indexed_tables = 500;

void write_model_block(output_stream& out, std::int32_t RCH, const rating_table& table);
inline void write_model_block(output_stream& out, const reach_record& record, const rating_table& table) {
  write_model_block(out, record.RCH, table);
}
void write_model_section_opening(output_stream& out);
void write_model_section_closing(output_stream& out);

// "reachrate: NAME: warning: ..." where a section holds more tables than
// some readers index; empty where it does not.
std::string many_tables_warning(std::string_view name, std::size_t tables);

}  // namespace reachrate
