/*
 * Turns rows read from CSV, GeoPackage or DBF tables into reservoirs, one a reach, each with its
 * survey, its outlet structures and the size of its rating table. The readers only gather raw rows
 * with their places; make_reservoirs then checks the rows one by one, groups them by RCH, sorts
 * each reservoir's two lists and hands it to check_reservoir, which relies on that order and sets
 * EXITS and ROWS. The first fault ends the work and comes back as the set's error, while warnings
 * gather beside it and stop nothing. Both kinds of message start with the file, line and reach
 * they concern.
 */
#include "reservoir/reservoir_tables.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include "editing/read_record.h"
#include "rating/reservoir.h"

namespace reachrate {
namespace {

// The cast back to float matters: to_chars gives the fewest digits that read back as the same
// value, so 0.1f prints as 0.1, where its double would print as 0.10000000149011612. to_chars
// writes no terminator, so the string is built from the end pointer it returns.
std::string shortest(double value) {
  char digits[40];
  return std::string(digits, std::to_chars(digits, digits + sizeof(digits), static_cast<float>(value)).ptr);
}

std::string label(std::size_t field) { return std::string(field_labels[field]); }

std::string place(std::string_view file, std::uint64_t line, std::int32_t RCH) {
  return std::string(file) + ':' + std::to_string(line) + ": reach " + std::to_string(RCH) + ": ";
}

// The fields each type takes, as TYPE names them.
struct type_fields {
  // With its article, ready to stand in a message such as "a weir takes ...".
  std::string_view name;
  std::vector<std::size_t> fields;
};
// The table is indexed by the enum's value, so its entries must stay in the order of outlet_type;
// a type added there needs its entry at the same position here, or the index runs off the end.
const type_fields& fields_of_type(outlet_type type) {
  static const type_fields types[] = {
      {"a weir", {crest_field, weir_length_field, coeff_field}},
      {"an orifice", {invert_field, diameter_field, coeff_field, weir_coeff_field}},
      {"a riser", {crest_field, diameter_field, coeff_field, weir_coeff_field}},
      {"a pump", {on_field, rate_field}},
  };
  return types[static_cast<std::size_t>(type)];
}

// Three fields come out as "A, B and C", two as "A and B".
std::string list_fields(const std::vector<std::size_t>& fields) {
  std::string text;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += i + 1 == fields.size() ? " and " : ", ";
    text += label(fields[i]);
  }
  return text;
}

// The sizes and coefficients, which are never below zero, and their units.
constexpr std::size_t size_fields[] = {weir_length_field, diameter_field, coeff_field, weir_coeff_field, rate_field};
// The unit carries its own leading space, so a coefficient, which has no unit, prints without a
// trailing one.
std::string_view unit_after(std::size_t field) {
  switch (field) {
    case weir_length_field:
    case diameter_field:
    case crest_field:
    case invert_field:
    case on_field:
    case elevation_field: return " ft";
    case rate_field: return " cfs";
    case area_field: return " acres";
    case capacity_field: return " acre-ft";
    default: return "";
  }
}
std::string value_text(const reservoir_row& row, std::size_t field) {
  return label(field) + ' ' + shortest(row.value[field]) + std::string(unit_after(field));
}

// Rows until the end or a bad one; `line` is the reader's line of the row read last.
template <typename Read>
int read_all(std::vector<located_row>& rows, const std::uint64_t& line, const Read& read) {
  // `line` refers to the reader's own counter, which moves with every read, so it is copied only
  // after the row is in; taken by value it would stamp every row with the same line.
  while (true) {
    // A new row each time, so that no field of the row before carries over.
    located_row r;
    const int outcome = read(r.row);
    if (outcome != read_success) return outcome;
    r.line = line;
    rows.push_back(std::move(r));
  }
}

// A survey row's own faults: a value that did not read, a field missing,
// an area or capacity below zero.
std::string survey_row_problem(std::string_view file, const located_row& r) {
  const std::string at = place(file, r.line, r.row.RCH);
  // The reader's own reason comes first, before a field is called missing.
  if (r.row.bad_field != no_field) return at + label(r.row.bad_field) + ": " + r.row.bad_what;
  for (const std::size_t field : {elevation_field, area_field})
    if (!is_given(r.row, field)) return at + label(field) + " is missing";
  // CAPACITY may be left out, so its sign is checked only where it is given; AREA is known to be
  // there by now.
  for (const std::size_t field : {area_field, capacity_field})
    if (is_given(r.row, field) && r.row.value[field] < 0) return at + value_text(r.row, field) + " is below zero";
  return {};
}

std::string outlet_row_problem(std::string_view file, const located_row& r) {
  const reservoir_row& row = r.row;
  const std::string at = place(file, r.line, row.RCH);
  if (row.bad_field != no_field) return at + label(row.bad_field) + ": " + row.bad_what;
  if (!is_given(row, exit_field)) return at + "EXIT is missing: the discharge column, 1 to 5, the structure feeds";
  const float exit = row.value[exit_field];
  // Written as a negated range so that NaN, which fails every comparison, is refused too. 2.5
  // fails the trunc test. What passes is a whole number from 1 to 5, which structure_of can cast
  // without loss.
  if (!(exit >= 1 && exit <= most_exits && std::trunc(exit) == exit))
    return at + "EXIT " + shortest(exit) + " is not an exit: 1 to 5, the discharge column the structure feeds";
  if (!is_given(row, type_field)) return at + "TYPE is missing: weir, orifice, riser or pump";
  const type_fields& type = fields_of_type(row.TYPE);
  for (const std::size_t field : type.fields)
    if (!is_given(row, field))
      return at + label(field) + " is missing: " + std::string(type.name) + " takes " + list_fields(type.fields);
  // Only the type's own fields are checked: a negative RATE on a weir's row passes. CREST, INVERT
  // and ON are elevations, which may lie below zero, so they are not among size_fields.
  for (const std::size_t field : size_fields)
    if (std::find(type.fields.begin(), type.fields.end(), field) != type.fields.end() && row.value[field] < 0)
      return at + value_text(row, field) + " is below zero";
  return {};
}

// For rows that outlet_row_problem has passed. The values are given by position in the member
// order of outlet_structure; most are floats, so two swapped would still compile. Fields not given
// become 0.
outlet_structure structure_of(const located_row& r) {
  const reservoir_row& row = r.row;
  const auto v = [&](std::size_t field) { return is_given(row, field) ? row.value[field] : 0.0f; };
  return {static_cast<std::int32_t>(row.value[exit_field]),
          row.TYPE,
          v(crest_field),
          v(weir_length_field),
          v(coeff_field),
          v(invert_field),
          v(diameter_field),
          v(weir_coeff_field),
          v(on_field),
          v(rate_field),
          r.line};
}

// The elevation from which a structure flows, and its field.
std::size_t start_field(const outlet_structure& s) {
  // A weir and a riser both start at CREST, returned after the switch. start_elevation must pair
  // each type with the same field, since the warning prints this label beside that value.
  switch (s.TYPE) {
    case outlet_type::orifice: return invert_field;
    case outlet_type::pump: return on_field;
    case outlet_type::weir:
    case outlet_type::riser: break;
  }
  return crest_field;
}
float start_elevation(const outlet_structure& s) {
  switch (s.TYPE) {
    case outlet_type::orifice: return s.INVERT;
    case outlet_type::pump: return s.ON;
    case outlet_type::weir:
    case outlet_type::riser: break;
  }
  return s.CREST;
}

// Takes a fraction: 0.015 gives "1.5%". snprintf cuts a text too long for the buffer instead of
// overrunning it.
std::string percent(double share) {
  char text[32];
  (void)std::snprintf(text, sizeof(text), "%.1f%%", share * 100);
  return text;
}

// The checks of one reservoir as a whole, its rows good; warnings added.
std::string check_reservoir(std::string_view survey_name, std::string_view outlets_name, reservoir_reach& reach,
                            int rows, std::vector<std::string>& warnings) {
  reservoir& basin = reach.basin;
  const std::string at = place(survey_name, reach.line, reach.RCH);
  if (basin.SURVEY.size() < 2)
    return at + "one survey row: a reservoir needs the areas of two or more elevations";
  // The survey is sorted by elevation, so equal elevations are neighbours and one pass finds them;
  // past it the elevations rise strictly. The higher line number is blamed and the lower one
  // cited, whichever was read first.
  for (std::size_t i = 1; i < basin.SURVEY.size(); ++i) {
    const survey_point& a = basin.SURVEY[i - 1];
    const survey_point& b = basin.SURVEY[i];
    if (a.ELEVATION == b.ELEVATION)
      return place(survey_name, std::max(a.LINE, b.LINE), reach.RCH) + "ELEVATION " + shortest(b.ELEVATION) +
             " ft is also that of line " + std::to_string(std::min(a.LINE, b.LINE)) +
             ": each survey row is of its own elevation";
  }
  if (basin.OUTLETS.empty())
    return at + "'" + std::string(outlets_name) + "' has no structure of it: a reservoir needs its outlet works";
  // Sorted by exit, the last structure has the highest one. The loop steps `i` past all the
  // structures of each exit, so exits 1, 1, 3 fail at exit 2, where the next structure is of EXIT
  // 3. `i` stays within the list, as the last structure is not passed before the last exit.
  basin.EXITS = basin.OUTLETS.back().EXIT;
  std::size_t i = 0;
  for (std::int32_t exit = 1; exit <= basin.EXITS; ++exit) {
    const outlet_structure& next = basin.OUTLETS[i];
    if (next.EXIT != exit)
      return place(outlets_name, next.LINE, reach.RCH) + "EXIT " + std::to_string(next.EXIT) +
             " has a structure, EXIT " + std::to_string(exit) +
             " none: the exits are the table's discharge columns, in order from 1";
    while (i < basin.OUTLETS.size() && basin.OUTLETS[i].EXIT == exit) ++i;
  }

  const int largest = largest_reservoir_rows(basin.EXITS);
  const std::string exits = std::to_string(basin.EXITS) + (basin.EXITS == 1 ? " exit" : " exits");
  if (rows > largest)
    return at + "--rows=" + std::to_string(rows) + " with " + exits + " is " +
           std::to_string(rows * reservoir_columns(basin.EXITS)) + " values, more than the " +
           std::to_string(most_table_values) + " a table holds: at most " + std::to_string(largest) + " rows";
  // Breaks set the least number of rows, so too many of them is an error even where --rows asks
  // for fewer.
  const int breaks = static_cast<int>(break_elevations(basin).size());
  if (breaks > largest)
    return at + "the survey's elevations and the structures' breaks make " + std::to_string(breaks) +
           " rows, more than the " + std::to_string(largest) + " a table of " + exits + " holds";
  // Zero or less means that no number was asked for. With 26 breaks, --rows=40 gives 40 rows and
  // --rows=20 gives 26 with a warning; a default below the breaks is raised without one.
  const int wanted = rows > 0 ? rows : default_reservoir_rows(basin.EXITS);
  if (rows > 0 && breaks > rows)
    warnings.push_back(at + "warning: the survey's elevations and the structures' breaks make " +
                       std::to_string(breaks) + " rows, more than --rows=" + std::to_string(rows) +
                       ": the table has " + std::to_string(breaks));
  basin.ROWS = std::max(wanted, breaks);

  const std::vector<double> volumes = survey_volumes(basin);
  for (std::size_t i = 0; i < basin.SURVEY.size(); ++i) {
    const survey_point& p = basin.SURVEY[i];
    if (!p.CAPACITY_GIVEN) continue;
    const double capacity = static_cast<double>(p.CAPACITY);
    // One percent of the given capacity is let pass: against 200 acre-ft, a computed 201.5 is
    // silent and 203 warns as "1.5% more". A capacity of 0 leaves no margin, and its warning has
    // no percentage, which would divide by zero.
    if (!(std::fabs(volumes[i] - capacity) > 0.01 * std::fabs(capacity))) continue;
    std::string text = place(survey_name, p.LINE, reach.RCH) + "warning: CAPACITY " + shortest(capacity) +
                       " acre-ft, but the storage from the lowest row by the conic rule is " +
                       shortest(volumes[i]) + " acre-ft";
    if (capacity != 0)
      text += " (" + percent(std::fabs(volumes[i] - capacity) / std::fabs(capacity)) +
              (volumes[i] > capacity ? " more)" : " less)");
    warnings.push_back(std::move(text));
  }
  const float lowest = basin.SURVEY.front().ELEVATION;
  for (const outlet_structure& s : basin.OUTLETS) {
    if (!(start_elevation(s) < lowest)) continue;
    warnings.push_back(place(outlets_name, s.LINE, reach.RCH) + "warning: " + label(start_field(s)) + ' ' +
                       shortest(start_elevation(s)) + " ft is below the survey's lowest elevation, " +
                       shortest(lowest) + " ft: the structure lets water out at depth 0");
  }
  return {};
}

}  // namespace

