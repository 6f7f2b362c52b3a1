/*
 * Reads a HEC-RAS geometry file line by line and gives back one cross-section a call. The reader's
 * loop picks a member function by the keyword a line begins with; each fills its part of the
 * section and notes the line it came from. A section ends where another object begins, and that
 * line is held in ras_input for the next call, along with the river, the reach and the units. Then
 * finish checks the whole section and reports a fault at the line of the field concerned. Any
 * failure is recorded in ras.problem and ends the call.
 */
#include "ras/ras_input.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "columns/field_value.h"
#include "columns/reach_columns.h"
#include "editing/read_record.h"

namespace reachrate {
namespace {

constexpr std::string_view node_key = "Type RM Length L Ch R =";
constexpr std::string_view reach_key = "River Reach=";
constexpr std::size_t field_width = 8;
constexpr std::size_t points_a_line = 10;  // five station-elevation pairs
constexpr std::size_t triples_a_line = 9;  // three triples, or nine flags
// Divides lengths in metres to give feet, the unit sections are kept in.
constexpr double metres_per_foot = 0.3048;

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// substr stops at the end of the text, so a line shorter than the key compares unequal.
bool starts_with(std::string_view text, std::string_view key) { return text.substr(0, key.size()) == key; }

// Lines that begin another object than a section's: a section ends there.
bool begins_other_object(std::string_view text) {
  // Nodes of every type are among these, so a bridge or culvert after a section ends it too.
  for (const std::string_view key : {node_key, reach_key, std::string_view("Junct Name="),
                                     std::string_view("Storage Area="), std::string_view("Connection=")})
    if (starts_with(text, key)) return true;
  return false;
}

bool is_blank_line(std::string_view text) { return trim(text).empty(); }
// Values only: every line of a keyword holds an '='.
bool is_value_line(std::string_view text) { return !is_blank_line(text) && text.find('=') == std::string_view::npos; }

// A number's text, blanks around it left out, to the nearest double.
bool parse_number(std::string_view text, double& value) {
  text = trim(text);
  // Blank text is no number here; callers that allow a blank field test for it themselves.
  if (text.empty() || text.size() > value_text_capacity) return false;
  // The short form is tried first, and what it does not take goes through the full decimal reading
  // below.
  if (read_short_decimal(text, false, value)) return true;
  decimal_text number;
  if (!parse_decimal(text, false, number)) return false;
  const double magnitude = nearest_double(number.digits, number.digit_count, number.scale);
  value = number.negative ? -magnitude : magnitude;
  // A result that is not finite counts as no number, so no infinity reaches a section's stations
  // or elevations from here.
  return std::isfinite(value);
}

std::string shown(double value) {
  // Nine digits with sign, point and exponent, such as -1.23456789e-308, fill 16 characters, so 32
  // are enough.
  char text[32];
  (void)std::snprintf(text, sizeof(text), "%.9g", value);
  return text;
}

// first counts from 0 and the message from 1: a field at 8 is shown as columns 9-16.
std::string columns_of(std::size_t first) {
  return "columns " + std::to_string(first + 1) + "-" + std::to_string(first + field_width);
}

// Names the node types that start_node passes over; type 1, a cross-section, does not come here,
// and any unlisted number is called a node.
std::string_view node_kind(double type) {
  if (type == 2) return "culvert";
  if (type == 3) return "bridge";
  if (type == 4) return "multiple opening";
  if (type == 5) return "inline structure";
  if (type == 6) return "lateral structure";
  return "node";
}

// The reading of one section: where its fields were, for the messages.
struct section_reading {
  // 0 stands for a line not met yet: finish takes a points_line or roughness_line of 0 to mean
  // that the field is missing.
  std::uint64_t points_line = 0;
  std::uint64_t roughness_line = 0;
  std::uint64_t banks_line = 0;
  std::uint64_t ineffective_line = 0;
  std::uint64_t levees_line = 0;
  std::uint64_t obstructions_line = 0;
  bool banks_given = false;
  // One entry for each triple of the #XS Ineff line, by which read_permanence finds the block that
  // a flag belongs to.
  std::vector<int> ineffective_slots;
  std::vector<int> obstruction_slots;
};

// Lives for one call only. What has to last from one section to the next is in ras; where starts
// empty with each reader and again at each section's node.
struct reader {
  input_stream& in;
  ras_input& ras;
  cross_section& section;
  section_reading where;

