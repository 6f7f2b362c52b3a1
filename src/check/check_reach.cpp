#include "check/check_reach.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "editing/fixed_fields.h"
#include "editing/read_record.h"
#include "ftable/ftable_block.h"
#include "model/model_block.h"

namespace reachrate {
namespace {

// Where the parts of a block stand in its text. Every line of these layouts
// has a fixed length, so the offsets follow from the layouts.
constexpr std::size_t rows_begin =
    ftable_opening_layout.max_output_chars() + ftable_size_heading_layout.max_output_chars() +
    ftable_size_layout.max_output_chars() + ftable_column_heading_layout.max_output_chars() +
    ftable_units_heading_layout.max_output_chars() + ftable_zero_row_layout.max_output_chars();
constexpr std::size_t row_chars = ftable_row_layout.max_output_chars();
constexpr int computed_rows = trapezoid_rows - 1;
constexpr std::size_t block_chars =
    rows_begin + computed_rows * row_chars + ftable_closing_layout.max_output_chars();
constexpr std::size_t opening_number_at = 12;  // after "  FTABLE    "
constexpr std::size_t number_width = 4;
constexpr std::size_t column_width = 10;
constexpr int column_count = 5;
static_assert(row_chars == column_count * column_width + 1);
// The model layout's opening and closing lines are one column shorter.
constexpr std::size_t model_rows_begin = rows_begin - 1;
constexpr std::size_t model_block_chars = block_chars - 2;
static_assert(model_opening_layout.max_output_chars() + 1 == ftable_opening_layout.max_output_chars());
static_assert(model_closing_layout.max_output_chars() + 1 == ftable_closing_layout.max_output_chars());
static_assert(model_row_layout.max_output_chars() == row_chars &&
              model_row_without_time_layout.max_output_chars() == row_chars);

// What the messages need to know of a column; decimals are used to write out a value that the
// block shows only as asterisks.
struct column_info {
  const char* name;
  int decimals;
  const char* unit;
};
constexpr std::array<column_info, column_count> columns{{{"DEPTH", 3, "ft"},
                                                         {"AREA", 3, "acres"},
                                                         {"VOLUME", 2, "acre-ft"},
                                                         {"DISCH", 2, "cfs"},
                                                         {"FLO-THRU", 1, "min"}}};
// This order is shared by the fields of a written row, the members of rating_row as
// rows_look_sound copies them, the columns array above and the bits of a column_set. Changing it
// in one place alone makes checks look at the wrong column.
enum column_index { depth_column, area_column, volume_column, discharge_column, flow_through_column };

using row_set = std::uint32_t;  // bit r for row r
constexpr row_set all_rows = ((row_set{1} << trapezoid_rows) - 1) & ~row_set{1};
constexpr row_set channel_rows = ((row_set{1} << 10) - 1) & ~row_set{1};  // rows 1-9
constexpr row_set floodplain_rows = all_rows & ~channel_rows;             // rows 10-18
using column_set = unsigned;
constexpr column_set all_columns = (1u << column_count) - 1;
constexpr column_set bit(int column) { return 1u << column; }

// LENGTH is in miles and the elevations are in feet, so the length is brought to feet to give a
// slope without a unit.
constexpr double feet_per_mile = 5280.0;
// A fall of 528 ft in one mile is exactly this slope.
constexpr double steep_bed_slope = 0.1;

// The fall is taken without its sign, so it does not matter which end is the higher. LENGTH must
// not be 0: both callers test LENGTH > 0 before they call. A fall of 10 ft over 1 mile gives 10 /
// 5280, about 0.0019.
double bed_slope(const reach_record& r) {
  return std::fabs(static_cast<double>(r.ELUP) - static_cast<double>(r.ELDN)) /
         (static_cast<double>(r.LENGTH) * feet_per_mile);
}

// A field of a block whose computed rows begin at offset first.
const char* field_at(std::string_view text, std::size_t first, int row, int column) {
  // Rows count from 1 here, so row 2, column 3 lies at first + 51 + 30. Nothing is bounds-checked:
  // the text must already be known to have the full length of its layout.
  return text.data() + first + static_cast<std::size_t>(row - 1) * row_chars + column * column_width;
}

// Tells whether a written value without a sign is above 0 after rounding; "0.00" has no such
// digit, "0.01" has one.
bool has_nonzero_digit(const char* field) {
  for (std::size_t i = 0; i < column_width; ++i)
    if (field[i] >= '1' && field[i] <= '9') return true;
  return false;
}

// Right-justified fields of one column, with the same decimals and no sign,
// compare as their text does: a blank sorts before every digit.
// Read as big-endian words, the first byte weighs most.
int compare_fields(const char* a, const char* b) {
  // The 10 characters are compared as one word of 8 bytes and one of 2. They are copied with
  // memcpy because a field may start at any address, aligned or not.
  std::uint64_t a_head, b_head;
  std::uint16_t a_tail, b_tail;
  std::memcpy(&a_head, a, 8);
  std::memcpy(&b_head, b, 8);
  std::memcpy(&a_tail, a + 8, 2);
  std::memcpy(&b_tail, b + 8, 2);
  // The split into 8 and 2 bytes needs a width of 10, and the byte swaps below give the order of
  // the text only where the lowest byte comes first in memory.
  static_assert(column_width == 10 && std::endian::native == std::endian::little);
  // After the swap the leftmost character weighs most. "     12.50" against "      9.75" first
  // differs at the sixth character, '1' against a blank, and the digit wins, so 12.50 is the
  // greater.
  const std::uint64_t x = __builtin_bswap64(a_head), y = __builtin_bswap64(b_head);
  if (x != y) return x < y ? -1 : 1;
  // The last two characters count only when the first eight are equal.
  const unsigned u = __builtin_bswap16(a_tail), v = __builtin_bswap16(b_tail);
  return u == v ? 0 : (u < v ? -1 : 1);
}

// The five values of each computed row of a table of the record's kind, row by row.
inline void copy_computed_rows(const rating_table& table, float* values) {
  for (int row = 1; row <= computed_rows; ++row) {
    const rating_row& r = table.rows[row];
    float* v = values + static_cast<std::ptrdiff_t>(row - 1) * column_count;
    v[0] = r.DEPTH, v[1] = r.AREA, v[2] = r.VOLUME, v[3] = r.DISCH[0], v[4] = r.FLO_THRU;
  }
}

}  // namespace

// The check that most reaches pass: numbers of the rows that are written as
// digits alone (finite, not below 0, well inside their columns, so no
// asterisks, inf, nan or minus sign can be in the text), a volume that rises
// and a discharge and surface area that do not fall, on the text.
bool rows_look_sound_scalar(const rating_table& table, std::string_view text) {
  if (text.size() != block_chars) return false;
  const std::size_t first = rows_begin;
  constexpr std::size_t value_count = std::size_t{computed_rows} * column_count;
  float values[value_count];
  copy_computed_rows(table, values);
  // Below these a value of its column is written in digits.
  static constexpr std::array<float, value_count> limits = [] {
    std::array<float, value_count> limit{};
    for (std::size_t i = 0; i < value_count; ++i) {
      const std::size_t column = i % column_count;
      limit[i] = column < 2 ? 9.9e5f : column < 4 ? 9.9e6f : 9.9e7f;
    }
    return limit;
  }();
  int plain = 1;
  for (std::size_t i = 0; i < value_count; ++i) plain &= (values[i] >= 0.0f) & (values[i] < limits[i]);
  if (plain == 0) return false;
  if (!has_nonzero_digit(field_at(text, first, 1, volume_column))) return false;
  for (int row = 2; row <= computed_rows; ++row) {
    auto falls = [&](int column) __attribute__((always_inline)) {
      return compare_fields(field_at(text, first, row, column), field_at(text, first, row - 1, column));
    };
    if (falls(volume_column) <= 0 || falls(discharge_column) < 0 || falls(area_column) < 0) return false;
  }
  return true;
}

// The same with AVX-512 for all the rows at once, on the fields' numbers: a
// field written in digits alone shows the whole number its value times
// 10^D rounds to (ties to even), with its point, right-justified, so that
// two fields of one column compare as their texts do as those numbers do.
// Each is found as the writer finds it, 2^52 plus the number in a double.
// GCC 12 takes the undefined first operands inside the AVX-512 intrinsics
// for uninitialized values.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define REACHRATE_AVX512 target("avx512f,avx512dq,avx512vl"), always_inline
// The depth, area, volume and discharge of four rows, the last repeated
// past row 18.
__attribute__((REACHRATE_AVX512)) inline __m512 four_rows(const rating_row* rows, int first) {
  const auto row = [rows](int r) { return _mm_loadu_ps(&rows[r < computed_rows ? r : computed_rows].DEPTH); };
  __m512 values = _mm512_castps128_ps512(row(first));
  values = _mm512_insertf32x4(values, row(first + 1), 1);
  values = _mm512_insertf32x4(values, row(first + 2), 2);
  return _mm512_insertf32x4(values, row(first + 3), 3);
}

// Of four rows in a register: the lanes whose values are not digits alone;
// the numbers of the first two rows (low) and the last two (high).
__attribute__((REACHRATE_AVX512)) inline __mmask16 number_rows(__m512 values, __m512d& low, __m512d& high) {
  const __m512 limits = _mm512_setr_ps(9.9e5f, 9.9e5f, 9.9e6f, 9.9e6f, 9.9e5f, 9.9e5f, 9.9e6f, 9.9e6f, 9.9e5f,
                                       9.9e5f, 9.9e6f, 9.9e6f, 9.9e5f, 9.9e5f, 9.9e6f, 9.9e6f);
  const __m512d scale = _mm512_setr_pd(1000.0, 1000.0, 100.0, 100.0, 1000.0, 1000.0, 100.0, 100.0);
  const __m512d shift = _mm512_set1_pd(0x1p52);
  low = _mm512_add_pd(_mm512_mul_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(values)), scale), shift);
  high = _mm512_add_pd(_mm512_mul_pd(_mm512_cvtps_pd(_mm512_extractf32x8_ps(values, 1)), scale), shift);
  return static_cast<__mmask16>(~_mm512_mask_cmp_ps_mask(_mm512_cmp_ps_mask(values, _mm512_setzero_ps(), _CMP_GE_OQ),
                                                         values, limits, _CMP_LT_OQ));
}

