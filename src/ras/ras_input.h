// Cross-sections from HEC-RAS geometry text, one at a time, in file order.
// A section is a `Type RM Length L Ch R = 1` node of the `River Reach=`
// block it stands in, with its `#Sta/Elev=` points, `#Mann=` roughness,
// `Bank Sta=`, `#XS Ineff=` and `Permanent Ineff=`, `Levee=`,
// `#Block Obstruct=` and `XS HTab Starting El and Incr=` lines. Counted
// values stand in fields of 8 columns (ten a line for points, nine for
// triples and flags), which may touch their neighbours. A file with an
// `SI Units` line is in metres: each length is converted once, its text's
// nearest double divided by 0.3048, then the nearest float. Other nodes
// (culverts, bridges, inline and lateral structures) are skipped with one
// note each; lines of no known kind are ignored. Memory stays that of one
// section, whatever the file holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "editing/input_stream.h"
#include "editing/read_record.h"
#include "reach/sections.h"

namespace reachrate {

// Outcome of read_ras_section besides read_success and read_end_of_input.
inline constexpr int read_bad_ras = 3;

struct ras_note {
  std::uint64_t LINE = 0;
  std::string TEXT;
};

// What is wrong with the file: the line, the section's RS where one is
// concerned, and what ("#Sta/Elev: ...", naming the field).
struct ras_problem {
  std::uint64_t line = 0;
  std::string rs;
  std::string what;
};
// "FILE:LINE: section RS: what".
std::string describe_ras_problem(std::string_view file_name, const ras_problem& problem);

struct ras_input {
  bool started = false;   // the first line has been looked at
  bool metric = false;    // an `SI Units` line was read
  std::string river;      // of the latest `River Reach=` line
  std::string reach;
  bool holding = false;   // `held` is a line read but not yet taken
  input_line held;
  std::uint64_t held_number = 0;
  std::uint64_t sections_read = 0;
  std::vector<ras_note> notes;  // nodes skipped by the latest call, for the caller to take
  ras_problem problem;
};

// The next cross-section into `section`: read_success, read_end_of_input
// (after the last one; also after a failed read, see in.read_errno), or
// read_bad_ras with ras.problem. A file that holds no cross-section at all
// is bad.
int read_ras_section(input_stream& in, ras_input& ras, cross_section& section);

// The part of a section a fault lies in, so that a reader can name its line.
enum class section_part : unsigned char { points, roughness, banks, ineffective, levees, obstructions };
struct section_fault {
  section_part part = section_part::points;
  std::string what;  // empty: no fault
};
// What is wrong with a section's values, for every reader of sections (the
// survey's as well): stations that decrease, fewer than two points, a bank
// station off the section, n missing or not above zero, a block that ends
// before it starts.
section_fault check_section(const cross_section& section);

// Whether a name is that of a geometry file: .g01 to .g99, in any case.
bool is_geometry_file_name(std::string_view name);

}  // namespace reachrate