  // The next line, a held one first; false at the end of the input.
  bool next(std::string_view& text, std::uint64_t& number) {
    if (ras.holding) {
      ras.holding = false;
      text = {ras.held.chars, ras.held.length};
      number = ras.held_number;
      return true;
    }
    const input_line line = read_line(in);
    if (!line.exists) return false;
    text = {line.chars, line.length};
    number = in.line_number;
    return true;
  }
  // Keeps a view of the text and no copy, so the held line must be taken before the stream is read
  // again. next sees to this by giving the held line first. There is room for one line only.
  void hold(std::string_view text, std::uint64_t number) {
    ras.holding = true;
    ras.held = {text.data(), text.size(), true, true};
    ras.held_number = number;
  }

  // The result is always false, so a caller can record the problem and leave in one statement. The
  // section's RS goes into the message, so it must be set before a failure is reported.
  bool fail(std::uint64_t line, std::string what) {
    ras.problem = {line, section.RS, std::move(what)};
    return false;
  }

  // With metric set, 3.048 becomes 10 ft. The flag is looked at as each value is read, so it
  // affects only lengths that come after the SI Units line.
  float length(double value) const {
    return static_cast<float>(ras.metric ? value / metres_per_foot : value);
  }

  // The `count` fields of 8 columns after a counted line, `per_line` a
  // line, each given to take(text, line, first column). The next line must
  // begin a keyword.
  // Where blanks are values (blocks), a last line may end before its blank
  // fields.
  template <typename Take>
  bool read_fields(std::string_view key, std::size_t count, std::size_t per_line, std::uint64_t key_line,
                   const std::string& count_text, Take&& take, bool blank_tail = false) {
    // Counts fields over all the lines. For 7 points there are 14 values: 10 on the first line and
    // 4 on the second, where wanted is then 4.
    std::size_t taken = 0;
    std::string_view text;
    std::uint64_t number = key_line;
    while (taken < count) {
      // A blank line, a keyword line and the end of the input all end the values here, and the
      // count is then not met.
      if (!next(text, number) || !is_value_line(text)) {
        return fail(key_line, std::string(key) + " " + count_text + ": " + std::to_string(taken) + " of its " +
                                  std::to_string(count) + " values follow");
      }
      // Rounded up, since the last field may lack its trailing blanks: 75 characters make (75 + 7)
      // / 8 = 10 fields.
      const std::size_t fields = (text.size() + field_width - 1) / field_width;
      const std::size_t wanted = std::min(per_line, count - taken);
      if (fields > count - taken)
        return fail(number, std::string(key) + " " + count_text + ": more values follow than the " +
                                std::to_string(count) + " it counts");
      for (std::size_t f = 0; f < fields; ++f) {
        const std::size_t first = f * field_width;
        if (!take(text.substr(first, field_width), number, first)) return false;
      }
      taken += fields;
      if (fields < wanted && taken < count) {
        // Cut short, or a count above what follows: the next line tells.
        std::string_view after;
        std::uint64_t after_number = number;
        const bool more = next(after, after_number);
        // The line was short of fields while values were still due. If more values follow, this
        // line itself was cut; if a keyword follows, the count was too high, or the blank end of
        // the line was left off.
        if (more && is_value_line(after))
          return fail(number, std::string(key.substr(0, key.size() - 1)) + ": line cut short: " + std::to_string(fields) + " fields of " +
                                  std::to_string(field_width) + " columns where " + std::to_string(per_line) +
                                  " belong");
        if (more) hold(after, after_number);
        // taken already includes this line's fields, so the sum is what the full line would hold.
        // For one block whose line ends after 2 fields, 2 + 1 is within 9, and the third is given
        // to take as empty text in columns 17-24.
        if (blank_tail && fields + (count - taken) <= per_line) {
          for (std::size_t f = fields; taken < count; ++taken, ++f)
            if (!take(std::string_view(), number, f * field_width)) return false;
          return true;
        }
        return fail(key_line, std::string(key) + " " + count_text + ": " + std::to_string(taken) + " of its " +
                                  std::to_string(count) + " values follow");
      }
    }
    // Looks one line past the last value to catch a count that is too low. A count of 0 comes
    // straight here, so values after it are refused as well. The end of the input is a good end.
    std::string_view after;
    std::uint64_t after_number = number;
    if (!next(after, after_number)) return true;
    if (is_value_line(after))
      return fail(after_number, std::string(key) + " " + count_text + ": more values follow than the " +
                                    std::to_string(count) + " it counts");
    hold(after, after_number);
    return true;
  }