// The lanes of two rows (below) against the two above them (above, the row
// just above in its upper half) that break the order: a volume that does
// not rise, an area or discharge that falls.
__attribute__((REACHRATE_AVX512)) inline __mmask8 out_of_order(__m512d below, __m512d above) {
  constexpr __mmask8 rising = 0x44, not_falling = 0xAA;  // the volumes; the areas and discharges
  const __m512d row_above = _mm512_castsi512_pd(_mm512_alignr_epi64(_mm512_castpd_si512(below), _mm512_castpd_si512(above), 4));
  return static_cast<__mmask8>((~_mm512_cmp_pd_mask(below, row_above, _CMP_GT_OQ) & rising) |
                               (~_mm512_cmp_pd_mask(below, row_above, _CMP_GE_OQ) & not_falling));
}

__attribute__((target("avx512f,avx512dq,avx512vl"))) bool rows_look_sound_avx512(const rating_table& table,
                                                                                 std::string_view text) {
  if (text.size() != block_chars) return false;
  static_assert(offsetof(rating_row, AREA) == 4 && offsetof(rating_row, VOLUME) == 8 &&
                offsetof(rating_row, DISCH) == 12);
  const rating_row* const rows = table.rows.data();
  int times_plain = 1;
  for (int row = 1; row <= computed_rows; ++row)
    times_plain &= (rows[row].FLO_THRU >= 0.0f) & (rows[row].FLO_THRU < 9.9e7f);
  // Rows 1-4, 5-8, 9-12, 13-16 and 17-18; row 1 has no row above it, but a
  // volume that shows a digit other than 0.
  __m512d low[5], high[5];
  __mmask16 not_plain = 0;
  for (int group = 0; group < 5; ++group)
    not_plain |= number_rows(four_rows(rows, 1 + 4 * group), low[group], high[group]) &
                 static_cast<__mmask16>(group < 4 ? 0xFFFF : 0x00FF);
  __mmask8 disorder = out_of_order(low[0], low[0]) & 0xF0;
  disorder |= out_of_order(high[0], low[0]);
  for (int group = 1; group < 4; ++group)
    disorder |= out_of_order(low[group], high[group - 1]) | out_of_order(high[group], low[group]);
  disorder |= out_of_order(low[4], high[3]);
  const bool first_volume_shown = (_mm512_cmp_pd_mask(low[0], _mm512_set1_pd(0x1p52), _CMP_GT_OQ) & 0x04) != 0;
  return times_plain != 0 && not_plain == 0 && disorder == 0 && first_volume_shown;
}
#undef REACHRATE_AVX512
#pragma GCC diagnostic pop

bool has_avx512_checks() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl");
}

bool rows_look_sound(const rating_table& table, std::string_view text) {
  static const bool avx512 = has_avx512_checks();
  return avx512 ? rows_look_sound_avx512(table, text) : rows_look_sound_scalar(table, text);
}

