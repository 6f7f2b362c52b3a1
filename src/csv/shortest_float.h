// The shortest text that reads back as exactly the given float: the fewest
// significant digits, the nearest of those, in fixed or scientific form,
// whichever is shorter (fixed on a tie); scientific with a signed exponent
// of at least two digits ("1e-05"). The same bytes as std::to_chars(float)
// without a format, in under half of its time: the digits come from
// the Dragonbox step of {fmt}.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reachrate {

// Writes at most 15 characters at p and returns their end; it stores 17
// bytes from p, the caller's to write over. inf and -inf
// for the infinities; a NaN is the caller's to write.
char* write_shortest_float(char* p, float value);

// The shortest digits of a value: significand x 10^exponent; and, where the
// significand is below 10^8, its eight digits, leading zeros among them, as
// byte values 0 to 9, the first in the lowest byte.
struct shortest_decimal {
  std::uint32_t significand = 0;
  int exponent = 0;
  std::uint64_t digit_values = 0;
};

// A table's values are written in two passes, their digits found for all of
// them first: the searches, independent of one another, then overlap in the
// processor, where each text would otherwise wait for the one before it.
void find_shortest_digits(const float* values, std::size_t count, shortest_decimal* digits);
// Each value after a comma, as write_shortest_float writes it, a NaN as
// "nan"; it stores 17 bytes past where the last value begins.
char* write_comma_values(char* p, const float* values, const shortest_decimal* digits, std::size_t count);

}  // namespace reachrate
