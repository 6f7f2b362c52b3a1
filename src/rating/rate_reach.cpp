#include "rating/rate_reach.h"

#include "rating/rating_steps.h"

namespace reachrate {

void rate_reach(const reach& r, rating_table& into) {
  struct rate {
    const reach& r;
    rating_table& into;
    void operator()(const trapezoid& t) const {
      tabulate_rating_terms(compute_rating_terms(trapezoid_record(r.RCH, t, r.NCH, r.NFP)), into);
    }
  };
  std::visit(rate{r, into}, r.geometry);
}

}  // namespace reachrate
