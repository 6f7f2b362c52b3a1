/*
 * Prepares text for an SVG document and estimates the room it takes. Escaping decodes UTF-8
 * strictly and puts U+FFFD where bytes or code points cannot be shown, while shortening and
 * measuring just skip continuation bytes to count characters. Tick labels are printed by snprintf
 * and then rewritten with commas or superscript powers. Wrapping breaks lines by the width
 * estimate, so its breaks are as approximate as that estimate.
 */
#include "plot/svg_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace reachrate {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at text[i] and its code point;
// 0 where the bytes there are not one.
std::size_t utf8_sequence(std::string_view text, std::size_t i, char32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // Leads 0xC0 and 0xC1 could begin nothing but overlong forms of ASCII, so they fall to the last
  // branch with stray continuation bytes and leads above 0xF4.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // The length is tested before byte(1) is read, so a sequence cut off by the end of the text is
  // not read past it.
  if (i + length > text.size() || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if (!is_continuation(byte(k))) return 0;
    // Six more bits per byte: E2 80 A6 takes code from 0x02 through 0x80 to 0x2026, the ellipsis.
    code = (code << 6) | (byte(k) & 0x3F);
  }
  return length;
}

// XML 1.0 leaves out U+FFFE and U+FFFF; C1 controls are allowed but show as nothing.
bool is_drawable(char32_t code) { return code >= 0xA0 && code != 0xFFFE && code != 0xFFFF; }

}  // namespace

void append_xml_text(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
          // Tabs and line breaks are replaced here too, so the output stays on one line.
          if (c < 0x20 || c == 0x7F)
            out += replacement_character;
          else
            out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    char32_t code = 0;
    const std::size_t length = utf8_sequence(text, i, code);
    // After a bad byte the scan moves on by one, so a good character right behind it survives. A
    // cut-off sequence such as E2 80 before a letter gives two replacement characters.
    if (length == 0) {
      out += replacement_character;
      ++i;
    } else {
      if (is_drawable(code))
        out.append(text.substr(i, length));
      else
        out += replacement_character;
      i += length;
    }
  }
}

std::string shorten_from_start(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (const char c : text) chars += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  if (chars <= max_chars) return std::string(text);
  // Expects max_chars of at least 1. "abcdef" cut to 4 drops 6 - 3 = 3 characters and gives the
  // ellipsis and "def".
  const std::size_t drop = chars - (max_chars - 1);  // one character's room for the ellipsis
  std::size_t start = 0;
  for (std::size_t seen = 0; start < text.size(); ++start) {
    if (is_continuation(static_cast<unsigned char>(text[start]))) continue;
    // Reached only at the first byte of a character, so a multi-byte character is not cut in half.
    if (seen == drop) break;
    ++seen;
  }
  return "\xE2\x80\xA6" + std::string(text.substr(start));
}

