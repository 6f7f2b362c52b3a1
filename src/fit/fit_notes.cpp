#include "fit/fit_notes.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace reachrate {
namespace {

std::string shortest(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof(text), value).ptr;
  return {text, end};
}

std::string count_of(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "table discharge 18% above observed (log-mean), RMS 0.071 in log10"
std::string misfit_text(const observed_comparison& c) {
  if (std::isnan(c.bias)) return "no point compared";
  const double percent = (std::pow(10.0, c.bias) - 1) * 100;
  const double shown = std::fabs(percent);
  char text[160];
  std::snprintf(text, sizeof(text), "table discharge %.*f%% %s observed (log-mean), RMS %.3f in log10",
                shown >= 9.95 ? 0 : 1, shown, percent >= 0 ? "above" : "below", c.rms);
  return text;
}

std::string multiplier_text(const char* name, const fitted_multiplier& m, float before, std::uint32_t points,
                            const char* band) {
  if (m.fitted) return std::string(name) + " " + m.text + " (was " + shortest(before) + ")";
  return std::string(name) + " kept at " + shortest(before) +
         (points == 0 ? std::string(", no observed point ") + band : std::string(", its points not compared"));
}

void append_note(std::string& text, std::string_view head, const std::string& message) {
  text.append(head);
  text.append("note: ");
  text.append(message);
  text += '\n';
}

void append_number(std::string& text, double value, const char* format) {
  if (std::isnan(value)) return;
  char field[48];
  const int n = std::snprintf(field, sizeof(field), format, value);
  if (n > 0) text.append(field, static_cast<std::size_t>(n));
}

}  // namespace

void append_fit_notes(std::string& text, std::string_view file, std::uint64_t line, std::int32_t RCH,
                      const reach_fit& fit) {
  std::string head(file);
  head += ':' + std::to_string(line) + ": reach " + std::to_string(RCH) + ": ";
  const observed_comparison& c = fit.before;
  const std::uint32_t points = c.channel_points + c.floodplain_points;
  std::string first = count_of(points, "observed point", "observed points") + ": " + misfit_text(c);
  if (c.not_compared > 0)
    first += "; " + std::to_string(c.not_compared) + " not compared, where the table's discharge is no positive number";
  append_note(text, head, first);
  if (c.beyond_table > 0) {
    char depth[32];
    std::snprintf(depth, sizeof(depth), "%.3f", static_cast<double>(c.last_depth));
    append_note(text, head,
                count_of(c.beyond_table, "observed point", "observed points") + " above the table's last depth " +
                    depth + " ft: compared with its last row");
  }
  if (!fit.fit) return;
  append_note(text, head,
              "fitted " + multiplier_text("NCH", fit.NCH, fit.NCH_before, c.channel_points, "at or below bankfull") +
                  ", " + multiplier_text("NFP", fit.NFP, fit.NFP_before, c.floodplain_points, "above bankfull") +
                  ": " + misfit_text(fit.after));
}

const std::string_view fit_report_header =
    "RCH,CHANNEL_POINTS,FLOODPLAIN_POINTS,BEYOND_TABLE,BIAS_BEFORE,RMS_BEFORE,BIAS_AFTER,RMS_AFTER,"
    "NCH_BEFORE,NFP_BEFORE,NCH_AFTER,NFP_AFTER\n";

void append_fit_report_row(std::string& text, std::int32_t RCH, const reach_fit& fit) {
  const observed_comparison& c = fit.before;
  text += std::to_string(RCH) + ',' + std::to_string(c.channel_points) + ',' + std::to_string(c.floodplain_points) +
          ',' + std::to_string(c.beyond_table) + ',';
  append_number(text, c.bias, "%.6f");
  text += ',';
  append_number(text, c.rms, "%.6f");
  text += ',';
  if (fit.fit) append_number(text, fit.after.bias, "%.6f");
  text += ',';
  if (fit.fit) append_number(text, fit.after.rms, "%.6f");
  text += ',' + shortest(fit.NCH_before) + ',' + shortest(fit.NFP_before) + ',';
  if (fit.fit) text += fit.NCH.fitted ? std::string(fit.NCH.text) : shortest(fit.NCH_before);
  text += ',';
  if (fit.fit) text += fit.NFP.fitted ? std::string(fit.NFP.text) : shortest(fit.NFP_before);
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
         count_of(unmet, "reach", "reaches") + " not in the input: " + names + "\n";
}

}  // namespace reachrate
