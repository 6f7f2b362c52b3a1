/*
 * Computes the water area, top width, wetted perimeter and conveyance of one cross-section at many
 * elevations in a single upward sweep. The ground becomes a profile, altered by obstructions,
 * levees and ineffective areas, and is cut into pieces that each belong to one part. sweep then
 * raises the surface through sorted events and keeps running polynomials in depth, so a row costs
 * an evaluation instead of a walk over the ground. compute_section_hydraulics runs it twice
 * through the same workspace: first for all the water held, then for the water that flows, whose
 * parts are combined into conveyances. The first sweep's sums must be read before the second
 * overwrites them.
 */
#include "rating/sections.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace reachrate {

namespace {

constexpr double manning_constant = 1.486;
constexpr double infinite = std::numeric_limits<double>::infinity();

// A point of a profile; `wets` belongs to the segment from it to the next.
struct vertex {
  double x = 0;
  double z = 0;
  bool wets = true;
};
using profile = std::vector<vertex>;

// A segment of a profile. Where its water is: at the middle of a sloping
// one; left of a rising wall, right of a falling one.
struct piece {
  // Pieces keep their direction along the profile, so z1 < z0 is a falling piece; x1 is never
  // meant to lie left of x0.
  double x0 = 0, z0 = 0, x1 = 0, z1 = 0;
  double probe = 0;
  int side = 0;  // -1: just left of probe, +1: just right, 0: at it
  bool wets = true;
  int part = 0;
  double activation = -infinite;  // the water here counts once the surface is above this
};

// The area, wetted perimeter and top width of water at depth y over
// ground, as polynomials in y: a2 y² + a1 y + a0, p1 y + p0, t1 y + t0.
struct polynomial {
  double a2 = 0, a1 = 0, a0 = 0, p1 = 0, p0 = 0, t1 = 0, t0 = 0;
  polynomial& operator+=(const polynomial& o) {
    a2 += o.a2, a1 += o.a1, a0 += o.a0, p1 += o.p1, p0 += o.p0, t1 += o.t1, t0 += o.t0;
    return *this;
  }
  polynomial& operator-=(const polynomial& o) {
    a2 -= o.a2, a1 -= o.a1, a0 -= o.a0, p1 -= o.p1, p0 -= o.p0, t1 -= o.t1, t0 -= o.t0;
    return *this;
  }
  // Adding and subtracting many terms can leave a tiny negative remainder, which the three
  // evaluations cut off at 0.
  double area(double y) const { return std::max(0.0, (a2 * y + a1) * y + a0); }
  double perimeter(double y) const { return std::max(0.0, p1 * y + p0); }
  double top_width(double y) const { return std::max(0.0, t1 * y + t0); }
};

enum class wetness : unsigned char { dry, partly, fully };

// A piece's water at depth y (relative to the reference), whichever of its
// three states y is in.
polynomial piece_polynomial(const piece& p, wetness state, double reference) {
  // Depths are taken from the reference because squares of large elevations would cost digits in
  // a0.
  polynomial q;
  if (state == wetness::dry) return q;
  const double low = std::min(p.z0, p.z1) - reference;
  const double high = std::max(p.z0, p.z1) - reference;
  const double dx = p.x1 - p.x0;
  const double h = high - low;
  // Under water the area is the width times the depth over the piece's mean height, and the
  // perimeter is its fixed length.
  if (state == wetness::fully) {
    q.a1 = dx;
    q.a0 = -dx * (low + high) / 2;
    q.t0 = dx;
    if (p.wets) q.p0 = std::hypot(dx, h);
    return q;
  }
  // A wall adds only perimeter, y - low on its wetted face. It must be handled before the slope
  // formulas: an end wall has infinite height, and hypot(dx, h) / h would not be a number.
  if (dx == 0) {
    if (p.wets) q.p1 = 1, q.p0 = -low;
    return q;
  }
  // The water over a partly wet slope is a triangle. For a piece 10 ft wide rising 2 ft from depth
  // 0 the rate is 5, so at y = 1 the top width is 5 and the area 2.5. h is not 0 here, as a level
  // piece never enters this state.
  const double width_rate = dx / h;
  q.a2 = width_rate / 2;
  q.a1 = -width_rate * low;
  q.a0 = width_rate * low * low / 2;
  q.t1 = width_rate;
  q.t0 = -width_rate * low;
  if (p.wets) {
    const double length_rate = std::hypot(dx, h) / h;
    q.p1 = length_rate;
    q.p0 = -length_rate * low;
  }
  return q;
}

// The order of the names matters: at equal depth the sweep sorts by it, so water arrives and areas
// activate before pools connect.
enum class event_kind : unsigned char { wet, full, activate, connect };
struct event {
  double y = 0;
  event_kind kind = event_kind::wet;
  int index = 0;  // the piece; of a connection, the left one of the two
};

// The sums of one part at one elevation; `pooled` the pools' Σ A R^(2/3).
struct part_sums {
  double area = 0, perimeter = 0, top_width = 0, pooled = 0;
};

// pooled marks a part whose conveyance is summed over separate bodies of water instead of taken
// from its total area and perimeter.
struct part_info {
  int subsection = main_channel;
  double n = 0;
  bool pooled = false;
};

}  // namespace

