/*
 * Checks the CSV output at two levels. The first two tests write tables through a captured output
 * stream, then split the text back into lines and fields and compare every number with the table
 * it came from. The last test drives the float printer directly, holding its text against
 * std::to_chars, first one value at a time and then in batches through the two-pass route. Random
 * inputs come from engines with fixed seeds, mixed with hand-picked edge values.
 */
#include "csv/csv_output.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "csv/shortest_float.h"
#include "support/stream_capture.h"
#include "support/worked_reach.h"

namespace reachrate {
namespace {

// Empty parts are kept, so "a,,b" gives three parts and an empty text gives one. On the last part
// end is npos, and substr clamps the oversized count to the end of the text.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// The whole field must be consumed, so trailing characters fail the check as surely as an
// unreadable number. The failure is not fatal: the caller still gets a value and goes on.
float parse_float(const std::string& text) {
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_TRUE(error == std::errc{} && end == text.data() + text.size()) << text;
  return value;
}

// Each table's rows read back from the text, value by value: the same bits,
// a NaN for a NaN.
void expect_rows_read_back(const std::string& text, const std::vector<std::pair<std::int32_t, rating_table>>& tables) {
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(text.back(), '\n');
  // The final newline is cut off first; otherwise split would return an extra empty line and the
  // row count below would be off by one.
  std::vector<std::string> lines = split(text.substr(0, text.size() - 1), '\n');
  ASSERT_EQ(lines.size(), tables.size() * trapezoid_rows);
  std::size_t at = 0;
  for (const auto& [reach_number, table] : tables) {
    for (int row = 0; row < trapezoid_rows; ++row) {
      const std::vector<std::string> fields = split(lines[at++], ',');
      ASSERT_EQ(fields.size(), 7u) << lines[at - 1];
      EXPECT_EQ(fields[0], std::to_string(reach_number));
      EXPECT_EQ(fields[1], std::to_string(row));
      const rating_row& r = table.rows[row];
      // The order matches the header's columns after RCH and ROW, so stored[k] belongs to fields[2
      // + k]. Of DISCH, just the first element is compared.
      const float stored[] = {r.DEPTH, r.AREA, r.VOLUME, r.DISCH[0], r.FLO_THRU};
      for (int k = 0; k < 5; ++k) {
        const float read = parse_float(fields[2 + k]);
        // A NaN is checked by its text, because its sign and payload are not kept in "nan" and a
        // bit comparison could fail.
        if (std::isnan(stored[k])) {
          EXPECT_EQ(fields[2 + k], "nan");
        } else {
          // Comparing bits rather than values tells -0 from 0, which == would treat as equal.
          EXPECT_EQ(std::bit_cast<std::uint32_t>(read), std::bit_cast<std::uint32_t>(stored[k])) << fields[2 + k];
        }
      }
    }
  }
}

TEST(CsvOutput, TheWorkedReach) {
  const reach_record reach = testing::worked_reach(7);
  const std::string text = testing::capture_output([&](output_stream& out) {
    write_csv_header(out);
    write_csv_rows(out, reach, compute_rating_table(reach));
  });
  const std::string head = "RCH,ROW,DEPTH_FT,AREA_AC,VOLUME_ACFT,DISCH_CFS,FLOTHRU_MIN\n";
  ASSERT_EQ(text.substr(0, head.size()), head);
  EXPECT_TRUE(text.substr(head.size()).starts_with("7,0,0,0,0,0,0\n7,1,0.5,6.565656,3.")) << text;
  // The last row is number 18, so a table has 19 rows of five values, 95 in all.
  EXPECT_TRUE(text.ends_with("\n7,18,24,557.57574,5181.8184,64908.09,57.958878\n")) << text;
  expect_rows_read_back(text.substr(head.size()), {{7, compute_rating_table(reach)}});
}

// Generated reaches, degenerate ones among them, and tables of arbitrary
// bit patterns with every special value: each value reads back exactly.
TEST(CsvOutput, ValuesReadBackBitForBit) {
  std::mt19937 random(2026);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<std::pair<std::int32_t, rating_table>> tables;
  for (int i = 0; i < 400; ++i) {
    reach_record r;
    // The cast comes before the subtraction so that it is done in signed arithmetic, giving reach
    // numbers from -100000 to 99999.
    r.RCH = static_cast<std::int32_t>(random() % 200000) - 100000;
    r.LENGTH = 0.1f + 30 * unit(random);
    r.ELUP = 100 + 2000 * unit(random);
    r.ELDN = r.ELUP - 40 * unit(random);
    r.W1 = 1 + 400 * unit(random);
    r.W2 = r.W1 + 300 * unit(random);
    r.BKFH = 0.5f + 15 * unit(random);
    r.SFP = 0.0005f + 0.2f * unit(random);
    r.NCH = 0.5f + unit(random);
    r.NFP = 0.5f + 2 * unit(random);
    // Remainders 1 to 5 each spoil 50 of the 400 reaches; 0, 6 and 7 leave 150 as generated.
    switch (i % 8) {  // the degenerate reaches that give infinities and NaNs
      case 1: r.LENGTH = 0; break;
      case 2: r.ELDN = r.ELUP; break;
      case 3: r.W1 = r.W2 = 0; break;
      case 4: r.SFP = 0; break;
      case 5: r.BKFH = -r.BKFH; break;
      default: break;
    }
    tables.emplace_back(r.RCH, compute_rating_table(r));
  }
  const float specials[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                            -0.0f, std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::max(), -1.17549435e-38f, 1e-10f, 123456789.0f};
  for (int t = 0; t < 100; ++t) {
    rating_table table;
    table.ROWS = trapezoid_rows;
    for (int row = 0; row < trapezoid_rows; ++row) {
      float* values[] = {&table.rows[row].DEPTH, &table.rows[row].AREA, &table.rows[row].VOLUME,
                         &table.rows[row].DISCH[0], &table.rows[row].FLO_THRU};
      // The first ten tables draw only from the specials, 950 draws in all; the other ninety take
      // raw 32-bit patterns.
      for (float* value : values)
        *value = t < 10 ? specials[random() % std::size(specials)] : std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    }
    // These numbers start at -2147483648, far below the generated reaches' range, so the first
    // such line marks where the generated part of the text ends.
    tables.emplace_back(std::numeric_limits<std::int32_t>::min() + t, table);
  }
  const std::string text = testing::capture_output([&](output_stream& out) {
    for (const auto& [reach_number, table] : tables) {
      reach_record r;
      r.RCH = reach_number;
      write_csv_rows(out, r, table);
    }
  });
  expect_rows_read_back(text, tables);
  for (const char* special : {",inf", ",-inf", ",nan"}) EXPECT_NE(text.find(special), std::string::npos) << special;
  // Negative NaNs are among the specials, so this holds the writer to dropping a NaN's sign.
  EXPECT_EQ(text.find("-nan"), std::string::npos);
  // The generated reaches alone give infinities and NaNs, too.
  const std::string generated = text.substr(0, text.find("\n-2147483648,"));
  EXPECT_NE(generated.find("inf"), std::string::npos);
  EXPECT_NE(generated.find("nan"), std::string::npos);
}

// A sample of `make exhaustive`'s check: the values where the printer
// chooses between its forms (powers of ten, integers whose shortest digits
// are not their exact value, the ends of the float range), every float next
// to them, random bit patterns and values of a table's size, each against
// std::to_chars.
TEST(CsvOutput, ShortestFloatTextIsThatOfToChars) {
  std::vector<float> values = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
                               123456789.0f, 16777217.0f, 1.5e10f, 0.3f, 2.5f};
  for (float power = 1e-45f; power < 1e38f; power *= 10) values.push_back(power);
  for (std::uint32_t n = 1; n < 100000000; n = n * 3 + 1) values.push_back(static_cast<float>(n));
  std::mt19937 random(23);
  for (int i = 0; i < 2000000; ++i) values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(random())));
  // Values of a table's size, most of them with a point among their digits.
  std::uniform_real_distribution<float> decimal_exponent(-4.0f, 9.0f);
  for (int i = 0; i < 200000; ++i)
    values.push_back((i % 2 == 0 ? 1.0f : -1.0f) * std::pow(10.0f, decimal_exponent(random)));
  // The count is fixed before the loop because the loop appends to the same vector. Indexing also
  // stays valid when push_back reallocates, where an iterator would not.
  const std::size_t chosen = values.size();
  for (std::size_t i = 0; i < chosen; ++i)
    for (const int step : {-1, 1}) {
      const std::uint32_t bits = std::bit_cast<std::uint32_t>(values[i]);
      // Adding -1 as unsigned wraps around: from 0.0f it gives 0xffffffff, a NaN, which the
      // comparison below skips. One step above the largest float is infinity.
      values.push_back(std::bit_cast<float>(bits + static_cast<std::uint32_t>(step)));
    }
  int mismatches = 0;
  for (const float value : values) {
    if (std::isnan(value)) continue;
    char expected[32];
    char written[32];
    const std::string want(expected, std::to_chars(expected, expected + sizeof(expected), value).ptr);
    const std::string got(written, write_shortest_float(written, value));
    // Every mismatch is counted, but only the first ten are printed.
    if (got != want && ++mismatches <= 10)
      ADD_FAILURE() << std::hex << std::bit_cast<std::uint32_t>(value) << ": " << got << ", not " << want;
  }
  EXPECT_EQ(mismatches, 0);

  // The two passes of a table's rows write the same texts, a NaN as "nan".
  values.push_back(std::numeric_limits<float>::quiet_NaN());
  values.push_back(-std::numeric_limits<float>::quiet_NaN());
  // As many values as one table holds, 19 rows of five. The count is odd, so the values cannot all
  // be taken in pairs.
  constexpr std::size_t batch = 95;
  // The longest shortest text, such as -1.17549435e-38, has 15 characters, 16 with its comma, so
  // 17 per value is enough.
  std::vector<char> written(batch * 17 + 32);
  for (std::size_t first = 0; first < values.size(); first += batch) {
    const std::size_t count = std::min(batch, values.size() - first);
    std::string want;
    for (std::size_t i = first; i < first + count; ++i) {
      char text[32];
      want += ',';
      want += std::isnan(values[i]) ? std::string("nan") : std::string(text, std::to_chars(text, text + 32, values[i]).ptr);
    }
    shortest_decimal digits[batch];
    // The digits must be found before the writing pass, which takes them together with the same
    // values and count.
    find_shortest_digits(values.data() + first, count, digits);
    const char* end = write_comma_values(written.data(), values.data() + first, digits, count);
    // Only the text before end counts, since the buffer is reused and may hold leftovers of an
    // earlier batch.
    ASSERT_EQ(std::string(static_cast<const char*>(written.data()), end), want) << "values from " << first;
  }
}

}  // namespace
}  // namespace reachrate
