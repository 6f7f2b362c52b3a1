/*
 * Gathers consecutive CSV rows with one RCH into a single cross-section, with its points, bank
 * stations, roughness breaks, length and slope. A reach's end shows only once a row with another
 * number has been read, so that row waits in the survey_input and opens the next call; the same
 * survey_input must therefore go with the stream from first call to last. Checks of one row run as
 * the rows arrive, those of the whole reach after the loop. A failed check leaves its line, column
 * and text in survey.problem.
 */
#include "ras/survey_input.h"

#include <algorithm>
#include <cstdio>

#include "ras/ras_input.h"

namespace reachrate {
namespace {

// Nine significant digits tell any two floats apart; the longest such text, like -1.23456789e-308,
// has 16 characters and fits.
std::string shown(double value) {
  char text[32];
  (void)std::snprintf(text, sizeof(text), "%.9g", value);
  return text;
}

// The false is returned as it stands by check_reach_value; read_survey_reach drops it with a comma
// operator and returns read_bad_csv_row.
bool fail(survey_input& survey, std::uint64_t line, std::string column, std::string what) {
  survey.problem = {line, std::move(column), std::move(what)};
  return false;
}

// The reach's values of the first row; a later row may repeat them.
bool check_reach_value(survey_input& survey, const section_survey_row& first, const section_survey_row& row, std::size_t line,
                       std::size_t field, float first_value, float value) {
  // The first row is checked against itself and passes. The comparison is exact, on parsed values
  // and not on their text.
  if (!is_given(row.GIVEN, field) || (is_given(first.GIVEN, field) && value == first_value)) return true;
  const std::string label(field_labels[field]);
  if (!is_given(first.GIVEN, field))
    return fail(survey, line, label, label + " stands on the reach's first row, which leaves it empty");
  const std::string unit = field == length_field ? " ft" : "";
  return fail(survey, line, label,
              label + " is " + shown(value) + unit + " here and " + shown(first_value) + unit +
                  " on the reach's first row");
}

}  // namespace

int read_survey_reach(input_stream& in, survey_input& survey, section_set& set, std::int32_t& RCH,
                      std::uint64_t& first_line, float& NCH, float& NFP) {
  survey.csv.fields = field_set::sections;
  section_survey_row row;
  std::size_t line = 0;
  // With no row held, on the first call or after the last reach, the stream itself gives the first
  // row or the end.
  if (survey.holding) {
    row = survey.next;
    line = survey.next_line;
    survey.holding = false;
  } else {
    const int outcome = read_csv_record(in, survey.csv, row);
    if (outcome == read_bad_csv_row) survey.problem = survey.csv.problem;
    if (outcome != read_success) return outcome;
    line = survey.csv.row_line;
  }
  set = {};
  set.SECTIONS.resize(1);
  cross_section& s = set.SECTIONS.front();
  RCH = row.RCH;
  first_line = line;
  // Rows of reaches 1, 1, 2, 1 fail at the fourth: 1 was entered when its first row opened a
  // reach.
  if (!survey.seen.insert(RCH).second)
    return fail(survey, line, "RCH", "reach " + std::to_string(RCH) + " again: a reach's points are rows one after another"),
           read_bad_csv_row;
  s.RS = std::to_string(RCH);
  s.LINE = line;
  const section_survey_row first = row;
  if (!is_given(first.GIVEN, roughness_field))
    return fail(survey, line, "N", "empty on the reach's first point, whose n the points after it take"),
           read_bad_csv_row;
  std::size_t last_line = line;
  bool left_seen = false;
  bool right_seen = false;
  while (true) {
    // An equal station passes, so a vertical face may have two points at 10; 10 and then 9 fails.
    if (!s.POINTS.empty() && row.STATION < s.POINTS.back().STATION)
      return fail(survey, line, "STATION",
                  "station " + shown(row.STATION) + " is below the one before it, " + shown(s.POINTS.back().STATION) +
                      ": a reach's points run from its left end to its right"),
             read_bad_csv_row;
    for (const std::size_t field : {length_field, slope_field, nch_field, nfp_field}) {
      const auto value_of = [field](const section_survey_row& r) {
        return field == length_field ? r.LENGTH : field == slope_field ? r.SLOPE : field == nch_field ? r.NCH : r.NFP;
      };
      if (!check_reach_value(survey, first, row, line, field, value_of(first), value_of(row))) return read_bad_csv_row;
    }
    if (row.BANK != '\0') {
      bool& seen = row.BANK == 'L' ? left_seen : right_seen;
      if (seen)
        return fail(survey, line, "BANK",
                    std::string("a second ") + (row.BANK == 'L' ? "left" : "right") + " bank point of reach " +
                        std::to_string(RCH)),
               read_bad_csv_row;
      seen = true;
      (row.BANK == 'L' ? s.BANK_LEFT : s.BANK_RIGHT) = row.STATION;
    }
    s.POINTS.push_back({row.STATION, row.ELEVATION});
    // A break is added only where n changes: 0.03, empty, 0.03, 0.05 gives two, at the first and
    // fourth stations.
    if (is_given(row.GIVEN, roughness_field) && (s.ROUGHNESS.empty() || s.ROUGHNESS.back().N != row.N))
      s.ROUGHNESS.push_back({row.STATION, row.N});
    last_line = line;
    row = {};
    const int outcome = read_csv_record(in, survey.csv, row);
    if (outcome == read_bad_csv_row) {
      survey.problem = survey.csv.problem;
      return outcome;
    }
    if (outcome != read_success) break;
    line = survey.csv.row_line;
    // This row is already taken from the stream, so it is kept with its line number or the next
    // reach would lose its first point.
    if (row.RCH != RCH) {
      survey.holding = true;
      survey.next = row;
      survey.next_line = line;
      break;
    }
  }
  // A failed read also ends the loop; leaving here keeps a reach cut short from being reported as
  // a faulty section.
  if (in.read_errno != 0) return read_end_of_input;
  const std::string reach = "reach " + std::to_string(RCH) + ": ";
  if (s.POINTS.size() < 2)
    return fail(survey, first_line, "", reach + "1 point; a section needs at least two"), read_bad_csv_row;
  if (!left_seen || !right_seen)
    return fail(survey, last_line, "BANK",
                reach + "no " + (left_seen ? "right" : "left") + " bank point (BANK " + (left_seen ? "R" : "L") +
                    " on the point at the top of the bank)"),
           read_bad_csv_row;
  if (s.BANK_LEFT > s.BANK_RIGHT)
    return fail(survey, first_line, "BANK",
                reach + "the left bank point, at station " + shown(s.BANK_LEFT) + ", is right of the right one, at " +
                    shown(s.BANK_RIGHT)),
           read_bad_csv_row;
  // Later rows cannot supply these, as check_reach_value refuses a value the first row leaves
  // empty. NCH and NFP may be missing.
  for (const std::size_t field : {length_field, slope_field})
    if (!is_given(first.GIVEN, field))
      return fail(survey, first_line, std::string(field_labels[field]),
                  reach + "empty on the reach's first row, where a reach of one section takes its " +
                      (field == length_field ? "length" : "slope")),
             read_bad_csv_row;
  // With one section there is no separate overbank distance, so the reach's length serves all
  // three.
  s.LENGTH_CHANNEL = s.LENGTH_LOB = s.LENGTH_ROB = first.LENGTH;
  set.LENGTH_GIVEN = true;
  set.LENGTH = first.LENGTH;
  set.SLOPE_GIVEN = true;
  set.SLOPE = first.SLOPE;
  NCH = first.NCH;
  NFP = first.NFP;
  if (const section_fault fault = check_section(s); !fault.what.empty())
    return fail(survey, first_line, "", reach + fault.what), read_bad_csv_row;
  return read_success;
}

}  // namespace reachrate