// The buffers of one computation, held by the caller's scratch so that later sections reuse their
// memory. Each use clears or resizes what it needs; no result carries over.
struct section_workspace {
  profile ground, storage, flow, scratch;
  std::vector<double> cuts;
  std::vector<piece> pieces;
  std::vector<event> events;
  // state and active have one entry per piece: how much of it is wet, and whether its water counts
  // yet.
  std::vector<wetness> state;
  std::vector<unsigned char> active;
  // A union-find forest over the pieces. pool and listed have meaning only at the index of a root,
  // and size there counts the pieces joined.
  std::vector<int> parent, size;
  std::vector<polynomial> pool;
  std::vector<unsigned char> listed;
  // For each part, the roots of its pools that hold counted water.
  std::vector<std::vector<int>> lists;
  std::vector<polynomial> totals;
  std::vector<part_info> parts;
  std::vector<part_sums> sums;  // rows × parts
  std::vector<std::size_t> order;
};

void section_workspace_deleter::operator()(section_workspace* work) const { delete work; }

namespace {

// A repeated point is not added again, but its flag replaces the old one, because the flag belongs
// to the segment that leaves the point.
void push_vertex(profile& line, vertex v) {
  if (!line.empty() && line.back().x == v.x && line.back().z == v.z) {
    line.back().wets = v.wets;
    return;
  }
  line.push_back(v);
}

// The profile with a vertex at each cut (sorted) inside one of its segments.
void split_at(const profile& line, std::span<const double> cuts, profile& out) {
  out.clear();
  for (std::size_t i = 0; i < line.size(); ++i) {
    push_vertex(out, line[i]);
    if (i + 1 == line.size()) break;
    const vertex& a = line[i];
    const vertex& b = line[i + 1];
    // A wall has no inside to cut, and interpolating along it would divide by 0.
    if (!(b.x > a.x)) continue;
    // Cuts on either end of the segment are left out, since a vertex is already there. A new
    // vertex takes the flag of the segment it divides.
    for (auto c = std::upper_bound(cuts.begin(), cuts.end(), a.x); c != cuts.end() && *c < b.x; ++c)
      push_vertex(out, {*c, a.z + (b.z - a.z) * ((*c - a.x) / (b.x - a.x)), a.wets});
  }
}

// The ground from station a to b raised to elevation e, with walls at a and
// b; the raised parts wet the perimeter or not (an obstruction's do, the
// bottom of a permanent ineffective area's flowing water does not).
void raise_floor(profile& line, double a, double b, double e, bool raised_wets, profile& scratch) {
  const double ends[2] = {a, b};
  split_at(line, ends, scratch);
  std::swap(line, scratch);
  std::size_t first = 0;
  while (first < line.size() && line[first].x < a) ++first;
  std::size_t last = line.size();
  while (last > 0 && line[last - 1].x > b) --last;
  // No ground between the two stations: the profile stays as it was.
  if (first >= last) return;
  --last;
  scratch.clear();
  for (std::size_t i = 0; i < first; ++i) push_vertex(scratch, line[i]);
  // The wall up to the raised floor starts at the old ground; where the ground already reaches e
  // there is no wall.
  if (line[first].z < e) push_vertex(scratch, {line[first].x, line[first].z, raised_wets});
  for (std::size_t i = first; i <= last; ++i) {
    const vertex& v = line[i];
    if (i == last) {
      // The segment leaving this vertex is the wall back down if the ground was raised here,
      // otherwise the original one.
      push_vertex(scratch, {v.x, std::max(v.z, e), v.z < e ? raised_wets : v.wets});
      break;
    }
    const vertex& w = line[i + 1];
    // A segment counts as raised if it starts below e, or starts at e and does not climb above it.
    push_vertex(scratch, {v.x, std::max(v.z, e), v.z < e || (v.z == e && w.z <= e) ? raised_wets : v.wets});
    // The ground passes through e inside this segment, so a vertex is added there: from (0,8) to
    // (10,12) with e = 10 it falls at x = 5. Beyond it the segment is raised only if the ground
    // goes on below e.
    if ((v.z - e) * (w.z - e) < 0 && w.x > v.x) {
      const double x = v.x + (e - v.z) * ((w.x - v.x) / (w.z - v.z));
      push_vertex(scratch, {x, e, w.z < e ? raised_wets : v.wets});
    }
  }
  // Back on the old ground, the vertex carries the flag of the segment that follows the block.
  if (line[last].z < e) push_vertex(scratch, {line[last].x, line[last].z, line[last].wets});
  for (std::size_t i = last + 1; i < line.size(); ++i) push_vertex(scratch, line[i]);
  std::swap(line, scratch);
}

// A levee at station s up to elevation e: a wall of no width.
void insert_levee(profile& line, double s, double e, profile& scratch) {
  const double at[1] = {s};
  split_at(line, at, scratch);
  std::swap(line, scratch);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i].x != s) continue;
    const vertex ground = line[i];
    // A levee no higher than the ground under it leaves the profile alone.
    if (!(e > ground.z)) return;
    line[i].wets = true;
    // The station now has three vertices, ground, crest and ground, so both faces of the wall wet,
    // and the ground beyond keeps its own flag.
    line.insert(line.begin() + static_cast<std::ptrdiff_t>(i) + 1, {{s, e, true}, {s, ground.z, ground.wets}});
    return;
  }
}