  // The count in a counted line's text after its key: "N" or "N ,mode...".
  bool read_count(std::string_view key, std::string_view rest, std::uint64_t line, std::size_t& count,
                  int& mode, std::string& count_text) {
    // Without a comma, substr with npos takes the whole text as the count, and mode stays 0.
    const std::size_t comma = rest.find(',');
    count_text = std::string(trim(rest.substr(0, comma)));
    double value = 0;
    // The upper bound comes before the cast and before read_points reserves room, so an absurd
    // count is refused here. Two or three times the count also stays well within range.
    if (!parse_number(count_text, value) || value < 0 || value != std::floor(value) || value > 1e7)
      return fail(line, std::string(key) + " count " + quote_text(count_text) + " is not a whole number");
    count = static_cast<std::size_t>(value);
    mode = 0;
    if (comma != std::string_view::npos) {
      const std::string_view after = rest.substr(comma + 1);
      double m = 0;
      // 0: the one form; any other value (-1 as HEC-RAS writes it) the other.
      if (parse_number(after.substr(0, after.find(',')), m) && m != 0) mode = -1;
    }
    return true;
  }

  bool read_points(std::string_view rest, std::uint64_t line) {
    std::size_t count = 0;
    int mode = 0;
    std::string count_text;
    if (!read_count("#Sta/Elev=", rest, line, count, mode, count_text)) return false;
    where.points_line = line;
    // A second #Sta/Elev line in a section replaces the points of the first instead of adding to
    // them.
    section.POINTS.clear();
    section.POINTS.reserve(count);
    // Kept outside the lambda, because station and elevation arrive in separate calls: an even
    // index fills the station, and the odd one after it completes the point.
    double pair[2] = {0, 0};
    std::size_t index = 0;
    return read_fields("#Sta/Elev=", 2 * count, points_a_line, line, count_text,
                       [&](std::string_view field, std::uint64_t at, std::size_t first) {
                         double& value = pair[index % 2];
                         if (!parse_number(field, value))
                           return fail(at, std::string("#Sta/Elev: ") + (index % 2 == 0 ? "station" : "elevation") +
                                               " in " + columns_of(first) + " is not a number: " + quote_text(trim(field)));
                         if (index % 2 == 1) {
                           const section_point point{length(pair[0]), length(pair[1])};
                           // Equal stations are allowed, which gives a vertical wall; only a step
                           // back to the left is refused. The comparison is made on the rounded
                           // floats that are stored.
                           if (!section.POINTS.empty() && point.STATION < section.POINTS.back().STATION)
                             return fail(at, "#Sta/Elev: station " + shown(pair[0]) + " in " +
                                                 columns_of(first - field_width) +
                                                 " is below the station before it, " +
                                                 shown(section.POINTS.back().STATION) +
                                                 ": stations rise from left to right");
                           section.POINTS.push_back(point);
                         }
                         ++index;
                         return true;
                       });
  }

  bool read_roughness(std::string_view rest, std::uint64_t line) {
    std::size_t count = 0;
    int mode = 0;
    std::string count_text;
    if (!read_count("#Mann=", rest, line, count, mode, count_text)) return false;
    where.roughness_line = line;
    // Any mode but 0 selects the horizontal form; read_count has already turned all such values
    // into -1.
    section.ROUGHNESS_MODE = mode == 0 ? roughness_mode::three_values : roughness_mode::horizontal;
    section.ROUGHNESS.clear();
    double triple[3] = {0, 0, 0};
    std::size_t index = 0;
    return read_fields("#Mann=", 3 * count, triples_a_line, line, count_text,
                       [&](std::string_view field, std::uint64_t at, std::size_t first) {
                         const std::size_t k = index % 3;
                         if (!parse_number(field, triple[k])) {
                           // A blank code is taken as 0. The code has to be a number or blank, but
                           // it is not stored.
                           if (k == 2 && trim(field).empty()) {
                             triple[k] = 0;
                           } else {
                             return fail(at, std::string("#Mann: ") + (k == 0 ? "station" : k == 1 ? "n" : "code") +
                                                 " in " + columns_of(first) + " is not a number: " + quote_text(trim(field)));
                           }
                         }
                         // Tested as soon as n is read, while its columns are known. check_section
                         // tests it again as a float, where a tiny value such as 1e-60 has become
                         // 0.
                         if (k == 1 && !(triple[1] > 0))
                           return fail(at, "#Mann: n " + shown(triple[1]) + " in " + columns_of(first) +
                                               " is not above zero");
                         // The triple is complete at its third field. The station is a length and
                         // is converted to feet; n is kept as given.
                         if (k == 2) section.ROUGHNESS.push_back({length(triple[0]), static_cast<float>(triple[1])});
                         ++index;
                         return true;
                       });
  }

