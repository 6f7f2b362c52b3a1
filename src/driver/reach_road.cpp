/*
 * Takes one reach from its geometry to its rated table in the chosen sink, then to the findings,
 * notes and figure the run keeps. take_reach works on the objects it is handed and leaves its
 * results in a taken_reach; note_reach reads them and changes what road_keeping points to, so it
 * must follow take_reach for the same reach. The model sink departs from this: take_reach composes
 * its block into block_room, and note_reach appends it to the output once it is judged.
 * taken.block is a view into the output's buffer or block_room, so it has to be used before that
 * buffer is refilled.
 */
#include "driver/reach_road.h"

#include <algorithm>
#include <cstring>

#include "check/check_reservoir.h"
#include "csv/csv_output.h"
#include "fit/fit_notes.h"
#include "ftable/ftable_block.h"
#include "model/model_block.h"
#include "plot/rating_curves.h"
#include "rating/rate_reach.h"

namespace reachrate {

// The road keeps a pointer to options, so options must outlive it. csv_exits is left at 1; a
// source that knows of wider tables raises it before the CSV header is written.
reach_road choose_road(const run_options& options, bool console_lines, bool dry_run) {
  reach_road road;
  road.options = &options;
  road.echo = console_lines;
  road.observe = options.observed != nullptr;
  road.check = options.check;
  road.plot = !options.plot_name.empty();
  // The order of the cases matters. The model layout comes before dry_run, so that a dry run still
  // composes and judges its blocks, and note_model_reach holds back the write. A dry run with CSV
  // or property output gets the sink none.
  road.sink = options.to == output_format::model        ? reach_sink::model
              : dry_run                                 ? reach_sink::none
              : options.to == output_format::csv        ? reach_sink::csv
              : options.to == output_format::properties ? reach_sink::properties
                                                        : reach_sink::ftable;
  return road;
}

namespace {

// Where the reach has points, fit_reach also leaves its rating in table. Without points, record
// and table stay untouched and reach.fit may still hold an earlier reach's fit, so index must be
// tested before fit is read.
void observe_reach(reach_record& record, const run_options& options, std::string_view file, std::uint64_t line,
                   rating_table& table, observed_reach& reach) {
  reach.index = find_observed_reach(*options.observed, record.RCH);
  reach.notes.clear();
  if (reach.index < 0) return;
  reach.fit =
      fit_reach(record, points_of(*options.observed, static_cast<std::size_t>(reach.index)), options.fit, table);
  // Room for the notes of a reach at once, which grow by small appends.
  reach.notes.reserve(file.size() * 3 + 400);
  append_fit_notes(reach.notes, file, line, record.RCH, reach.fit);
}

// A plain run's reservoir table: of use to a model where --check would find
// no error in it (a reservoir's tables are few, and judged whole).
bool reservoir_table_is_usable(const reach_road& road, std::int32_t RCH, const reservoir& basin,
                               const rating_table& table, output_stream& block_room) {
  // Composes the block anew in block_room, because an unjudged write leaves taken.block empty. For
  // CSV the block stays empty and the table's numbers alone are judged. Findings below the level
  // of error leave the table usable, as does an empty list.
  std::string_view block;
  if (road.sink != reach_sink::csv) {
    clear_memory_output(block_room);
    write_ftable_block(block_room, RCH, table);
    block = finished_lines(block_room);
  }
  const std::vector<finding> findings =
      check_reservoir(RCH, basin, table, block, road.options->outlets_name, judged_layout::ftable);
  return std::none_of(findings.begin(), findings.end(),
                      [](const finding& f) { return f.level == finding_level::error; });
}

// The record of a reach of the record's kind; of another kind, its number alone.
reach_record record_of(const reach& item) {
  return std::holds_alternative<trapezoid>(item.geometry) ? trapezoid_record(item) : reach_record{item.RCH};
}

}  // namespace

void write_to_sink(const reach_road& road, std::int32_t RCH, const rating_table& table, output_stream& output,
                   output_stream& block_room, bool judged, taken_reach& taken) {
  // taken is reused from reach to reach, and find_judged_block reads an empty block as one still
  // to be composed, so an old view must not survive here.
  taken.block = {};
  switch (road.sink) {
    case reach_sink::ftable: {
      // Where the block will start, and the base to compare after the write. With 900 bytes
      // committed before and 1500 after on the same base, the block is the 600 bytes from 900 on.
      // If the base has moved, the buffer was written out part way and start no longer points at
      // the block, so it is left empty.
      const std::size_t start = output.committed.load(std::memory_order_relaxed);
      const off_t base = output.base.load(std::memory_order_relaxed);
      write_ftable_block(output, RCH, table);
      if (judged && output.base.load(std::memory_order_relaxed) == base)
        taken.block = finished_lines(output).substr(start);
      break;
    }
    case reach_sink::csv: write_csv_rows(output, RCH, table, road.options->csv_separator, road.csv_exits); break;
    case reach_sink::model:
      clear_memory_output(block_room);
      write_model_block(block_room, RCH, table);
      taken.block = finished_lines(block_room);
      break;
    case reach_sink::properties:
    case reach_sink::none: break;
  }
  // Set for each sink, since the model's plan compares this count with the table it would replace.
  taken.columns = table_columns(table);
}

// Does nothing where a hold is already in place, so take_reach can call it after hold_before_write
// without starting a second one. A null held means that the caller wants no hold.
void hold_after_write(const reach_road& road, std::optional<findings_unsettled>* held) {
  if (held != nullptr && !held->has_value() && (road.check || road.observe) && road.sink != reach_sink::model)
    held->emplace();
}

void hold_before_write(const reach_road& road, std::optional<findings_unsettled>* held, const output_stream& output) {
  if (output.never_blocks) hold_after_write(road, held);
}

bool find_judged_block(const reach_road& road, const reach& item, const rating_table& table,
                       output_stream& block_room, taken_reach& taken) {
  // CSV rows are their exact numbers, judged as such.
  const bool text_judged = road.options->to != output_format::csv;
  // Empty after the sinks none and properties, and where the output's buffer was written out part
  // way. The model sink has filled it already, so its block is not replaced by one in the FTABLE
  // layout.
  if (text_judged && taken.block.empty()) {
    clear_memory_output(block_room);
    write_ftable_block(block_room, item.RCH, table);
    taken.block = finished_lines(block_room);
  }
  return text_judged;
}

void take_reach(const reach_road& road, reach& item, std::string_view file,
                rating_table& table, output_stream& console, output_stream& output, output_stream& block_room,
                taken_reach& taken, std::optional<findings_unsettled>* held, bool rated) {
  // Cross-sections take their own road and return here; below this point the reach is a trapezoid,
  // or a reservoir where basin is not null.
  if (const section_set* sections = std::get_if<section_set>(&item.geometry)) {
    take_section_reach(road, item, *sections, file, table, console, output, block_room, taken, held);
    return;
  }
  const reservoir* basin = std::get_if<reservoir>(&item.geometry);
  reach_record record = record_of(item);
  if (road.observe && basin == nullptr) {
    observe_reach(record, *road.options, file, item.where.line, table, taken.observed);
    // A reach with points was rated by its fit. One without points still needs rate_reach below,
    // unless the caller had rated it already.
    rated = rated || taken.observed.index >= 0;
    // The fit changed the local record alone. note_reach builds its record again from item, so
    // without this copy the figure would show the multipliers from before the fit.
    item.NCH = record.NCH;
    item.NFP = record.NFP;
  }
  if (!rated) rate_reach(item, table);
  if (road.echo && basin != nullptr)
    write_reservoir_echo_line(console, item.RCH, *basin, table);
  else if (road.echo)
    write_echo_line(console, record);
  const bool judged = road.check || road.sink == reach_sink::model;
  // Asked before and after the write: the first call takes hold where the output never blocks, the
  // second covers the other outputs once the write is done.
  hold_before_write(road, held, output);
  write_to_sink(road, item.RCH, table, output, block_room, judged, taken);
  hold_after_write(road, held);
  // The model sink is always judged, so it does not come here. With the sink none no table was
  // written, and there is nothing to call unusable.
  if (!judged) {
    if (road.sink != reach_sink::none && basin != nullptr)
      taken.usable = reservoir_table_is_usable(road, item.RCH, *basin, table, block_room);
    else if (road.sink != reach_sink::none)
      taken.usable = table_is_usable(record, table, road.sink == reach_sink::csv);
    return;
  }
  // Must follow write_to_sink, which sets or clears taken.block. For CSV the view passed on is
  // empty, and the checks get the table without a text.
  const bool text_judged = find_judged_block(road, item, table, block_room, taken);
  const judged_layout layout = road.sink == reach_sink::model ? judged_layout::model : judged_layout::ftable;
  const std::string_view judged_block = text_judged ? taken.block : std::string_view{};
  if (basin != nullptr)
    taken.findings = check_reservoir(item.RCH, *basin, table, judged_block, road.options->outlets_name, layout);
  else
    check_reach(record, table, judged_block, 0, item.where.text, layout, taken.findings);
}

// --plot: the reach kept for the figure, on its line of the input; with
// --fit, beside the curve of its record before the fit.
void keep_drawn_reach(rating_curves& curves, const reach_record& record, std::uint64_t line,
                      const observed_reach& observed) {
  const reach_fit& fit = observed.fit;
  // The index is tested first because fit may belong to an earlier reach. Where neither multiplier
  // was fitted, the curves before and after would be the same, so one is kept.
  if (observed.index < 0 || !fit.fit || (!fit.NCH.fitted && !fit.NFP.fitted)) {
    keep_plotted_reach(curves, record, line);
    return;
  }
  // Only the two multipliers differ from the fitted record. If NCH went from 1.0 to 1.3, before
  // carries 1.0 and record 1.3, on the same geometry.
  reach_record before = record;
  before.NCH = fit.NCH_before;
  before.NFP = fit.NFP_before;
  keep_plotted_reach(curves, record, line, &before);
}

// The same for a reach of cross-sections, with the reach's multipliers before the fit.
void keep_drawn_section_reach(rating_curves& curves, const reach& item, const observed_reach& observed) {
  const reach_fit& fit = observed.fit;
  if (observed.index < 0 || !fit.fit || (!fit.NCH.fitted && !fit.NFP.fitted)) {
    keep_plotted_section_reach(curves, item, item.where.line);
    return;
  }
  reach before = item;
  before.NCH = fit.NCH_before;
  before.NFP = fit.NFP_before;
  keep_plotted_section_reach(curves, item, item.where.line, &before);
}

// run.met must already have an entry for each observed reach: the index is used without a range
// check. A reach without points leaves run and check unchanged.
void note_observed_reach(observed_run& run, check_run& check, std::uint64_t line, std::int32_t RCH,
                         const observed_reach& reach) {
  if (reach.index < 0) return;
  run.met[static_cast<std::size_t>(reach.index)] = true;
  {
    // The inner scope keeps a run-ending signal waiting just while the text grows, since the
    // append may move the string.
    const findings_unsettled unsettled;
    check.text.append(reach.notes);
  }
  if (run.reporting) append_fit_report_row(run.report, RCH, reach.fit);
  if (run.keeping_fitted && (reach.fit.NCH.fitted || reach.fit.NFP.fitted)) {
    // A field that was not fitted is left as emplace_back made it. Each copy takes the full size
    // of the destination, so the fit's text must be at least that long.
    fitted_record& fitted = run.fitted.emplace_back();
    fitted.line = line;
    if (reach.fit.NCH.fitted) std::memcpy(fitted.NCH, reach.fit.NCH.text, sizeof(fitted.NCH));
    if (reach.fit.NFP.fitted) std::memcpy(fitted.NFP, reach.fit.NFP.text, sizeof(fitted.NFP));
  }
}

namespace {

// The dry run of --update: what becomes of a reach's table.
void note_table_fate(check_run& check, std::string_view file, std::uint64_t line, std::int32_t RCH,
                     std::string_view note) {
  const findings_unsettled unsettled;
  // A line of 0 is shown as 1, so the message still has the form file:1: reach 12: note: and so
  // on.
  check.text += std::string(file) + ":" + std::to_string(std::max<std::uint64_t>(line, 1)) + ": reach " +
                std::to_string(RCH) + ": note: " + std::string(note) + "\n";
}

// The model layout: the block judged as model input readers read it. One
// they would reject or misread, whose number came before, that would
// replace a table of more columns or be one more than a section holds, is
// left out; its errors go to standard error.
void note_model_reach(const reach_road& road, road_keeping& keeping, std::string_view file, const reach& item,
                      const taken_reach& taken, output_stream& output) {
  check_run& check = *keeping.check;
  model_tables& tables = *keeping.tables;
  const std::string& model_name = road.options->update_name;
  const std::uint64_t line = item.where.line;
  // A copy, because taken is const and the finding about a narrower table may be added to it.
  std::vector<finding> findings = taken.findings;
  if (std::string narrower = narrower_table_problem(tables.plan, model_name, item.RCH, taken.columns);
      !narrower.empty())
    findings.push_back({finding_level::error, std::move(narrower)});
  // The verdict is the change in the tally: 4 errors before and 5 after leave the block out, while
  // warnings alone do not. Errors that note_checked_reach adds by itself thus count too.
  const std::uint64_t errors_before = check.tally.errors;
  note_checked_reach(check, file, line, record_of(item), taken.block, findings);
  const bool left_out = check.tally.errors != errors_before;
  // A block left out is not passed to plan_table, so it takes no place in the section. Its
  // past_limit is a filler: the function returns before that fate is told.
  const table_fate fate = left_out ? table_fate::past_limit : plan_table(tables.plan, item.RCH, line);
  // Must agree with the returns below, because the mark is set before the block is appended. With
  // the output ending at 5000 and a block of 1200 bytes, the mark is 6200 if it will be written
  // and 5000 if not.
  const bool written = !left_out && fate != table_fate::past_limit && !tables.dry_run;
  // Marked where the block will end: its lines count once the output holds it.
  mark_findings(check, finished_end(output) + static_cast<off_t>(written ? taken.block.size() : 0));
  if (left_out) {
    ++tables.left_out;
    if (tables.listing) note_table_fate(check, file, line, item.RCH, left_out_note(model_name));
    return;
  }
  if (tables.listing)
    note_table_fate(check, file, line, item.RCH, table_fate_note(tables.plan, model_name, item.RCH, fate));
  if (fate == table_fate::past_limit || tables.dry_run) return;
  const std::size_t begin = output.committed.load(std::memory_order_relaxed);
  append_finished_lines(output, taken.block.data(), taken.block.size(), model_closing_layout.text());
  ++tables.count;
  // Offsets into the output, which an update keeps in memory; begin was taken before the append,
  // so the pair encloses just this reach's text.
  if (tables.updating) tables.places.push_back({item.RCH, begin, output.committed.load(std::memory_order_relaxed)});
}

}  // namespace

// The pointers in keeping must be set for the stages on the road: notes for observed or noted
// reaches, tables with the model sink, curves for the figure. Marking comes last, when all the
// reach's lines are appended; note_model_reach sets its own mark, as its block is written there.
void note_reach(const reach_road& road, road_keeping& keeping, std::string_view file, const reach& item,
                const taken_reach& taken, std::string_view finding_lines, output_stream& output, off_t mark_at) {
  const std::uint64_t line = item.where.line;
  if (!taken.notes.empty()) {
    const findings_unsettled unsettled;
    keeping.notes->text.append(taken.notes);
  }
  if (road.observe) note_observed_reach(*keeping.observed, *keeping.notes, line, item.RCH, taken.observed);
  if (keeping.check != nullptr && road.sink == reach_sink::model) {
    note_model_reach(road, keeping, file, item, taken, output);
  } else if (keeping.check != nullptr) {
    note_checked_reach(*keeping.check, file, line, record_of(item), taken.block, taken.findings, finding_lines);
  }
  // With a check on the road the findings already tell of the table, so this shorter warning is
  // kept for plain runs.
  if (!taken.usable && keeping.check == nullptr) note_unusable_reach(keeping.notes->unusable, line, item.RCH);
  if (road.plot && std::holds_alternative<trapezoid>(item.geometry))
    keep_drawn_reach(*keeping.curves, trapezoid_record(item), line, taken.observed);
  else if (road.plot && std::holds_alternative<section_set>(item.geometry))
    keep_drawn_section_reach(*keeping.curves, item, taken.observed);
  else if (road.plot)
    keep_plotted_reach(*keeping.curves, item);
  // Its lines count at a signal once the output holds the reach whole.
  if (road.sink != reach_sink::model && (road.check || road.observe || !taken.notes.empty()))
    mark_findings(*keeping.notes, mark_at < 0 ? finished_end(output) : mark_at);
}

}  // namespace reachrate
