#include "driver/reach_road.h"

#include <cstring>

#include "csv/csv_output.h"
#include "fit/fit_notes.h"
#include "ftable/ftable_block.h"
#include "rating/rating_table.h"

namespace reachrate {

void write_reach(output_stream& console, output_stream& output, const reach_record& record,
                 const run_options& options, const rating_table* table) {
  if (!options.quiet) write_echo_line(console, record);
  rating_table computed;
  if (table == nullptr) {
    computed = compute_rating_table(record);
    table = &computed;
  }
  if (options.to == output_format::csv)
    write_csv_rows(output, record, *table);
  else
    write_ftable_block(output, record, *table);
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

void note_observed_reach(observed_run& run, check_run& check, std::uint64_t line, std::int32_t RCH,
                         const observed_reach& reach) {
  if (reach.index < 0) return;
  run.met[static_cast<std::size_t>(reach.index)] = true;
  {
    const findings_unsettled unsettled;
    check.text.append(reach.notes);
  }
  if (run.reporting) append_fit_report_row(run.report, RCH, reach.fit);
  if (run.keeping_fitted && (reach.fit.NCH.fitted || reach.fit.NFP.fitted)) {
    fitted_record& fitted = run.fitted.emplace_back();
    fitted.line = line;
    if (reach.fit.NCH.fitted) std::memcpy(fitted.NCH, reach.fit.NCH.text, sizeof(fitted.NCH));
    if (reach.fit.NFP.fitted) std::memcpy(fitted.NFP, reach.fit.NFP.text, sizeof(fitted.NFP));
  }
}

}  // namespace reachrate