// The three overloads differ only in the record reader they pass on. Rows are appended, those
// before a bad one stay, and the value returned is the outcome that ended the reading, never
// read_success.
int read_reservoir_rows(input_stream& in, csv_input& csv, std::vector<located_row>& rows) {
  const std::uint64_t& line = csv.row_line;
  return read_all(rows, line, [&](reservoir_row& row) { return read_csv_record(in, csv, row); });
}

int read_reservoir_rows(gpkg_input& input, std::vector<located_row>& rows) {
  return read_all(rows, input.row_line, [&](reservoir_row& row) { return read_gpkg_record(input, row); });
}

int read_reservoir_rows(dbf_input& input, std::vector<located_row>& rows) {
  return read_all(rows, input.row_line, [&](reservoir_row& row) { return read_dbf_record(input, row); });
}

reservoir_set make_reservoirs(std::string_view survey_name, const std::vector<located_row>& survey,
                              std::string_view outlets_name, const std::vector<located_row>& outlets, int rows) {
  reservoir_set set;
  // Places rather than pointers, since set.reaches may move its elements as it grows.
  std::map<std::int32_t, std::size_t> reach_of;  // RCH to its place in set.reaches
  for (const located_row& r : survey) {
    if (std::string problem = survey_row_problem(survey_name, r); !problem.empty()) {
      set.error = std::move(problem);
      return set;
    }
    // The size before the push is the new reach's place: RCH 7, 3, 7 get places 0, 1, 0. Reaches
    // thus keep the order in which the survey first names them, and their rows need not stand
    // together.
    const auto [found, added] = reach_of.try_emplace(r.row.RCH, set.reaches.size());
    if (added) set.reaches.push_back({r.row.RCH, r.line, {}});
    set.reaches[found->second].basin.SURVEY.push_back({r.row.value[elevation_field], r.row.value[area_field],
                                                        r.row.value[capacity_field],
                                                        is_given(r.row, capacity_field), r.line});
  }
  std::map<std::int32_t, std::uint64_t> unsurveyed;  // RCH to its first outlet row's line
  for (const located_row& r : outlets) {
    if (std::string problem = outlet_row_problem(outlets_name, r); !problem.empty()) {
      set.error = std::move(problem);
      return set;
    }
    const auto found = reach_of.find(r.row.RCH);
    if (found == reach_of.end()) {
      unsurveyed.try_emplace(r.row.RCH, r.line);
      continue;
    }
    set.reaches[found->second].basin.OUTLETS.push_back(structure_of(r));
  }
  // A second pass over the rows gives the warnings in the table's order, where walking the map
  // would give them by RCH. Only the row whose line was noted warns, so a reach is named once
  // however many structures it has.
  for (const located_row& r : outlets) {
    const auto lone = unsurveyed.find(r.row.RCH);
    if (lone == unsurveyed.end() || lone->second != r.line) continue;
    set.warnings.push_back(place(outlets_name, r.line, r.row.RCH) + "warning: '" + std::string(survey_name) +
                           "' has no survey of reach " + std::to_string(r.row.RCH) +
                           ": its outlet works are left out");
  }
  for (reservoir_reach& reach : set.reaches) {
    // Must come before check_reservoir, which compares neighbours and takes the front and back as
    // extremes. The sorts are stable, so structures of one exit stay as read.
    std::stable_sort(reach.basin.SURVEY.begin(), reach.basin.SURVEY.end(),
                     [](const survey_point& a, const survey_point& b) { return a.ELEVATION < b.ELEVATION; });
    std::stable_sort(reach.basin.OUTLETS.begin(), reach.basin.OUTLETS.end(),
                     [](const outlet_structure& a, const outlet_structure& b) { return a.EXIT < b.EXIT; });
    if (std::string problem = check_reservoir(survey_name, outlets_name, reach, rows, set.warnings);
        !problem.empty()) {
      // The reaches stay in the set, those after this one neither sorted nor checked, so a caller
      // must look at the error before using them.
      set.error = std::move(problem);
      return set;
    }
  }
  return set;
}

}  // namespace reachrate
