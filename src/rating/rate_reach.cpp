#include "rating/rate_reach.h"

#include "rating/rating_steps.h"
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
  std::visit(rate{r, into}, r.geometry);
}

}  // namespace reachrate