namespace {

// The same for rows written as their exact numbers.
bool exact_rows_look_sound(const rating_table& table) {
  for (int row = 1; row <= computed_rows; ++row) {
    const rating_row& r = table.rows[row];
    const rating_row& above = table.rows[row - 1];
    if (!(std::isfinite(r.DEPTH) && std::isfinite(r.AREA) && std::isfinite(r.VOLUME) && std::isfinite(r.DISCH[0]) &&
          std::isfinite(r.FLO_THRU) && r.VOLUME > above.VOLUME && r.DISCH[0] >= above.DISCH[0] && r.AREA >= above.AREA))
      return false;
  }
  return true;
}

// The counterpart of record_causes: a record with any cause listed there fails here, so a new
// cause needs its test in both. Each test is worded so that a nan fails it; nan elevations pass
// the inequality but then fail the slope test. LENGTH > 0 has to stay first, as bed_slope divides
// by it.
bool record_looks_sound(const reach_record& r) {
  return r.LENGTH > 0 && r.BKFH > 0 && r.SFP > 0 && r.NCH > 0 && r.NFP > 0 && r.W1 >= 0 && r.W2 >= r.W1 &&
         r.ELUP != r.ELDN && bed_slope(r) <= steep_bed_slope;
}

// ---- the detailed look, for the reaches that fail the quick one ----

enum class value_kind : unsigned char { number, asterisks, infinite, not_a_number, blank, other };

struct written_value {
  value_kind kind = value_kind::other;
  const char* field = nullptr;  // its 10 characters; none for the fixed zero row
  std::string_view text;        // without its leading blanks
  bool exact = false;           // number holds it: a row's exact value, or a free number as read
  float number = 0;
};

// The last character tells what a field holds: fields are right-justified.
// Stored in place: a copy of the value, just composed, would wait for its
// parts to reach memory.
void read_written_value(const char* field, written_value& v) {
  v.field = field;
  // The loop leaves at least one character even in a blank field, so text is never empty and
  // text[0] can be read without a test.
  std::size_t first = 0;
  while (first + 1 < column_width && field[first] == ' ') ++first;
  // Only leading blanks go, so the view ends where the field ends.
  v.text = {field + first, column_width - first};
  const char last = field[column_width - 1];
  v.kind = last >= '0' && last <= '9' ? value_kind::number
           : last == '*'              ? value_kind::asterisks
           : last == 'f'              ? value_kind::infinite
           : last == 'n'              ? value_kind::not_a_number
                                      : value_kind::other;
}

// A free number of the model layout, read as a model input reader reads
// it, into a float: a point and an exponent where it has them; a blank
// field is one of the flow-through time, which those readers do not keep.
void read_free_value(const char* field, written_value& v) {
  read_written_value(field, v);
  if (v.kind == value_kind::asterisks || v.kind == value_kind::infinite || v.kind == value_kind::not_a_number) return;
  if (v.text == " ") {
    v.kind = value_kind::blank;
    return;
  }
  const char* end = v.text.data() + v.text.size();
  const std::from_chars_result read = std::from_chars(v.text.data(), end, v.number, std::chars_format::general);
  v.kind = read.ec == std::errc{} && read.ptr == end && std::isfinite(v.number) ? value_kind::number
                                                                                : value_kind::other;
  v.exact = v.kind == value_kind::number;
}

// The digits of a number without its point, with its sign.
std::int64_t scaled_value(const written_value& v) {
  // The zero row has no field and counts as 0 whatever decimals its text shows.
  if (v.field == nullptr) return 0;
  std::int64_t scaled = 0;
  // The point is skipped, so "-12.50" becomes -1250. That orders values rightly only within one
  // column, where all have the same decimals. Ten characters cannot overflow 64 bits.
  for (const char c : v.text)
    if (c >= '0' && c <= '9') scaled = scaled * 10 + (c - '0');
  return v.text[0] == '-' ? -scaled : scaled;
}

// Two numbers of one column: below 0, 0 or above 0, as a is below, equal
// to or above b.
int compare_values(const written_value& a, const written_value& b) {
  // Testing a alone is enough: the values of one block_facts are either all exact or all read from
  // text.
  if (a.exact) return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
  const bool a_negative = a.field != nullptr && a.text[0] == '-';
  const bool b_negative = b.field != nullptr && b.text[0] == '-';
  // The text comparison holds only for two real fields without a minus sign. Where a sign or the
  // zero row is involved, the scaled integers decide: "-0.50" against "0.25" is compared as -50
  // against 25.
  if (a.field != nullptr && b.field != nullptr && !a_negative && !b_negative) return compare_fields(a.field, b.field);
  const std::int64_t x = scaled_value(a), y = scaled_value(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Two rows whose numbers were compared. They need not be neighbours, since rows without a number
// in between are passed over.
struct row_step {
  int from;
  int to;
};

// What the text of one block shows, before any cause is looked for.
struct block_facts {
  bool complete = false;
  std::array<std::array<written_value, column_count>, trapezoid_rows> values{};
  std::array<row_set, column_count> asterisks{};
  std::array<row_set, column_count> infinite{};
  std::array<row_set, column_count> not_a_number{};
  std::array<row_set, column_count> negative{};  // the model layout only
  // In the model layout, whose readers stop at a depth or volume that
  // falls, and whose models divide by the rise of a volume that stays
  // level, volume_not_rising holds the level steps and volume_falling the
  // falling ones.
  std::vector<row_step> volume_not_rising;
  std::vector<row_step> volume_falling;
  std::vector<row_step> depth_falling;
  std::vector<row_step> discharge_falling;
  std::vector<row_step> area_falling;
};

// Row r's five fields; the block's lines are split at their line ends, so a
// block of another length is still read line by line.
float value_of(const rating_row& r, int column) {
  switch (column) {
    case depth_column: return r.DEPTH;
    case area_column: return r.AREA;
    case volume_column: return r.VOLUME;
    case discharge_column: return r.DISCH[0];
    default: return r.FLO_THRU;
  }
}

// Both readers below end with this call, so it is declared ahead of them. The default argument may
// be given only once and stands here, not at the definition.
void find_steps(block_facts& facts, bool model = false);

// Rows written as their exact numbers, as CSV output writes them.
block_facts read_exact_facts(const rating_table& table) {
  block_facts facts;
  facts.complete = true;
  // Row 0 is read too, as the value that row 1 is compared with.
  for (int row = 0; row <= computed_rows; ++row) {
    for (int column = 0; column < column_count; ++column) {
      written_value& v = facts.values[row][column];
      v.exact = true;
      v.number = value_of(table.rows[row], column);
      v.kind = std::isnan(v.number)   ? value_kind::not_a_number
               : std::isinf(v.number) ? value_kind::infinite
                                      : value_kind::number;
      // The zero row gets no bit in the sets: the code that takes and prints rows begins at row 1,
      // so its bit would never be dealt with.
      const row_set here = row_set{1} << row;
      if (row > 0 && v.kind == value_kind::infinite) facts.infinite[column] |= here;
      if (row > 0 && v.kind == value_kind::not_a_number) facts.not_a_number[column] |= here;
    }
  }
  // Exact rows have no model layout, so the default applies: level and falling volumes go into one
  // list, and depths are not compared.
  find_steps(facts);
  return facts;
}

block_facts read_block_facts(std::string_view text, bool model) {
  block_facts facts;
  constexpr std::size_t first_row_line = 6;
  std::array<std::string_view, first_row_line + computed_rows> lines{};
  if (text.size() == (model ? model_block_chars : block_chars)) {
    const std::size_t first = model ? model_rows_begin : rows_begin;
    for (int row = 1; row <= computed_rows; ++row)
      lines[first_row_line + static_cast<std::size_t>(row) - 1] = {field_at(text, first, row, 0), row_chars - 1};
  } else {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size() && count < lines.size();) {
      const std::size_t end = text.find('\n', at);
      if (end == std::string_view::npos) break;
      lines[count++] = text.substr(at, end - at);
      at = end + 1;
    }
    if (count < lines.size()) return facts;
  }
  facts.complete = true;
  facts.values[0][volume_column] = {value_kind::number, nullptr, ".0000"};
  facts.values[0][discharge_column] = {value_kind::number, nullptr, ".000"};
  facts.values[0][area_column] = {value_kind::number, nullptr, ".000"};
  facts.values[0][depth_column] = {value_kind::number, nullptr, ".000"};
  for (int row = 1; row <= computed_rows; ++row) {
    const std::string_view line = lines[first_row_line + static_cast<std::size_t>(row) - 1];
    for (int column = 0; column < column_count; ++column) {
      const std::size_t at = static_cast<std::size_t>(column) * column_width;
      if (line.size() < at + column_width) continue;
      written_value& v = facts.values[row][column];
      if (model)
        read_free_value(line.data() + at, v);
      else
        read_written_value(line.data() + at, v);
      const row_set here = row_set{1} << row;
      if (v.kind == value_kind::asterisks) facts.asterisks[column] |= here;
      if (v.kind == value_kind::infinite) facts.infinite[column] |= here;
      if (v.kind == value_kind::not_a_number) facts.not_a_number[column] |= here;
      if (model && v.kind == value_kind::number && v.number < 0) facts.negative[column] |= here;
    }
  }
  find_steps(facts, model);
  return facts;
}

// Each number is compared with the last number above it in its column; a
// row that is no number at all is reported on its own.
void find_steps(block_facts& facts, bool model) {
  // Steps whose order (below 0: falling, 0: level) is in [lowest, highest].
  auto steps = [&](int column, int lowest, int highest, std::vector<row_step>& out) {
    // Starts at the zero row, so a first row below 0 is found as a fall.
    int previous = 0;
    for (int row = 1; row <= computed_rows; ++row) {
      const written_value& v = facts.values[row][column];
      // previous is left alone, so with asterisks in row 10, row 11 is compared with row 9.
      if (v.kind != value_kind::number) continue;
      const int order = compare_values(v, facts.values[previous][column]);
      const int sign = order < 0 ? -1 : (order > 0 ? 1 : 0);
      if (sign >= lowest && sign <= highest) out.push_back({previous, row});
      // Moves on even after a fall, so the next row is measured against the fallen value. Volumes
      // of 5, 3, 4 give one step, from 5 to 3, and not two.
      previous = row;
    }
  };
  if (model) {
    steps(volume_column, 0, 0, facts.volume_not_rising);
    steps(volume_column, -1, -1, facts.volume_falling);
    steps(depth_column, -1, -1, facts.depth_falling);
  } else {
    // Outside the model layout a level volume is as bad as a falling one, so both share one list
    // and volume_falling stays empty.
    steps(volume_column, -1, 0, facts.volume_not_rising);
  }
  steps(discharge_column, -1, -1, facts.discharge_falling);
  steps(area_column, -1, -1, facts.area_falling);
}

// The same for the model layout's rows, on the numbers read from them.
bool free_rows_look_sound(std::string_view text) {
  const block_facts facts = read_block_facts(text, true);
  const auto none = [](const std::array<row_set, column_count>& rows) {
    for (const row_set r : rows)
      if (r != 0) return false;
    return true;
  };
  for (int row = 1; row <= computed_rows; ++row)
    for (int column = 0; column < flow_through_column; ++column)
      if (facts.values[row][column].kind != value_kind::number) return false;
  return facts.complete && none(facts.asterisks) && none(facts.infinite) && none(facts.not_a_number) &&
         none(facts.negative) && facts.volume_not_rising.empty() && facts.volume_falling.empty() &&
         facts.depth_falling.empty() && facts.discharge_falling.empty() && facts.area_falling.empty();
}

template <typename Integer>
void append_number(std::string& text, Integer value) {
  // Room for any 64-bit integer, which needs at most 20 characters with its sign. to_chars writes
  // no terminator, so the end it returns sets the length.
  char digits[24];
  text.append(digits, std::to_chars(digits, digits + sizeof(digits), value).ptr);
}

// Gives the fewest digits that read back as the same float, so a message shows 0.1 and not the
// longer expansion of the stored value.
std::string shortest(float value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof(text), value);
  return error == std::errc{} ? std::string(text, end) : std::string("?");
}

std::string fixed(double value, int decimals) {
  // Large enough for the greatest float, which has 39 digits before the point, with a sign and
  // three decimals; snprintf would cut off anything longer.
  char text[64];
  (void)std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

std::string rows_text(row_set rows) {
  std::string ranges;
  int count = 0;
  for (int row = 1; row < trapezoid_rows; ++row) {
    if ((rows & (row_set{1} << row)) == 0) continue;
    int last = row;
    while (last + 1 < trapezoid_rows && (rows & (row_set{1} << (last + 1))) != 0) ++last;
    if (!ranges.empty()) ranges += ", ";
    ranges += std::to_string(row);
    if (last > row) {
      ranges += '-';
      ranges += std::to_string(last);
    }
    count += last - row + 1;
    row = last;
  }
  return (count == 1 ? "row " : "rows ") + ranges;
}

// "a and b", "a, b and c"; with parts that hold an "and" themselves,
// "a, b, and c".
std::string joined(const std::vector<std::string>& parts, bool serial_comma = false) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += i + 1 < parts.size() ? ", " : (serial_comma && parts.size() > 2 ? ", and " : " and ");
    text += parts[i];
  }
  return text;
}

