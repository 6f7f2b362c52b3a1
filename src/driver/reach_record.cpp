#include "driver/reach_record.h"

#include "editing/read_record.h"
#include "editing/write_record.h"

namespace reachrate {

int read_reach_record(input_stream& in, reach_record& record) {
  return read_record<reach_record_layout>(in, record.RCH, record.LENGTH, record.ELUP, record.ELDN,
                                          record.W1, record.W2, record.BKFH, record.SFP, record.NCH,
                                          record.NFP);
}

int read_reach_record_line(const input_line& line, reach_record& record) {
  return read_record_line<reach_record_layout>(line, record.RCH, record.LENGTH, record.ELUP, record.ELDN,
                                               record.W1, record.W2, record.BKFH, record.SFP, record.NCH,
                                               record.NFP);
}

void write_console_heading(output_stream& console) { write_record<console_heading_layout>(console); }

void write_echo_line(output_stream& console, const reach_record& record) {
  write_record<echo_line_layout>(console, record.RCH, record.LENGTH, record.ELUP, record.ELDN,
                                 record.W1, record.W2, record.BKFH, record.SFP, record.NCH, record.NFP);
}

}  // namespace reachrate