  // Triples of start, end and elevation: ineffective areas or obstructions.
  // Of the sides form, the first triple is the left side's, from the
  // section's left end to its station, the second the right side's, from
  // its station to the right end; the station is the field that is not
  // blank or 0 (the end's mark). Slots: the block of each triple, -1 where
  // it has no elevation.
  bool read_blocks(std::string_view key, std::string_view label, std::string_view rest, std::uint64_t line,
                   block_form& form, std::vector<station_block>& blocks, std::vector<int>& slots) {
    std::size_t count = 0;
    int mode = 0;
    std::string count_text;
    if (!read_count(key, rest, line, count, mode, count_text)) return false;
    // Set before the fields are read, since the lambda below decides by it how a triple is
    // understood.
    form = mode == 0 ? block_form::sides : block_form::blocks;
    blocks.clear();
    slots.clear();
    double triple[3] = {0, 0, 0};
    bool blank[3] = {false, false, false};
    std::size_t index = 0;
    return read_fields(key, 3 * count, triples_a_line, line, count_text,
                       [&](std::string_view field, std::uint64_t at, std::size_t first) {
                         const std::size_t k = index % 3;
                         // Blankness is kept apart from the value: a blank station reads as 0, yet
                         // a blank elevation means there is no block, while an elevation of 0 is a
                         // real one.
                         blank[k] = trim(field).empty();
                         triple[k] = 0;
                         if (!blank[k] && !parse_number(field, triple[k]))
                           return fail(at, std::string(label) + ": " +
                                               (k == 0 ? "start station" : k == 1 ? "end station" : "elevation") +
                                               " in " + columns_of(first) + " is not a number: " + quote_text(trim(field)));
                         if (k == 2) {
                           const std::size_t triple_index = index / 3;
                           if (blank[2]) {
                             // A side without an elevation is no block.
                             if (form == block_form::blocks && (!blank[0] || !blank[1]))
                               return fail(at, std::string(label) + ": block " + std::to_string(triple_index + 1) +
                                                   " has no elevation in " + columns_of(first));
                             // Keeps one slot for each triple, so that the permanence flags, which
                             // are counted by triple, still line up.
                             slots.push_back(-1);
                           } else {
                             // The block starts out with false as its last value; a Permanent
                             // Ineff line that follows can set PERMANENT.
                             station_block block{length(triple[0]), length(triple[1]), length(triple[2]), false};
                             if (form == block_form::sides) {
                               // Blank and 0 both mark the section's end. A left triple of blank,
                               // 120, 15 has mark0 alone, so its station is 120; a right one of
                               // 480, blank, 15 has mark1 alone and gives 480. Where both or
                               // neither are marks, the left side takes its end and the right side
                               // its start.
                               const bool mark0 = blank[0] || triple[0] == 0;
                               const bool mark1 = blank[1] || triple[1] == 0;
                               const bool left = triple_index == 0;
                               const float station =
                                   mark0 && !mark1 ? block.END : mark1 && !mark0 ? block.START
                                                                                 : left ? block.END : block.START;
                               // The section's ends may not be known yet, so the open side runs to
                               // the largest float until finish cuts it to the outermost points.
                               constexpr float far = std::numeric_limits<float>::max();
                               block.START = left ? -far : station;
                               block.END = left ? station : far;
                             }
                             // Taken before push_back, when the size is still the index the new
                             // block will have.
                             slots.push_back(static_cast<int>(blocks.size()));
                             blocks.push_back(block);
                           }
                         }
                         ++index;
                         return true;
                       },
                       true);
  }

  // One flag for each triple of the #XS Ineff line before it.
  bool read_permanence(std::uint64_t line) {
    // Depends on the #XS Ineff line having been read first. Without one the count is 0, and flags
    // that follow are refused as too many.
    std::size_t index = 0;
    const std::size_t count = where.ineffective_slots.size();
    return read_fields("Permanent Ineff=", count, triples_a_line, line, std::to_string(count),
                       [&](std::string_view field, std::uint64_t at, std::size_t first) {
                         const std::string_view flag = trim(field);
                         // Unlike a block's stations, a flag may not be blank, even for a triple
                         // that made no block.
                         if (flag != "T" && flag != "F" && flag != "-1" && flag != "0")
                           return fail(at, "Permanent Ineff: " + quote_text(flag) + " in " + columns_of(first) +
                                               " is neither T nor F");
                         const int slot = where.ineffective_slots[index++];
                         // With slots -1 and 0, the first flag is read and dropped, and the second
                         // goes to block 0.
                         if (slot >= 0) section.INEFFECTIVE[static_cast<std::size_t>(slot)].PERMANENT =
                             flag == "T" || flag == "-1";
                         return true;
                       });
  }

