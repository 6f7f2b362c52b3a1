#include "check/check_run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>


namespace reachrate {

void write_findings(check_run& check) {
  std::size_t done = 0;
  while (done < check.text.size()) {
    const ssize_t n = ::write(2, check.text.data() + done, check.text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // standard error is gone: the status still tells
    done += static_cast<std::size_t>(n);
  }
  check.text.clear();
}

void note_findings(check_run& check, std::string_view file, std::uint64_t line, bool of_a_reach, std::int32_t RCH,
                   const std::vector<finding>& findings) {
  if (findings.empty()) return;
  const auto is_warning = [](const finding& f) { return f.level == finding_level::warning; };
  if (check.errors_only && std::any_of(findings.begin(), findings.end(), is_warning)) {
    std::vector<finding> errors;
    for (const finding& f : findings)
      if (f.level == finding_level::error) errors.push_back(f);
    note_findings(check, file, line, of_a_reach, RCH, errors);
    return;
  }
  count_findings(check.tally, findings, of_a_reach);
  append_finding_lines(check.text, file, std::max<std::uint64_t>(line, 1), of_a_reach, RCH, findings);
  if (check.text.size() >= (std::size_t{1} << 16)) write_findings(check);
}

void note_checked_reach(check_run& check, std::string_view file, std::uint64_t line, const reach_record& record,
                        std::string_view block_text, const std::vector<finding>& findings,
                        std::string_view finding_lines) {
  ++check.tally.reaches;
  const std::uint64_t same_number_line = note_reach_number(check.numbers, record.RCH, line);
  if (same_number_line == 0 || !number_is_findable(check.layout, record.RCH, block_text)) {
    if (finding_lines.empty() || findings.empty() || check.errors_only) {
      note_findings(check, file, line, true, record.RCH, findings);
      return;
    }
    count_findings(check.tally, findings, true);
    check.text.append(finding_lines);
    if (check.text.size() >= (std::size_t{1} << 16)) write_findings(check);
    return;
  }
  std::vector<finding> all;
  all.reserve(findings.size() + 1);
  all.push_back(same_number_finding(record.RCH, same_number_line));
  all.insert(all.end(), findings.begin(), findings.end());
  note_findings(check, file, line, true, record.RCH, all);
}

}  // namespace reachrate
