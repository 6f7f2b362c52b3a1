/*
 * Builds a reservoir's table by starting from the elevations where some curve can break and then
 * halving steps until the wanted number of rows is reached. rate_reservoir takes the break rows
 * from break_elevations, gets each row's flows through exit_flow and structure_flow, and lets
 * halve measure how far each step departs from a straight line. Storage is looked up last, for the
 * finished rows, from the cumulative volumes of survey_volumes. The records' floats are widened
 * before any arithmetic and narrowed only when a row is stored.
 */
#include "rating/reservoir.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace reachrate {
namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double square_feet_per_acre = 43560.0;
constexpr double seconds_per_minute = 60.0;

constexpr double wide(float value) { return static_cast<double>(value); }
constexpr float store(double value) { return static_cast<float>(value); }

// H^1.5 as H sqrt(H): sqrt is exact in every library, pow is not.
double power_three_halves(double head) { return head * std::sqrt(head); }

// A head of 0 or below gives no flow, which also keeps a negative head out of the square root.
double weir_flow(double coefficient, double length, double head) {
  return head > 0 ? coefficient * length * power_three_halves(head) : 0.0;
}

// With coefficient 0.6, diameter 2 and head 1 the area is 3.1416, the velocity sqrt(64.348) =
// 8.02, and the flow about 15.1 cfs.
double orifice_flow(double coefficient, double diameter, double head) {
  return head > 0 ? coefficient * (pi * diameter * diameter / 4) * std::sqrt(2 * gravity * head) : 0.0;
}

// The orifice's weir and orifice flows at its height y above the invert.
double orifice_weir_part(const outlet_structure& s, double y) {
  return weir_flow(wide(s.WEIR_COEFF), wide(s.DIAMETER), y);
}
double orifice_orifice_part(const outlet_structure& s, double y) {
  return orifice_flow(wide(s.COEFF), wide(s.DIAMETER), y - wide(s.DIAMETER) / 2);
}

// Where, between low and high (elevations, the weir's flow below the
// orifice's at low), the weir's flow reaches the orifice's; high itself
// where it does not within them. Halving the interval until it cannot be
// halved: the same double every time.
template <typename Weir, typename Orifice>
double crossing(double low, double high, const Weir& weir, const Orifice& orifice) {
  // From here on the weir is below the orifice at low and not below it at high; each halving keeps
  // both true.
  if (weir(high) < orifice(high)) return high;
  while (true) {
    const double middle = low + (high - low) / 2;
    // Once low and high are neighbouring doubles the middle equals one of them, which ends the
    // loop; high is the side where the weir has reached the orifice.
    if (!(middle > low && middle < high)) return high;
    (weir(middle) < orifice(middle) ? low : high) = middle;
  }
}

// A row's elevation and depth, each exit's flow there and its flow just
// below, which differ where a curve steps (a pump, an orifice whose weir
// flow is above its orifice flow at the top).
struct row_point {
  // The elevation stays a double because flows and storage are computed from it, while the float
  // depth is what the table holds and what tells two rows apart.
  double elevation = 0;
  float depth = 0;
  std::array<double, most_exits> flow{};
  std::array<double, most_exits> flow_below{};
};

row_point point_at(const reservoir& basin, double elevation, float depth) {
  row_point point{elevation, depth, {}, {}};
  // Exits are numbered from 1, the arrays from 0.
  for (int exit = 1; exit <= basin.EXITS; ++exit) {
    point.flow[exit - 1] = exit_flow(basin, exit, elevation);
    point.flow_below[exit - 1] = exit_flow(basin, exit, elevation, flow_side::below);
  }
  return point;
}

// A step between two rows, and the point at its middle.
struct step {
  row_point middle;
  double bend = -1;  // -1: the step cannot be halved
};

step halve(const reservoir& basin, const row_point& low, const row_point& high,
           const std::array<double, most_exits>& top_flow) {
  const double lowest = wide(basin.SURVEY.front().ELEVATION);
  // The depth is rounded to a float first and the elevation derived from it, so that a halved
  // row's flows belong to the very depth the table shows.
  const float depth = store((wide(low.depth) + wide(high.depth)) / 2);
  const double elevation = lowest + wide(depth);
  step halved;
  // Between neighbouring floats the middle rounds to one of the ends. A row there would repeat a
  // depth, so the step is returned with its bend still -1.
  if (!(depth > low.depth && depth < high.depth && elevation > low.elevation && elevation < high.elevation))
    return halved;
  halved.middle = point_at(basin, elevation, depth);
  halved.bend = 0;
  for (int e = 0; e < basin.EXITS; ++e) {
    // An exit without flow at the top has no scale to measure a bend by, and would divide by 0.
    if (!(top_flow[e] > 0)) continue;
    // The line ends at the flow just below the upper row, so a jump at that row is not taken for a
    // bend: a pump starting there has 0 at both ends of the line and a bend of 0.
    const double line = (low.flow[e] + high.flow_below[e]) / 2;
    // With 0 and 8 cfs at the ends, 3 at the middle and 10 at the top, the bend is |3 - 4| / 10 =
    // 0.1.
    halved.bend = std::max(halved.bend, std::fabs(halved.middle.flow[e] - line) / top_flow[e]);
  }
  return halved;
}

}  // namespace

