// The yardstick: the same job written the straightforward way, with stdio
// streams and one snprintf per field. Same rating computation, same output
// bytes for well-formed records; reachrate must beat it by a wide margin.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rating/rating_table.h"

namespace {

// A field by the tool's rules: snprintf for the digits, asterisks if too wide.
void put_fixed(std::FILE* out, int width, int decimals, float value) {
  // The largest finite float has 39 digits before the point, so with at most 3 decimals the text
  // and its terminator fit in 64 bytes.
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, std::fabs(static_cast<double>(value)));
  // The sign depends on the rounded digits, not on the value alone: at 1 decimal -0.04 gives
  // "0.0", made up of zeros and the point only, and loses its minus, while -0.06 gives "0.1" and
  // keeps it. The sign is counted in the length, as it takes a column too.
  const bool minus = value < 0 && std::strspn(text, "0.") != std::strlen(text);
  const int length = static_cast<int>(std::strlen(text)) + (minus ? 1 : 0);
  if (length > width) {
    for (int i = 0; i < width; ++i) std::fputc('*', out);
    return;
  }
  // Here width - length is zero or more; it is the padding, printed as an empty string of that
  // width.
  std::fprintf(out, "%*s%s%s", width - length, "", minus ? "-" : "", text);
}

void put_integer(std::FILE* out, int width, int value) {
  char text[32];
  // The length includes a minus sign. A reach number of 12345 fits the echo line's 5 columns but
  // becomes **** in the 4 columns of the block.
  const int length = std::snprintf(text, sizeof(text), "%d", value);
  if (length > width) {
    for (int i = 0; i < width; ++i) std::fputc('*', out);
  } else {
    std::fprintf(out, "%*s", width, text);
  }
}

float field(const char* line, std::size_t length, std::size_t start) {
  // Eight characters at most go into nine zeroed bytes, so strtod finds a terminator. A field that
  // starts past the end of the line stays empty and reads as 0.
  char text[9] = {};
  if (start < length) std::memcpy(text, line + start, std::min<std::size_t>(8, length - start));
  return static_cast<float>(std::strtod(text, nullptr));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::FILE* in = std::fopen(argv[1], "r");
  std::FILE* out = std::fopen(argv[2], "w");
  if (in == nullptr || out == nullptr) return 1;
  std::printf("   RCH  LENGTH    ELUP    ELDN      W1      W2    BKFH     SFP     NCH     NFP\n\n");
  char line[256];
  while (std::fgets(line, sizeof(line), in) != nullptr) {
    std::size_t length = std::strcspn(line, "\r\n");
    char number[6] = {};
    std::memcpy(number, line, std::min<std::size_t>(5, length));
    reachrate::reach_record r;
    r.RCH = std::atoi(number);
    float* fields[] = {&r.LENGTH, &r.ELUP, &r.ELDN, &r.W1, &r.W2, &r.BKFH, &r.SFP, &r.NCH, &r.NFP};
    // Fields start at 5, 13 and so on to 69, so the last one ends at column 77. The echo decimals
    // below use the same index and must keep this order.
    for (int i = 0; i < 9; ++i) *fields[i] = field(line, length, 5 + 8 * static_cast<std::size_t>(i));
    std::putchar(' ');
    put_integer(stdout, 5, r.RCH);
    const int echo_decimals[] = {3, 1, 1, 1, 1, 2, 3, 3, 3};
    for (int i = 0; i < 9; ++i) put_fixed(stdout, 8, echo_decimals[i], *fields[i]);
    std::putchar('\n');

    const reachrate::rating_table table = reachrate::compute_rating_table(r);
    std::fputs("  FTABLE    ", out);
    put_integer(out, 4, r.RCH);
    std::fputs("\n ROWS COLS ***\n   19    4\n"
               "     DEPTH      AREA    VOLUME     DISCH  FLO-THRU ***\n"
               "      (FT)   (ACRES)   (AC-FT)     (CFS)     (MIN) ***\n"
               "      .000      .000     .0000      .000       0.0\n",
               out);
    // Row 0 is already in the fixed text above, so the computed rows start at 1.
    for (int row = 1; row < reachrate::trapezoid_rows; ++row) {
      const reachrate::rating_row& t = table.rows[row];
      put_fixed(out, 10, 3, t.DEPTH);
      put_fixed(out, 10, 3, t.AREA);
      put_fixed(out, 10, 2, t.VOLUME);
      put_fixed(out, 10, 2, t.DISCH[0]);
      put_fixed(out, 10, 1, t.FLO_THRU);
      std::fputc('\n', out);
    }
    std::fputs("  END FTABLE", out);
    put_integer(out, 4, r.RCH);
    std::fputs("\n\n", out);
  }
  // Buffered output may reach the file only at fclose, so a failure there must show in the exit
  // status.
  return std::fclose(out) == 0 && std::fclose(in) == 0 ? 0 : 1;
}