// Whether a piece's water lies within stations [a, b].
bool lies_within(const piece& p, double a, double b) {
  // A wall standing exactly on a limit is inside only if its water is on the inner side.
  const bool after_a = p.probe > a || (p.probe == a && p.side > 0);
  const bool before_b = p.probe < b || (p.probe == b && p.side < 0);
  return after_a && before_b;
}

struct activation_range {
  double a = 0, b = 0, elevation = 0;
};

// The pieces of a profile, each in its part and with its activation.
void cut_into_pieces(const profile& line, std::span<const double> part_cuts,
                     std::span<const activation_range> ranges, std::vector<piece>& pieces) {
  pieces.clear();
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const vertex& a = line[i];
    const vertex& b = line[i + 1];
    if (a.x == b.x && a.z == b.z) continue;
    piece p{a.x, a.z, b.x, b.z, 0, 0, a.wets, 0, -infinite};
    if (b.x > a.x) {
      p.probe = (a.x + b.x) / 2;
    } else {
      p.probe = a.x;
      // A wall rising to the right holds its water on the left, a falling one on the right.
      p.side = b.z > a.z ? -1 : 1;
    }
    // The number of cuts below the probe is the part's index. With cuts 10 and 20, a wall at 10
    // with water on its left is in part 0, with water on its right in part 1.
    const auto below = std::lower_bound(part_cuts.begin(), part_cuts.end(), p.probe);
    p.part = static_cast<int>(below - part_cuts.begin());
    if (p.side > 0)
      p.part = static_cast<int>(std::upper_bound(part_cuts.begin(), part_cuts.end(), p.probe) - part_cuts.begin());
    // Where ranges overlap, the highest elevation has to be passed before the water counts.
    for (const activation_range& r : ranges)
      if (lies_within(p, r.a, r.b)) p.activation = std::max(p.activation, r.elevation);
    pieces.push_back(p);
  }
}

