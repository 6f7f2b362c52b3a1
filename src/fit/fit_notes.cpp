/*
 * Turns the result of one reach's fit into text: note lines for a reader, a CSV row for the
 * report, and one warning that names the reaches absent from the input. The put functions write at
 * a pointer and return the new end without checking for room, so each caller's buffer must hold
 * the sum of the lengths stated above them. The append functions wrap them for the CSV fields.
 * Notes and report share the wording of an undetermined multiplier and the test for the end of the
 * range, so a change there shows in both.
 */
#include "fit/fit_notes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

#include "csv/shortest_float.h"

namespace reachrate {
namespace {

using namespace std::string_view_literals;

// A run with points for every reach writes a note or two for each: each
// line after its file name is composed in a buffer, its numbers put with
// to_chars, not printf, and added to the text at once.
char* put(char* p, std::string_view words) { return std::copy(words.begin(), words.end(), p); }

// At most 48 characters; 17 bytes stored from p.
char* put_shortest(char* p, float value) {
  return std::isnan(value) ? std::to_chars(p, p + 48, value).ptr : write_shortest_float(p, value);
}

// At most 320 characters (a double's 309 whole digits, its point and 6 decimals).
char* put_fixed(char* p, double value, int decimals) {
  // The common case in integers: a value far from a tie of its last
  // decimal rounds the same either way.
  constexpr double scales[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  // decimals indexes the table, so it must be 0 to 6; the calls here pass 0, 1, 3, 4 or 6.
  const double scaled = std::fabs(value) * scales[decimals];
  const double below = std::floor(scaled);
  // NaN and infinity fail these comparisons and go to to_chars below, as do near ties, where the
  // multiplication's own rounding could tip the result. Below 1e12 neighbouring doubles are about
  // 0.0001 apart, well inside the margin of 0.001. With one decimal, 18.26 scales to 182.6,
  // becomes 183 units and is written as 18.3.
  if (decimals <= 6 && scaled < 1e12 && std::fabs(scaled - below - 0.5) > 1e-3) {
    const auto units = static_cast<std::uint64_t>(scaled - below > 0.5 ? below + 1 : below);
    // The notes' decimals divide by constants, a multiplication each.
    std::uint64_t whole = units;
    std::uint64_t fraction = 0;
    switch (decimals) {
      case 0: break;
      case 1: whole = units / 10, fraction = units % 10; break;
      case 3: whole = units / 1000, fraction = units % 1000; break;
      case 6: whole = units / 1000000, fraction = units % 1000000; break;
      default: {
        const auto scale = static_cast<std::uint64_t>(scales[decimals]);
        whole = units / scale, fraction = units % scale;
      }
    }
    // The sign bit, not a comparison with 0, so a small negative value that rounds to zero keeps
    // its minus, as to_chars would write it.
    if (std::signbit(value)) *p++ = '-';
    p = std::to_chars(p, p + 24, whole).ptr;
    if (decimals > 0) {
      *p++ = '.';
      std::uint64_t rest = fraction;
      // Filled from the last digit backwards, so leading zeros are kept: a fraction of 71 with 3
      // decimals becomes "071".
      for (int i = decimals - 1; i >= 0; --i, rest /= 10) p[i] = static_cast<char>('0' + rest % 10);
      p += decimals;
    }
    return p;
  }
  const auto written = std::to_chars(p, p + 320, value, std::chars_format::fixed, decimals);
  return written.ec == std::errc() ? written.ptr : p;
}

char* put_integer(char* p, std::int64_t n) { return std::to_chars(p, p + 24, n).ptr; }

// The singular is for exactly 1; a count of 0 takes the plural.
char* put_count(char* p, std::uint64_t n, std::string_view one, std::string_view many) {
  p = put_integer(p, static_cast<std::int64_t>(n));
  *p++ = ' ';
  return put(p, n == 1 ? one : many);
}

// "table discharge 18% above observed (log-mean), RMS 0.071 in log10": at most 720 characters.
char* put_misfit(char* p, const observed_comparison& c) {
  // A bias of NaN stands for a comparison without points, so rms is not written either.
  if (std::isnan(c.bias)) return put(p, "no point compared"sv);
  // The factor is the natural logarithm of 10, and expm1 keeps the digits of a small bias that
  // subtracting 1 would lose. A bias of 0.0719 gives about 18 percent.
  const double percent = std::expm1(c.bias * 2.302585092994045684) * 100;  // (10^bias - 1) in percent
  const double shown = std::fabs(percent);
  p = put(p, "table discharge "sv);
  // From 9.95 on, one decimal would round to "10.0", so the decimal is dropped there: 9.94 is
  // written as 9.9 and 9.96 as 10. The sign is left to the words above and below.
  p = put_fixed(p, shown, shown >= 9.95 ? 0 : 1);
  p = put(p, percent >= 0 ? "% above"sv : "% below"sv);
  p = put(p, " observed (log-mean), RMS "sv);
  p = put_fixed(p, c.rms, 3);
  return put(p, " in log10"sv);
}

// "1.2%": at most 330 characters.
char* put_percent(char* p, double share) {
  // share is a fraction of 1: 0.012 becomes "1.2%".
  const double percent = share * 100;
  p = put_fixed(p, percent, percent >= 9.95 ? 0 : 1);
  *p++ = '%';
  return p;
}

// An end of an interval to 3 significant digits ("0.0512", "1.27", "18.3",
// "31.2"): at most 16 characters. In integers, as every note of a run with
// points for every reach has four; values far beyond the range of the
// multipliers in the shortest form of 3 digits.
char* put_interval_end(char* p, double value) {
  // Written as a negated range so that NaN takes this way out too. The upper limit is 999.5
  // because anything from there on rounds to four digits.
  if (!(value >= 0.001 && value < 999.5)) return std::to_chars(p, p + 16, value, std::chars_format::general, 3).ptr;
  // Chosen so that the scaled value has three whole digits: 0.0512 takes 4 decimals and 18.3 takes
  // 1, giving 512 and 183 units.
  int decimals = value < 0.01 ? 5 : value < 0.1 ? 4 : value < 1 ? 3 : value < 10 ? 2 : value < 100 ? 1 : 0;
  constexpr double scales[] = {1, 10, 100, 1000, 10000, 100000};
  auto units = static_cast<std::uint32_t>(std::round(value * scales[decimals]));
  // A value that rounds up to the next power of ten has one decimal fewer.
  if (units >= 1000) {
    // 0.9996 first gives 1000 units at 3 decimals, then 100 at 2, and is written as "1.00".
    // decimals cannot fall below 0, as values under 999.5 do not reach 1000 units without
    // decimals.
    --decimals;
    units = static_cast<std::uint32_t>(std::round(value * scales[decimals]));
  }
  const char digits[3] = {static_cast<char>('0' + units / 100 % 10), static_cast<char>('0' + units / 10 % 10),
                          static_cast<char>('0' + units % 10)};
  // With 3 decimals or more the value is below 1 and its three digits all follow the point, after
  // decimals - 3 zeros: 512 units at 5 decimals become "0.00512".
  if (decimals >= 3) {
    p = put(p, "0."sv);
    for (int zeros = decimals - 3; zeros > 0; --zeros) *p++ = '0';
    return std::copy(digits, digits + 3, p);
  }
  // The digits are split around the point: 183 units at 1 decimal become "18", the point and "3".
  p = std::copy(digits, digits + 3 - decimals, p);
  if (decimals == 0) return p;
  *p++ = '.';
  return std::copy(digits + 3 - decimals, digits + 3, p);
}

// Why the points leave a multiplier open: at most 120 characters.
char* put_open_reason(char* p, std::string_view name, const reach_fit& fit) {
  p = put(p, name);
  p = put(p, " not determined by the points ("sv);
  // Checked first, as with no more points than multipliers the flow shares are not the reason
  // given. Two points for two multipliers read "2 points for 2 multipliers leave no scatter to
  // judge the fit by".
  if (fit.fit_points <= fit.fit_multipliers) {
    p = put_count(p, fit.fit_points, "point for "sv, "points for "sv);
    p = put_count(p, fit.fit_multipliers, "multiplier"sv, "multipliers"sv);
    p = put(p, fit.fit_points == 1 ? " leaves"sv : " leave"sv);
    return put(p, " no scatter to judge the fit by)"sv);
  }
  // The name selects the share as well as the words: any name other than NCH is taken for the
  // floodplain's, and the channel's share is what the floodplain leaves of 1.
  const bool channel = name == "NCH"sv;
  p = put(p, channel ? "the channel carries "sv : "the floodplain carries "sv);
  p = put_percent(p, channel ? 1 - fit.floodplain_share : fit.floodplain_share);
  return put(p, " of the flow at the observed depths)"sv);
}

// As floats: the float of 0.05 lies above 0.05.
bool at_range_end(const fitted_multiplier& m) {
  return m.fitted &&
         (m.value <= static_cast<float>(least_multiplier) || m.value >= static_cast<float>(most_multiplier));
}

// At most 200 characters.
char* put_multiplier(char* p, std::string_view name, const fitted_multiplier& m, float before,
                     const reach_fit& fit, std::string_view band) {
  // A multiplier ends in one of three ways: fitted, with its interval and the value it replaces;
  // left open, with the reason; or kept for lack of usable points. The fitted value is put from
  // m.text, as in the report, so both show the same digits.
  if (m.fitted) {
    p = put(p, name);
    *p++ = ' ';
    p = put(p, m.text);
    p = put(p, " ("sv);
    p = put_interval_end(p, m.low);
    *p++ = '-';
    p = put_interval_end(p, m.high);
    p = put(p, ") from "sv);
    p = put_shortest(p, before);
    // The limits are spelled out in the text, here and in the report's note, so a change to
    // least_multiplier or most_multiplier needs both texts changed.
    if (at_range_end(m)) p = put(p, ", the end of its range 0.05 to 20"sv);
    return p;
  }
  if (m.kept == kept_reason::not_determined) {
    p = put_open_reason(p, name, fit);
    p = put(p, ", kept at "sv);
    return put_shortest(p, before);
  }
  p = put(p, name);
  p = put(p, " kept at "sv);
  p = put_shortest(p, before);
  if (m.kept == kept_reason::no_point) return put(put(p, ", no observed point "sv), band);
  return put(p, ", the table has no positive discharge at its points"sv);
}

void append_number(std::string& text, double value, int decimals) {
  char digits[320];
  // NaN adds nothing, which leaves the CSV field empty.
  if (!std::isnan(value)) text.append(digits, put_fixed(digits, value, decimals));
}

void append_shortest(std::string& text, float value) {
  char digits[48];
  text.append(digits, put_shortest(digits, value));
}

void append_integer(std::string& text, std::int64_t n) {
  char digits[24];
  text.append(digits, put_integer(digits, n));
}

}  // namespace

// Adds one to three lines, each starting like "file:12: reach 340: note: ". The comparison before
// the fit comes first, then the points above the table's end if there are any, then the fitted
// multipliers if a fit was made.
void append_fit_notes(std::string& text, std::string_view file, std::uint64_t line, std::int32_t RCH,
                      const reach_fit& fit) {
  // The longest line: its head, a count, two misfits or two multipliers.
  char line_text[64 + 2 * 720 + 2 * 200 + 64];
  // The head is composed once and stays in the buffer; every line is then written from head_end
  // over the one before, and add_line copies head and line together.
  char* head_end = line_text;
  *head_end++ = ':';
  head_end = std::to_chars(head_end, head_end + 24, line).ptr;
  head_end = put(head_end, ": reach "sv);
  head_end = std::to_chars(head_end, head_end + 12, RCH).ptr;
  head_end = put(head_end, ": note: "sv);
  const auto add_line = [&](const char* end) {
    text.append(file);
    text.append(line_text, static_cast<std::size_t>(end - line_text));
  };
  const observed_comparison& c = fit.before;
  char* p = put_count(head_end, c.channel_points + c.floodplain_points, "observed point: "sv, "observed points: "sv);
  p = put_misfit(p, c);
  if (c.not_compared > 0) {
    p = put(p, "; "sv);
    // Both forms are the same, as these words do not change with the number.
    p = put_count(p, c.not_compared, "not compared"sv, "not compared"sv);
    p = put(p, ", where the table's discharge is no positive number"sv);
  }
  *p++ = '\n';
  add_line(p);
  if (c.beyond_table > 0) {
    p = put_count(head_end, c.beyond_table, "observed point"sv, "observed points"sv);
    p = put(p, " above the table's last depth "sv);
    p = put_fixed(p, c.last_depth, 3);
    p = put(p, " ft: compared with its last row\n"sv);
    add_line(p);
  }
  if (!fit.fit) return;
  p = put(head_end, "fitted "sv);
  p = put_multiplier(p, "NCH"sv, fit.NCH, fit.NCH_before, fit, "at or below bankfull"sv);
  p = put(p, ", "sv);
  p = put_multiplier(p, "NFP"sv, fit.NFP, fit.NFP_before, fit, "above bankfull"sv);
  p = put(p, ": "sv);
  p = put_misfit(p, fit.after);
  *p++ = '\n';
  add_line(p);
}

// The 17 columns here and the order of the fields in append_fit_report_row must be changed
// together.
const std::string_view fit_report_header =
    "RCH,CHANNEL_POINTS,FLOODPLAIN_POINTS,BEYOND_TABLE,BIAS_BEFORE,RMS_BEFORE,BIAS_AFTER,RMS_AFTER,"
    "NCH_BEFORE,NFP_BEFORE,NCH_AFTER,NFP_AFTER,NCH_LOW,NCH_HIGH,NFP_LOW,NFP_HIGH,NOTE\n";

// Each comma is added before its field whether or not a value follows, so a value left out gives
// an empty field and the later columns stay in place.
void append_fit_report_row(std::string& text, std::int32_t RCH, const reach_fit& fit) {
  const observed_comparison& c = fit.before;
  append_integer(text, RCH);
  for (const std::uint32_t n : {c.channel_points, c.floodplain_points, c.beyond_table}) {
    text += ',';
    append_integer(text, n);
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
  append_shortest(text, fit.NCH_before);
  text += ',';
  append_shortest(text, fit.NFP_before);
  const std::pair<const fitted_multiplier*, float> multipliers[] = {{&fit.NCH, fit.NCH_before},
                                                                    {&fit.NFP, fit.NFP_before}};
  for (const auto& [m, before] : multipliers) {
    text += ',';
    // Left empty without a fit or where the points leave the multiplier open. One kept for another
    // reason repeats its value from before, so the column then holds the multiplier still in use.
    if (!fit.fit || m->kept == kept_reason::not_determined) continue;
    if (m->fitted)
      text.append(m->text);
    else
      append_shortest(text, before);
  }
  for (const auto& [m, before] : multipliers) {
    for (const double end : {m->low, m->high}) {
      text += ',';
      // A kept multiplier has no interval, so both of its ends stay empty.
      if (m->fitted) append_number(text, end, 4);
    }
  }
  // Why an interval is empty, or that a multiplier is at an end of its range:
  // texts without commas or quotes, joined by semicolons.
  text += ',';
  if (!fit.fit) {
    text += '\n';
    return;
  }
  char note[2 * 200];
  char* p = note;
  const std::pair<std::string_view, std::string_view> bands[] = {{"NCH"sv, "at or below bankfull"sv},
                                                                 {"NFP"sv, "above bankfull"sv}};
  for (int i = 0; i < 2; ++i) {
    const fitted_multiplier& m = *multipliers[i].first;
    const auto [name, band] = bands[i];
    // Remembers the end before the separator. A multiplier with nothing to say sets p back to it,
    // which takes the "; " away again, so the note neither ends in a separator nor holds a doubled
    // one.
    char* const begin = p;
    if (p != note) p = put(p, "; "sv);
    if (m.kept == kept_reason::not_determined) {
      p = put_open_reason(p, name, fit);
    } else if (m.kept == kept_reason::no_point) {
      p = put(put(put(p, name), " kept: no observed point "sv), band);
    } else if (m.kept == kept_reason::not_compared) {
      p = put(put(p, name), " kept: the table has no positive discharge at its points"sv);
    } else if (at_range_end(m)) {
      p = put(put(p, name), " at the end of its range 0.05 to 20"sv);
    } else {
      p = begin;
    }
  }
  text.append(note, p);
  text += '\n';
}

// met runs parallel to observed.reaches and must have an entry for each of them. With no unmet
// reach the result is an empty string.
std::string unmet_reaches_warning(std::string_view observed_file, const observed_points& observed,
                                  const std::vector<bool>& met) {
  constexpr std::size_t most_named = 20;
  std::string names;
  std::size_t unmet = 0;
  for (std::size_t i = 0; i < observed.reaches.size(); ++i) {
    if (met[i]) continue;
    // Counting goes on past the twentieth reach while the naming stops: 23 unmet reaches give 20
    // numbers and " and 3 more".
    if (++unmet <= most_named) names += (unmet == 1 ? "" : ", ") + std::to_string(observed.reaches[i].RCH);
  }
  if (unmet == 0) return {};
  if (unmet > most_named) names += " and " + std::to_string(unmet - most_named) + " more";
  return "reachrate: " + std::string(observed_file) + ": warning: observed points of " +
         std::to_string(unmet) + (unmet == 1 ? " reach" : " reaches") + " not in the input: " + names + "\n";
}

}  // namespace reachrate
