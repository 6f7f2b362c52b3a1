// --check: the faults of one reach that a model reading its FTABLE block
// would choke on, found in the record, its rating table and the block text
// as written. Errors are judged on the written text; warnings come from the
// record and the rows. One cause gives one finding: a record fault that
// explains the faults of its block is reported once, as an error naming them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reach/reach_values.h"
#include "editing/input_stream.h"
#include "rating/rating_table.h"

namespace reachrate {

enum class finding_level : unsigned char { warning, error };

// A finding about the reach number (they come by the million in a large
// input) keeps the number, and the line of the number met before, and has
// its text composed only where its line is written (message_of).
enum class number_fault : unsigned char { none, not_a_table_number, written_as_stars, met_before };

struct finding {
  finding_level level = finding_level::warning;
  std::string message;  // empty for a finding about the number
  number_fault about_number = number_fault::none;
  std::int32_t RCH = 0;
  std::uint64_t line_before = 0;  // met_before: where the number was met first
};
// The finding's text.
std::string message_of(const finding& f);

// The findings of one reach, in a fixed order: the reach number first, then
// the record's faults, then those of the rows. block_text is the FTABLE
// block as written in layout; empty when the rows are written as their exact numbers
// (CSV), which are then judged themselves. same_number_line is the line of
// an earlier reach with the same number, or 0. record_line is the fixed-column
// line the record was read from (empty for CSV).
// The blocks judged: FTABLE blocks, or the model layout's (model/), whose
// readers take the table number from columns 13-15 and stop at a negative
// value or a depth or volume that falls.
enum class judged_layout : unsigned char { ftable, model };

std::vector<finding> check_reach(const reach_record& record, const rating_table& table, std::string_view block_text,
                                 std::uint64_t same_number_line = 0, std::string_view record_line = {},
                                 judged_layout layout = judged_layout::ftable);
// The same into findings, which it clears first: the room of the list is
// kept, reach after reach.
void check_reach(const reach_record& record, const rating_table& table, std::string_view block_text,
                 std::uint64_t same_number_line, std::string_view record_line, judged_layout layout,
                 std::vector<finding>& findings);

// The findings of a reach of another kind than the record's: its number,
// then the rows of its table (check_table_rows).
std::vector<finding> check_table_reach(std::int32_t RCH, const rating_table& table, std::string_view block_text,
                                       judged_layout layout = judged_layout::ftable);

// The findings of the rows of a table of any size and any number of exits,
// judged on the block as written where block_text is given, else on the
// exact numbers: a size no model reads, a value that is not a number or does
// not fit its field, a volume that does not rise, a depth that falls, and
// (warnings) a surface area or an exit's discharge that falls. A
// flow-through time is endless (inf) where nothing flows out: no fault.
void check_table_rows(const rating_table& table, std::string_view block_text, std::vector<finding>& findings);

// The first findings of check_reach, of a reach of any kind: a number no
// model finds its table by, or one met before on same_number_line.
void check_reach_number(std::int32_t RCH, std::string_view block_text, std::uint64_t same_number_line,
                        judged_layout layout, std::vector<finding>& findings);
// Whether the table as written is of use to a model: in an FTABLE block, a
// reach number its four columns hold and fields that are numbers and fit
// their columns; as CSV rows (exact_rows), values that are numbers. A plain
// run counts the reaches that are not, for one warning at its end.
bool table_is_usable(const reach_record& record, const rating_table& table, bool exact_rows);

// The quick look that most blocks of the record's kind pass: every value of
// the rows written in digits alone, the volume rising and the discharge and
// the surface area not falling on the text. With AVX-512, on the whole
// numbers the texts show; the same answer on either path.
bool rows_look_sound(const rating_table& table, std::string_view block_text);
bool rows_look_sound_scalar(const rating_table& table, std::string_view block_text);
bool rows_look_sound_avx512(const rating_table& table, std::string_view block_text);  // where has_avx512_checks()
bool has_avx512_checks();

// Whether the block's opening line shows its reach number as ****.
bool number_written_as_stars(std::string_view block_text);
// Whether a model can find the table by its number at all (in the FTABLE
// layout: not ****; in the model layout: 1 to 999).
bool number_is_findable(judged_layout layout, std::int32_t RCH, std::string_view block_text);
// The finding of a reach number met before, on same_number_line: the first
// finding of check_reach unless the number is written as ****.
finding same_number_finding(std::int32_t RCH, std::uint64_t same_number_line);

// The reach numbers met so far in one input, with the line of each.
struct reach_numbers_seen {
  // For the numbers an I5 field can hold, first met on a line below 2^32:
  // half the memory of whole line numbers, in a run whose memory is bounded.
  std::vector<std::uint32_t> line_of_number;
  // The other numbers, and those first met on a later line.
  std::unordered_map<std::int32_t, std::uint64_t> line_of_other_number;
  bool far_lines = false;  // some number an I5 field holds is in line_of_other_number
};
// Returns the line where RCH was met before, or 0 (and keeps line for it).
std::uint64_t note_reach_number(reach_numbers_seen& seen, std::int32_t RCH, std::uint64_t line);

// What the reader saw of an input whose first record ended the run.
struct first_record_view {
  int outcome = 0;  // of the read: end of input, malformed, or a record
  reach_record record;
  const input_line* line = nullptr;  // fixed columns: the line read (its head, for a long line); nullptr for CSV
  bool input_empty = false;          // not one byte
  bool header_read = false;          // CSV: a header row was read
  bool table = false;                // a GeoPackage or DBF table
  std::string_view after_comments;   // fixed columns: the first line after # lines that open the file
};
// Why the first record ended the run, such as "the file is empty", with
// the likeliest causes in their own words.
std::string first_record_reason(const first_record_view& view);
// The same as a finding, for --check.
finding first_record_finding(const first_record_view& view);
// The first malformed field of a line: "RCH in columns 1-5 holds '  1.0'".
std::string describe_malformed_field(const input_line& line);
// A comma that ends a fixed-column field where a decimal point was likely
// meant ("3,40"): the warning naming the first such field, or an empty message.
finding decimal_comma_finding(std::string_view record_line);

// Counts over a run, for the summary line.
struct check_tally {
  std::uint64_t reaches = 0;
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  std::uint64_t reaches_with_findings = 0;
};
void count_findings(check_tally& tally, const std::vector<finding>& findings, bool of_a_reach);

// "FILE:LINE: reach RCH: error: MESSAGE", one line each; without the reach
// part when RCH is absent (has_reach false).
void append_finding_lines(std::string& text, std::string_view file, std::uint64_t line, bool has_reach,
                          std::int32_t RCH, const std::vector<finding>& findings);
// "reachrate: checked N reaches: E errors, W warnings[ in K reaches]"
std::string summary_line(const check_tally& tally);

}  // namespace reachrate
