/*
 * Turns the text of a reach list into sorted, disjoint ranges and tells whether a number lies in
 * one of them. Parsing splits at commas and returns at the first bad item with a message, leaving
 * the ranges found so far unsorted. On success the ranges are copied as typed, then sorted and
 * merged, which the binary search in reach_list_holds depends on.
 */
#include "plot/reach_list.h"

#include <algorithm>
#include <charconv>

namespace reachrate {
namespace {

// A reach number: digits only, at most the largest RCH.
bool parse_reach_number(std::string_view text, std::int32_t& value) {
  // The digit test comes first because from_chars would accept a leading minus sign.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  // A number past 32 bits makes from_chars report an error, so 2147483648 is refused.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

reach_list_parse parse_reach_list(std::string_view text) {
  reach_list_parse result;
  std::vector<reach_range>& ranges = result.list.ranges;
  if (text.empty()) {
    result.error = "empty list of reaches";
    return result;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    reach_range range;
    const std::size_t dash = item.find('-');
    // A lone number is parsed into both ends: 101 becomes 101 to 101. The split is at the first
    // dash, so 1-2-3 fails on "2-3".
    const bool parsed = dash == std::string_view::npos
                            ? parse_reach_number(item, range.first) && parse_reach_number(item, range.last)
                            : parse_reach_number(item.substr(0, dash), range.first) &&
                                  parse_reach_number(item.substr(dash + 1), range.last);
    if (!parsed) {
      result.error = item.empty() ? std::string("empty item in the list of reaches '") : std::string("'");
      result.error += item.empty() ? text : item;
      result.error += item.empty() ? "'" : "' is not a reach number or a range such as 205-310";
      return result;
    }
    if (range.first > range.last) {
      result.error = std::string("the range '");
      result.error += item;
      result.error += "' runs backwards";
      return result;
    }
    ranges.push_back(range);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  result.list.given = ranges;
  std::sort(ranges.begin(), ranges.end(), [](const reach_range& a, const reach_range& b) { return a.first < b.first; });
  std::vector<reach_range> merged;
  for (const reach_range& r : ranges) {
    // Touching ranges merge too; the +1 is taken in 64 bits.
    if (!merged.empty() && std::int64_t{r.first} <= std::int64_t{merged.back().last} + 1)
      merged.back().last = std::max(merged.back().last, r.last);
    else
      merged.push_back(r);
  }
  ranges = std::move(merged);
  return result;
}

bool reach_list_holds(const reach_list& list, std::int32_t RCH) {
  const auto after = std::upper_bound(list.ranges.begin(), list.ranges.end(), RCH,
                                      [](std::int32_t n, const reach_range& r) { return n < r.first; });
  // Only the range before after can hold RCH. With 101 and 205-310, 250 is checked against 310 and
  // held; 150 is checked against 101 and is not.
  return after != list.ranges.begin() && RCH <= std::prev(after)->last;
}

}  // namespace reachrate