// "AREA and VOLUME inf in rows 10-18": columns with the same rows together.
std::vector<std::string> grouped_by_rows(const std::array<row_set, column_count>& rows, const char* word,
                                         bool with_verb) {
  std::vector<std::string> parts;
  // Columns already named together with an earlier one, so that none appears in two parts.
  column_set done = 0;
  for (int column = 0; column < column_count; ++column) {
    if (rows[column] == 0 || (done & bit(column)) != 0) continue;
    std::vector<std::string> names;
    for (int other = column; other < column_count; ++other) {
      // Only equal sets are joined; columns whose rows merely overlap each get a part of their
      // own.
      if (rows[other] != rows[column]) continue;
      names.emplace_back(columns[other].name);
      done |= bit(other);
    }
    std::string part = joined(names);
    if (with_verb) part += names.size() == 1 ? " is" : " are";
    parts.push_back(part + " " + word + " in " + rows_text(rows[column]));
  }
  return parts;
}

std::string steps_text(const block_facts& facts, const std::vector<row_step>& steps, int column) {
  constexpr std::size_t shown = 3;
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < steps.size() && i < shown; ++i) {
    const row_step& s = steps[i];
    auto shown_value = [&](const written_value& v) {
      return v.exact && v.field == nullptr ? shortest(v.number) : std::string(v.text);
    };
    parts.push_back("from " + shown_value(facts.values[s.from][column]) + " " + columns[column].unit + " in row " +
                    std::to_string(s.from) + " to " + shown_value(facts.values[s.to][column]) + " " +
                    columns[column].unit + " in row " + std::to_string(s.to));
  }
  std::string text = joined(parts);
  if (steps.size() > shown) text += ", and " + std::to_string(steps.size() - shown) + " more times";
  return text;
}

// A fault of the record and the part of the block it can spoil.
struct record_cause {
  // The message, columns and rows are set by record_causes. What follows starts empty and is
  // filled while the facts are shared out, and it decides between warning and error.
  std::string message;
  column_set columns = 0;
  row_set rows = 0;
  // What of the block it explains.
  std::array<row_set, column_count> asterisks{};
  std::array<row_set, column_count> infinite{};
  std::array<row_set, column_count> not_a_number{};
  std::array<row_set, column_count> negative{};
  bool volume_not_rising = false;
  bool volume_falling = false;
  bool depth_falling = false;
};

// Both have to match: a cause for DISCH in rows 10-18 explains neither DISCH in row 9 nor AREA in
// row 12.
bool explains(const record_cause& cause, int column, int row) {
  return (cause.columns & bit(column)) != 0 && (cause.rows & (row_set{1} << row)) != 0;
}

