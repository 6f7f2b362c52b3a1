// The rating curves of a run: the rows of the reaches chosen for the figure,
// kept while the run goes on, and the SVG figure drawn from them at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reach/reach_values.h"
#include "plot/reach_list.h"
#include "rating/rating_table.h"

namespace reachrate {

inline constexpr int most_drawn_reaches = 8;

// A depth and discharge measured at a reach, drawn beside its curve.
struct observed_mark {
  float DEPTH = 0;  // ft
  float DISCH = 0;  // cfs
};

struct reach_curve {
  std::int32_t RCH = 0;
  float BKFH = 0;  // NaN: none
  rating_table table;
  std::vector<observed_mark> observed{};  // unjoined markers on the discharge panel
  std::uint64_t line = 0;  // of the reach in the input; 0 where unknown
  // --fit: the table is the fitted record's, and this one that of the record before the fit.
  bool fitted = false;
  rating_table before_fit{};
  int first_row = 1;  // a trapezoid's row 0 is the fixed zero row, not drawn
};

struct rating_curves {
  bool by_list = false;  // reaches chosen by list; else the first of the input
  reach_list list;
  std::string list_text;            // as given, for the figure's title
  std::vector<reach_curve> drawn;   // at most most_drawn_reaches, in input order
  std::int64_t left_out = 0;        // chosen reaches beyond those drawn
  std::int64_t reaches_seen = 0;    // every reach of the run
  std::vector<bool> listed_met;     // by reach number up to listed_met_limit: a listed reach was met
};

// A listed reach number above this is never met: no record holds one.
inline constexpr std::int32_t listed_met_limit = 99999;

// Whether a reach is chosen and there is room for it (it is counted either
// way): the caller then adds its curve, of any kind, to drawn.
bool plotted_reach_wanted(rating_curves& curves, std::int32_t RCH);
// Keeps the rows of a chosen reach while there is room, and counts the rest.
// line: the reach's line in the input, which tells apart two reaches of one
// number; before_fit: with --fit, the record before its multipliers were
// fitted, drawn beside the fitted one.
void keep_plotted_reach(rating_curves& curves, const reach_record& record, std::uint64_t line = 0,
                        const reach_record* before_fit = nullptr);
// The same for a reach of another kind than the record's, on its line; one
// without a bankfull depth (a reservoir) has none drawn.
void keep_plotted_reach(rating_curves& curves, const reach& item);
// The same for a reach of cross-sections, its bankfull depth the reach's;
// before_fit: with --fit, the reach with its multipliers before the fit.
void keep_plotted_section_reach(rating_curves& curves, const reach& item, std::uint64_t line = 0,
                                const reach* before_fit = nullptr);

// Positions for tags that want to sit at the given places along a line (in
// any order): each at least gap from the next, within low to high, in the
// order of the places wanted and as near to them as that allows.
std::vector<double> spread_tags(const std::vector<double>& wanted, double gap, double low, double high);

// The listed numbers and ranges of which no reach was met, such as
// "4242 and 5000 are not in the input"; empty when every one was.
std::string reaches_not_in_input(const rating_curves& curves);

// The whole figure, a self-contained SVG 1.1 document, as tall as it needs.
// A table of several exits has a discharge line for each, numbered at its
// upper end.
std::string draw_rating_curves(const rating_curves& curves, std::string_view input_name);

}  // namespace reachrate