// Each step also points the entry at its grandparent, so later searches are shorter.
int find_root(std::vector<int>& parent, int i) {
  while (parent[static_cast<std::size_t>(i)] != i) {
    const int up = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])];
    parent[static_cast<std::size_t>(i)] = up;
    i = up;
  }
  return i;
}

// The sweep: the sums of every part at each elevation (ascending in
// `order` of `ys`, depths above the reference), into work.sums.
void sweep(section_workspace& w, std::span<const double> ys, double reference) {
  const std::vector<piece>& pieces = w.pieces;
  const std::size_t n = pieces.size();
  const std::size_t part_count = w.parts.size();
  w.events.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const piece& p = pieces[i];
    const int index = static_cast<int>(i);
    const double low = std::min(p.z0, p.z1) - reference;
    const double high = std::max(p.z0, p.z1) - reference;
    // A level piece has no partly wet state and goes straight from dry to fully.
    if (high > low) w.events.push_back({low, event_kind::wet, index});
    // An end wall has no top, so it stays partly wet at any surface above its foot.
    if (std::isfinite(high)) w.events.push_back({high, event_kind::full, index});
    if (p.activation > -infinite) w.events.push_back({p.activation - reference, event_kind::activate, index});
    if (i + 1 < n && pieces[i + 1].part == p.part && w.parts[static_cast<std::size_t>(p.part)].pooled &&
        std::isfinite(p.z1)) {
      // Neighbours share the vertex at z1. Their water becomes one pool once the surface is above
      // that vertex and both pieces count; joining earlier would bring water that does not count
      // into a listed pool.
      const double joined = std::max({p.z1, p.activation, pieces[i + 1].activation}) - reference;
      w.events.push_back({joined, event_kind::connect, index});
    }
  }
  std::sort(w.events.begin(), w.events.end(), [](const event& a, const event& b) {
    return a.y < b.y || (a.y == b.y && a.kind < b.kind);
  });
  w.state.assign(n, wetness::dry);
  w.active.assign(n, 0);
  // Pieces without an activation elevation count from the start.
  for (std::size_t i = 0; i < n; ++i) w.active[i] = pieces[i].activation == -infinite;
  w.parent.resize(n);
  std::iota(w.parent.begin(), w.parent.end(), 0);
  w.size.assign(n, 1);
  w.pool.assign(n, {});
  w.listed.assign(n, 0);
  w.lists.resize(part_count);
  for (std::vector<int>& list : w.lists) list.clear();
  w.totals.assign(part_count, {});
  w.sums.assign(ys.size() * part_count, {});

  const auto list_pool = [&](int root, int part) {
    // listed keeps a root from entering its list twice, which would count its pool twice.
    if (!w.parts[static_cast<std::size_t>(part)].pooled || w.listed[static_cast<std::size_t>(root)]) return;
    w.listed[static_cast<std::size_t>(root)] = 1;
    w.lists[static_cast<std::size_t>(part)].push_back(root);
  };
  const auto change_state = [&](int i, wetness next) {
    const std::size_t k = static_cast<std::size_t>(i);
    const piece& p = pieces[k];
    // Only the difference between the new and the old state is added, so totals and pools stay
    // right without being summed anew.
    polynomial delta = piece_polynomial(p, next, reference);
    delta -= piece_polynomial(p, w.state[k], reference);
    w.state[k] = next;
    const int root = find_root(w.parent, i);
    w.pool[static_cast<std::size_t>(root)] += delta;
    // An inactive piece still fills its own pool, but neither the part's total nor the list sees
    // it until it is activated.
    if (w.active[k]) {
      w.totals[static_cast<std::size_t>(p.part)] += delta;
      list_pool(root, p.part);
    }
  };

  std::size_t e = 0;
  for (const std::size_t row : w.order) {
    const double y = ys[row];
    // e runs on from row to row, so an event is applied at most once. An event at exactly y waits:
    // a surface level with a levee's crest has not yet let the water behind it count.
    for (; e < w.events.size() && w.events[e].y < y; ++e) {
      const event& ev = w.events[e];
      const std::size_t k = static_cast<std::size_t>(ev.index);
      switch (ev.kind) {
        case event_kind::wet: change_state(ev.index, wetness::partly); break;
        case event_kind::full: change_state(ev.index, wetness::fully); break;
        case event_kind::activate:
          w.active[k] = 1;
          // Water that stood here below the activation elevation enters all at once, so area and
          // perimeter can jump.
          if (w.state[k] != wetness::dry) {
            w.totals[static_cast<std::size_t>(pieces[k].part)] += piece_polynomial(pieces[k], w.state[k], reference);
            list_pool(find_root(w.parent, ev.index), pieces[k].part);
          }
          break;
        case event_kind::connect: {
          int a = find_root(w.parent, ev.index);
          int b = find_root(w.parent, ev.index + 1);
          if (a == b) break;
          // The smaller tree goes under the larger, which keeps the searches short.
          if (w.size[static_cast<std::size_t>(a)] < w.size[static_cast<std::size_t>(b)]) std::swap(a, b);
          const std::size_t ka = static_cast<std::size_t>(a);
          const std::size_t kb = static_cast<std::size_t>(b);
          w.parent[kb] = a;
          w.size[ka] += w.size[kb];
          w.pool[ka] += w.pool[kb];
          // If only the absorbed pool was listed, the surviving root must take its place or its
          // water would vanish from the sum.
          if (w.listed[kb] && !w.listed[ka]) list_pool(a, pieces[k].part);
          break;
        }
      }
    }
    part_sums* const sums = w.sums.data() + row * part_count;
    for (std::size_t part = 0; part < part_count; ++part) {
      const polynomial& t = w.totals[part];
      sums[part] = {t.area(y), t.perimeter(y), t.top_width(y), 0};
      if (!w.parts[part].pooled) continue;
      std::vector<int>& list = w.lists[part];
      std::size_t kept = 0;
      double pooled = 0;
      for (const int root : list) {
        // Roots absorbed since the last row are dropped here rather than at the connection; their
        // water is already in the surviving pool.
        if (w.parent[static_cast<std::size_t>(root)] != root) {
          w.listed[static_cast<std::size_t>(root)] = 0;
          continue;
        }
        list[kept++] = root;
        const polynomial& q = w.pool[static_cast<std::size_t>(root)];
        const double area = q.area(y);
        const double perimeter = q.perimeter(y);
        if (area > 0 && perimeter > 0) {
          const double radius = area / perimeter;
          // A R^(2/3) for each pool on its own: an area of 80 with a perimeter of 10 has R = 8 and
          // gives 80 x 4 = 320.
          pooled += area * std::cbrt(radius * radius);
        }
      }
      list.resize(kept);
      sums[part].pooled = pooled;
    }
  }
}

