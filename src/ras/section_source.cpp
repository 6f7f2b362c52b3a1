/*
 * Delivers one reach per call, from a survey or from HEC-RAS geometry, whose sections are grouped
 * into reaches or passed on singly. The section_source carries the state between calls: the
 * reader, the grouping, the ended flag, the notes and the problem. The same source must therefore
 * be passed until read_end_of_input comes back.
 */
#include "ras/section_source.h"

#include "csv/csv_input.h"

namespace reachrate {
namespace {

void take_notes(section_source& source, std::string_view file) {
  for (const ras_note& note : source.ras.notes) {
    source.notes.append(file);
    source.notes += ':' + std::to_string(note.LINE) + ": note: " + note.TEXT + '\n';
  }
  source.ras.notes.clear();
}

// Geometry faults are recast as a row problem with an empty field name, so callers handle one kind
// of failure for both formats.
int bad_section(section_source& source) {
  const ras_problem& p = source.ras.problem;
  source.problem = {p.line, "", p.rs.empty() ? p.what : "section " + p.rs + ": " + p.what};
  return read_bad_csv_row;
}

int read_survey(input_stream& in, section_source& source, reach& item) {
  source.survey.csv.separator = source.separator;
  section_set set;
  std::int32_t RCH = 0;
  std::uint64_t line = 0;
  float NCH = 1;
  float NFP = 1;
  const int outcome = read_survey_reach(in, source.survey, set, RCH, line, NCH, NFP);
  if (outcome == read_bad_csv_row) source.problem = source.survey.problem;
  if (outcome != read_success) return outcome;
  set.SHAPE = source.shape;
  item = {};
  item.RCH = RCH;
  item.where.line = line;
  item.NCH = NCH;
  item.NFP = NFP;
  item.geometry = std::move(set);
  return read_success;
}

}  // namespace

int read_section_reach(input_stream& in, section_source& source, reach& item) {
  if (source.format == section_format::survey) {
    const int outcome = read_survey(in, source, item);
    if (outcome == read_success) ++source.reaches;
    return outcome;
  }
  section_grouping& g = source.grouping;
  g.map = source.map;
  // Once ended is set, later calls skip reading and go straight to finish_grouping, which returns
  // false when no reach is open.
  while (!source.ended) {
    cross_section section;
    const int outcome = read_ras_section(in, source.ras, section);
    // Notes are taken before the outcome is looked at, so those from a call that fails or meets
    // the end are kept too.
    take_notes(source, in.name);
    if (outcome == read_bad_ras) return bad_section(source);
    if (outcome != read_success) {
      source.ended = true;
      // A failed read returns without handing on the partly gathered reach.
      if (in.read_errno != 0) return read_end_of_input;
      break;
    }
    // Copied now because the section is moved away before a problem may need its line.
    const std::uint64_t line = section.LINE;
    if (source.by_section) {
      // Each section a reach of its own, in a run of the map if there is one.
      const int run = source.map != nullptr ? find_run(*source.map, section) : -1;
      if (source.map != nullptr && run < 0) {
        ++g.left_out;
        continue;
      }
      item = {};
      item.RCH = run >= 0 ? source.map->RUNS[static_cast<std::size_t>(run)].ROW.RCH : 0;
      item.where.line = line;
      item.NCH = 1;
      item.NFP = 1;
      section_set set;
      set.SECTIONS.push_back(std::move(section));
      item.geometry = std::move(set);
      ++source.reaches;
      return read_success;
    }
    // For sections A1, A2, B1 the third pass fills item with reach A, while B1 already waits in
    // the grouping for the next call.
    bool handed_on = false;
    if (!group_section(g, std::move(section), item, handed_on)) {
      source.problem = {line, "", g.problem};
      return read_bad_csv_row;
    }
    if (handed_on) {
      std::get<section_set>(item.geometry).SHAPE = source.shape;
      ++source.reaches;
      return read_success;
    }
  }
  // At the end of input the reach still open is delivered; with none open, the input is finished.
  if (!finish_grouping(g, item)) return read_end_of_input;
  std::get<section_set>(item.geometry).SHAPE = source.shape;
  ++source.reaches;
  return read_success;
}

std::string left_out_warning(const section_source& source, std::string_view file, std::string_view map_name) {
  const std::uint64_t count = source.grouping.left_out;
  if (count == 0) return {};
  std::string text(file);
  text += ": warning: " + std::to_string(count) + (count == 1 ? " section is" : " sections are") +
          " in no run of the reach map '" + std::string(map_name) + "' and left out\n";
  return text;
}

}  // namespace reachrate
