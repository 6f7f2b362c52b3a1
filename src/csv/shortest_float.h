// The shortest text that reads back as exactly the given float: the fewest
// significant digits, the nearest of those, in fixed or scientific form,
// whichever is shorter (fixed on a tie); scientific with a signed exponent
// of at least two digits ("1e-05"). The same bytes as std::to_chars(float)
// without a format, in about two thirds of its time: the digits come from
// the Dragonbox step of {fmt}.
#pragma once

namespace reachrate {

// Writes at most 15 characters at p and returns their end. inf and -inf
// for the infinities; a NaN is the caller's to write.
char* write_shortest_float(char* p, float value);

}  // namespace reachrate