// Whether a side of the channel is steeper than 5H:1V, from the bank
// station's ground to the channel's lowest point.
bool channel_side_is_steep(const cross_section& s) {
  double lowest = infinite;
  double lowest_x = s.BANK_LEFT;
  for (const section_point& p : s.POINTS)
    if (p.STATION >= s.BANK_LEFT && p.STATION <= s.BANK_RIGHT && p.ELEVATION < lowest)
      lowest = p.ELEVATION, lowest_x = p.STATION;
  // No surveyed point lies between the banks.
  if (!std::isfinite(lowest)) return false;
  const double left_rise = ground_elevation_at(s, s.BANK_LEFT) - lowest;
  const double right_rise = ground_elevation_at(s, s.BANK_RIGHT) - lowest;
  // With a rise of 4 ft the limit is 20 ft: a run of 15 ft is steep, one of 25 ft is not.
  const bool left = left_rise > 0 && lowest_x - s.BANK_LEFT < 5 * left_rise;
  const bool right = right_rise > 0 && s.BANK_RIGHT - lowest_x < 5 * right_rise;
  return left || right;
}

double roughness_at(const cross_section& s, double x) {
  // Left of the first break the first value holds; otherwise the last break at or before x
  // decides, which relies on the breaks being in station order.
  double n = s.ROUGHNESS.front().N;
  for (const roughness_break& r : s.ROUGHNESS)
    if (r.STATION <= x) n = r.N;
  return n;
}

