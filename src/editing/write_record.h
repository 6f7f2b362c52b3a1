// write_record: the line or lines of one layout, composed from its items in
// order and appended to an output stream. Each call is specialised for its
// layout at compile time; the values must match the layout's fields, I
// fields taking std::int32_t and F and G fields float.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "editing/fixed_fields.h"
#include "editing/free_field.h"
#include "editing/layout.h"
#include "editing/output_stream.h"

namespace reachrate {

namespace write_record_detail {

// Which field (counting I and F items only) item Index is.
template <layout L, std::size_t Index>
consteval std::size_t field_number() {
  std::size_t fields = 0;
  for (std::size_t i = 0; i < Index; ++i)
    if (L.items[i].kind == item_kind::integer || L.items[i].kind == item_kind::fixed ||
        L.items[i].kind == item_kind::free)
      ++fields;
  return fields;
}

template <layout L, std::size_t Index, typename Values>
inline void put_item(char*& p, unsigned& pending_blanks, const Values& values) {
  constexpr layout_item item = L.items[Index];
  if constexpr (item.kind == item_kind::blanks) {
    pending_blanks += item.width;
  } else if constexpr (item.kind == item_kind::line_end) {
    *p++ = '\n';
    pending_blanks = 0;
  } else {
    std::memset(p, ' ', pending_blanks);
    p += pending_blanks;
    pending_blanks = 0;
    if constexpr (item.kind == item_kind::text) {
      std::memcpy(p, L.literal_chars + item.text_begin, item.text_length);
      p += item.text_length;
    } else {
      constexpr std::size_t field = field_number<L, Index>();
      using value_type = std::tuple_element_t<field, Values>;
      if constexpr (item.kind == item_kind::integer) {
        static_assert(std::is_same_v<value_type, std::int32_t>, "an I field takes a std::int32_t");
        write_integer_field<item.width>(p, std::get<field>(values));
      } else if constexpr (item.kind == item_kind::free) {
        static_assert(std::is_same_v<value_type, float>, "a G field takes a float");
        write_free_field(p, std::get<field>(values), item.width);
      } else {
        static_assert(std::is_same_v<value_type, float>, "an F field takes a float");
        write_fixed_field<item.width, item.decimals>(p, std::get<field>(values));
      }
      p += item.width;
    }
  }
}

}  // namespace write_record_detail

// The characters of one write of the layout composed at p, as write_record
// composes them; returns their end, and may store up to field_write_slack
// characters past it.
template <layout L, typename... Values>
inline char* compose_record(char* p, Values... values) {
  static_assert(sizeof...(Values) == L.field_count, "one value for each I and F field of the layout");
  const std::tuple<Values...> value_list{values...};
  unsigned pending_blanks = 0;
  [&]<std::size_t... Index>(std::index_sequence<Index...>) {
    (write_record_detail::put_item<L, Index>(p, pending_blanks, value_list), ...);
  }(std::make_index_sequence<L.item_count>{});
  *p++ = '\n';
  return p;
}

template <layout L, typename... Values>
inline void write_record(output_stream& out, Values... values) {
  static_assert(L.max_output_chars() + field_write_slack <= largest_write_chars, "a write fits its bound");
  char* p = begin_write(out, L.max_output_chars() + field_write_slack, L.text());
  end_write(out, compose_record<L>(p, values...));
}

}  // namespace reachrate
