#include "fit/fitted_file.h"

#include <algorithm>
#include <cstring>

namespace reachrate {
namespace {

constexpr std::size_t record_fields = 10;
constexpr std::size_t NCH_field = 8;
constexpr std::size_t NFP_field = 9;
constexpr std::size_t field_width(std::size_t field) { return field == 0 ? 5 : 8; }

// Where each field of a record line lies, by the reading rules: a field
// ends after its columns, at a comma (which is not its text) or at the
// line end, and the next one starts after it.
struct field_span {
  std::size_t begin = 0;
  std::size_t end = 0;  // of its text
  std::size_t limit = 0;  // of its columns, for a field not ended by a comma
  bool comma = false;
};

void find_fields(std::string_view line, field_span (&spans)[record_fields]) {
  std::size_t p = 0;
  for (std::size_t field = 0; field < record_fields; ++field) {
    field_span& s = spans[field];
    s.begin = p;
    s.limit = p + field_width(field);
    std::size_t j = p;
    while (j < s.limit && j < line.size() && line[j] != ',') ++j;
    s.end = j;
    s.comma = j < s.limit && j < line.size();
    p = s.comma ? j + 1 : s.limit;
  }
}

std::string fixed_record_line(std::string_view line, const fitted_record& record) {
  field_span spans[record_fields];
  find_fields(line, spans);
  auto full_width = [](std::string_view text, std::size_t field) {
    std::string padded(field_width(field) - std::min(text.size(), field_width(field)), ' ');
    return padded.append(text);
  };
  std::string out;
  std::size_t at = 0;  // the column of the line that out has reached; beyond its end, as if blanks followed
  for (const std::size_t field : {NCH_field, NFP_field}) {
    const std::string_view text = field == NCH_field ? record.NCH : record.NFP;
    if (text.empty()) continue;
    const field_span& s = spans[field];
    if (at < line.size()) out.append(line.substr(at, std::min(s.begin, line.size()) - at));
    if (s.begin > std::max(at, line.size())) out.append(s.begin - std::max(at, line.size()), ' ');
    // A comma-ended field, or the last text of a line that ends inside the
    // field's columns, holds the text as it is; any other fills its columns.
    const bool last = s.begin < line.size() && s.end == line.size() && s.end < s.limit &&
                      !(field == NCH_field && record.NFP[0] != '\0');
    out.append(s.comma || last ? std::string(text) : full_width(text, field));
    at = s.comma || last ? s.end : s.limit;
  }
  if (at < line.size()) out.append(line.substr(at));
  return out;
}

// The CSV row that starts at `at`: its fields replaced, the text after it
// untouched. Returns where the row ends (at its line feed, or the end).
std::size_t append_csv_row(std::string& out, std::string_view input, std::size_t at, const fitted_layout& layout,
                           const fitted_record& record) {
  std::size_t column = 0;
  std::size_t p = at;
  while (true) {
    const std::size_t begin = p;
    bool quoted = false;
    while (p < input.size()) {
      const char c = input[p];
      if (c == '"') quoted = !quoted;
      else if (!quoted && (c == layout.separator || c == '\n')) break;
      ++p;
    }
    std::size_t end = p;
    if (end > begin && end < input.size() && input[end] == '\n' && input[end - 1] == '\r') --end;
    const char* text = column == layout.NCH_column ? record.NCH : column == layout.NFP_column ? record.NFP : "";
    if (text[0] != '\0')
      out += text;
    else
      out.append(input.substr(begin, end - begin));
    out.append(input.substr(end, p - end));
    if (p >= input.size() || input[p] == '\n') return p;
    out += layout.separator;
    ++p;
    ++column;
  }
}

}  // namespace

std::string compose_fitted_text(std::string_view input, const fitted_layout& layout,
                                const std::vector<fitted_record>& fitted) {
  std::string out;
  out.reserve(input.size() + input.size() / 8);
  std::size_t next = 0;  // into fitted
  std::uint64_t line = 1;
  std::size_t at = 0;
  while (at < input.size()) {
    const std::size_t line_feed = std::min(input.find('\n', at), input.size());
    if (next < fitted.size() && fitted[next].line == line) {
      const fitted_record& record = fitted[next++];
      std::size_t end = line_feed;
      if (layout.csv) {
        end = append_csv_row(out, input, at, layout, record);
        line += static_cast<std::uint64_t>(std::count(input.begin() + static_cast<std::ptrdiff_t>(at),
                                                      input.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
      } else {
        const bool cr = end > at && input[end - 1] == '\r';
        out += fixed_record_line(input.substr(at, end - at - (cr ? 1 : 0)), record);
        if (cr) out += '\r';
      }
      if (end < input.size()) out += '\n';
      at = end + 1;
      ++line;
      continue;
    }
    out.append(input.substr(at, line_feed + 1 - at));
    at = line_feed + 1;
    ++line;
  }
  return out;
}

}  // namespace reachrate
