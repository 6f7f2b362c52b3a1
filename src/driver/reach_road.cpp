#include "driver/reach_road.h"

#include <cstring>

#include "csv/csv_output.h"
#include "fit/fit_notes.h"
#include "ftable/ftable_block.h"
#include "model/model_block.h"
#include "plot/rating_curves.h"
#include "rating/rate_reach.h"

namespace reachrate {

reach_road choose_road(const run_options& options, bool console_lines, bool dry_run) {
  reach_road road;
  road.options = &options;
  road.echo = console_lines;
  road.observe = options.observed != nullptr;
  road.check = options.check;
  road.plot = !options.plot_name.empty();
  road.sink = options.to == output_format::model        ? reach_sink::model
              : dry_run                                 ? reach_sink::none
              : options.to == output_format::csv        ? reach_sink::csv
              : options.to == output_format::properties ? reach_sink::properties
                                                        : reach_sink::ftable;
  return road;
}

namespace {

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

}  // namespace

void write_to_sink(const reach_road& road, std::int32_t RCH, const rating_table& table, output_stream& output,
                   output_stream& block_room, bool judged, taken_reach& taken) {
  taken.block = {};
  switch (road.sink) {
    case reach_sink::ftable: {
      const std::size_t start = output.committed.load(std::memory_order_relaxed);
      const off_t base = output.base.load(std::memory_order_relaxed);
      write_ftable_block(output, RCH, table);
      if (judged && output.base.load(std::memory_order_relaxed) == base)
        taken.block = finished_lines(output).substr(start);
      break;
    }
    case reach_sink::csv: write_csv_rows(output, RCH, table); break;
    case reach_sink::model:
      clear_memory_output(block_room);
      write_model_block(block_room, RCH, table);
      taken.block = finished_lines(block_room);
      break;
    case reach_sink::properties:
    case reach_sink::none: break;
  }
}

void take_reach(const reach_road& road, reach& item, std::string_view file,
                rating_table& table, output_stream& console, output_stream& output, output_stream& block_room,
                taken_reach& taken, std::optional<findings_unsettled>* held) {
  if (const section_set* sections = std::get_if<section_set>(&item.geometry)) {
    take_section_reach(road, item, *sections, file, table, console, output, block_room, taken, held);
    return;
  }
  reach_record record = trapezoid_record(item);
  bool rated = false;
  if (road.observe) {
    observe_reach(record, *road.options, file, item.where.line, table, taken.observed);
    rated = taken.observed.index >= 0;
    item.NCH = record.NCH;
    item.NFP = record.NFP;
  }
  if (!rated) rate_reach(item, table);
  if (road.echo) write_echo_line(console, record);
  const bool judged = road.check || road.sink == reach_sink::model;
  write_to_sink(road, item.RCH, table, output, block_room, judged, taken);
  if (!judged) return;
  if (held != nullptr && road.check) held->emplace();
  // CSV rows are their exact numbers, judged as such.
  const bool text_judged = road.options->to != output_format::csv;
  if (text_judged && taken.block.empty()) {
    clear_memory_output(block_room);
    write_ftable_block(block_room, item.RCH, table);
    taken.block = finished_lines(block_room);
  }
  taken.findings = check_reach(record, table, text_judged ? taken.block : std::string_view{}, 0, item.where.text,
                               road.sink == reach_sink::model ? judged_layout::model : judged_layout::ftable);
}

void note_observed_reach(observed_run& run, check_run& check, std::uint64_t line, std::int32_t RCH,
                         const observed_reach& reach) {
  if (reach.index < 0) return;
  run.met[static_cast<std::size_t>(reach.index)] = true;
  check.text.append(reach.notes);
  if (check.text.size() >= (std::size_t{1} << 16)) write_findings(check);
  if (run.reporting) append_fit_report_row(run.report, RCH, reach.fit);
  if (run.keeping_fitted && (reach.fit.NCH.fitted || reach.fit.NFP.fitted)) {
    fitted_record& fitted = run.fitted.emplace_back();
    fitted.line = line;
    if (reach.fit.NCH.fitted) std::memcpy(fitted.NCH, reach.fit.NCH.text, sizeof(fitted.NCH));
    if (reach.fit.NFP.fitted) std::memcpy(fitted.NFP, reach.fit.NFP.text, sizeof(fitted.NFP));
  }
}

void note_reach(const reach_road& road, road_keeping& keeping, std::string_view file, const reach& item,
                const taken_reach& taken, std::string_view finding_lines, output_stream& output) {
  const std::uint64_t line = item.where.line;
  const bool trapezoidal = std::holds_alternative<trapezoid>(item.geometry);
  if (!taken.notes.empty()) {
    keeping.notes->text.append(taken.notes);
    if (keeping.notes->text.size() >= (std::size_t{1} << 16)) write_findings(*keeping.notes);
  }
  if (road.observe) note_observed_reach(*keeping.observed, *keeping.notes, line, item.RCH, taken.observed);
  if (keeping.check != nullptr) {
    check_run& check = *keeping.check;
    const std::uint64_t errors_before = check.tally.errors;
    const reach_record record = trapezoidal ? trapezoid_record(item) : reach_record{item.RCH};
    note_checked_reach(check, file, line, record, taken.block, taken.findings, finding_lines);
    if (road.sink == reach_sink::model && check.tally.errors == errors_before && !keeping.tables->dry_run) {
      const std::size_t begin = output.committed.load(std::memory_order_relaxed);
      append_finished_lines(output, taken.block.data(), taken.block.size(), model_closing_layout.text());
      ++keeping.tables->count;
      if (keeping.tables->updating)
        keeping.tables->places.push_back({item.RCH, begin, output.committed.load(std::memory_order_relaxed)});
    }
  }
  if (road.plot && trapezoidal) keep_plotted_reach(*keeping.curves, trapezoid_record(item));
  if (road.plot && !trapezoidal) keep_plotted_section_reach(*keeping.curves, item);
}

}  // namespace reachrate