// The order of the tests matters, because cause_of gives each fact to the first cause that covers
// it. Faults that can spoil the whole table stand before those limited to a few columns or rows.
std::vector<record_cause> record_causes(const reach_record& r) {
  std::vector<record_cause> causes;
  auto add = [&](std::string message, column_set cols, row_set rows) {
    causes.push_back({std::move(message), cols, rows, {}, {}, {}, {}, false, false, false});
  };
  // A record of zeros would fail several of the tests below; it gets one message in place of them
  // all.
  if (r.RCH == 0 && r.LENGTH == 0 && r.ELUP == 0 && r.ELDN == 0 && r.W1 == 0 && r.W2 == 0 && r.BKFH == 0 &&
      r.SFP == 0 && r.NCH == 0 && r.NFP == 0) {
    add("every field is 0: there is no reach to rate", all_columns, all_rows);
    return causes;
  }
  // Written as a negated comparison so that a nan counts as a fault too; the tests of BKFH, SFP,
  // NCH and NFP do the same.
  if (!(r.LENGTH > 0))
    add("LENGTH is " + shortest(r.LENGTH) + " miles: a reach needs a length above 0", all_columns, all_rows);
  if (!(r.BKFH > 0))
    add("BKFH is " + shortest(r.BKFH) + " ft: without a bankfull height above 0 the depths of the table are " +
            (r.BKFH == 0 ? "all 0" : "below 0"),
        all_columns, all_rows);
  if (r.W1 < 0 || r.W2 < 0) {
    std::vector<std::string> negative;
    if (r.W1 < 0) negative.push_back("W1 is " + shortest(r.W1) + " ft");
    if (r.W2 < 0) negative.push_back("W2 is " + shortest(r.W2) + " ft");
    add(joined(negative) + ": a width cannot be negative", all_columns, all_rows);
  }
  // Can explain only rows 10-18. A bad value in rows 1-9 is left for another cause or is reported
  // on its own.
  if (!(r.SFP > 0))
    add("SFP is " + shortest(r.SFP) + ": the floodplain must rise away from the channel, at a slope above 0",
        all_columns, floodplain_rows);
  if (!(r.NCH > 0))
    add("NCH is " + shortest(r.NCH) + ": the channel roughness multiplier must be above 0",
        bit(discharge_column) | bit(flow_through_column), all_rows);
  if (!(r.NFP > 0))
    add("NFP is " + shortest(r.NFP) + ": the floodplain roughness multiplier must be above 0",
        bit(discharge_column) | bit(flow_through_column), floodplain_rows);
  if (r.ELUP == r.ELDN)
    add("ELUP and ELDN are both " + shortest(r.ELUP) + " ft: a bed slope of 0 gives no flow (DISCH 0.00 in every row)",
        bit(discharge_column) | bit(flow_through_column), all_rows);
  // Negative widths have been reported above, so only two valid widths are compared here.
  if (r.W1 >= 0 && r.W2 >= 0 && r.W1 > r.W2)
    add("the bottom width W1 (" + shortest(r.W1) + " ft) is above the bankfull top width W2 (" + shortest(r.W2) +
            " ft): the channel narrows upwards; are the two widths swapped?",
        bit(area_column), channel_rows);
  // The first two tests make sure that bed_slope has a length to divide by, and that a flat bed is
  // not reported twice. A fall of 600 ft over 1 mile gives 0.114 and is reported.
  if (r.LENGTH > 0 && r.ELUP != r.ELDN && bed_slope(r) > steep_bed_slope) {
    const double fall = std::fabs(static_cast<double>(r.ELUP) - static_cast<double>(r.ELDN));
    char slope[32];
    (void)std::snprintf(slope, sizeof(slope), "%.3g", bed_slope(r));
    // The empty column and row sets mean that it explains no fact of the block, so this cause
    // always ends as a warning.
    add(std::string("the bed slope is ") + slope + " (a fall of " + shortest(static_cast<float>(fall)) +
            " ft over " + shortest(r.LENGTH) +
            " miles), above 0.1: too steep for Manning's equation; check ELUP, ELDN and LENGTH",
        0, 0);
  }
  return causes;
}

// The first cause that can explain a fact takes it.
record_cause* cause_of(std::vector<record_cause>& causes, int column, int row) {
  // The pointer leads into the vector, so no cause may be added while it is in use.
  for (record_cause& cause : causes)
    if (explains(cause, column, row)) return &cause;
  // A fact without a cause stays in the block's facts and gets a finding of its own.
  return nullptr;
}

void take_rows(std::vector<record_cause>& causes, std::array<row_set, column_count>& rows,
               std::array<row_set, column_count> record_cause::*explained) {
  for (int column = 0; column < column_count; ++column) {
    for (int row = 1; row < trapezoid_rows && rows[column] != 0; ++row) {
      const row_set here = row_set{1} << row;
      if ((rows[column] & here) == 0) continue;
      if (record_cause* cause = cause_of(causes, column, row)) {
        ((*cause).*explained)[column] |= here;
        rows[column] &= ~here;
      }
    }
  }
}

// The steps a cause explains are its own; explained, where given, tells
// that the cause spoiled the block by them.
void drop_explained_steps(std::vector<record_cause>& causes, std::vector<row_step>& steps, int column,
                          bool record_cause::*explained = nullptr) {
  std::vector<row_step> left;
  for (const row_step& s : steps) {
    // A step is judged by the row it leads to, so a cause for rows 10-18 takes the step from row 9
    // to 10, but not the one from 8 to 9.
    record_cause* cause = cause_of(causes, column, s.to);
    if (cause == nullptr) {
      left.push_back(s);
    } else if (explained != nullptr) {
      (*cause).*explained = true;
    }
  }
  steps = std::move(left);
}

