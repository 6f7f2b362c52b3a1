// Layouts in the field notation, e.g. "(F10.3,F10.3,F10.2,F10.2,F10.1)",
// turned into item lists at compile time. A layout that does not parse
// does not compile; the notation itself is kept for diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace reachrate {

enum class item_kind : std::uint8_t {
  integer,  // Iw
  fixed,    // Fw.d
  free,     // Gw: as many significant digits as w columns hold (editing/free_field.h)
  blanks,   // nX
  text,     // 'quoted text'
  line_end  // /
};

struct layout_item {
  item_kind kind{};
  std::uint8_t width{};     // w of Iw, Fw.d, Gw; n of nX
  std::uint8_t decimals{};  // d of Fw.d
  std::uint8_t text_begin{};
  std::uint8_t text_length{};
};

inline constexpr std::size_t max_layout_items = 24;
inline constexpr std::size_t max_layout_chars = 96;

// Reached only while a layout is parsed at compile time: calling a function
// that is not constexpr stops the compilation, and the diagnostic names it.
void layout_error_expected_open_parenthesis();
void layout_error_expected_close_parenthesis();
void layout_error_unknown_item();
void layout_error_expected_width();
void layout_error_expected_decimals();
void layout_error_unclosed_text();
void layout_error_too_long();
void layout_error_text_after_close();

// A structural type, so that a layout can be a template argument and every
// write_record and read_record call is specialised for its layout.
struct layout {
  char notation[max_layout_chars]{};
  std::uint8_t notation_length{};
  char literal_chars[max_layout_chars]{};
  layout_item items[max_layout_items]{};
  std::uint8_t item_count{};
  std::uint8_t field_count{};

  template <std::size_t N>
  consteval layout(const char (&text)[N]) {  // NOLINT: implicit from a literal, as format strings are
    if (N - 1 >= max_layout_chars) layout_error_too_long();
    for (std::size_t i = 0; i + 1 < N; ++i) notation[i] = text[i];
    notation_length = static_cast<std::uint8_t>(N - 1);
    parse();
  }

  constexpr std::string_view text() const { return {notation, notation_length}; }
  constexpr std::string_view literal(const layout_item& item) const {
    return {literal_chars + item.text_begin, item.text_length};
  }

  // The most characters one write of this layout can produce, line ends included.
  constexpr std::size_t max_output_chars() const {
    std::size_t total = 1;
    for (std::size_t i = 0; i < item_count; ++i) {
      const layout_item& item = items[i];
      switch (item.kind) {
        case item_kind::integer:
        case item_kind::fixed:
        case item_kind::free:
        case item_kind::blanks: total += item.width; break;
        case item_kind::text: total += item.text_length; break;
        case item_kind::line_end: total += 1; break;
      }
    }
    return total;
  }

 private:
  consteval void add(layout_item item) {
    if (item_count >= max_layout_items) layout_error_too_long();
    items[item_count++] = item;
    if (item.kind == item_kind::integer || item.kind == item_kind::fixed || item.kind == item_kind::free)
      ++field_count;
  }

  consteval static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  consteval unsigned read_number(std::size_t& pos) const {
    unsigned value = 0;
    while (pos < notation_length && is_digit(notation[pos])) {
      value = value * 10 + static_cast<unsigned>(notation[pos] - '0');
      if (value > 255) layout_error_too_long();
      ++pos;
    }
    return value;
  }

  consteval void parse() {
    std::size_t pos = 0;
    std::size_t literal_used = 0;
    const std::size_t end = notation_length;
    if (pos >= end || notation[pos] != '(') layout_error_expected_open_parenthesis();
    ++pos;
    bool expect_item = true;
    while (true) {
      if (pos >= end) layout_error_expected_close_parenthesis();
      const char c = notation[pos];
      if (c == ')' && !expect_item) {
        ++pos;
        break;
      }
      if (c == ',' && !expect_item) {
        ++pos;
        expect_item = true;
        continue;
      }
      if (c == '/') {
        ++pos;
        add({item_kind::line_end});
        expect_item = false;
        continue;
      }
      if (!expect_item) layout_error_unknown_item();
      if (c == '\'') {
        ++pos;
        const std::size_t begin = literal_used;
        while (true) {
          if (pos >= end) layout_error_unclosed_text();
          if (notation[pos] == '\'') {
            if (pos + 1 < end && notation[pos + 1] == '\'') {
              literal_chars[literal_used++] = '\'';
              pos += 2;
              continue;
            }
            ++pos;
            break;
          }
          literal_chars[literal_used++] = notation[pos++];
        }
        add({item_kind::text, 0, 0, static_cast<std::uint8_t>(begin),
             static_cast<std::uint8_t>(literal_used - begin)});
        expect_item = false;
        continue;
      }
      const bool has_count = is_digit(c);
      const unsigned count = has_count ? read_number(pos) : 1;
      if (pos >= end) layout_error_unknown_item();
      const char kind = notation[pos++];
      if (kind == 'X') {
        if (!has_count || count == 0) layout_error_expected_width();
        add({item_kind::blanks, static_cast<std::uint8_t>(count)});
      } else if (kind == 'I' || kind == 'F' || kind == 'G') {
        if (count == 0) layout_error_expected_width();
        if (pos >= end || !is_digit(notation[pos])) layout_error_expected_width();
        const unsigned width = read_number(pos);
        if (width == 0) layout_error_expected_width();
        unsigned decimals = 0;
        if (kind == 'F') {
          if (pos >= end || notation[pos] != '.') layout_error_expected_decimals();
          ++pos;
          if (pos >= end || !is_digit(notation[pos])) layout_error_expected_decimals();
          decimals = read_number(pos);
          if (decimals >= width) layout_error_expected_decimals();
        }
        const item_kind field_kind = kind == 'I' ? item_kind::integer : kind == 'F' ? item_kind::fixed : item_kind::free;
        for (unsigned i = 0; i < count; ++i)
          add({field_kind, static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(decimals)});
      } else {
        layout_error_unknown_item();
      }
      expect_item = false;
    }
    if (pos != end) layout_error_text_after_close();
  }
};

}  // namespace reachrate
