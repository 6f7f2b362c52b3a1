#include "rating/rate_reach.h"

#include "rating/rating_steps.h"
#include "rating/rating_table.h"
#include "rating/reservoir.h"

namespace reachrate {

void rate_reach(const reach& r, rating_table& into) {
  struct rate {
    const reach& r;
    rating_table& into;
    void operator()(const trapezoid& t) const {
      tabulate_rating_terms(compute_rating_terms(trapezoid_record(r.RCH, t, r.NCH, r.NFP)), into);
    }
    void operator()(const reservoir& basin) const { rate_reservoir(basin, into); }
  };
  std::visit(rate{r, into}, r.geometry);
}

void rate_reaches(const reach* items, int count, rating_table* into) {
  reach_record records[reaches_rated_together];
  for (int first = 0; first < count; first += reaches_rated_together) {
    const int batch = count - first < reaches_rated_together ? count - first : reaches_rated_together;
    bool records_only = true;
    for (int i = 0; i < batch && records_only; ++i) {
      const trapezoid* t = std::get_if<trapezoid>(&items[first + i].geometry);
      records_only = t != nullptr;
      if (records_only) records[i] = trapezoid_record(items[first + i].RCH, *t, items[first + i].NCH, items[first + i].NFP);
    }
    if (records_only) {
      compute_rating_tables(records, batch, into + first);
    } else {
      for (int i = 0; i < batch; ++i) rate_reach(items[first + i], into[first + i]);
    }
  }
}

}  // namespace reachrate
