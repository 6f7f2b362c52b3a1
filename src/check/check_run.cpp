#include "check/check_run.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "progress/progress_line.h"

namespace reachrate {
namespace {

std::atomic<check_run*> watched_check{nullptr};
// Changed by the main thread only, and read by the handler of a signal
// that interrupts it (the other threads block those signals): plain loads
// and stores, ordered against the handler by signal fences, are enough,
// and cost a reach nothing like a locked read-modify-write.
std::atomic<int> unsettled_depth{0};
std::atomic<int> held_signal{0};
// A signal handler may touch these only if they are lock-free; a lock held by the interrupted code
// would never be released.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<check_run*>::is_always_lock_free);

}  // namespace

void note_unusable_reach(unusable_reaches& reaches, std::uint64_t line, std::int32_t RCH) {
  if (reaches.count++ > 0) return;
  reaches.first_line = line;
  reaches.first_RCH = RCH;
}

void note_unusable_reaches(unusable_reaches& reaches, const unusable_reaches& later) {
  if (later.count == 0) return;
  if (reaches.count == 0) {
    reaches.first_line = later.first_line;
    reaches.first_RCH = later.first_RCH;
  }
  reaches.count += later.count;
}

std::string unusable_reaches_warning(const unusable_reaches& reaches, std::string_view file, bool exact_rows) {
  if (reaches.count == 0) return {};
  const bool one = reaches.count == 1;
  std::string text = "warning: " + std::to_string(reaches.count) + (one ? " reach has " : " reaches have ");
  text += exact_rows ? "values that are not numbers" : "fields that do not fit or are not numbers";
  text += " (first: ";
  text += file;
  text += ':';
  text += std::to_string(reaches.first_line);
  text += " reach ";
  text += std::to_string(reaches.first_RCH);
  text += "); --check lists them";
  return text;
}

findings_unsettled::findings_unsettled() {
  unsettled_depth.store(unsettled_depth.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// A signal between the load and the store sees the scope still open and is
// held; one after the store is not held, and ends the run at once.
findings_unsettled::~findings_unsettled() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const int depth = unsettled_depth.load(std::memory_order_relaxed) - 1;
  unsettled_depth.store(depth, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (depth != 0) return;
  const int signal_number = held_signal.load(std::memory_order_relaxed);
  if (signal_number == 0) return;
  held_signal.store(0, std::memory_order_relaxed);
  (void)::raise(signal_number);
}

findings_watched::findings_watched(check_run* check) { watched_check.store(check); }
findings_watched::~findings_watched() { watched_check.store(nullptr); }

bool hold_signal_while_findings_unsettled(int signal_number) noexcept {
  if (unsettled_depth.load(std::memory_order_relaxed) == 0) return false;
  // A second signal in the same scope replaces the first.
  held_signal.store(signal_number);
  return true;
}

namespace {

// The end in text of the lines of the reaches whose output ends at or
// before output_end. Async-signal-safe.
std::size_t held_text_end(const check_run& check, off_t output_end) noexcept {
  if (check.output == nullptr || output_end < 0) return check.text.size();
  std::size_t end = 0;
  for (const findings_mark& mark : check.marks) {
    if (mark.output_end > output_end) break;
    end = mark.text_end;
  }
  return end;
}

// Where the output ends that a signal now would leave (a pipe's lines not
// written yet are dropped then).
off_t output_end_held(const output_stream& out) {
  const off_t base = out.base.load(std::memory_order_relaxed);
  const bool healthy = out.failure == output_failure::none;
  return base + static_cast<off_t>(healthy && out.never_blocks ? finished_size(out)
                                                               : out.flushed.load(std::memory_order_relaxed));
}

// Writes text[0, end) and takes it away, with the marks it holds.
void write_findings_to(check_run& check, std::size_t end) {
  erase_progress_from_screen();
  std::size_t done = 0;
  while (done < end) {
    const ssize_t n = ::write(2, check.text.data() + done, end - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // standard error is gone: the status still tells
    done += static_cast<std::size_t>(n);
    check.written.store(done, std::memory_order_relaxed);
  }
  const findings_unsettled unsettled;
  check.text.erase(0, end);
  std::size_t kept = 0;
  for (const findings_mark& mark : check.marks)
    if (mark.text_end > end) check.marks[kept++] = {mark.output_end, mark.text_end - end};
  check.marks.resize(kept);
  check.written.store(0, std::memory_order_relaxed);
}

}  // namespace

// A piece being written when the signal came may be written twice, never lost.
void write_findings_on_signal(off_t output_end) noexcept {
  const check_run* check = watched_check.load();
  if (check == nullptr) return;
  std::size_t done = check->written.load(std::memory_order_relaxed);
  const std::size_t end = held_text_end(*check, output_end);
  while (done < end) {
    const ssize_t n = ::write(2, check->text.data() + done, end - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void write_findings(check_run& check) { write_findings_to(check, check.text.size()); }

void write_findings_if_many(check_run& check) {
  if (check.text.size() < (std::size_t{1} << 16)) return;
  const std::size_t end =
      check.output == nullptr ? check.text.size() : held_text_end(check, output_end_held(*check.output));
  if (end > 0) write_findings_to(check, end);
}

void mark_findings(check_run& check, off_t output_end) {
  if (check.output == nullptr) return;
  const std::size_t marked = check.marks.empty() ? 0 : check.marks.back().text_end;
  if (check.text.size() == marked) return;
  const findings_unsettled unsettled;
  check.marks.push_back({output_end, check.text.size()});
}

void cut_findings(check_run& check, std::size_t text_size) {
  const findings_unsettled unsettled;
  check.text.resize(text_size);
  while (!check.marks.empty() && check.marks.back().text_end > text_size) check.marks.pop_back();
}

void note_findings(check_run& check, std::string_view file, std::uint64_t line, bool of_a_reach, std::int32_t RCH,
                   const std::vector<finding>& findings) {
  if (findings.empty()) return;
  const auto is_warning = [](const finding& f) { return f.level == finding_level::warning; };
  if (check.errors_only && std::any_of(findings.begin(), findings.end(), is_warning)) {
    std::vector<finding> errors;
    for (const finding& f : findings)
      if (f.level == finding_level::error) errors.push_back(f);
    // The filtered list has no warnings, so this goes one call deep; if it is empty, nothing is
    // counted.
    note_findings(check, file, line, of_a_reach, RCH, errors);
    return;
  }
  count_findings(check.tally, findings, of_a_reach);
  const findings_unsettled unsettled;
  append_finding_lines(check.text, file, std::max<std::uint64_t>(line, 1), of_a_reach, RCH, findings);
}

void note_checked_reach(check_run& check, std::string_view file, std::uint64_t line, const reach_record& record,
                        std::string_view block_text, const std::vector<finding>& findings,
                        std::string_view finding_lines) {
  ++check.tally.reaches;
  const std::uint64_t same_number_line = note_reach_number(check.numbers, record.RCH, line);
  if (same_number_line == 0 || !number_is_findable(check.layout, record.RCH, block_text)) {
    // Ready-made lines serve only when they match what is told, which errors_only may cut down.
    if (finding_lines.empty() || findings.empty() || check.errors_only) {
      note_findings(check, file, line, true, record.RCH, findings);
      return;
    }
    count_findings(check.tally, findings, true);
    const findings_unsettled unsettled;
    check.text.append(finding_lines);
    return;
  }
  std::vector<finding> all;
  all.reserve(findings.size() + 1);
  all.push_back(same_number_finding(record.RCH, same_number_line));
  all.insert(all.end(), findings.begin(), findings.end());
  note_findings(check, file, line, true, record.RCH, all);
}

}  // namespace reachrate
