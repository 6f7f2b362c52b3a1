/*
 * Rates a cross-section reach, compares it with its points, and when fitting rates it again with
 * the fitted multipliers.
 */
#include "fit/fit_sections.h"

#include "rating/section_table.h"

namespace reachrate {

reach_fit fit_section_reach(reach& item, const section_set& sections, std::span<const observed_point> points,
                            bool fit, rating_table& table) {
  thread_local split_discharges parts;
  bool top_beyond_ends = false;
  rate_section_set(sections, item.NCH, item.NFP, table, top_beyond_ends, &parts.channel, &parts.overbanks);
  const float bankfull = static_cast<float>(outline_of(sections).BANKFULL_DEPTH);
  reach_fit result = fit_split_table(table, parts, bankfull, points, fit, item.NCH, item.NFP);
  if (!fit) return result;
  // The float its 4-decimal text reads back as, so the table agrees with that text.
  if (result.NCH.fitted) item.NCH = result.NCH.value;
  if (result.NFP.fitted) item.NFP = result.NFP.value;
  if (result.NCH.fitted || result.NFP.fitted) rate_section_set(sections, item.NCH, item.NFP, table, top_beyond_ends);
  // With both multipliers kept, this compares the first table again, unchanged.
  compare_fitted_table(result, table, bankfull, points);
  return result;
}

}  // namespace reachrate
