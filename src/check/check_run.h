// --check over a whole run: the findings of its reaches in input order, the
// reach numbers met, and the counts for the summary line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check/check_reach.h"
#include "editing/output_stream.h"

namespace reachrate {

struct check_run {
  // A block composed in memory, for a dry run and for a block the output
  // buffer does not hold whole.
  output_stream block;
  reach_numbers_seen numbers;
  check_tally tally;
  std::string text;  // finding lines not yet on standard error
  judged_layout layout = judged_layout::ftable;
  // The model layout without --check: only the errors, which leave a reach
  // out, are told (and counted).
  bool errors_only = false;
};

// The finding lines so far, to standard error.
void write_findings(check_run& check);
void note_findings(check_run& check, std::string_view file, std::uint64_t line, bool of_a_reach, std::int32_t RCH,
                   const std::vector<finding>& findings);
// One reach, whose findings check_reach found with no earlier reach of its
// number in mind: counted, with the finding of a number met before.
// finding_lines, if given, are those of findings, composed already.
void note_checked_reach(check_run& check, std::string_view file, std::uint64_t line, const reach_record& record,
                        std::string_view block_text, const std::vector<finding>& findings,
                        std::string_view finding_lines = {});

}  // namespace reachrate
