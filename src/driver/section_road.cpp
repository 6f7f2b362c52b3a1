// The road of a reach of cross-sections: rated (or its sections' property
// tables written), echoed, written to the sink and judged, as take_reach
// takes a reach of the record's kind.
#include <optional>

#include "check/check_sections.h"
#include "driver/reach_road.h"
#include "fit/fit_notes.h"
#include "fit/fit_sections.h"
#include "ftable/ftable_block.h"
#include "properties/property_table.h"
#include "rating/rate_reach.h"

namespace reachrate {

void take_section_reach(const reach_road& road, reach& item, const section_set& sections, std::string_view file,
                        rating_table& table, output_stream& console, output_stream& output,
                        output_stream& block_room, taken_reach& taken, std::optional<findings_unsettled>* held) {
  taken.block = {};
  taken.findings.clear();
  taken.usable = true;
  if (road.sink == reach_sink::properties) {
    // Kept from section to section on each thread.
    thread_local property_scratch scratch;
    for (const cross_section& s : sections.SECTIONS) write_section_properties(output, s, scratch);
    return;
  }
  bool rated = false;
  if (road.observe) {
    observed_reach& observed = taken.observed;
    observed.index = find_observed_reach(*road.options->observed, item.RCH);
    observed.notes.clear();
    if (observed.index >= 0) {
      observed.fit = fit_section_reach(
          item, sections, points_of(*road.options->observed, static_cast<std::size_t>(observed.index)),
          road.options->fit, table);
      append_fit_notes(observed.notes, file, item.where.line, item.RCH, observed.fit);
      rated = true;
    }
  }
  if (!rated) rate_reach(item, table);
  if (road.echo) write_section_echo_line(console, item, sections);
  const bool judged = road.check || road.sink == reach_sink::model;
  hold_before_write(road, held, output);
  write_to_sink(road, item.RCH, table, output, block_room, judged, taken);
  hold_after_write(road, held);
  // A top given above the sections' ends is told without --check too.
  if (!road.check && sections.SHAPE.MAX_DEPTH_GIVEN)
    if (finding f = overtopped_ends_finding(sections, table); !f.message.empty())
      append_finding_lines(taken.notes, file, item.where.line, true, item.RCH, {std::move(f)});
  if (!judged) {
    if (road.sink != reach_sink::none)
      taken.usable = section_table_is_usable(item.RCH, table, road.sink == reach_sink::csv);
    return;
  }
  const bool text_judged = find_judged_block(road, item, table, block_room, taken);
  taken.findings = check_section_reach(item, sections, table, text_judged ? taken.block : std::string_view{},
                                       road.sink == reach_sink::model ? judged_layout::model : judged_layout::ftable);
}

}  // namespace reachrate
