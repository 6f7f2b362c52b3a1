// Text for an SVG document: any bytes (a file name) made into well-formed
// XML character data, and numbers for coordinates and axis labels.
#pragma once

#include <string>
#include <string_view>

namespace reachrate {

// Appends text with &, <, >, " and ' escaped; a byte that is not part of
// valid UTF-8, a control character and a code point XML does not allow
// each become U+FFFD, so that any file name gives a well-formed document.
void append_xml_text(std::string& out, std::string_view text);

// At most max_chars characters: the end of the text, after an ellipsis.
std::string shorten_from_start(std::string_view text, std::size_t max_chars);

// A tick label: as many decimals as the step between ticks needs, digits
// grouped by thousands, and an exponent (2.5e6) for large and small steps.
std::string format_tick_label(double value, double step);

}  // namespace reachrate
