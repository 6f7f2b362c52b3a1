#include "driver/reach_road.h"

#include "csv/csv_output.h"
#include "ftable/ftable_block.h"
#include "rating/rating_table.h"

namespace reachrate {

void write_reach(output_stream& console, output_stream& output, const reach_record& record,
                 const run_options& options) {
  if (!options.quiet) write_echo_line(console, record);
  if (options.to == output_format::csv)
    write_csv_rows(output, record, compute_rating_table(record));
  else
    write_ftable_block(output, record);
}

}  // namespace reachrate
