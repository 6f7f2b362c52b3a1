// read_record: one line of the input into the fields of a layout, taken in
// order from column 1. A field ends after its w columns, at a comma (which
// it consumes) or at the line end (which it leaves for the later fields).
// A last line without a line end reads as if it had one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "editing/input_stream.h"
#include "editing/layout.h"

namespace reachrate {

inline constexpr int read_success = 0;
inline constexpr int read_end_of_input = -1;
inline constexpr int read_malformed = 115;

enum class field_status : unsigned char { read, malformed, input_ended };

// The characters of one line available to its fields: [p, end). When the
// line is complete, end is its line end; otherwise the input ended there.
struct field_cursor {
  const char* p;
  const char* end;
  bool complete;
};

field_status read_integer_field(field_cursor& cursor, unsigned width, std::int32_t& value);
field_status read_number_field(field_cursor& cursor, unsigned width, unsigned decimals, float& value);

// Eight number fields of eight columns, Fw.d with w 8, at chars, all 64
// columns there: where each holds the common shape
// [blanks][sign]digits[.digits][blanks], their values into values, as
// read_number_field reads them, and true; false, with nothing read, for any
// other text, and where the processor lacks AVX-512, whose vector unit
// reads the eight fields at once.
bool read_eight_plain_fields(const char* chars, unsigned decimals, float* values);
bool has_avx512_fields();

// The magnitude of a number field's value: the decimal number digits ×
// 10^scale (any count of digits, leading zeros allowed) to the nearest
// double, then to the nearest float.
float round_decimal_to_float(const char* digits, std::size_t count, long scale);
// The same decimal number to the nearest double (an infinity beyond the doubles).
double nearest_double(const char* digits, std::size_t count, long scale);

// 10^k for k up to 22 is exact in a double.
inline constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// whole × 10^scale, for scale within ±22 and whole below 2^53: one exact
// operation on two exact doubles, so the nearest double.
inline double scale_exactly(std::uint64_t whole, long scale) {
  const double mantissa = static_cast<double>(whole);
  return scale >= 0 ? mantissa * exact_powers_of_ten[scale] : mantissa / exact_powers_of_ten[-scale];
}

// The fields of one line already read: 0 or 115.
template <layout L, typename... Destinations>
int read_record_line(const input_line& line, Destinations&... destinations) {
  static_assert(sizeof...(Destinations) == L.field_count, "one destination for each field of the layout");
  static_assert(L.max_output_chars() <= sizeof(input_stream::long_line_head), "input layouts are at most 128 columns");
  field_cursor cursor{line.chars, line.chars + line.length, true};
  field_status status = field_status::read;
  auto read_one = [&]<std::size_t Index, typename Destination>(Destination& destination) {
    if (status != field_status::read) return;
    constexpr layout_item item = L.items[Index];
    if constexpr (item.kind == item_kind::integer) {
      static_assert(std::is_same_v<Destination, std::int32_t>, "an I field reads into a std::int32_t");
      status = read_integer_field(cursor, item.width, destination);
    } else {
      static_assert(item.kind == item_kind::fixed, "input layouts hold I and F fields only");
      static_assert(std::is_same_v<Destination, float>, "an F field reads into a float");
      status = read_number_field(cursor, item.width, item.decimals, destination);
    }
  };
  static_assert(L.item_count == L.field_count, "input layouts hold I and F fields only");
  [&]<std::size_t... Index>(std::index_sequence<Index...>) {
    (read_one.template operator()<Index>(destinations), ...);
  }(std::make_index_sequence<sizeof...(Destinations)>{});
  if (status == field_status::malformed) return read_malformed;
  return read_success;
}

template <layout L, typename... Destinations>
int read_record(input_stream& in, Destinations&... destinations) {
  if (in.end_reported) return read_end_of_input;
  const input_line line = read_line(in);
  if (!line.exists) {
    in.end_reported = true;
    return read_end_of_input;
  }
  return read_record_line<L>(line, destinations...);
}

}  // namespace reachrate
