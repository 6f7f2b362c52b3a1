// --check over a whole run: the findings of its reaches in input order, the
// reach numbers met, and the counts for the summary line.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check/check_reach.h"
#include "editing/output_stream.h"

namespace reachrate {

// A plain run's reaches whose tables are of no use as written
// (table_is_usable), for one warning at the end.
struct unusable_reaches {
  std::uint64_t count = 0;
  std::uint64_t first_line = 0;
  std::int32_t first_RCH = 0;
};
void note_unusable_reach(unusable_reaches& reaches, std::uint64_t line, std::int32_t RCH);
// Those of later reaches, counted apart, added.
void note_unusable_reaches(unusable_reaches& reaches, const unusable_reaches& later);
// "warning: N reaches have fields that do not fit or are not numbers
// (first: FILE:LINE reach RCH); --check lists them"; empty for none.
std::string unusable_reaches_warning(const unusable_reaches& reaches, std::string_view file, bool exact_rows);

// The finding lines (and notes) of the reaches up to one in text, and where
// that reach's lines end in the output: a signal writes the lines of those
// reaches the output holds, no more.
struct findings_mark {
  off_t output_end = 0;
  std::size_t text_end = 0;
};

struct check_run {
  // A block composed in memory, for a dry run and for a block the output
  // buffer does not hold whole.
  output_stream block;
  reach_numbers_seen numbers;
  check_tally tally;
  std::string text;                     // finding lines not yet on standard error
  std::atomic<std::size_t> written{0};  // of text, while write_findings writes it
  // The output the lines follow (a file, a device or a pipe), and the marks
  // of the lines in text; nullptr for none (a dry run, the model file of
  // --update), where every line counts.
  const output_stream* output = nullptr;
  std::vector<findings_mark> marks;
  judged_layout layout = judged_layout::ftable;
  // The model layout without --check: only the errors, which leave a reach
  // out, are told (and counted).
  bool errors_only = false;
  unusable_reaches unusable;  // a plain run's, in input order
};

// The finding lines so far, to standard error (the progress line erased first).
void write_findings(check_run& check);
// Once they fill 64 KiB, those of the reaches the output holds by now (of a
// pipe, those written to it); the note functions leave it to the caller.
void write_findings_if_many(check_run& check);
// The lines noted so far are of reaches whose lines end at output_end in
// the output (the run's own offsets: output_stream base and finished
// lines). In a scope of findings_unsettled, or where a signal may find the
// lines without their mark, as for a reach not in the output yet.
void mark_findings(check_run& check, off_t output_end);
// Lines noted and marked, then cut back to text_size (reaches not written).
void cut_findings(check_run& check, std::size_t text_size);

// While the finding lines change, and from a block's write to the noting of
// its findings: a run-ending signal is held for the scope and taken at its
// end, so that its handler finds every block written with its findings.
// Nothing in the scope may wait (no writes).
struct findings_unsettled {
  findings_unsettled();
  ~findings_unsettled();
  findings_unsettled(const findings_unsettled&) = delete;
  findings_unsettled& operator=(const findings_unsettled&) = delete;
};
// The run's findings, for the run-ending signal handler, for the scope.
struct findings_watched {
  explicit findings_watched(check_run* check);
  ~findings_watched();
  findings_watched(const findings_watched&) = delete;
  findings_watched& operator=(const findings_watched&) = delete;
};
// For the handler, async-signal-safe: true when the signal is held, and the
// handler returns at once; else the finding lines not yet on standard error
// are written by write_findings_on_signal: of the reaches whose lines end
// at or before output_end, the end the output holds; -1: every line.
bool hold_signal_while_findings_unsettled(int signal_number) noexcept;
void write_findings_on_signal(off_t output_end) noexcept;
void note_findings(check_run& check, std::string_view file, std::uint64_t line, bool of_a_reach, std::int32_t RCH,
                   const std::vector<finding>& findings);
// One reach, whose findings check_reach found with no earlier reach of its
// number in mind: counted, with the finding of a number met before.
// finding_lines, if given, are those of findings, composed already.
void note_checked_reach(check_run& check, std::string_view file, std::uint64_t line, const reach_record& record,
                        std::string_view block_text, const std::vector<finding>& findings,
                        std::string_view finding_lines = {});

}  // namespace reachrate