// Leading and trailing walls are the section's ends: a wall of no bound
// stands there instead.
void add_end_walls(profile& line) {
  // Skips to the last vertex at the first station, and below to the first vertex at the last one,
  // so the infinite walls replace the surveyed ones instead of standing beside them.
  std::size_t first = 0;
  while (first + 1 < line.size() && line[first + 1].x == line[first].x) ++first;
  std::size_t last = line.size() - 1;
  while (last > first && line[last - 1].x == line[last].x) --last;
  profile walled;
  walled.reserve(last - first + 3);
  walled.push_back({line[first].x, infinite, true});
  for (std::size_t i = first; i <= last; ++i) walled.push_back(line[i]);
  // The last vertex now starts the end wall, which must wet.
  walled.back().wets = true;
  walled.push_back({line[last].x, infinite, true});
  line.swap(walled);
}

}  // namespace

double ground_elevation_at(const cross_section& section, double x) {
  const std::vector<section_point>& points = section.POINTS;
  // Beyond the ends the ground is taken as level with the end point.
  if (x < points.front().STATION) return points.front().ELEVATION;
  if (x > points.back().STATION) return points.back().ELEVATION;
  double highest = -infinite;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const double x0 = points[i].STATION;
    const double x1 = points[i + 1].STATION;
    // Both ends of a segment are included, so at a wall the neighbouring segments and the wall are
    // all considered and the highest ground wins.
    if (x < x0 || x > x1) continue;
    if (x1 == x0) {
      highest = std::max({highest, static_cast<double>(points[i].ELEVATION), static_cast<double>(points[i + 1].ELEVATION)});
    } else {
      highest = std::max(highest, points[i].ELEVATION + (points[i + 1].ELEVATION - points[i].ELEVATION) * ((x - x0) / (x1 - x0)));
    }
  }
  return highest;
}

float lowest_elevation(const cross_section& section) {
  float lowest = std::numeric_limits<float>::infinity();
  for (const section_point& p : section.POINTS) lowest = std::min(lowest, p.ELEVATION);
  return lowest;
}