namespace {

// Digits grouped by thousands: 1234567.5 -> 1,234,567.5.
std::string group_thousands(std::string label) {
  const long digits_start = label[0] == '-' ? 1 : 0;
  const std::size_t point = label.find('.');
  const long whole_end = static_cast<long>(point == std::string::npos ? label.size() : point);
  // Going from right to left keeps the positions still to come valid. For -123456 a comma goes in
  // at 4 and the loop ends at 1, so none follows the minus sign.
  for (long at = whole_end - 3; at > digits_start; at -= 3) label.insert(static_cast<std::size_t>(at), 1, ',');
  return label;
}

std::string superscript(int number) {
  static constexpr std::array<std::string_view, 10> digits{"\u2070", "\u00B9", "\u00B2", "\u00B3", "\u2074",
                                                           "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
  std::string text = number < 0 ? "\u207B" : "";
  for (const char d : std::to_string(number < 0 ? -static_cast<long>(number) : number))
    text += digits[static_cast<std::size_t>(d - '0')];
  return text;
}

}  // namespace

std::string format_tick_label(double value, double step) {
  if (std::fabs(value) < step * 1e-6) value = 0;  // rounding noise of value = i * step, and -0
  // The small tolerance keeps a tick that rounding has put just below 0.001 or just above
  // 1,000,000 in plain form.
  const auto is_plain = [](double size) { return size >= 1e-3 * (1 - 1e-9) && size <= 1e6 * (1 + 1e-9); };
  const double size = std::fabs(value);
  char text[64];
  if (value == 0 && !is_plain(step)) return "0";
  if (value == 0 || is_plain(size)) {  // 0 with the decimals of its neighbours
    // A step of 0.05 needs ceil(1.30) = 2 decimals, so zero beside it reads 0.00. Taking off 1e-9
    // stops a step of 0.1 from getting a second decimal through rounding in log10.
    const int decimals = step >= 1 ? 0 : std::min(12, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    (void)std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return group_thousands(text);
  }
  // Enough significant digits to tell one tick from the next.
  const double digits = std::floor(std::log10(size)) - std::floor(std::log10(std::min(step, size))) + 1;
  (void)std::snprintf(text, sizeof(text), "%.*e", static_cast<int>(std::clamp(digits, 1.0, 9.0)) - 1, value);
  // For 2,500,000 at a step of 500,000, digits is 6 - 5 + 1 = 2, which prints 2.5e+06 and ends as
  // 2.5 times 10 to the sixth.
  const std::string label = text;  // -2.50e+06
  const std::size_t e = label.find('e');
  std::string mantissa = label.substr(0, e);
  if (mantissa.find('.') != std::string::npos) {
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
  }
  std::string power = "10" + superscript(std::stoi(label.substr(e + 1)));
  // A mantissa of one is left out, so 1e+07 becomes the bare power of ten.
  if (mantissa == "1") return power;
  if (mantissa == "-1") return "-" + power;
  return mantissa + "\u00D7" + power;
}

double text_width(std::string_view text, double font_size) {
  // Advance widths of the lower-case letters, in ems.
  static constexpr std::array<double, 26> lower{0.62, 0.64, 0.56, 0.64, 0.62, 0.36, 0.64, 0.64, 0.28,
                                                0.28, 0.58, 0.28, 0.98, 0.64, 0.62, 0.64, 0.64, 0.42,
                                                0.53, 0.4,  0.64, 0.6,  0.82, 0.6,  0.6,  0.53};
  double ems = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // A multi-byte character is counted once, at its first byte, with the wide 0.84 em of the last
    // branch.
    if (is_continuation(c)) continue;
    if (c >= 'a' && c <= 'z')
      ems += lower[c - 'a'];
    else if (c >= 'A' && c <= 'Z')
      ems += 0.72;
    else if (c >= '0' && c <= '9')
      ems += 0.64;
    else if (c == ' ' || c == ',' || c == '.' || c == ':' || c == ';' || c == '\'')
      ems += 0.34;
    else if (c == '(' || c == ')' || c == '-')
      ems += 0.4;
    else
      ems += c < 0x80 ? 0.64 : 0.84;
  }
  return ems * font_size;
}

std::vector<std::string> wrap_text(std::string_view text, double font_size, double width) {
  std::vector<std::string> lines;
  std::string line;
  const auto joined = [&](std::string_view more) {
    return line.empty() ? std::string(more) : line + " " + std::string(more);
  };
  const auto fits = [&](const std::string& candidate) { return text_width(candidate, font_size) <= width; };
  // Clauses that end with a comma stay whole where they fit on a line.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find(", ", start);
    // The comma stays with its clause, and start then skips the blank: "a, b" gives "a," and "b".
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view clause = text.substr(start, end - start);
    start = end + 1;
    if (std::string longer = joined(clause); fits(longer)) {
      line = std::move(longer);
    } else if (fits(std::string(clause))) {
      if (!line.empty()) lines.push_back(line);
      line = clause;
    } else {
      // A clause too wide for a line of its own is broken at blanks, beginning on the current line
      // to use up its room.
      for (std::size_t word_start = 0; word_start <= clause.size();) {
        std::size_t word_end = clause.find(' ', word_start);
        if (word_end == std::string_view::npos) word_end = clause.size();
        const std::string_view word = clause.substr(word_start, word_end - word_start);
        word_start = word_end + 1;
        std::string longer = joined(word);
        // An empty line takes the word whatever its width; otherwise an overlong word would push
        // out an empty line first.
        if (!line.empty() && !fits(longer)) {
          lines.push_back(line);
          line = word;
        } else {
          line = std::move(longer);
        }
      }
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace reachrate
