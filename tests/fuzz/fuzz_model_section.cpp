// find_model_section on arbitrary bytes: a problem names a line of the text
// in one plain line; a section found gives tables in order, each from an
// FTABLE line to the end of its END FTABLE line. Spliced with no tables the
// text stays as it was; with every table replaced and one added, the new
// text is found well formed again, with those tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "model/model_update.h"

namespace {

std::string block(std::int32_t number) {
  std::string n = std::to_string(number);
  n.insert(0, 3 - n.size(), ' ');
  return "  FTABLE    " + n + "\n   19    4\n  END FTABLE" + n + "\n\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace reachrate;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 1;
  for (const char c : text) lines += c == '\n';
  model_section section;
  model_problem problem;
  if (!find_model_section(text, section, problem)) {
    if (problem.line < 1 || problem.line > lines) std::abort();
    for (const char c : describe_model_problem("f", problem))
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    return 0;
  }
  std::size_t at = 0;
  for (const model_table& t : section.tables) {
    if (t.begin < at || t.end <= t.begin || t.end > text.size() || (t.begin > 0 && text[t.begin - 1] != '\n'))
      std::abort();
    if (text[t.end - 1] != '\n' || t.number < 1 || t.number > 999) std::abort();
    at = t.end;
  }
  if (section.exists && (section.closing_line < at || section.closing_line >= text.size())) std::abort();
  std::size_t count = 0;
  if (section.exists && splice_model_tables(text, section, "", {}, count) != text) std::abort();

  std::string blocks;
  std::vector<new_table> tables;
  std::vector<bool> used(1000, false);
  for (const model_table& t : section.tables) {
    used[static_cast<std::size_t>(t.number)] = true;
    tables.push_back({t.number, blocks.size(), blocks.size() + block(t.number).size()});
    blocks += block(t.number);
  }
  std::int32_t added = 1;
  while (added <= 999 && used[static_cast<std::size_t>(added)]) ++added;
  if (added <= 999) {
    tables.push_back({added, blocks.size(), blocks.size() + block(added).size()});
    blocks += block(added);
  }
  const std::string spliced = splice_model_tables(text, section, blocks, tables, count);
  model_section again;
  if (!find_model_section(spliced, again, problem) || !again.exists || again.tables.size() != count ||
      count != tables.size())
    std::abort();
  return 0;
}
