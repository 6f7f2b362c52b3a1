// An SVG figure checked the way a reader meets it: parsed by xmllint and
// drawn by rsvg-convert into a PNG, whose pixels are then looked at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reachrate::testing {

struct rendered_figure {
  bool well_formed = false;  // xmllint --noout accepted it
  bool rendered = false;     // rsvg-convert drew it and the PNG reads back
  std::string problem;       // why not, when not
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint8_t> rgb;  // row by row, three bytes a pixel, on white
};

rendered_figure render_figure(const std::string& svg_path);
// Pixels farther than tolerance (per channel) from white.
long count_non_white_pixels(const rendered_figure& figure, int tolerance = 24);
// Pixels within tolerance of the colour 0xRRGGBB.
long count_pixels_of_colour(const rendered_figure& figure, std::uint32_t colour, int tolerance = 6);

// Those of them within a box of the figure, right and bottom edges left out.
struct pixel_box {
  unsigned left, top, right, bottom;
};
long count_pixels_of_colour_in(const rendered_figure& figure, std::uint32_t colour, const pixel_box& box,
                               int tolerance = 6);

// The height attribute of the figure's svg element; 0 where there is none.
unsigned svg_height(const std::string& svg);
// The first row from the bottom that is not all white: the figure's lowest ink.
unsigned lowest_ink_row(const rendered_figure& figure, int tolerance = 24);

// The texts of the figure's tick labels, every axis, in document order.
std::vector<std::string> tick_labels_of(const std::string& svg);
// Why a tick label is not in the figure's one style of number, empty when it
// is: a plain number grouped by thousands (12,500 or 0.25) from 0.001 to
// 1,000,000 and 0, a power of ten (10⁷, 2.5×10⁻⁴) outside that range.
std::string tick_label_fault(const std::string& label);

}  // namespace reachrate::testing
