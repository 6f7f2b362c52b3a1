#include "fit/fit_notes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace reachrate {
namespace {

using namespace std::string_view_literals;

// A run with points for every reach writes a note or two for each: the
// numbers are put with to_chars, not printf, which would cost as much as
// the reach's table.
void put_shortest(std::string& text, float value) {
  char digits[32];
  text.append(digits, std::to_chars(digits, digits + sizeof(digits), value).ptr);
}

void put_fixed(std::string& text, double value, int decimals) {
  // The common case in integers: a value far from a tie of its last
  // decimal rounds the same either way.
  constexpr double scales[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  const double scaled = std::fabs(value) * scales[decimals];
  const double below = std::floor(scaled);
  if (decimals <= 6 && scaled < 1e12 && std::fabs(scaled - below - 0.5) > 1e-3) {
    const auto units = static_cast<std::uint64_t>(scaled - below > 0.5 ? below + 1 : below);
    const std::uint64_t scale = static_cast<std::uint64_t>(scales[decimals]);
    char digits[40];
    char* p = digits;
    if (std::signbit(value)) *p++ = '-';
    p = std::to_chars(p, digits + 24, units / scale).ptr;
    if (decimals > 0) {
      *p++ = '.';
      std::uint64_t rest = units % scale;
      for (int i = decimals - 1; i >= 0; --i, rest /= 10) p[i] = static_cast<char>('0' + rest % 10);
      p += decimals;
    }
    text.append(digits, p);
    return;
  }
  char digits[64];
  const auto written = std::to_chars(digits, digits + sizeof(digits), value, std::chars_format::fixed, decimals);
  if (written.ec == std::errc()) text.append(digits, written.ptr);
}

void put_integer(std::string& text, std::int64_t n) {
  char digits[24];
  text.append(digits, std::to_chars(digits, digits + sizeof(digits), n).ptr);
}

void put_count(std::string& text, std::uint64_t n, std::string_view one, std::string_view many) {
  put_integer(text, static_cast<std::int64_t>(n));
  text += ' ';
  text.append(n == 1 ? one : many);
}

// "table discharge 18% above observed (log-mean), RMS 0.071 in log10"
void put_misfit(std::string& text, const observed_comparison& c) {
  if (std::isnan(c.bias)) {
    text.append("no point compared"sv);
    return;
  }
  const double percent = (std::pow(10.0, c.bias) - 1) * 100;
  const double shown = std::fabs(percent);
  text.append("table discharge "sv);
  put_fixed(text, shown, shown >= 9.95 ? 0 : 1);
  text.append(percent >= 0 ? "% above"sv : "% below"sv);
  text.append(" observed (log-mean), RMS "sv);
  put_fixed(text, c.rms, 3);
  text.append(" in log10"sv);
}

void put_multiplier(std::string& text, std::string_view name, const fitted_multiplier& m, float before,
                    std::uint32_t points, std::string_view band) {
  text.append(name);
  if (m.fitted) {
    text += ' ';
    text.append(m.text);
    text.append(" (was "sv);
    put_shortest(text, before);
    text += ')';
    if (m.value <= least_multiplier || m.value >= most_multiplier) text.append(", the end of its range 0.05 to 20"sv);
    return;
  }
  text.append(" kept at "sv);
  put_shortest(text, before);
  if (points == 0) {
    text.append(", no observed point "sv);
    text.append(band);
  } else {
    text.append(", its points not compared"sv);
  }
}

void append_number(std::string& text, double value, int decimals) {
  if (!std::isnan(value)) put_fixed(text, value, decimals);
}

}  // namespace

void append_fit_notes(std::string& text, std::string_view file, std::uint64_t line, std::int32_t RCH,
                      const reach_fit& fit) {
  char head_text[96];
  char* end = head_text;
  *end++ = ':';
  end = std::to_chars(end, head_text + 24, line).ptr;
  end = std::copy_n(": reach ", 8, end);
  end = std::to_chars(end, head_text + 56, RCH).ptr;
  end = std::copy_n(": note: ", 8, end);
  const std::string_view head(head_text, static_cast<std::size_t>(end - head_text));
  const observed_comparison& c = fit.before;
  text.append(file);
  text.append(head);
  put_count(text, c.channel_points + c.floodplain_points, "observed point: "sv, "observed points: "sv);
  put_misfit(text, c);
  if (c.not_compared > 0) {
    text.append("; "sv);
    put_count(text, c.not_compared, "not compared"sv, "not compared"sv);
    text.append(", where the table's discharge is no positive number"sv);
  }
  text += '\n';
  if (c.beyond_table > 0) {
    text.append(file);
    text.append(head);
    put_count(text, c.beyond_table, "observed point"sv, "observed points"sv);
    text.append(" above the table's last depth "sv);
    put_fixed(text, c.last_depth, 3);
    text.append(" ft: compared with its last row\n"sv);
  }
  if (!fit.fit) return;
  text.append(file);
  text.append(head);
  text.append("fitted "sv);
  put_multiplier(text, "NCH"sv, fit.NCH, fit.NCH_before, c.channel_points, "at or below bankfull"sv);
  text.append(", "sv);
  put_multiplier(text, "NFP"sv, fit.NFP, fit.NFP_before, c.floodplain_points, "above bankfull"sv);
  text.append(": "sv);
  put_misfit(text, fit.after);
  text += '\n';
}

const std::string_view fit_report_header =
    "RCH,CHANNEL_POINTS,FLOODPLAIN_POINTS,BEYOND_TABLE,BIAS_BEFORE,RMS_BEFORE,BIAS_AFTER,RMS_AFTER,"
    "NCH_BEFORE,NFP_BEFORE,NCH_AFTER,NFP_AFTER\n";

void append_fit_report_row(std::string& text, std::int32_t RCH, const reach_fit& fit) {
  const observed_comparison& c = fit.before;
  put_integer(text, RCH);
  for (const std::uint32_t n : {c.channel_points, c.floodplain_points, c.beyond_table}) {
    text += ',';
    put_integer(text, n);
  }
  text += ',';
  append_number(text, c.bias, 6);
  text += ',';
  append_number(text, c.rms, 6);
  text += ',';
  if (fit.fit) append_number(text, fit.after.bias, 6);
  text += ',';
  if (fit.fit) append_number(text, fit.after.rms, 6);
  text += ',';
  put_shortest(text, fit.NCH_before);
  text += ',';
  put_shortest(text, fit.NFP_before);
  for (const fitted_multiplier* m : {&fit.NCH, &fit.NFP}) {
    text += ',';
    if (!fit.fit) continue;
    if (m->fitted)
      text.append(m->text);
    else
      put_shortest(text, m == &fit.NCH ? fit.NCH_before : fit.NFP_before);
  }
  text += '\n';
}

std::string unmet_reaches_warning(std::string_view observed_file, const observed_points& observed,
                                  const std::vector<bool>& met) {
  constexpr std::size_t most_named = 20;
  std::string names;
  std::size_t unmet = 0;
  for (std::size_t i = 0; i < observed.reaches.size(); ++i) {
    if (met[i]) continue;
    if (++unmet <= most_named) names += (unmet == 1 ? "" : ", ") + std::to_string(observed.reaches[i].RCH);
  }
  if (unmet == 0) return {};
  if (unmet > most_named) names += " and " + std::to_string(unmet - most_named) + " more";
  return "reachrate: " + std::string(observed_file) + ": warning: observed points of " +
         std::to_string(unmet) + (unmet == 1 ? " reach" : " reaches") + " not in the input: " + names + "\n";
}

}  // namespace reachrate
