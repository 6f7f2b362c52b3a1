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

}  // namespace reachrate::testing
