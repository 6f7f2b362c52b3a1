/*
 * Judges a reservoir into one list: the shared checks of its number and rows come first, then at
 * most one warning for an exit. The table's discharges tell whether an exit flows at all, and the
 * elevations where its structures begin to flow, held against the top of the survey, help tell why
 * not. Both answers together choose the wording.
 */
#include "check/check_reservoir.h"

#include <charconv>
#include <string>

namespace reachrate {
namespace {

// With no precision given, to_chars writes the fewest digits that read back as the same float:
// 0.1f gives 0.1.
std::string shortest(float value) {
  char digits[24];
  return std::string(digits, std::to_chars(digits, digits + sizeof(digits), value).ptr);
}

// Where a structure begins to flow, and the field that says so.
struct flow_start {
  const char* field;
  float elevation;
};
flow_start start_of(const outlet_structure& s) {
  switch (s.TYPE) {
    case outlet_type::orifice: return {"INVERT", s.INVERT};
    case outlet_type::pump: return {"ON", s.ON};
    case outlet_type::weir:
    case outlet_type::riser: break;
  }
  // Weirs and risers leave the switch and start at their CREST.
  return {"CREST", s.CREST};
}

const char* type_name(outlet_type type) {
  switch (type) {
    case outlet_type::orifice: return "orifice";
    case outlet_type::riser: return "riser";
    case outlet_type::pump: return "pump";
    case outlet_type::weir: break;
  }
  return "weir";
}

std::string exit_column(const rating_table& table, int exit) {
  return table.EXITS == 1 ? std::string("DISCH") : "DISCH" + std::to_string(exit);
}

}  // namespace

std::vector<finding> check_reservoir(std::int32_t RCH, const reservoir& basin, const rating_table& table,
                                     std::string_view block_text, std::string_view outlets_file,
                                     judged_layout layout) {
  std::vector<finding> findings;
  // The 0 stands for no earlier line, so a number met before is not reported from here.
  check_reach_number(RCH, block_text, 0, layout, findings);
  check_table_rows(table, block_text, findings);
  // SURVEY must hold at least one point, the highest one last.
  const float top = basin.SURVEY.back().ELEVATION;
  for (int exit = 1; exit <= table.EXITS; ++exit) {
    bool flows = false;
    // Exits count from 1 but DISCH from 0; one nonzero row settles it.
    for (int row = 0; row < table.ROWS && !flows; ++row) flows = table.rows[row].DISCH[exit - 1] != 0;
    bool every_one_above = true;
    std::string above;
    for (const outlet_structure& s : basin.OUTLETS) {
      if (s.EXIT != exit) continue;
      const flow_start start = start_of(s);
      // A start level with the top counts as above: with top 105, a CREST of 105 is listed, an
      // INVERT of 104.5 is not.
      if (start.elevation < top) {
        every_one_above = false;
        continue;
      }
      if (!above.empty()) above += "; ";
      above += "the ";
      above += type_name(s.TYPE);
      above += " of line ";
      above += std::to_string(s.LINE);
      above += " of ";
      above += outlets_file;
      above += " has its ";
      above += start.field;
      above += " at ";
      above += shortest(start.elevation);
      above += " ft";
    }
    std::string message;
    if (!flows) {
      message = exit_column(table, exit);
      message += " is 0 in every row: ";
    }
    if (!flows && every_one_above) {
      message += above;
      message += ", and the top row, the survey's highest elevation, is ";
      message += shortest(top);
      message += " ft; does the survey reach high enough?";
    } else if (!flows) {
      // Some structure starts below the top here, so height alone does not explain the zeros, and
      // the list in above is left out.
      message += "exit ";
      message += std::to_string(exit);
      message += "'s structures let no water out within the table (a LENGTH, DIAMETER, COEFF or RATE of 0?)";
    } else if (!above.empty()) {
      message = above;
      message += ", not below the top row (";
      message += shortest(top);
      message += " ft, the survey's highest elevation): it never flows within the table";
    }
    if (!message.empty()) findings.push_back({finding_level::warning, std::move(message)});
  }
  return findings;
}

}  // namespace reachrate
