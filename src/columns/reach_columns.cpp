#include "columns/reach_columns.h"

#include <algorithm>

namespace reachrate {
namespace {

constexpr std::size_t shown_chars = 40;
constexpr std::size_t listed_columns = 16;
constexpr std::size_t absent = static_cast<std::size_t>(-1);

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

struct unit_name {
  std::string_view name;
  value_unit unit;
};
constexpr unit_name unit_names[] = {
    {"mi", value_unit::mi}, {"km", value_unit::km}, {"m", value_unit::m}, {"ft", value_unit::ft}};

// The units a field takes, its default first; none for the plain numbers.
std::span<const value_unit> units_of(std::size_t field) {
  static constexpr value_unit length[] = {value_unit::mi, value_unit::km, value_unit::m, value_unit::ft};
  static constexpr value_unit height[] = {value_unit::ft, value_unit::m};
  if (field == length_field) return length;
  if (field >= 2 && field <= 6) return height;  // ELUP, ELDN, W1, W2, BKFH
  return {};
}

std::string_view name_of(value_unit unit) {
  for (const unit_name& u : unit_names)
    if (u.unit == unit) return u.name;
  return "";
}

std::string list_units(std::span<const value_unit> units) {
  std::string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (i > 0) text += i + 1 == units.size() ? " or " : ", ";
    text += name_of(units[i]);
  }
  return text;
}

std::string join_with_and(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

std::string show_text(std::string_view text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size() && i < shown_chars; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      static constexpr char hex[] = "0123456789abcdef";
      shown += "\\x";
      shown += hex[c >> 4];
      shown += hex[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

std::string quote_text(std::string_view text, bool cut) {
  std::string quoted(1, '\'');
  quoted += show_text(text);
  quoted += '\'';
  if (cut || text.size() > shown_chars) quoted += "...";
  return quoted;
}

std::string describe_row_problem(std::string_view file_name, const row_problem& problem) {
  std::string text(file_name);
  if (problem.line > 0) text += ':' + std::to_string(problem.line);
  text += ": ";
  if (!problem.column.empty()) text += "column " + problem.column + ": ";
  text += problem.what;
  return text;
}

column_name_parts split_column_name(std::string_view name) {
  name = trim(name);
  column_name_parts parts{name, {}, false};
  const char close = name.empty() ? '\0' : name.back();
  if (close == ')' || close == ']') {
    const std::size_t open = name.rfind(close == ')' ? '(' : '[');
    if (open != std::string_view::npos) {
      parts.base = trim(name.substr(0, open));
      parts.unit = trim(name.substr(open + 1, name.size() - open - 2));
      parts.unit_given = true;
    }
  } else if (const std::size_t underscore = name.find('_'); underscore != std::string_view::npos) {
    parts.base = name.substr(0, underscore);
    parts.unit = name.substr(underscore + 1);
    parts.unit_given = true;
  }
  return parts;
}

field_name read_field_name(std::string_view name) {
  const auto [base, unit, unit_given] = split_column_name(name);
  field_name read;
  for (std::size_t field = 0; field < reach_field_count; ++field)
    if (equal_ignoring_case(base, reach_field_labels[field])) read.field = field;
  if (read.field == no_field) return read;
  const std::span<const value_unit> units = units_of(read.field);
  const std::string label(reach_field_labels[read.field]);
  if (!unit_given) {
    if (!units.empty()) read.unit = units.front();
    return read;
  }
  if (units.empty()) {
    read.problem = label + " takes no unit";
    return read;
  }
  for (const unit_name& known : unit_names) {
    if (!equal_ignoring_case(unit, known.name)) continue;
    if (std::find(units.begin(), units.end(), known.unit) == units.end()) break;
    read.unit = known.unit;
    return read;
  }
  read.problem = "unit " + quote_text(unit) + " is not one of " + label + "'s: " + list_units(units);
  return read;
}

std::string parse_column_map(std::string_view text, column_map& map) {
  map.choices.clear();
  if (trim(text).empty()) return "wants FIELD=COLUMN pairs, such as RCH=COMID,LENGTH_KM=LENGTHKM";
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos)
      return quote_text(trim(item)) + " is no FIELD=COLUMN pair";
    const std::string_view key = trim(item.substr(0, equals));
    const std::string_view column = trim(item.substr(equals + 1));
    const field_name name = read_field_name(key);
    if (name.field == no_field)
      return quote_text(key) + " is no reach field: RCH, LENGTH, ELUP, ELDN, W1, W2, BKFH, SFP, NCH or NFP";
    if (!name.problem.empty()) return name.problem;
    if (column.empty()) return "no column given for " + std::string(key);
    for (const column_choice& earlier : map.choices) {
      if (earlier.field == name.field)
        return std::string(reach_field_labels[name.field]) + " is given twice";
      if (equal_ignoring_case(earlier.column, column))
        return "column " + quote_text(column) + " is given for both " +
               std::string(reach_field_labels[earlier.field]) + " and " + std::string(reach_field_labels[name.field]);
    }
    map.choices.push_back({name.field, name.unit, std::string(column)});
    if (comma == std::string_view::npos) return {};
    text.remove_prefix(comma + 1);
  }
}

bool plan_columns(std::span<const std::string> names, const column_map& map, column_plan& plan,
                  column_problem& problem) {
  std::size_t column_of[reach_field_count];
  std::fill(std::begin(column_of), std::end(column_of), absent);
  value_unit unit_of[reach_field_count]{};
  std::vector<bool> taken(names.size(), false);
  std::vector<std::string> lacking;
  bool mapped[reach_field_count]{};
  for (const column_choice& choice : map.choices) {
    mapped[choice.field] = true;
    unit_of[choice.field] = choice.unit;
    for (std::size_t column = 0; column < names.size(); ++column) {
      if (!equal_ignoring_case(trim(names[column]), choice.column)) continue;
      if (column_of[choice.field] != absent) {
        problem = {show_text(choice.column), "named twice in the header, in columns " +
                                                 std::to_string(column_of[choice.field] + 1) + " and " +
                                                 std::to_string(column + 1)};
        return false;
      }
      column_of[choice.field] = column;
      taken[column] = true;
    }
  }
  for (std::size_t column = 0; column < names.size(); ++column) {
    if (taken[column]) continue;
    const field_name name = read_field_name(names[column]);
    if (name.field == no_field || mapped[name.field]) continue;
    if (!name.problem.empty()) {
      problem = {show_text(trim(names[column])), name.problem};
      return false;
    }
    if (const std::size_t earlier = column_of[name.field]; earlier != absent) {
      const std::string label(reach_field_labels[name.field]);
      if (equal_ignoring_case(trim(names[earlier]), trim(names[column])))
        problem = {show_text(trim(names[column])), "named twice in the header, in columns " +
                                                       std::to_string(earlier + 1) + " and " +
                                                       std::to_string(column + 1)};
      else
      {
        std::string what = "columns " + show_text(trim(names[earlier]));
        what += " and " + show_text(trim(names[column]));
        what += " both give " + label;
        what += " (--columns=" + label + "=NAME chooses one)";
        problem = {"", std::move(what)};
      }
      return false;
    }
    column_of[name.field] = column;
    unit_of[name.field] = name.unit;
  }
  for (std::size_t field = 0; field < reach_field_count; ++field) {
    if (column_of[field] != absent) continue;
    std::string label(reach_field_labels[field]);
    for (const column_choice& choice : map.choices)
      if (choice.field == field) label = show_text(choice.column).append(" (for ").append(label).append(")");
    lacking.push_back(std::move(label));
  }
  if (!lacking.empty()) {
    std::string what = "lacks " + join_with_and(lacking) + " (it has ";
    if (names.size() == 1) what += "one column, ";
    for (std::size_t column = 0; column < names.size() && column < listed_columns; ++column) {
      if (column > 0) what += ", ";
      what += names.size() == 1 ? quote_text(trim(names[column])) : show_text(trim(names[column]));
    }
    if (names.size() > listed_columns) what += ", ...";
    what += ')';
    problem = {"", std::move(what)};
    return false;
  }
  for (std::size_t field = 0; field < reach_field_count; ++field)
    plan.fields[field] = {column_of[field], field, unit_of[field]};
  std::sort(std::begin(plan.fields), std::end(plan.fields),
            [](const field_column& a, const field_column& b) { return a.column < b.column; });
  return true;
}

}  // namespace reachrate
