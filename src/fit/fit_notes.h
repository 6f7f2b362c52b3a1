// What a run with observed points tells of each reach: notes on standard
// error in the form of --check's findings, a row of the --fit-report CSV,
// and at the end one warning for the points of reaches the input lacked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fit/fit_reach.h"
#include "fit/observed_points.h"

namespace reachrate {

// "FILE:LINE: reach RCH: note: ..." lines.
void append_fit_notes(std::string& text, std::string_view file, std::uint64_t line, std::int32_t RCH,
                      const reach_fit& fit);

extern const std::string_view fit_report_header;
void append_fit_report_row(std::string& text, std::int32_t RCH, const reach_fit& fit);

// Empty when every reach with points was met (met: by index into observed.reaches).
std::string unmet_reaches_warning(std::string_view observed_file, const observed_points& observed,
                                  const std::vector<bool>& met);

}  // namespace reachrate
