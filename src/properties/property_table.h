// The hydraulic property table of cross-sections as CSV: one header line,
// then one line per section and elevation, at the section's lowest point
// and at the elevations its table names (START + i x INCREMENT for i = 0
// ... COUNT, each rounded once to a float). A section without them is
// tabulated from its lowest point to its highest in 100 equal steps (1 ft
// steps where it is flat). Values as the CSV rows of the rating tables
// write them: the shortest text that reads back as the float. Lines end in LF.
#pragma once

#include <string_view>
#include <vector>

#include "editing/output_stream.h"
#include "rating/sections.h"
#include "reach/sections.h"

namespace reachrate {

inline constexpr std::string_view property_header_text =
    "RIVER,REACH,RS,ELEVATION_FT,AREA_LOB_FT2,AREA_CHAN_FT2,AREA_ROB_FT2,CONV_LOB_CFS,CONV_CHAN_CFS,"
    "CONV_ROB_CFS,WP_LOB_FT,WP_CHAN_FT,WP_ROB_FT,TOP_WIDTH_FT";

// The elevations of a section's table, in order.
void list_table_elevations(const cross_section& section, std::vector<float>& elevations);
// How many elevations that list holds: the rows of the section's table.
std::size_t count_table_elevations(const cross_section& section);

void write_property_header(output_stream& out);

// Room kept from section to section.
struct property_scratch {
  std::vector<float> elevations;
  std::vector<double> wide;
  std::vector<section_hydraulics> rows;
  section_scratch hydraulics;
};

// The section's rows, each finished as it is written.
void write_section_properties(output_stream& out, const cross_section& section, property_scratch& scratch,
                              float NCH = 1, float NFP = 1);

}  // namespace reachrate