void compute_section_hydraulics(const cross_section& s, std::span<const double> elevations,
                                std::span<section_hydraulics> out, section_scratch& scratch, float NCH, float NFP) {
  // The workspace is made on first use and then stays with the caller's scratch.
  if (!scratch.work) scratch.work.reset(new section_workspace);
  section_workspace& w = *scratch.work;
  const double reference = lowest_elevation(s);
  const double first = s.POINTS.front().STATION;
  const double last = s.POINTS.back().STATION;

  // The elevations may come in any order; sorting indices instead of values lets each result go to
  // its own place in out.
  w.order.resize(elevations.size());
  std::iota(w.order.begin(), w.order.end(), std::size_t{0});
  std::sort(w.order.begin(), w.order.end(),
            [&](std::size_t a, std::size_t b) { return elevations[a] < elevations[b]; });
  std::vector<double> ys(elevations.size());
  for (std::size_t i = 0; i < ys.size(); ++i) ys[i] = elevations[i] - reference;

  // The ground with its obstructions and levees: where water stands.
  w.ground.clear();
  for (const section_point& p : s.POINTS) push_vertex(w.ground, {p.STATION, p.ELEVATION, true});
  // Obstructions come before levees, so that a levee is compared with the raised ground.
  for (const station_block& b : s.OBSTRUCTIONS)
    if (b.END > b.START) raise_floor(w.ground, b.START, b.END, b.ELEVATION, true, w.scratch);
  std::vector<activation_range> ranges;
  if (s.LEVEE_LEFT.PRESENT) {
    insert_levee(w.ground, s.LEVEE_LEFT.STATION, s.LEVEE_LEFT.ELEVATION, w.scratch);
    // Water on the land side of a levee counts only once the surface is above its crest. These
    // ranges serve both sweeps.
    ranges.push_back({-infinite, s.LEVEE_LEFT.STATION, s.LEVEE_LEFT.ELEVATION});
  }
  if (s.LEVEE_RIGHT.PRESENT) {
    insert_levee(w.ground, s.LEVEE_RIGHT.STATION, s.LEVEE_RIGHT.ELEVATION, w.scratch);
    ranges.push_back({s.LEVEE_RIGHT.STATION, infinite, s.LEVEE_RIGHT.ELEVATION});
  }

  // All the water: one part.
  {
    w.cuts.clear();
    // Each range here has a single finite end, the levee's station, which becomes a cut.
    for (const activation_range& r : ranges) w.cuts.push_back(r.a > -infinite ? r.a : r.b);
    std::sort(w.cuts.begin(), w.cuts.end());
    split_at(w.ground, w.cuts, w.storage);
    cut_into_pieces(w.storage, {}, ranges, w.pieces);
    // The water held needs only areas and widths, so one part without pools is enough; its
    // subsection and n are not read.
    w.parts.assign(1, {main_channel, 1, false});
    sweep(w, ys, reference);
    for (std::size_t row = 0; row < ys.size(); ++row) {
      // The whole entry is reset before the flowing water is added to it further down.
      out[row] = {};
      out[row].WATER_AREA = w.sums[row].area;
      out[row].WATER_TOP_WIDTH = w.sums[row].top_width;
    }
  }

  // The flowing water: ineffective areas' bottoms and activations.
  w.flow = w.ground;
  for (const station_block& b : s.INEFFECTIVE) {
    if (!(b.END > b.START)) continue;
    // A permanent area is cut off by a raised floor and stays without flow below its elevation.
    // One that is not permanent keeps its depth, and all of it starts to flow once the surface is
    // above that elevation.
    if (b.PERMANENT) {
      raise_floor(w.flow, b.START, b.END, b.ELEVATION, false, w.scratch);
    } else {
      ranges.push_back({b.START, b.END, b.ELEVATION});
    }
  }
  // Only the flowing water gets end walls, so above the end points the perimeter goes on growing
  // while the widths stay within the section.
  add_end_walls(w.flow);

  // Parts: the overbanks at every change of n, the channel at its own.
  std::vector<double> part_cuts;
  for (const double bank : {static_cast<double>(s.BANK_LEFT), static_cast<double>(s.BANK_RIGHT)})
    if (bank > first && bank < last) part_cuts.push_back(bank);
  for (const roughness_break& r : s.ROUGHNESS)
    if (r.STATION > first && r.STATION < last) part_cuts.push_back(r.STATION);
  std::sort(part_cuts.begin(), part_cuts.end());
  // A bank that is also a roughness break would otherwise give a part of width 0.
  part_cuts.erase(std::unique(part_cuts.begin(), part_cuts.end()), part_cuts.end());
  w.parts.clear();
  // Stations 0 to 100 with banks at 40 and 60 and a break at 20 give the parts 0-20 and 20-40 on
  // the left, 40-60 in the channel and 60-100 on the right.
  for (std::size_t k = 0; k <= part_cuts.size(); ++k) {
    const double lo = k == 0 ? first : part_cuts[k - 1];
    const double hi = k == part_cuts.size() ? last : part_cuts[k];
    const double middle = (lo + hi) / 2;
    const int subsection = middle < s.BANK_LEFT    ? left_overbank
                           : middle > s.BANK_RIGHT ? right_overbank
                                                   : main_channel;
    // n is the same across a part, so its middle can stand for all of it. Overbanks are pooled,
    // the channel is not.
    w.parts.push_back({subsection, roughness_at(s, middle), subsection != main_channel});
  }
  w.cuts = part_cuts;
  // The ends of the ranges join the cuts for splitting only; they do not start new parts.
  for (const activation_range& r : ranges) {
    if (r.a > -infinite) w.cuts.push_back(r.a);
    if (r.b < infinite) w.cuts.push_back(r.b);
  }
  std::sort(w.cuts.begin(), w.cuts.end());
  split_at(w.flow, w.cuts, w.scratch);
  cut_into_pieces(w.scratch, part_cuts, ranges, w.pieces);
  sweep(w, ys, reference);

  bool channel_n_varies = false;
  double channel_n = 0;
  for (const part_info& p : w.parts) {
    if (p.subsection != main_channel) continue;
    // A channel_n of 0 means no channel part has been seen yet.
    if (channel_n != 0 && p.n != channel_n) channel_n_varies = true;
    channel_n = p.n;
  }
  // A varying n is merged into one value only when a side of the channel is steep; otherwise the
  // channel's parts are conveyed separately.
  const bool composite = channel_n_varies && channel_side_is_steep(s);
  const std::size_t part_count = w.parts.size();
  const double channel_factor = static_cast<double>(NCH);
  const double overbank_factor = static_cast<double>(NFP);
  for (std::size_t row = 0; row < ys.size(); ++row) {
    section_hydraulics& h = out[row];
    const part_sums* const sums = w.sums.data() + row * part_count;
    double channel_split = 0;
    double weighted_n = 0;  // Σ P n^1.5 of the channel's parts
    for (std::size_t k = 0; k < part_count; ++k) {
      const part_info& p = w.parts[k];
      const part_sums& m = sums[k];
      h.AREA[p.subsection] += m.area;
      h.PERIMETER[p.subsection] += m.perimeter;
      h.TOP_WIDTH += m.top_width;
      if (p.subsection != main_channel) {
        // m.pooled already holds the sum of A R^(2/3) over the part's pools, so only the constant
        // and n are left to apply.
        h.CONVEYANCE[p.subsection] += manning_constant / (p.n * overbank_factor) * m.pooled;
      } else {
        weighted_n += m.perimeter * p.n * std::sqrt(p.n);
        if (m.area > 0 && m.perimeter > 0) {
          const double radius = m.area / m.perimeter;
          channel_split += manning_constant / (p.n * channel_factor) * m.area * std::cbrt(radius * radius);
        }
      }
    }
    const double area = h.AREA[main_channel];
    const double perimeter = h.PERIMETER[main_channel];
    // With a single or merged n the channel is conveyed as a whole, from the area and perimeter
    // summed over its parts.
    if (!channel_n_varies || composite) {
      double n = channel_n;
      // The merged n is (Σ P n^1.5 / P)^(2/3). Two parts with a perimeter of 10 each and n of 0.04
      // and 0.09 give a mean of 0.0175 and a merged n of about 0.067.
      if (composite && perimeter > 0) n = std::cbrt(weighted_n / perimeter * (weighted_n / perimeter));
      if (area > 0 && perimeter > 0 && n > 0) {
        const double radius = area / perimeter;
        h.CONVEYANCE[main_channel] = manning_constant / (n * channel_factor) * area * std::cbrt(radius * radius);
      }
    } else {
      h.CONVEYANCE[main_channel] = channel_split;
    }
  }
}

}  // namespace reachrate
