// Text for an SVG document: any bytes (a file name) made into well-formed
// XML character data, and numbers for coordinates and axis labels.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace reachrate {

// Appends text with &, <, >, " and ' escaped; a byte that is not part of
// valid UTF-8, a control character and a code point XML does not allow
// each become U+FFFD, so that any file name gives a well-formed document.
void append_xml_text(std::string& out, std::string_view text);

// At most max_chars characters: the end of the text, after an ellipsis.
std::string shorten_from_start(std::string_view text, std::size_t max_chars);

// A tick label in the one style of every axis: from 0.001 to 1,000,000 a
// plain number with its digits grouped by thousands and as many decimals as
// the step between ticks needs; outside that range a power of ten written
// with superscript digits (10⁷, 2.5×10⁻⁴), as many digits as the step needs.
std::string format_tick_label(double value, double step);

// About how wide text is drawn, in pixels, in the figure's sans-serif font
// at the given size; a little wide rather than narrow.
double text_width(std::string_view text, double font_size);

// The text in lines no wider than width, broken after a comma where the
// clause before it fits on a line, else at blanks; a word wider than width
// is a line of its own.
std::vector<std::string> wrap_text(std::string_view text, double font_size, double width);

}  // namespace reachrate