  // Levee=LEFT_FLAG,STATION,ELEVATION,RIGHT_FLAG,STATION,ELEVATION,...
  bool read_levees(std::string_view rest, std::uint64_t line) {
    where.levees_line = line;
    // Fields missing at the end of the line come out empty, and those after the sixth are not
    // looked at.
    std::string_view fields[6];
    for (std::string_view& field : fields) {
      const std::size_t comma = rest.find(',');
      field = trim(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    for (std::size_t side = 0; side < 2; ++side) {
      levee_side& levee = side == 0 ? section.LEVEE_LEFT : section.LEVEE_RIGHT;
      const std::string_view name = side == 0 ? "left" : "right";
      // Cleared first, so a side without a levee loses what an earlier Levee line gave it.
      levee = {};
      double flag = 0;
      // A blank or zero flag means no levee, and any other text means there is one. From
      // -1,120,15,0,, the left levee stands at station 120 with elevation 15, and the right one is
      // absent.
      if (fields[3 * side].empty() || (parse_number(fields[3 * side], flag) && flag == 0)) continue;
      double station = 0;
      double elevation = 0;
      if (!parse_number(fields[3 * side + 1], station))
        return fail(line, "Levee: the " + std::string(name) + " levee's station " + quote_text(fields[3 * side + 1]) + " is not a number");
      if (!parse_number(fields[3 * side + 2], elevation))
        return fail(line, "Levee: the " + std::string(name) + " levee's elevation " + quote_text(fields[3 * side + 2]) + " is not a number");
      levee = {true, length(station), length(elevation)};
    }
    return true;
  }

  // XS HTab Starting El and Incr=START,INCREMENT, COUNT; blank fields
  // leave the default.
  bool read_table(std::string_view rest, std::uint64_t line) {
    std::string_view fields[3];
    for (std::string_view& field : fields) {
      const std::size_t comma = rest.find(',');
      field = trim(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    section.TABLE = {};
    // The table needs all three values. If one is blank, the others are ignored without being
    // checked, and the section keeps the default table set just above.
    if (fields[0].empty() || fields[1].empty() || fields[2].empty()) return true;
    double start = 0;
    double increment = 0;
    double count = 0;
    constexpr std::string_view key = "XS HTab Starting El and Incr: ";
    if (!parse_number(fields[0], start))
      return fail(line, std::string(key) + "starting elevation " + quote_text(fields[0]) + " is not a number");
    if (!parse_number(fields[1], increment) || !(increment > 0))
      return fail(line, std::string(key) + "increment " + quote_text(fields[1]) + " is not a number above zero");
    // The range and the whole number are tested while count is still a double, so the cast to int
    // below loses nothing.
    if (!parse_number(fields[2], count) || count < 1 || count > 10000 || count != std::floor(count))
      return fail(line, std::string(key) + "count " + quote_text(fields[2]) + " is not a whole number from 1 to 10000");
    // Start and increment are both lengths and are converted to feet; the count is not.
    section.TABLE = {true, length(start), length(increment), static_cast<int>(count)};
    return true;
  }

  // Type RM Length L Ch R = TYPE ,RS,LOB,CHANNEL,ROB
  bool start_node(std::string_view rest, std::uint64_t line, bool& is_section) {
    std::string_view fields[5];
    for (std::string_view& field : fields) {
      const std::size_t comma = rest.find(',');
      field = trim(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    double type = 0;
    if (!parse_number(fields[0], type)) {
      // fail puts section.RS in its message, so it is set here first; otherwise the problem would
      // name the section before this node.
      section.RS = std::string(fields[1]);
      return fail(line, "Type RM Length L Ch R: node type " + quote_text(fields[0]) + " is not a number");
    }
    is_section = type == 1;
    // With is_section false, read passes over the node's own lines until the next object begins.
    // The note tells the caller what was left out; it is no failure.
    if (!is_section) {
      ras.notes.push_back({line, "the " + std::string(node_kind(type)) + " at RS " +
                                     show_text(fields[1]) + " is skipped; the sections beside it are read"});
      return true;
    }
    // Everything from the section before is dropped here, so a field this section does not give
    // has its default and not its neighbour's value.
    section = {};
    where = {};
    // River and reach come from the last River Reach line met, since a node's line names neither.
    section.RIVER = ras.river;
    section.REACH = ras.reach;
    section.RS = std::string(fields[1]);
    section.LINE = line;
    // In the order of the fields on the line: fields[2] to fields[4] go to lengths[0] to
    // lengths[2].
    float* const lengths[3] = {&section.LENGTH_LOB, &section.LENGTH_CHANNEL, &section.LENGTH_ROB};
    constexpr std::string_view names[3] = {"LOB", "channel", "ROB"};
    for (int i = 0; i < 3; ++i) {
      double value = 0;
      // A blank length is allowed and leaves the member's default.
      if (fields[2 + i].empty()) continue;
      if (!parse_number(fields[2 + i], value))
        return fail(line, "Type RM Length L Ch R: the " + std::string(names[i]) + " length " + quote_text(fields[2 + i]) + " is not a number");
      if (value < 0)
        return fail(line, "Type RM Length L Ch R: the " + std::string(names[i]) + " length " + shown(value) +
                              " is below zero");
      *lengths[i] = length(value);
    }
    return true;
  }

  bool read_banks(std::string_view rest, std::uint64_t line) {
    where.banks_line = line;
    const std::size_t comma = rest.find(',');
    double left = 0;
    double right = 0;
    // The comma test must stand before the second parse: npos + 1 wraps round to 0, and the left
    // station would be read again as the right one.
    if (!parse_number(rest.substr(0, comma), left) || comma == std::string_view::npos ||
        !parse_number(rest.substr(comma + 1), right))
      return fail(line, "Bank Sta: " + quote_text(trim(rest)) + " is not two stations");
    section.BANK_LEFT = length(left);
    section.BANK_RIGHT = length(right);
    where.banks_given = true;
    return true;
  }

  // The finished section's checks, each at the line of its field.
  bool finish() {
    // A missing field has no line of its own, so these three are reported at the section's node.
    // They come before check_section, which sees only values and cannot tell bank stations that
    // were never given from ones of 0.
    if (where.points_line == 0) return fail(section.LINE, "#Sta/Elev: the section has no points");
    if (where.roughness_line == 0) return fail(section.LINE, "#Mann: n missing: the section has no #Mann line");
    if (!where.banks_given) return fail(section.LINE, "Bank Sta: the section has no bank stations");
    // An empty what means that no fault was found.
    const section_fault fault = check_section(section);
    if (fault.what.empty()) {
      // Blocks reach no further than the section's ends; one beyond them is empty.
      const float first = section.POINTS.front().STATION;
      const float last = section.POINTS.back().STATION;
      for (std::vector<station_block>* blocks : {&section.INEFFECTIVE, &section.OBSTRUCTIONS})
        for (station_block& block : *blocks) {
          // For a section from 0 to 600, a left side from the lowest float to 120 becomes 0 to
          // 120, and a block from 700 to 800 becomes 600 to 600. END is held at or above START, so
          // no width is negative. This comes after check_section, whose messages should show a
          // block's stations before they are cut.
          block.START = std::min(std::max(block.START, first), last);
          block.END = std::max(std::min(block.END, last), block.START);
        }
      // Counted only for a section that passed, so that read can tell a file without sections at
      // its end.
      ++ras.sections_read;
      return true;
    }
    // Stands for any part the switch does not name.
    std::uint64_t line = section.LINE;
    switch (fault.part) {
      case section_part::points: line = where.points_line; break;
      case section_part::roughness: line = where.roughness_line; break;
      case section_part::banks: line = where.banks_line; break;
      case section_part::ineffective: line = where.ineffective_line; break;
      case section_part::levees: line = where.levees_line; break;
      case section_part::obstructions: line = where.obstructions_line; break;
    }
    return fail(line, fault.what);
  }

  int read() {
    // Notes are those of one call, so the caller has to take them before it asks for the next
    // section.
    ras.notes.clear();
    bool in_section = false;
    std::string_view text;
    std::uint64_t number = 0;
    while (next(text, number)) {
      // Done once for an input, on its first line that is not blank. Later calls find started set
      // and go straight on.
      if (!ras.started) {
        if (is_blank_line(text)) continue;
        ras.started = true;
        if (text.find('=') == std::string_view::npos && !starts_with(text, "SI Units")) {
          ras.problem = {number, "", "not a HEC-RAS geometry file: its first line is " +
                                         quote_text(trim(text)) +
                                         ", where one begins with a keyword such as 'Geom Title='"};
          return read_bad_ras;
        }
      }
      if (begins_other_object(text)) {
        if (in_section) {
          // Held before finish runs, so that the next call starts with the object that ended this
          // section.
          hold(text, number);
          return finish() ? read_success : read_bad_ras;
        }
        if (starts_with(text, reach_key)) {
          const std::string_view names = text.substr(reach_key.size());
          const std::size_t comma = names.find(',');
          ras.river = std::string(trim(names.substr(0, comma)));
          // A line without a comma gives the river only, and the reach is made empty so that the
          // one before does not stay.
          ras.reach = comma == std::string_view::npos ? "" : std::string(trim(names.substr(comma + 1)));
        } else if (starts_with(text, node_key)) {
          // start_node sets in_section through its reference: true for type 1, false for other
          // nodes. A junction or storage area leaves it false, and so its lines are passed over.
          if (!start_node(text.substr(node_key.size()), number, in_section)) return read_bad_ras;
        }
        continue;
      }
      // Tested before the in_section check, because the units line may stand outside any section.
      if (starts_with(text, "SI Units")) {
        ras.metric = true;
        continue;
      }
      // Outside a section all other lines are ignored, including the values of skipped structures.
      if (!in_section) continue;
      const auto after = [&](std::string_view key) { return text.substr(key.size()); };
      bool good = true;
      // A keyword that matches none of these leaves good true, so fields this reader does not use
      // are passed over along with their values.
      if (starts_with(text, "#Sta/Elev=")) {
        good = read_points(after("#Sta/Elev="), number);
      } else if (starts_with(text, "#Mann=")) {
        good = read_roughness(after("#Mann="), number);
      } else if (starts_with(text, "Bank Sta=")) {
        good = read_banks(after("Bank Sta="), number);
      } else if (starts_with(text, "#XS Ineff=")) {
        where.ineffective_line = number;
        good = read_blocks("#XS Ineff=", "#XS Ineff", after("#XS Ineff="), number, section.INEFFECTIVE_FORM,
                           section.INEFFECTIVE, where.ineffective_slots);
      } else if (starts_with(text, "Permanent Ineff=")) {
        good = read_permanence(number);
      } else if (starts_with(text, "Levee=")) {
        good = read_levees(after("Levee="), number);
      } else if (starts_with(text, "#Block Obstruct=")) {
        where.obstructions_line = number;
        good = read_blocks("#Block Obstruct=", "#Block Obstruct", after("#Block Obstruct="), number,
                           section.OBSTRUCTION_FORM, section.OBSTRUCTIONS, where.obstruction_slots);
      } else if (starts_with(text, "XS HTab Starting El and Incr=")) {
        good = read_table(after("XS HTab Starting El and Incr="), number);
      }
      if (!good) return read_bad_ras;
    }
    // Tested before in_section, so that a section broken off by a read error is not given out as a
    // whole one. The caller tells this from a true end by read_errno.
    if (in.read_errno != 0) return read_end_of_input;
    // The last section has no object after it to end it. The call after this one finds no more
    // lines and returns read_end_of_input.
    if (in_section) return finish() ? read_success : read_bad_ras;
    // Also the result for an empty input, where no line was ever seen.
    if (ras.sections_read == 0) {
      ras.problem = {in.line_number, "", "no cross-section in the file (no 'Type RM Length L Ch R = 1' node)"};
      return read_bad_ras;
    }
    return read_end_of_input;
  }
};

}  // namespace

// Gives text such as creek.g01:12: section 3.5: followed by the problem. A line of 0 and an empty
// RS are left out along with their punctuation.
std::string describe_ras_problem(std::string_view file_name, const ras_problem& problem) {
  std::string text(file_name);
  if (problem.line > 0) text += ':' + std::to_string(problem.line);
  text += ": ";
  if (!problem.rs.empty()) text += "section " + show_text(problem.rs) + ": ";
  text += problem.what;
  return text;
}

// Looks at the values alone, in feet, and returns the first fault it finds. The order matters: the
// later tests rely on points that exist and rise. The part returned lets finish choose the line to
// report.
section_fault check_section(const cross_section& s) {
  const auto fault = [](section_part part, std::string what) { return section_fault{part, std::move(what)}; };
  // Must come first, since front() and back() below need points to be there.
  if (s.POINTS.size() < 2)
    return fault(section_part::points, "#Sta/Elev: " + std::to_string(s.POINTS.size()) +
                                           (s.POINTS.size() == 1 ? " point" : " points") +
                                           "; a section needs at least two");
  for (std::size_t i = 1; i < s.POINTS.size(); ++i)
    if (s.POINTS[i].STATION < s.POINTS[i - 1].STATION)
      return fault(section_part::points, "#Sta/Elev: station " + shown(s.POINTS[i].STATION) + " (point " +
                                             std::to_string(i + 1) + ") is below the station before it, " +
                                             shown(s.POINTS[i - 1].STATION) + ": stations rise from left to right");
  const float first = s.POINTS.front().STATION;
  const float last = s.POINTS.back().STATION;
  const std::string span = shown(first) + " to " + shown(last);
  if (s.ROUGHNESS.empty()) return fault(section_part::roughness, "#Mann: n missing: no n is given");
  for (std::size_t i = 0; i < s.ROUGHNESS.size(); ++i) {
    // Written as a negation so that a NaN is refused as well; the same goes for the tests of banks
    // and levees below.
    if (!(s.ROUGHNESS[i].N > 0))
      return fault(section_part::roughness, "#Mann: n " + shown(s.ROUGHNESS[i].N) + " at station " +
                                                shown(s.ROUGHNESS[i].STATION) + " is not above zero");
    if (i > 0 && s.ROUGHNESS[i].STATION < s.ROUGHNESS[i - 1].STATION)
      return fault(section_part::roughness, "#Mann: station " + shown(s.ROUGHNESS[i].STATION) +
                                                " is below the station before it, " +
                                                shown(s.ROUGHNESS[i - 1].STATION));
  }
  // The first n may begin left of the section but not inside it: with points from 0 and a first n
  // at 10, the stretch from 0 to 10 has no roughness.
  if (s.ROUGHNESS.front().STATION > first)
    return fault(section_part::roughness, "#Mann: n missing from station " + shown(first) + " to " +
                                              shown(s.ROUGHNESS.front().STATION) + ", where the first n begins");
  for (const auto& [bank, name] : {std::pair{s.BANK_LEFT, "left"}, std::pair{s.BANK_RIGHT, "right"}})
    if (!(bank >= first && bank <= last))
      return fault(section_part::banks, std::string("Bank Sta: the ") + name + " bank station " + shown(bank) +
                                            " is off the section, whose stations run " + span);
  // Equal bank stations pass.
  if (s.BANK_LEFT > s.BANK_RIGHT)
    return fault(section_part::banks, "Bank Sta: the left bank station " + shown(s.BANK_LEFT) +
                                          " is right of the right one, " + shown(s.BANK_RIGHT));
  const auto check_blocks = [&](const std::vector<station_block>& blocks, block_form form, section_part part,
                                std::string_view label) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      // In the sides form one end is the largest float or its negative, not a station from the
      // file, so start and end are not compared.
      if (form == block_form::sides) continue;  // each side runs to its end of the section
      if (blocks[i].END < blocks[i].START)
        return fault(part, std::string(label) + ": block " + std::to_string(i + 1) + " ends at station " +
                               shown(blocks[i].END) + ", before its start, " + shown(blocks[i].START));
    }
    // Counts blocks, not triples: a side without an elevation made no block and is not in the
    // number.
    if (form == block_form::sides && blocks.size() > 2)
      return fault(part, std::string(label) + ": " + std::to_string(blocks.size()) +
                             " areas where one on each side of the channel belongs");
    return section_fault{};
  };
  if (section_fault f = check_blocks(s.INEFFECTIVE, s.INEFFECTIVE_FORM, section_part::ineffective, "#XS Ineff");
      !f.what.empty())
    return f;
  if (section_fault f = check_blocks(s.OBSTRUCTIONS, s.OBSTRUCTION_FORM, section_part::obstructions,
                                     "#Block Obstruct");
      !f.what.empty())
    return f;
  // Only a levee that is present is tested; the station of an absent one means nothing.
  for (const auto& [levee, name] : {std::pair{&s.LEVEE_LEFT, "left"}, std::pair{&s.LEVEE_RIGHT, "right"}})
    if (levee->PRESENT && !(levee->STATION >= first && levee->STATION <= last))
      return fault(section_part::levees, std::string("Levee: the ") + name + " levee's station " +
                                             shown(levee->STATION) + " is off the section, whose stations run " +
                                             span);
  return {};
}

int read_ras_section(input_stream& in, ras_input& ras, cross_section& section) {
  reader r{in, ras, section, {}};
  return r.read();
}

// Tests the last four characters for .g01 to .g99 with either case of the letter: creek.g01 and
// creek.G12 pass, creek.g00 and creek.g1 do not. Only the name is looked at.
bool is_geometry_file_name(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  return tail[0] == '.' && (tail[1] == 'g' || tail[1] == 'G') && tail[2] >= '0' && tail[2] <= '9' &&
         tail[3] >= '0' && tail[3] <= '9' && !(tail[2] == '0' && tail[3] == '0');
}

}  // namespace reachrate
