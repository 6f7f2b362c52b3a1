#include "driver/reach_road.h"

#include "ftable/ftable_block.h"

namespace reachrate {

void write_reach(output_stream& console, output_stream& output, const reach_record& record,
                 const run_options& options) {
  if (!options.quiet) write_echo_line(console, record);
  write_ftable_block(output, record);
}

}  // namespace reachrate
