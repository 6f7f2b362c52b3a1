/*
 * Turns reaches into rating tables, by the kind of geometry each holds. A single reach is
 * dispatched on its variant; an array is cut into batches, and a batch made up wholly of
 * trapezoids goes to the vector lanes. Both ways build the same trapezoid record, so the tables
 * agree to the bit.
 */
#include "rating/rate_reach.h"

#include "rating/rating_steps.h"
#include "rating/rating_table.h"
#include "rating/section_table.h"
#include "rating/reservoir.h"

namespace reachrate {

void rate_reach(const reach& r, rating_table& into) {
  struct rate {
    const reach& r;
    rating_table& into;
    void operator()(const trapezoid& t) const {
      tabulate_rating_terms(compute_rating_terms(trapezoid_record(r.RCH, t, r.NCH, r.NFP)), into);
    }
    void operator()(const section_set& sections) const {
      bool top_beyond_ends = false;
      rate_section_set(sections, r.NCH, r.NFP, into, top_beyond_ends);
    }
    void operator()(const reservoir& basin) const { rate_reservoir(basin, into); }
  };
  // A geometry alternative that no overload accepts fails to compile here.
  std::visit(rate{r, into}, r.geometry);
}

void rate_reaches(const reach* items, int count, rating_table* into) {
  reach_record records[reaches_rated_together];
  for (int first = 0; first < count; first += reaches_rated_together) {
    // The last batch may be short: 19 reaches go as 8, 8 and 3.
    const int batch = count - first < reaches_rated_together ? count - first : reaches_rated_together;
    bool records_only = true;
    for (int i = 0; i < batch && records_only; ++i) {
      const trapezoid* t = std::get_if<trapezoid>(&items[first + i].geometry);
      records_only = t != nullptr;
      if (records_only) records[i] = trapezoid_record(items[first + i].RCH, *t, items[first + i].NCH, items[first + i].NFP);
    }
    if (records_only) {
      compute_rating_tables(records, batch, into + first);
      continue;
    }
    // One reach of another kind sends its whole batch here, since records was filled only up to
    // that reach; its own table stays untouched.
    for (int i = first; i < first + batch; ++i)
      if (const trapezoid* t = std::get_if<trapezoid>(&items[i].geometry))
        tabulate_rating_terms(compute_rating_terms(trapezoid_record(items[i].RCH, *t, items[i].NCH, items[i].NFP)),
                              into[i]);
  }
}

}  // namespace reachrate