double structure_flow(const outlet_structure& s, double elevation, flow_side side) {
  const bool below = side == flow_side::below;
  switch (s.TYPE) {
    case outlet_type::weir: return weir_flow(wide(s.COEFF), wide(s.LENGTH), elevation - wide(s.CREST));
    case outlet_type::orifice: {
      const double y = elevation - wide(s.INVERT);
      const double weir = orifice_weir_part(s, y);
      // Seen from below, the top of the opening still belongs to the weir. With D = 1, Cw = 3 and
      // C = 0.6 the flow there is 3 from below and min(3, 2.67) = 2.67 at it.
      const bool partly_submerged = below ? y <= wide(s.DIAMETER) : y < wide(s.DIAMETER);
      return partly_submerged ? weir : std::min(weir, orifice_orifice_part(s, y));
    }
    case outlet_type::riser: {
      const double head = elevation - wide(s.CREST);
      // Both flows use the same head; the weir's grows with H^1.5 and the orifice's with H^0.5, so
      // the weir governs low heads and the orifice high ones, without a jump between.
      return std::min(weir_flow(wide(s.WEIR_COEFF), pi * wide(s.DIAMETER), head),
                      orifice_flow(wide(s.COEFF), wide(s.DIAMETER), head));
    }
    case outlet_type::pump: return (below ? elevation > wide(s.ON) : elevation >= wide(s.ON)) ? wide(s.RATE) : 0.0;
  }
  return 0.0;
}

double exit_flow(const reservoir& basin, int exit, double elevation, flow_side side) {
  double flow = 0;
  for (const outlet_structure& s : basin.OUTLETS)
    if (s.EXIT == exit) flow += structure_flow(s, elevation, side);
  return flow;
}

std::vector<double> survey_volumes(const reservoir& basin) {
  std::vector<double> volumes(basin.SURVEY.size(), 0.0);
  for (std::size_t i = 1; i < basin.SURVEY.size(); ++i) {
    const survey_point& a = basin.SURVEY[i - 1];
    const survey_point& b = basin.SURVEY[i];
    const double rise = wide(b.ELEVATION) - wide(a.ELEVATION);
    const double A1 = wide(a.AREA);
    const double A2 = wide(b.AREA);
    // Areas of 1 and 4 acres 3 ft apart add 3/3 (1 + 4 + 2) = 7 acre-ft.
    volumes[i] = volumes[i - 1] + rise / 3 * (A1 + A2 + std::sqrt(A1 * A2));
  }
  return volumes;
}

// The survey must have at least two rows, and volumes one entry for each of them.
storage storage_at(const reservoir& basin, const std::vector<double>& volumes, double elevation) {
  const std::vector<survey_point>& survey = basin.SURVEY;
  // The search stops at the last step, so survey[i + 1] exists even for the highest elevation.
  std::size_t i = 0;
  while (i + 2 < survey.size() && elevation >= wide(survey[i + 1].ELEVATION)) ++i;
  const survey_point& a = survey[i];
  const survey_point& b = survey[i + 1];
  // On a survey row the surveyed area and summed volume are returned as they are, free of the
  // rounding of the formula below.
  if (elevation == wide(a.ELEVATION)) return {wide(a.AREA), volumes[i]};
  if (elevation == wide(b.ELEVATION)) return {wide(b.AREA), volumes[i + 1]};
  const double A1 = wide(a.AREA);
  const double rise = elevation - wide(a.ELEVATION);
  double A = A1;
  if (a.AREA != b.AREA) {
    // Halfway between 1 and 4 acres the root is 1.5 and the area 2.25; with a full rise of 3 ft
    // the volume added up to there is 0.5 (1 + 2.25 + 1.5) = 2.375 acre-ft.
    const double share = rise / (wide(b.ELEVATION) - wide(a.ELEVATION));
    const double root = std::sqrt(A1) + (std::sqrt(wide(b.AREA)) - std::sqrt(A1)) * share;
    A = root * root;
  }
  return {A, volumes[i] + rise / 3 * (A1 + A + std::sqrt(A1 * A))};
}