void detailed_findings(const reach_record& record, const rating_table& table, std::string_view block_text,
                       bool model, std::vector<finding>& findings) {
  block_facts facts = block_text.empty() ? read_exact_facts(table) : read_block_facts(block_text, model);
  std::vector<record_cause> causes = record_causes(record);
  take_rows(causes, facts.infinite, &record_cause::infinite);
  take_rows(causes, facts.not_a_number, &record_cause::not_a_number);
  take_rows(causes, facts.asterisks, &record_cause::asterisks);
  take_rows(causes, facts.negative, &record_cause::negative);
  drop_explained_steps(causes, facts.volume_not_rising, volume_column, &record_cause::volume_not_rising);
  drop_explained_steps(causes, facts.volume_falling, volume_column, &record_cause::volume_falling);
  drop_explained_steps(causes, facts.depth_falling, depth_column, &record_cause::depth_falling);
  drop_explained_steps(causes, facts.discharge_falling, discharge_column);
  drop_explained_steps(causes, facts.area_falling, area_column);

  for (const record_cause& cause : causes) {
    std::vector<std::string> spoiled = grouped_by_rows(cause.infinite, "inf", false);
    for (std::string& part : grouped_by_rows(cause.not_a_number, "nan", false)) spoiled.push_back(std::move(part));
    for (std::string& part : grouped_by_rows(cause.asterisks, "written as asterisks", false))
      spoiled.push_back(std::move(part));
    for (std::string& part : grouped_by_rows(cause.negative, "below 0", false)) spoiled.push_back(std::move(part));
    if (cause.volume_not_rising) spoiled.emplace_back("a VOLUME column that does not rise");
    if (cause.volume_falling) spoiled.emplace_back("a VOLUME column that falls");
    if (cause.depth_falling) spoiled.emplace_back("a DEPTH column that falls");
    if (spoiled.empty()) {
      findings.push_back({finding_level::warning, cause.message});
    } else {
      findings.push_back({finding_level::error, cause.message + "; the block has " + joined(spoiled, true)});
    }
  }

  for (std::string& part : grouped_by_rows(facts.infinite, "inf", true))
    findings.push_back({finding_level::error, std::move(part)});
  for (std::string& part : grouped_by_rows(facts.not_a_number, "nan", true))
    findings.push_back({finding_level::error, std::move(part)});
  for (std::string& part : grouped_by_rows(facts.negative, "below 0", true))
    findings.push_back({finding_level::error, part + ": a model input reader stops at a negative value"});
  for (int column = 0; column < column_count; ++column) {
    const row_set rows = facts.asterisks[column];
    if (rows == 0) continue;
    int first = 1;
    while ((rows & (row_set{1} << first)) == 0) ++first;
    const float value = column == depth_column      ? table.rows[first].DEPTH
                        : column == area_column     ? table.rows[first].AREA
                        : column == volume_column   ? table.rows[first].VOLUME
                        : column == discharge_column ? table.rows[first].DISCH[0]
                                                     : table.rows[first].FLO_THRU;
    findings.push_back({finding_level::error,
                        std::string(columns[column].name) + " does not fit its 10 columns in " + rows_text(rows) +
                            " and is written as asterisks (row " + std::to_string(first) + ": " +
                            fixed(value, columns[column].decimals) + " " + columns[column].unit + ")"});
  }
  if (!facts.volume_not_rising.empty() && !model) {
    findings.push_back({finding_level::error,
                        "VOLUME does not rise " + steps_text(facts, facts.volume_not_rising, volume_column) +
                            ": a model interpolating on the volume cannot use the table"});
  }
  if (!facts.volume_falling.empty()) {
    findings.push_back({finding_level::error,
                        "VOLUME falls as the water rises, " + steps_text(facts, facts.volume_falling, volume_column) +
                            ": a model input reader stops at the table"});
  }
  if (!facts.depth_falling.empty()) {
    findings.push_back({finding_level::error,
                        "DEPTH falls from one row to the next, " +
                            steps_text(facts, facts.depth_falling, depth_column) +
                            ": a model input reader stops at the table"});
  }
  if (!facts.volume_not_rising.empty() && model) {
    findings.push_back({finding_level::error,
                        "VOLUME does not rise " + steps_text(facts, facts.volume_not_rising, volume_column) +
                            ": a model finds the depth between two rows from their rise in volume, and divides "
                            "by zero on a level step"});
  }
  if (!facts.discharge_falling.empty()) {
    findings.push_back({finding_level::warning,
                        "DISCH falls as the water rises, " +
                            steps_text(facts, facts.discharge_falling, discharge_column) +
                            ": routing may be unstable"});
  }
  if (!facts.area_falling.empty()) {
    findings.push_back({finding_level::warning,
                        "AREA falls as the water rises, " + steps_text(facts, facts.area_falling, area_column)});
  }
  if (!facts.complete) findings.push_back({finding_level::error, "the block is not complete"});
}

std::string plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

struct field_info {
  const char* name;
  unsigned width;
};
// In the order of the record. As full fields they stand in columns 1-5, 6-13, 14-21 and so on;
// walk_record_fields reads the first as an integer and the others as floats.
constexpr std::array<field_info, 10> record_fields{{{"RCH", 5},
                                                   {"LENGTH", 8},
                                                   {"ELUP", 8},
                                                   {"ELDN", 8},
                                                   {"W1", 8},
                                                   {"W2", 8},
                                                   {"BKFH", 8},
                                                   {"SFP", 8},
                                                   {"NCH", 8},
                                                   {"NFP", 8}}};

