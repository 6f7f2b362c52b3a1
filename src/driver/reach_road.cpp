#include "driver/reach_road.h"

#include <cstring>

#include "check/check_reach.h"
#include "csv/csv_output.h"
#include "fit/fit_notes.h"
#include "ftable/ftable_block.h"
#include "rating/rating_table.h"

namespace reachrate {

bool write_reach(output_stream& console, output_stream& output, const reach_record& record,
                 const run_options& options, const rating_table* table) {
  if (!options.quiet) write_echo_line(console, record);
  rating_table computed;
  if (table == nullptr) {
    computed = compute_rating_table(record);
    table = &computed;
  }
  const bool exact_rows = options.to == output_format::csv;
  if (exact_rows)
    write_csv_rows(output, record, *table, options.csv_separator);
  else
    write_ftable_block(output, record, *table);
  return table_is_usable(record, *table, exact_rows);
}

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

void keep_drawn_reach(rating_curves& curves, const reach_record& record, std::uint64_t line,
                      const observed_reach& observed) {
  const reach_fit& fit = observed.fit;
  if (observed.index < 0 || !fit.fit || (!fit.NCH.fitted && !fit.NFP.fitted)) {
    keep_plotted_reach(curves, record, line);
    return;
  }
  reach_record before = record;
  before.NCH = fit.NCH_before;
  before.NFP = fit.NFP_before;
  keep_plotted_reach(curves, record, line, &before);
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

}  // namespace reachrate