std::vector<double> break_elevations(const reservoir& basin) {
  const double lowest = wide(basin.SURVEY.front().ELEVATION);
  const double highest = wide(basin.SURVEY.back().ELEVATION);
  std::vector<double> breaks;
  for (const survey_point& p : basin.SURVEY) breaks.push_back(wide(p.ELEVATION));
  for (const outlet_structure& s : basin.OUTLETS) {
    switch (s.TYPE) {
      case outlet_type::weir: breaks.push_back(wide(s.CREST)); break;
      case outlet_type::orifice: {
        const double invert = wide(s.INVERT);
        const double top = invert + wide(s.DIAMETER);
        breaks.push_back(invert);
        breaks.push_back(top);
        const auto weir = [&](double h) { return orifice_weir_part(s, h - invert); };
        const auto orifice = [&](double h) { return orifice_orifice_part(s, h - invert); };
        // The ratio of weir to orifice flow goes with y^1.5 / sqrt(y - D/2), which rises once y is
        // above 3D/4. From the top on there is therefore at most one crossing, and none if the
        // weir is not below the orifice at the top.
        if (top < highest && weir(top) < orifice(top)) breaks.push_back(crossing(top, highest, weir, orifice));
        break;
      }
      // Weir and orifice share one head here, so their crossing has a closed form: with Co = 0.6,
      // D = 4 and Cw = 3 it lies 0.6 x 4 x 8.02 / 12 = 1.60 ft above the crest.
      case outlet_type::riser: {
        const double crest = wide(s.CREST);
        breaks.push_back(crest);
        // The weir's C pi D H^1.5 reaches the orifice's at H = Co D sqrt(2 g) / (4 Cw).
        if (s.WEIR_COEFF > 0 && s.COEFF > 0 && s.DIAMETER > 0)
          breaks.push_back(crest + wide(s.COEFF) * wide(s.DIAMETER) * std::sqrt(2 * gravity) / (4 * wide(s.WEIR_COEFF)));
        break;
      }
      case outlet_type::pump: breaks.push_back(wide(s.ON)); break;
    }
  }
  // The negated test also drops an elevation that is not a number, which would break the ordering
  // the sort relies on.
  std::erase_if(breaks, [&](double e) { return !(e >= lowest && e <= highest); });
  std::sort(breaks.begin(), breaks.end());
  // Two elevations whose depths round to one float are one row.
  std::vector<double> rows;
  for (const double e : breaks)
    if (rows.empty() || store(e - lowest) != store(rows.back() - lowest)) rows.push_back(e);
  return rows;
}

void rate_reservoir(const reservoir& basin, rating_table& table) {
  const double lowest = wide(basin.SURVEY.front().ELEVATION);
  const double highest = wide(basin.SURVEY.back().ELEVATION);
  std::vector<row_point> points;
  for (const double e : break_elevations(basin)) points.push_back(point_at(basin, e, store(e - lowest)));

  std::array<double, most_exits> top_flow{};
  for (int exit = 1; exit <= basin.EXITS; ++exit) top_flow[exit - 1] = exit_flow(basin, exit, highest);
  std::vector<step> steps;
  // steps[i] always spans points[i] to points[i + 1]; the insertions below must keep the two lists
  // in line.
  for (std::size_t i = 1; i < points.size(); ++i) steps.push_back(halve(basin, points[i - 1], points[i], top_flow));
  const std::size_t wanted = static_cast<std::size_t>(std::min(basin.ROWS, most_rating_rows));
  while (points.size() < wanted) {
    // The step that bends most, the widest of those alike, the lowest of those.
    std::size_t chosen = steps.size();
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].bend < 0) continue;
      // chosen equal to steps.size() means none is chosen yet. Strict comparisons here and for the
      // width leave a full tie with the lower step.
      if (chosen == steps.size() || steps[i].bend > steps[chosen].bend) {
        chosen = i;
        continue;
      }
      const float width = points[i + 1].depth - points[i].depth;
      const float chosen_width = points[chosen + 1].depth - points[chosen].depth;
      if (steps[i].bend == steps[chosen].bend && width > chosen_width) chosen = i;
    }
    // No step can be halved any further, so the table ends with fewer rows than wanted.
    if (chosen == steps.size()) break;
    const row_point middle = steps[chosen].middle;
    points.insert(points.begin() + static_cast<std::ptrdiff_t>(chosen) + 1, middle);
    // After the insertion the middle is at chosen + 1 and the old upper end at chosen + 2. Only
    // the two new steps are measured; the others keep their bends.
    steps[chosen] = halve(basin, points[chosen], middle, top_flow);
    steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(chosen) + 1,
                 halve(basin, middle, points[chosen + 2], top_flow));
  }

  const std::vector<double> volumes = survey_volumes(basin);
  // The break rows alone can exceed the limit, and the cap keeps the writes within table.rows.
  table.ROWS = static_cast<int>(std::min(points.size(), std::size_t{most_rating_rows}));
  table.EXITS = basin.EXITS;
  for (int r = 0; r < table.ROWS; ++r) {
    const row_point& p = points[static_cast<std::size_t>(r)];
    const storage s = storage_at(basin, volumes, p.elevation);
    rating_row& row = table.rows[static_cast<std::size_t>(r)];
    row = {};
    row.DEPTH = p.depth;
    row.AREA = store(s.AREA);
    row.VOLUME = store(s.VOLUME);
    double total = 0;
    for (int e = 0; e < basin.EXITS; ++e) {
      row.DISCH[e] = store(p.flow[e]);
      // The total is taken from the rounded columns, so the flow-through time agrees with the
      // values in the row.
      total += wide(row.DISCH[e]);
    }
    // 10 acre-ft at 100 cfs take 435600 / 6000 = 72.6 minutes.
    if (total > 0)
      row.FLO_THRU = store(wide(row.VOLUME) * square_feet_per_acre / (total * seconds_per_minute));
    else
      row.FLO_THRU = row.VOLUME > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
  }
}

}  // namespace reachrate
