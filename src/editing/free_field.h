// Gw: a field read as a free number (any decimals, or an exponent), as the
// row fields of the model layout are. The value is written right-justified
// in exactly w columns with as many significant digits as they hold: the
// shortest text that reads back as the float where it fits, else the
// nearest text with the most digits that fit, with an exponent only where
// that gives more digits than a plain decimal. Every text holds a point, so
// that a reader that takes decimals from its format still reads the value.
#pragma once

namespace reachrate {

// Writes exactly width characters at out: the value as above; "inf",
// "-inf" or "nan"; asterisks where not even one digit fits.
void write_free_field(char* out, float value, unsigned width);

}  // namespace reachrate
