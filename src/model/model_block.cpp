#include "model/model_block.h"

#include "editing/write_record.h"
#include "ftable/ftable_block.h"

namespace reachrate {

void write_model_block(output_stream& out, std::int32_t RCH, const rating_table& table) {
  write_record<model_opening_layout>(out, RCH);
  write_ftable_rows(out, table);
  write_record<model_closing_layout>(out, RCH);
}

void write_model_section_opening(output_stream& out) { write_record<model_section_opening_layout>(out); }

void write_model_section_closing(output_stream& out) { write_record<model_section_closing_layout>(out); }

std::string many_tables_warning(std::string_view name, std::size_t tables) {
  if (tables <= most_indexed_tables) return {};
  return "reachrate: " + std::string(name) + ": warning: the FTABLES section holds " + std::to_string(tables) +
         " tables; some model input readers index at most " + std::to_string(most_indexed_tables) +
         " tables in one file\n";
}

}  // namespace reachrate