// Puts text from the input between quotes with its unprintable bytes escaped, so that a message
// stays on one line of plain ASCII. A backslash is escaped as well, as \x5c, so it cannot be
// mistaken for the start of an escape.
std::string shown_text(std::string_view text) {
  std::string shown = "'";
  for (const char c : text) {
    // char may be signed; without the cast, bytes from 0x80 up could be negative and print wrongly
    // as hexadecimal.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t') {
      shown += "\\t";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (byte < 0x20 || byte >= 0x7f || c == '\\') {
      char escaped[8];
      (void)std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown + "'";
}

// What the first bytes show that the columns cannot.
std::string encoding_hint(std::string_view line) {
  const auto starts = [&](std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; };
  if (starts("\xEF\xBB\xBF"))
    return "the file starts with a UTF-8 byte-order mark, which shifts every column; save it without one";
  // Plain letters in UTF-16 carry a zero byte each, so a zero byte gives the encoding away even
  // without a byte-order mark.
  if (starts("\xFF\xFE") || starts("\xFE\xFF") || line.find('\0') != std::string_view::npos)
    return "the file is UTF-16 (two bytes a character); save it as plain ASCII or UTF-8 text";
  if (line.find('\r') != std::string_view::npos)  // a CR before an LF is gone already
    return "the lines end in carriage returns without line feeds; save the file with LF or CR LF line ends";
  // Empty stands for no hint, and the callers test for it.
  return {};
}

}  // namespace

namespace {

// The text of a finding about the number at p, from literal pieces, whose
// sizes the copies know; at most number_text_chars characters. Returns its end.
constexpr std::size_t number_text_chars = 256;
char* put_number_text(char* p, const finding& f) {
  const auto put = [&p](const auto& literal) {
    std::memcpy(p, literal, sizeof(literal) - 1);
    p += sizeof(literal) - 1;
  };
  put("reach number ");
  p = std::to_chars(p, p + 12, f.RCH).ptr;
  switch (f.about_number) {
    case number_fault::not_a_table_number:
      put(" is not a table number of 1 to 999, the numbers model input readers take from columns 13-15 of the "
          "FTABLE and END FTABLE lines: no model can find the table");
      break;
    case number_fault::written_as_stars:
      put(" does not fit the 4 columns of the FTABLE and END FTABLE lines and is written as ****: no model can "
          "find the table");
      break;
    case number_fault::met_before:
      put(" is also the reach on line ");
      p = std::to_chars(p, p + 24, f.line_before).ptr;
      put(": two tables with one number");
      break;
    case number_fault::none: break;
  }
  return p;
}

finding about_number(std::int32_t RCH, number_fault fault, std::uint64_t line_before = 0) {
  return {finding_level::error, {}, fault, RCH, line_before};
}

}  // namespace

bool table_is_usable(const reach_record& record, const rating_table& table, bool exact_rows) {
  constexpr std::size_t value_count = std::size_t{computed_rows} * column_count;
  float values[value_count];
  copy_computed_rows(table, values);
  if (exact_rows) {
    int finite = 1;
    for (const float v : values) finite &= static_cast<int>(std::isfinite(v));
    return finite != 0;
  }
  if (record.RCH > 9999 || record.RCH < -999) return false;
  // Well inside these a value of its column is written in digits; nearer
  // the edges, and for inf and nan, the field as written tells.
  static constexpr std::array<float, value_count> limits = [] {
    std::array<float, value_count> limit{};
    for (std::size_t i = 0; i < value_count; ++i) {
      const std::size_t column = i % column_count;
      limit[i] = column < 2 ? 9.9e4f : column < 4 ? 9.9e5f : 9.9e6f;
    }
    return limit;
  }();
  int inside = 1;
  for (std::size_t i = 0; i < value_count; ++i) inside &= static_cast<int>(std::fabs(values[i]) < limits[i]);
  if (inside != 0) return true;
  for (std::size_t i = 0; i < value_count; ++i) {
    if (!std::isfinite(values[i])) return false;
    char field[column_width + field_write_slack];
    switch (i % column_count) {
      case depth_column:
      case area_column: write_fixed_field<10, 3>(field, values[i]); break;
      case volume_column:
      case discharge_column: write_fixed_field<10, 2>(field, values[i]); break;
      default: write_fixed_field<10, 1>(field, values[i]); break;
    }
    if (field[column_width - 1] == '*') return false;
  }
  return true;
}

bool number_written_as_stars(std::string_view block_text) {
  // The length is tested first, so the empty text of an exact table gives false and nothing is
  // read past the end.
  return block_text.size() >= opening_number_at + number_width &&
         std::memcmp(block_text.data() + opening_number_at, "****", number_width) == 0;
}

bool number_is_findable(judged_layout layout, std::int32_t RCH, std::string_view block_text) {
  // The model layout is judged by the number alone, not by what the block shows. In the other
  // layout only a number that came out as asterisks is lost.
  if (layout == judged_layout::model) return RCH >= lowest_table_number && RCH <= highest_table_number;
  return !number_written_as_stars(block_text);
}

finding same_number_finding(std::int32_t RCH, std::uint64_t same_number_line) {
  return about_number(RCH, number_fault::met_before, same_number_line);
}

std::string message_of(const finding& f) {
  if (f.about_number == number_fault::none) return f.message;
  char text[number_text_chars];
  return std::string(text, put_number_text(text, f));
}

void check_reach_number(std::int32_t RCH, std::string_view block_text, std::uint64_t same_number_line,
                        judged_layout layout, std::vector<finding>& findings) {
  const bool model = layout == judged_layout::model;
  // Numbers that do not fit all read ****, so one that repeats is no
  // further fault of the blocks; in the model layout, no number outside
  // 1-999 names a table.
  if (model && !number_is_findable(layout, RCH, block_text)) {
    findings.push_back(about_number(RCH, number_fault::not_a_table_number));
  } else if (!model && number_written_as_stars(block_text)) {
    findings.push_back(about_number(RCH, number_fault::written_as_stars));
  } else if (same_number_line != 0) {
    findings.push_back(about_number(RCH, number_fault::met_before, same_number_line));
  }
}

std::vector<finding> check_table_reach(std::int32_t RCH, const rating_table& table, std::string_view block_text,
                                       judged_layout layout) {
  std::vector<finding> findings;
  check_reach_number(RCH, block_text, 0, layout, findings);
  check_table_rows(table, block_text, findings);
  return findings;
}

std::vector<finding> check_reach(const reach_record& record, const rating_table& table, std::string_view block_text,
                                 std::uint64_t same_number_line, std::string_view record_line,
                                 judged_layout layout) {
  std::vector<finding> findings;
  check_reach(record, table, block_text, same_number_line, record_line, layout, findings);
  return findings;
}

void check_reach(const reach_record& record, const rating_table& table, std::string_view block_text,
                 std::uint64_t same_number_line, std::string_view record_line, judged_layout layout,
                 std::vector<finding>& findings) {
  findings.clear();
  const bool model = layout == judged_layout::model;
  check_reach_number(record.RCH, block_text, same_number_line, layout, findings);
  if (record_line.find(',') != std::string_view::npos) {
    finding comma = decimal_comma_finding(record_line);
    if (!comma.message.empty()) findings.push_back(std::move(comma));
  }
  if (table.ROWS != trapezoid_rows || table.EXITS != 1) {
    check_table_rows(table, block_text, findings);
    return;
  }
  if (record_looks_sound(record) && (block_text.empty() ? exact_rows_look_sound(table)
                                     : model             ? free_rows_look_sound(block_text)
                                                         : rows_look_sound(table, block_text)))
    return;
  detailed_findings(record, table, block_text, model, findings);
}

std::uint64_t note_reach_number(reach_numbers_seen& seen, std::int32_t RCH, std::uint64_t line) {
  constexpr std::int32_t lowest = -9999;
  constexpr std::int32_t highest = 99999;
  if (RCH >= lowest && RCH <= highest) {
    if (seen.line_of_number.empty()) seen.line_of_number.assign(highest - lowest + 1, 0);
    std::uint32_t& first = seen.line_of_number[static_cast<std::size_t>(RCH - lowest)];
    if (first != 0) return first;
    if (line <= std::numeric_limits<std::uint32_t>::max()) {
      if (seen.far_lines)
        if (const auto met = seen.line_of_other_number.find(RCH); met != seen.line_of_other_number.end())
          return met->second;
      first = static_cast<std::uint32_t>(line);
      return 0;
    }
    seen.far_lines = true;
  }
  const auto [at, added] = seen.line_of_other_number.try_emplace(RCH, line);
  return added ? 0 : at->second;
}

namespace {

// Reads the fields of a line as the record reader does; at each, see(index,
// start of the field, status, value) says whether to go on.
template <typename See>
void walk_record_fields(std::string_view line, See see) {
  field_cursor cursor{line.data(), line.data() + line.size(), true};
  for (std::size_t i = 0; i < record_fields.size(); ++i) {
    // Remembered before the read moves the cursor; see gets both ends of what the field took up.
    const char* const start = cursor.p;
    field_status status;
    double value = 0;
    if (i == 0) {
      std::int32_t number = 0;
      status = read_integer_field(cursor, record_fields[i].width, number);
      value = number;
    } else {
      float number = 0;
      status = read_number_field(cursor, record_fields[i].width, 0, number);
      // A double holds both a 32-bit integer and a float exactly, so one parameter serves both
      // kinds.
      value = number;
    }
    // see is called before the status is tested, so it also gets to see the field that could not
    // be read.
    if (!see(i, start, cursor.p, status, value) || status != field_status::read) return;
  }
}

// column counts from 1: for LENGTH at column 6 the text is "LENGTH in columns 6-13".
std::string field_columns(std::size_t field, std::size_t column) {
  return std::string(record_fields[field].name) + " in columns " + std::to_string(column) + "-" +
         std::to_string(column + record_fields[field].width - 1);
}

// Blanks and double quotes around the word and the case of its letters do not matter, so "length"
// in quotes is still LENGTH. An empty word equals none of the names.
bool equal_to_label(std::string_view word) {
  while (!word.empty() && (word.front() == ' ' || word.front() == '"')) word.remove_prefix(1);
  while (!word.empty() && (word.back() == ' ' || word.back() == '"')) word.remove_suffix(1);
  for (const field_info& field : record_fields) {
    const std::string_view label = field.name;
    if (word.size() != label.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < label.size() && same; ++i) {
      const char c = word[i] >= 'a' && word[i] <= 'z' ? static_cast<char>(word[i] - 'a' + 'A') : word[i];
      same = c == label[i];
    }
    if (same) return true;
  }
  return false;
}

// How many words of the line, split at any of the separators, are names of
// the record's fields.
int field_labels_in(std::string_view line, std::string_view separators) {
  int labels = 0;
  std::size_t start = 0;
  // With start equal to the length there is one last, empty word, which matches nothing; after it
  // start lies beyond the end and the loop stops.
  while (start <= line.size()) {
    std::size_t end = line.find_first_of(separators, start);
    if (end == std::string_view::npos) end = line.size();
    if (equal_to_label(line.substr(start, end - start))) ++labels;
    start = end + 1;
  }
  return labels;
}

}  // namespace

// Names the first field that cannot be read, its columns and what it holds. The result is empty
// when no field is malformed.
std::string describe_malformed_field(const input_line& line) {
  const std::string_view text(line.chars, line.length);
  std::string described;
  walk_record_fields(text, [&](std::size_t i, const char* start, const char*, field_status status, double) {
    if (status != field_status::malformed) return true;
    std::string_view field(start, static_cast<std::size_t>(text.data() + text.size() - start));
    // Cut to the field's width, or to what is left of a shorter line.
    field = field.substr(0, std::min<std::size_t>(field.size(), record_fields[i].width));
    if (const std::size_t comma = field.find(','); comma != std::string_view::npos) field = field.substr(0, comma);
    // The columns are counted from where the field really began, which lies further left than
    // usual when a comma ended an earlier field early.
    described = field_columns(i, static_cast<std::size_t>(start - text.data()) + 1) + " holds " + shown_text(field);
    return false;
  });
  return described;
}

finding decimal_comma_finding(std::string_view record_line) {
  // The head a -j run keeps of a line is all that counts, at any thread count.
  record_line = record_line.substr(0, sizeof(input_stream::long_line_head));
  // The empty message is the answer for no decimal comma; the caller has to test it.
  finding found{finding_level::warning, {}};
  const char* const line_end = record_line.data() + record_line.size();
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  walk_record_fields(record_line, [&](std::size_t i, const char* start, const char* end, field_status status,
                                      double value) {
    // The first field that a comma ends: a digit before it and digits after it up to a blank or the line end
    // make a decimal comma; anything else is a record given in comma-ended fields.
    if (status != field_status::read || end == start || end[-1] != ',') return true;
    const char* after = end;
    while (after < line_end && is_digit(*after)) ++after;
    // The length is tested first, so that end[-2] is still inside the field. With "2,50" in the
    // LENGTH field, end lies behind the comma, a 2 stands before it, and after stops behind 50, so
    // it is reported. In "2,50,3" a comma follows the digits, which speaks for comma-ended fields.
    if (end - start < 2 || !is_digit(end[-2]) || after == end || (after < line_end && *after != ' ')) return false;
    // Needs no end test: a digit is known to stand before the comma.
    const char* first = start;
    while (*first == ' ') ++first;
    // The reach number was read as an integer and is shown as one; the others go back to the float
    // they came from.
    const std::string reads = i == 0 ? std::to_string(static_cast<std::int32_t>(value)) : shortest(static_cast<float>(value));
    found.message = field_columns(i, static_cast<std::size_t>(start - record_line.data()) + 1) + " holds " +
                    shown_text(std::string_view(first, static_cast<std::size_t>(after - first))) +
                    ": a comma ends a field early, so it reads " + reads + "; is it a decimal comma?";
    return false;
  });
  return found;
}

// Chooses the most telling reason by how the reading ended: no record at all, a malformed one, or
// one whose number does not start a run. Within each case the more specific signs are tested
// first.
std::string first_record_reason(const first_record_view& view) {
  // Without a line the view is empty, and the tests on its text below find nothing.
  const bool known = view.line != nullptr && view.line->exists;
  const std::string_view line = known ? std::string_view(view.line->chars, view.line->length) : std::string_view{};
  const std::string hint = encoding_hint(line);
  if (view.outcome == read_end_of_input) {
    if (view.input_empty) return "the file is empty";
    if (view.line != nullptr) return "the file holds blank lines only";
    if (view.table) return "the table holds no row";
    return view.header_read ? "the header is followed by no row" : "the file holds comments and blank lines only";
  }
  if (view.outcome == read_malformed) {
    // Two field names are asked for, so a single word that happens to match does not make a
    // header.
    if (field_labels_in(line, ",;") >= 2)
      return "the first line looks like a CSV header: give --from=csv or a name ending in .csv";
    if (field_labels_in(view.after_comments, ",;") >= 2)
      return "the file looks like CSV, # comments and then a header: give --from=csv or a name ending in .csv";
    // Only the first word counts, with or without blanks before it.
    const std::size_t first = line.find_first_not_of(' ');
    if (first != std::string_view::npos && line.substr(first, 6) == "FTABLE")
      return "the input holds FTABLE blocks: are the two names swapped?";
    if (field_labels_in(line, " \t") >= 2)
      return "the first line is a heading of column names, not a record: remove it";
    // Nothing better was recognised, so the field itself is described, with the hint on the
    // encoding where there is one.
    std::string problem = "the first record is malformed";
    if (known) problem += ": " + describe_malformed_field(*view.line);
    if (!hint.empty()) problem += " (" + hint + ")";
    return problem;
  }
  if (view.record.RCH > 0 && line.find('\r') != std::string_view::npos)
    return "the first line holds carriage returns without line feeds, so the file is one line: save it with LF or "
           "CR LF line ends";
  std::string problem = "the first reach number is " + std::to_string(view.record.RCH) +
                        ": the first reach number must be above 0, or the run ends at once";
  if (!hint.empty()) problem += " (" + hint + ")";
  return problem;
}

finding first_record_finding(const first_record_view& view) {
  return {finding_level::error, first_record_reason(view) + "; nothing was written"};
}

// of_a_reach is false for findings that belong to no reach; they count as errors or warnings but
// not towards the reaches.
void count_findings(check_tally& tally, const std::vector<finding>& findings, bool of_a_reach) {
  for (const finding& f : findings) {
    if (f.level == finding_level::error) {
      ++tally.errors;
    } else {
      ++tally.warnings;
    }
  }
  // A reach counts once here, however many findings it has.
  if (of_a_reach && !findings.empty()) ++tally.reaches_with_findings;
}

namespace {

// ":LINE: reach RCH: error: " (or warning, or no reach) at p, at most 96
// characters; its length.
std::size_t compose_finding_head(char* p, std::uint64_t line, bool has_reach, std::int32_t RCH, finding_level level) {
  char* const start = p;
  *p++ = ':';
  p = std::to_chars(p, p + 24, line).ptr;
  const auto put = [&p](std::string_view text) { p = std::copy(text.begin(), text.end(), p); };
  if (has_reach) {
    put(": reach ");
    p = std::to_chars(p, p + 24, RCH).ptr;
  }
  put(level == finding_level::error ? ": error: " : ": warning: ");
  return static_cast<std::size_t>(p - start);
}

}  // namespace

void append_finding_lines(std::string& text, std::string_view file, std::uint64_t line, bool has_reach,
                          std::int32_t RCH, const std::vector<finding>& findings) {
  // Each line composed where it stands and appended at once, the pieces
  // between the file name and the message put in place: a large input may
  // have a finding for every reach.
  for (const finding& f : findings) {
    char line_text[1024];
    if (file.size() + f.message.size() + number_text_chars + 96 > sizeof(line_text)) {
      text.append(file);
      char head[96];
      const std::size_t length = compose_finding_head(head, line, has_reach, RCH, f.level);
      text.append(head, length);
      text.append(message_of(f));
      text += '\n';
      continue;
    }
    std::memcpy(line_text, file.data(), file.size());
    char* p = line_text + file.size();
    p += compose_finding_head(p, line, has_reach, RCH, f.level);
    if (f.about_number != number_fault::none) {
      p = put_number_text(p, f);
    } else {
      std::memcpy(p, f.message.data(), f.message.size());
      p += f.message.size();
    }
    *p++ = '\n';
    text.append(line_text, static_cast<std::size_t>(p - line_text));
  }
}

// Three reaches, two of them with findings, may give "reachrate: checked 3 reaches: 1 error, 2
// warnings in 2 reaches".
std::string summary_line(const check_tally& tally) {
  std::string line = "reachrate: checked " + plural(tally.reaches, "reach", "reaches") + ": " +
                     plural(tally.errors, "error", "errors") + ", " + plural(tally.warnings, "warning", "warnings");
  if (tally.reaches_with_findings > 0) line += " in " + plural(tally.reaches_with_findings, "reach", "reaches");
  return line + "\n";
}

}  // namespace reachrate
