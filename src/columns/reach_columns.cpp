/*
 * Turns a table's header into a plan that says which column feeds which record field and in which
 * unit. The user's FIELD=COLUMN text is first parsed into a map; plan_columns then matches the
 * header against that map, lets the remaining columns speak by their own names, and refuses a
 * header that lacks a needed field or names one twice. Both steps read names through
 * read_name_among, which draws on the unit table and the field sets at the top. Nothing is kept
 * between calls: results go into the caller's map, plan and problem, and errors come back as text
 * ready to print.
 */
#include "columns/reach_columns.h"

#include <algorithm>

namespace reachrate {
namespace {

// Counts characters of the input, before escaping, so the text shown can be longer than this.
constexpr std::size_t shown_chars = 40;
constexpr std::size_t listed_columns = 16;
// Marks a field without a column in plan_columns; zero cannot, since it is the first column.
constexpr std::size_t absent = static_cast<std::size_t>(-1);

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces and tabs only. The result is a view into the caller's text and lives no longer
// than that text.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

struct unit_name {
  std::string_view name;
  value_unit unit;
};
// The name messages give first, then the other spellings.
constexpr unit_name unit_names[] = {
    {"mi", value_unit::mi},        {"km", value_unit::km},     {"m", value_unit::m},
    {"ft", value_unit::ft},        {"cfs", value_unit::cfs},   {"cms", value_unit::cms},
    {"ac", value_unit::ac},        {"ha", value_unit::ha},     {"m2", value_unit::m2},
    {"ft2", value_unit::ft2},      {"acft", value_unit::acft}, {"m3", value_unit::m3},
    {"mile", value_unit::mi},      {"miles", value_unit::mi},  {"foot", value_unit::ft},
    {"feet", value_unit::ft},      {"m3/s", value_unit::cms},  {"m\u00b3/s", value_unit::cms},
    {"ft3/s", value_unit::cfs},    {"ft\u00b3/s", value_unit::cfs}};

// Gives none for text that is no unit's name, the empty text included. Only ASCII letters match in
// either case, so KM is km, while the bytes of a superscript three must match exactly.
value_unit unit_named(std::string_view text) {
  for (const unit_name& known : unit_names)
    if (equal_ignoring_case(text, known.name)) return known.unit;
  return value_unit::none;
}

// The units each field takes, its default first; none for the plain numbers.
constexpr value_unit length_units[] = {value_unit::mi, value_unit::km, value_unit::m, value_unit::ft};
constexpr value_unit height_units[] = {value_unit::ft, value_unit::m};
constexpr value_unit discharge_units[] = {value_unit::cfs, value_unit::cms};
constexpr value_unit area_units[] = {value_unit::ac, value_unit::ha, value_unit::m2, value_unit::ft2};
constexpr value_unit volume_units[] = {value_unit::acft, value_unit::m3};
// Indexed by field number, so the entries must stay in step with the field constants. An empty
// span means that the field takes no unit. An entry missing at the end would compile and read as
// empty, and the field would then refuse its units.
constexpr std::span<const value_unit> field_units[field_count] = {
    {},           length_units, height_units, height_units,    height_units, height_units, height_units,
    {},           {},           {},           height_units,    discharge_units,
    height_units, area_units,   volume_units, {},              {},           height_units, height_units,
    {},           height_units, height_units, {},              height_units, discharge_units,
    height_units, {},           {},           {},              {},           {},           {},
    {}};
std::span<const value_unit> units_of(std::size_t field) { return field_units[field]; }

// The order within a set is the order in which plan_columns lists the columns a header lacks.
constexpr std::size_t reach_fields[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr std::size_t observed_fields[] = {rch_field, depth_field, discharge_field};
constexpr std::size_t survey_fields[] = {rch_field, elevation_field, area_field, capacity_field};
constexpr std::size_t outlet_fields[] = {rch_field,  exit_field,     type_field,       crest_field,
                                         weir_length_field, coeff_field, invert_field, diameter_field,
                                         weir_coeff_field,  on_field,    rate_field};
// plan_columns fills plan.fields without checking bounds, so no set may outgrow a plan. The outlet
// set, with 11 fields, is the largest; the reach set has 10.
static_assert(std::size(outlet_fields) == most_planned_fields);
constexpr std::size_t section_fields[] = {rch_field,    station_field, elevation_field, roughness_field, bank_field,
                                          length_field, slope_field,   nch_field,       nfp_field};
constexpr std::size_t reach_map_fields[] = {rch_field,    river_field, reach_name_field, rs_from_field, rs_to_field,
                                            length_field, slope_field, nch_field,        nfp_field};
static_assert(std::size(section_fields) <= most_planned_fields && std::size(reach_map_fields) <= most_planned_fields,
              "a plan holds every field of a set");
// Lets parse_column_map try a key against the fields of all tables, one at a time. The assertion
// below catches a field added without its number here.
constexpr std::size_t every_field[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                       17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
static_assert(std::size(every_field) == field_count);

// Takes the first match, so the short names must stay ahead of the other spellings in unit_names:
// miles is shown as mi. A unit that is not in the table, such as none, gives empty text.
std::string_view name_of(value_unit unit) {
  for (const unit_name& u : unit_names)
    if (u.unit == unit) return u.name;
  return "";
}

// Joins as prose: the length units come out as "mi, km, m or ft", the height units as "ft or m".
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

// Three outcomes: no field at all (field stays no_field, problem empty); a field with a problem,
// where the name is the field's but its unit is not; or a field with its unit. Callers must test
// field before problem. LENGTH_KM splits into LENGTH and KM and reads as km; BOT_WIDTH has the
// base BOT, which is no field, and is passed over without complaint.
field_name read_name_among(std::string_view name, std::span<const std::size_t> fields) {
  field_name read;
  // WEIR_COEFF is a label, not WEIR in the unit COEFF.
  for (const std::size_t field : fields)
    if (field_labels[field].find('_') != std::string_view::npos && equal_ignoring_case(trim(name), field_labels[field]))
      read.field = field;
  // A whole label containing an underscore ends the search here, before the split below could take
  // its tail for a unit.
  if (read.field != no_field) return read;
  const auto [base, unit, unit_given] = split_column_name(name);
  for (const std::size_t field : fields)
    if (equal_ignoring_case(base, field_labels[field])) read.field = field;
  if (read.field == no_field) return read;
  const std::span<const value_unit> units = units_of(read.field);
  const std::string label(field_labels[read.field]);
  // A bare name means the field's first unit, and unit_given is not set, so a later step can tell
  // a default from a stated unit.
  if (!unit_given) {
    if (!units.empty()) read.unit = units.front();
    return read;
  }
  if (units.empty()) {
    read.problem = label + " takes no unit";
    return read;
  }
  const value_unit named = unit_named(unit);
  // The unit must be known and also be one the field takes: AREA_FT fails although ft is a unit.
  // An empty unit, as in LENGTH_ or LENGTH(), fails here too, rather than falling back to the
  // default.
  if (named != value_unit::none && std::find(units.begin(), units.end(), named) != units.end()) {
    read.unit = named;
    read.unit_given = true;
    return read;
  }
  read.problem = "unit " + quote_text(unit) + " is not one of " + label + "'s: " + list_units(units);
  return read;
}

// The unit of a mapped column, whose name need not be a field's: the text
// in its brackets, or after its last underscore where that is a unit's name
// (STAGE_M; not BOT_WIDTH). Fields without units take none from it.
struct mapped_unit {
  value_unit unit = value_unit::none;
  std::string problem;  // a unit the field does not take, or two units
};
// Starts from the unit of the map's key, or the field's default, and lets the column's own name
// replace only a default. LENGTH=LEN_KM therefore reads km, LENGTH_KM=LEN reads km, and
// LENGTH_KM=LEN_M is refused because the two disagree.
mapped_unit unit_of_mapped_column(std::string_view name, const column_choice& choice) {
  mapped_unit mapped{choice.unit, {}};
  const std::span<const value_unit> units = units_of(choice.field);
  if (units.empty()) return mapped;
  name = trim(name);
  std::string_view text;
  bool bracketed = false;
  const column_name_parts parts = split_column_name(name);
  // split_column_name also reports a unit after an underscore, so the closing bracket has to be
  // checked as well. It cuts at the first underscore, whereas a mapped name is cut at its last:
  // MEAN_STAGE_M gives M, not STAGE_M.
  if (parts.unit_given && (name.back() == ')' || name.back() == ']')) {
    text = parts.unit;
    bracketed = true;
  } else if (const std::size_t underscore = name.rfind('_'); underscore != std::string_view::npos) {
    text = name.substr(underscore + 1);
  }
  const value_unit named = unit_named(text);
  // A tail after an underscore that is no unit is just part of the name, but unknown text in
  // brackets goes on to be reported.
  if (named == value_unit::none && !bracketed) return mapped;
  const std::string label(field_labels[choice.field]);
  const std::string units_text = label + "'s units: " + list_units(units);
  if (named == value_unit::none) {
    // The map tells what the brackets do not.
    if (choice.unit_given) return mapped;
    mapped.problem = "its name gives the unit " + quote_text(text) + ", which is not one of " + units_text +
                     " (--columns=" + label + "_UNIT=... names it)";
    return mapped;
  }
  // Must come before the unit is taken from the name, or a unit stated in the map would be
  // silently overridden.
  if (choice.unit_given && named != choice.unit) {
    mapped.problem = "--columns reads " + label + " in " + std::string(name_of(choice.unit)) +
                     ", but the column's name gives " + std::string(name_of(named)) + "; give the one that holds";
    return mapped;
  }
  if (std::find(units.begin(), units.end(), named) == units.end()) {
    mapped.problem = "its name gives the unit " + std::string(name_of(named)) + ", which is not one of " + units_text;
    return mapped;
  }
  mapped.unit = named;
  return mapped;
}

}  // namespace

// Folds ASCII letters only, whatever the locale; all other bytes, those of UTF-8 characters
// included, must be identical.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// Makes text from a table fit for a one-line message: at most shown_chars characters are taken,
// and control characters are written as escapes, so a line break in a header cannot break the
// message. Bytes from 0x80 up pass unchanged.
std::string show_text(std::string_view text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size() && i < shown_chars; ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and be taken for control
    // characters below.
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
      // High half of the byte, then the low half: 0x1B is shown as \x1b.
      shown += hex[c >> 4];
      shown += hex[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

// The dots follow the closing quote, so they cannot be taken for part of the text. cut asks for
// them even where the text is short enough to be shown whole.
std::string quote_text(std::string_view text, bool cut) {
  std::string quoted(1, '\'');
  quoted += show_text(text);
  quoted += '\'';
  if (cut || text.size() > shown_chars) quoted += "...";
  return quoted;
}

// Builds "file:12: column AREA: what"; a line number of zero and an empty column name are left out
// together with their punctuation.
std::string describe_row_problem(std::string_view file_name, const row_problem& problem) {
  std::string text(file_name);
  if (problem.line > 0) text += ':' + std::to_string(problem.line);
  text += ": ";
  if (!problem.column.empty()) text += "column " + problem.column + ": ";
  text += problem.what;
  return text;
}

// Brackets win over underscores: "LENGTH (km)" gives LENGTH and km, and LENGTH_KM gives LENGTH and
// KM. unit_given can be true with an empty unit, as for "AREA()". A closing bracket without its
// opening one leaves the name whole, even if it has an underscore. The parts are views into name.
column_name_parts split_column_name(std::string_view name) {
  name = trim(name);
  column_name_parts parts{name, {}, false};
  const char close = name.empty() ? '\0' : name.back();
  if (close == ')' || close == ']') {
    const std::size_t open = name.rfind(close == ')' ? '(' : '[');
    if (open != std::string_view::npos) {
      parts.base = trim(name.substr(0, open));
      // The length leaves out both brackets: in "LENGTH (km)", 11 characters with the bracket at
      // 7, it is 11 - 7 - 2 = 2.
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

std::span<const std::size_t> fields_of(field_set set) {
  switch (set) {
    case field_set::observed: return observed_fields;
    case field_set::survey: return survey_fields;
    case field_set::outlets: return outlet_fields;
    case field_set::sections: return section_fields;
    case field_set::reach_map: return reach_map_fields;
    case field_set::reach: break;
  }
  return reach_fields;
}

// Meaningful only for a field of the set, as plan_columns asks it. An optional field whose column
// is missing is simply left out of the plan; for reaches and observed points no field is optional.
bool needs_column(field_set set, std::size_t field) {
  switch (set) {
    case field_set::survey: return field != capacity_field;
    case field_set::outlets: return field == rch_field || field == exit_field || field == type_field;
    case field_set::sections: return field != nch_field && field != nfp_field;
    case field_set::reach_map:
      return field == rch_field || field == river_field || field == reach_name_field || field == rs_from_field ||
             field == rs_to_field;
    case field_set::reach:
    case field_set::observed: break;
  }
  return true;
}

bool has_field(field_set set, std::size_t field) {
  const std::span<const std::size_t> fields = fields_of(set);
  return std::find(fields.begin(), fields.end(), field) != fields.end();
}

field_name read_field_name(std::string_view name, field_set set) { return read_name_among(name, fields_of(set)); }

// Returns empty text on success, else what is wrong. The map is cleared first and filled pair by
// pair, so after an error it still holds the pairs before the bad one.
std::string parse_column_map(std::string_view text, column_map& map) {
  map.choices.clear();
  if (trim(text).empty()) return "wants FIELD=COLUMN pairs, such as RCH=COMID,LENGTH_KM=LENGTHKM";
  while (true) {
    // Without a further comma, substr takes the whole rest as the last item. A trailing comma
    // leaves an empty item, which is refused as no pair. A column name may contain '=', since the
    // item is cut at its first one, but not a comma.
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos)
      return quote_text(trim(item)) + " is no FIELD=COLUMN pair";
    const std::string_view key = trim(item.substr(0, equals));
    const std::string_view column = trim(item.substr(equals + 1));
    // A label may be the field of more than one table (LENGTH: a reach's, a
    // weir's); the key chooses each whose units take it.
    std::vector<field_name> names;
    std::string problem;
    // Each field is tried alone, because read_name_among gives back a single field and would hide
    // the others that share a label. A unit problem counts only if no field accepts the key.
    for (const std::size_t field : every_field) {
      field_name name = read_name_among(key, {&field, 1});
      if (name.field == no_field) continue;
      if (name.problem.empty())
        names.push_back(std::move(name));
      else if (problem.empty())
        problem = std::move(name.problem);
    }
    if (names.empty() && problem.empty())
      return quote_text(key) +
             " is no reach field: RCH, LENGTH, ELUP, ELDN, W1, W2, BKFH, SFP, NCH or NFP, nor DEPTH or DISCH of "
             "the observed points, nor one of a reservoir's survey (ELEVATION, AREA, CAPACITY) or outlet works "
             "(EXIT, TYPE, CREST, LENGTH, COEFF, INVERT, DIAMETER, WEIR_COEFF, ON, RATE), nor of cross-sections "
             "(STATION, ELEVATION, N, BANK, SLOPE) or a reach map (RIVER, REACH, RS_FROM, RS_TO)";
    if (names.empty()) return problem;
    if (column.empty()) return "no column given for " + std::string(key);
    for (const field_name& name : names) {
      for (const column_choice& earlier : map.choices) {
        if (earlier.field == name.field) return std::string(field_labels[name.field]) + " is given twice";
        // Columns of different tables may have one name.
        const auto both_in = [&](field_set set) {
          return has_field(set, earlier.field) && has_field(set, name.field);
        };
        // One column may serve two fields only if no table has both: AREA=X with DEPTH=X passes,
        // but RCH=X with DEPTH=X is refused, as the observed points hold both.
        const bool one_table = both_in(field_set::reach) || both_in(field_set::observed) ||
                               both_in(field_set::survey) || both_in(field_set::outlets) ||
                               both_in(field_set::sections) || both_in(field_set::reach_map);
        if (one_table && equal_ignoring_case(earlier.column, column))
          return "column " + quote_text(column) + " is given for both " + std::string(field_labels[earlier.field]) +
                 " and " + std::string(field_labels[name.field]);
      }
    }
    // Added only after all fields of this key are checked, so they are compared with earlier pairs
    // and not with one another.
    for (const field_name& name : names)
      map.choices.push_back({name.field, name.unit, name.unit_given, std::string(column)});
    if (comma == std::string_view::npos) return {};
    text.remove_prefix(comma + 1);
  }
}

// RCH does not count because the tables share it: a map that gives RCH alone does not show that it
// is meant for this table.
bool maps_own_field(const column_map& map, field_set set) {
  return std::any_of(map.choices.begin(), map.choices.end(), [set](const column_choice& choice) {
    return choice.field != rch_field && has_field(set, choice.field);
  });
}

// Works in three passes: the map's choices claim their columns, the columns left over are read by
// their own names, then needed fields without a column are gathered into one message. On false,
// problem is set and plan is untouched.
bool plan_columns(std::span<const std::string> names, const column_map& map, column_plan& plan,
                  column_problem& problem, field_set set) {
  const std::span<const std::size_t> fields = fields_of(set);
  std::size_t column_of[field_count];
  std::fill(std::begin(column_of), std::end(column_of), absent);
  value_unit unit_of[field_count]{};
  std::vector<bool> taken(names.size(), false);
  std::vector<std::string> lacking;
  bool mapped[field_count]{};
  for (const column_choice& choice : map.choices) {
    // One map may serve several tables, so choices for other tables are skipped rather than
    // reported.
    if (!has_field(set, choice.field)) continue;
    // Set even if the column is not found. Otherwise a header's own LENGTH would quietly stand in
    // for the column the user named; this way a needed field is reported as lacking.
    mapped[choice.field] = true;
    unit_of[choice.field] = choice.unit;
    for (std::size_t column = 0; column < names.size(); ++column) {
      if (!equal_ignoring_case(trim(names[column]), choice.column)) continue;
      // The search goes on after a match so that a second column of the same name is caught.
      // Messages count columns from 1.
      if (column_of[choice.field] != absent) {
        problem = {show_text(choice.column), "named twice in the header, in columns " +
                                                 std::to_string(column_of[choice.field] + 1) + " and " +
                                                 std::to_string(column + 1)};
        return false;
      }
      const mapped_unit unit = unit_of_mapped_column(names[column], choice);
      if (!unit.problem.empty()) {
        problem = {show_text(trim(names[column])), unit.problem};
        return false;
      }
      column_of[choice.field] = column;
      unit_of[choice.field] = unit.unit;
      taken[column] = true;
    }
  }
  for (std::size_t column = 0; column < names.size(); ++column) {
    // A column claimed by the map loses the meaning of its own name: with W1=W2, column W2 feeds
    // W1, and W2 is lacking unless it is mapped too.
    if (taken[column]) continue;
    const field_name name = read_name_among(names[column], fields);
    // The test for a mapped field comes before the one for a problem, so once LENGTH is mapped, a
    // leftover LENGTH_OLD does no harm; unmapped, its unit OLD would be an error.
    if (name.field == no_field || mapped[name.field]) continue;
    if (!name.problem.empty()) {
      problem = {show_text(trim(names[column])), name.problem};
      return false;
    }
    // LENGTH and LENGTH_KM side by side are ambiguous, so neither is preferred; the message
    // differs from the one for a name that is simply repeated.
    if (const std::size_t earlier = column_of[name.field]; earlier != absent) {
      const std::string label(field_labels[name.field]);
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
  for (const std::size_t field : fields) {
    if (column_of[field] != absent || !needs_column(set, field)) continue;
    std::string label(field_labels[field]);
    // A mapped field is shown under the name the user gave, as in "COMID (for RCH)", since that is
    // the column that was looked for.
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
  plan.count = 0;
  for (const std::size_t field : fields)
    if (column_of[field] != absent) plan.fields[plan.count++] = {column_of[field], field, unit_of[field]};
  // Puts the fields in the order of the table's columns instead of the set's, so that a row can be
  // taken from left to right.
  std::sort(plan.fields, plan.fields + plan.count,
            [](const field_column& a, const field_column& b) { return a.column < b.column; });
  return true;
}

}  // namespace reachrate
