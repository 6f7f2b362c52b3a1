// Prints the bits of every rating row of a few thousand reaches, generated
// and degenerate, each row's fields and the rows as the FTABLE block's
// writer composes them, the tables rated one at a time and several at a
// time; built at two optimisation levels and compared.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "../../bench/reach_generator.h"
#include "editing/fixed_fields.h"
#include "ftable/ftable_block.h"
#include "rating/rating_table.h"

namespace {

void print_rows(const reachrate::rating_table& table) {
  using namespace reachrate;
  for (int at = 0; at < table.ROWS; ++at) {
    const rating_row& row = table.rows[at];
    char text[50 + field_write_slack];
    write_fixed_field<10, 3>(text, row.DEPTH);
    write_fixed_field<10, 3>(text + 10, row.AREA);
    write_fixed_field<10, 2>(text + 20, row.VOLUME);
    write_fixed_field<10, 2>(text + 30, row.DISCH[0]);
    write_fixed_field<10, 1>(text + 40, row.FLO_THRU);
    std::printf("%08x %08x %08x %08x %08x %.50s\n", std::bit_cast<std::uint32_t>(row.DEPTH),
                std::bit_cast<std::uint32_t>(row.AREA), std::bit_cast<std::uint32_t>(row.VOLUME),
                std::bit_cast<std::uint32_t>(row.DISCH[0]), std::bit_cast<std::uint32_t>(row.FLO_THRU), text);
  }
  // The computed rows as the block's writer composes them.
  char rows[(trapezoid_rows - 1) * ftable_row_chars + field_write_slack];
  const char* end = compose_ftable_rows(rows, &table.rows[1], table.ROWS - 1);
  std::fwrite(rows, 1, static_cast<std::size_t>(end - rows), stdout);
}

}  // namespace

// The tables one at a time, then several at a time as the reach loops rate them.
int main() {
  using namespace reachrate;
  bench::reach_generator generator;
  const float specials[] = {0.0f, -0.0f, 1e-30f, 1e30f, -3.5f, 7.0f, 1.0f / 3.0f};
  std::vector<reach_record> reaches;
  for (int i = 0; i < 4000; ++i) {
    reach_record r = bench::generate_reach(generator, i + 1);
    if (i % 10 == 0) {
      float* fields[] = {&r.LENGTH, &r.ELUP, &r.ELDN, &r.W1, &r.W2, &r.BKFH, &r.SFP, &r.NCH, &r.NFP};
      *fields[i / 10 % 9] = specials[i / 90 % 7];
    }
    print_rows(compute_rating_table(r));
    reaches.push_back(r);
  }
  std::vector<rating_table> tables(reaches.size());
  compute_rating_tables(reaches.data(), static_cast<int>(reaches.size()), tables.data());
  for (const rating_table& table : tables) print_rows(table);
  return 0;
}
