#include "ftable/ftable_block.h"

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "editing/fixed_fields.h"
#include "editing/write_record.h"
#include "rating/manning_power.h"

namespace reachrate {

namespace {

// The row layout as the composers below write it: five fields of ten
// columns with 3, 3, 2, 2 and 1 decimals.
consteval bool row_fields_are_composed_here() {
  constexpr unsigned decimals[] = {3, 3, 2, 2, 1};
  if (ftable_row_layout.item_count != 5) return false;
  for (unsigned i = 0; i < 5; ++i) {
    const layout_item item = ftable_row_layout.items[i];
    if (item.kind != item_kind::fixed || item.width != 10 || item.decimals != decimals[i]) return false;
  }
  return true;
}
static_assert(row_fields_are_composed_here() && ftable_row_chars == 51);

inline char* compose_row(char* p, const rating_row& r) {
  write_fixed_field<10, 3>(p, r.DEPTH);
  write_fixed_field<10, 3>(p + 10, r.AREA);
  write_fixed_field<10, 2>(p + 20, r.VOLUME);
  write_fixed_field<10, 2>(p + 30, r.DISCH[0]);
  write_fixed_field<10, 1>(p + 40, r.FLO_THRU);
  p[50] = '\n';
  return p + ftable_row_chars;
}

// The vector path. A field of ten columns holds at most nine digits: its
// value times 10^D, rounded to an integer n below 10^9 exactly as
// write_fixed_field rounds it, one field a 64-bit lane. A value that is
// negative, too wide, infinite or NaN leaves its row to compose_row.

// n for each lane; plain: a bit for each lane whose field is digits alone.
__attribute__((target("avx2"), always_inline)) inline __m256i scaled_fields(__m128 values, __m256d scale,
                                                                            int& plain) {
  const __m256d shift = _mm256_set1_pd(0x1p52);  // below it a sum with 2^52 holds the integer in its low bits
  const __m256d shifted = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(values), scale), shift);
  const __m256d rounded = _mm256_sub_pd(shifted, shift);
  plain = _mm256_movemask_pd(_mm256_cmp_pd(rounded, _mm256_set1_pd(1e9), _CMP_LT_OQ)) & ~_mm_movemask_ps(values);
  return _mm256_and_si256(_mm256_castpd_si256(shifted), _mm256_set1_epi64x((std::int64_t{1} << 52) - 1));
}

// The nine digits of each n, as byte values, the most significant first:
// the first eight in the lane's bytes from the lowest, the ninth in ninth's
// lowest byte. n / 10^8 and n / 10^4 by multiplying and shifting, then the
// halves split in 16-bit lanes, as the CSV printer splits its significands.
__attribute__((target("avx2"), always_inline)) inline __m256i nine_digit_values(__m256i n, __m256i& ninth) {
  const __m256i top = _mm256_srli_epi64(_mm256_mul_epu32(n, _mm256_set1_epi64x(720575941)), 56);
  const __m256i rest = _mm256_sub_epi64(n, _mm256_mul_epu32(top, _mm256_set1_epi64x(100000000)));
  const __m256i high = _mm256_srli_epi64(_mm256_mul_epu32(rest, _mm256_set1_epi64x(109951163)), 40);
  const __m256i low = _mm256_sub_epi64(rest, _mm256_mul_epu32(high, _mm256_set1_epi64x(10000)));
  const __m256i halves = _mm256_or_si256(high, _mm256_slli_epi64(low, 32));
  const __m256i hundreds = _mm256_srli_epi16(_mm256_mulhi_epu16(halves, _mm256_set1_epi16(5243)), 3);
  const __m256i quarters = _mm256_or_si256(
      hundreds, _mm256_slli_epi32(_mm256_sub_epi16(halves, _mm256_mullo_epi16(hundreds, _mm256_set1_epi16(100))), 16));
  const __m256i tens = _mm256_mulhi_epu16(quarters, _mm256_set1_epi16(6554));
  const __m256i units = _mm256_sub_epi16(quarters, _mm256_mullo_epi16(tens, _mm256_set1_epi16(10)));
  const __m256i rest_digits = _mm256_or_si256(tens, _mm256_slli_epi16(units, 8));
  ninth = _mm256_srli_epi64(rest_digits, 56);
  return _mm256_or_si256(top, _mm256_slli_epi64(rest_digits, 8));
}

// Each digit at or before the first nonzero one of its lane stays zero:
// those of the whole part but its last are the field's leading blanks.
__attribute__((target("avx2"), always_inline)) inline __m256i leading_zeros(__m256i digits) {
  __m256i seen = _mm256_or_si256(digits, _mm256_slli_epi64(digits, 8));
  seen = _mm256_or_si256(seen, _mm256_slli_epi64(seen, 16));
  seen = _mm256_or_si256(seen, _mm256_slli_epi64(seen, 32));
  return _mm256_cmpeq_epi8(seen, _mm256_setzero_si256());
}

constexpr std::int64_t bytes_below(unsigned count) {
  return count >= 8 ? -1 : static_cast<std::int64_t>((std::uint64_t{1} << (8 * count)) - 1);
}

// The first four fields of a row, F10.3, F10.3, F10.2, F10.2: whole parts of
// 6, 6, 7 and 7 columns; ten characters a lane, the first eight in low and
// the last two in high.
__attribute__((target("avx2"), always_inline)) inline void compose_four_fields(__m256i n, __m256i& low,
                                                                               __m256i& high) {
  __m256i ninth;
  const __m256i digits = nine_digit_values(n, ninth);
  const __m256i chars = _mm256_or_si256(digits, _mm256_set1_epi8('0'));
  const __m256i whole = _mm256_setr_epi64x(bytes_below(6), bytes_below(6), bytes_below(7), bytes_below(7));
  const __m256i point = _mm256_setr_epi64x(std::int64_t{'.'} << 48, std::int64_t{'.'} << 48,
                                           std::int64_t{'.'} << 56, std::int64_t{'.'} << 56);
  const __m256i after_point = _mm256_setr_epi64x(~bytes_below(7), ~bytes_below(7), 0, 0);
  const __m256i blank_room = _mm256_setr_epi64x(bytes_below(5), bytes_below(5), bytes_below(6), bytes_below(6));
  low = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(chars, whole), point),
                        _mm256_and_si256(_mm256_slli_epi64(chars, 8), after_point));
  low = _mm256_blendv_epi8(low, _mm256_set1_epi8(' '),
                           _mm256_and_si256(leading_zeros(digits), blank_room));
  high = _mm256_or_si256(_mm256_srli_epi64(chars, 56),
                         _mm256_slli_epi64(_mm256_or_si256(ninth, _mm256_set1_epi64x('0')), 8));
}

// The flow-through times of four rows, F10.1: a whole part of 8 columns,
// the point, the decimal and the row's line feed.
__attribute__((target("avx2"), always_inline)) inline void compose_last_fields(__m256i n, __m256i& low,
                                                                               __m256i& high) {
  __m256i ninth;
  const __m256i digits = nine_digit_values(n, ninth);
  low = _mm256_or_si256(digits, _mm256_set1_epi8('0'));
  low = _mm256_blendv_epi8(low, _mm256_set1_epi8(' '),
                           _mm256_and_si256(leading_zeros(digits), _mm256_set1_epi64x(bytes_below(7))));
  high = _mm256_or_si256(_mm256_set1_epi64x('.' | ('\n' << 16)),
                         _mm256_slli_epi64(_mm256_or_si256(ninth, _mm256_set1_epi64x('0')), 8));
}

}  // namespace

char* compose_ftable_rows_scalar(char* p, const rating_row* rows, int count) {
  for (int row = 0; row < count; ++row) p = compose_row(p, rows[row]);
  return p;
}

__attribute__((target("avx2"))) char* compose_ftable_rows_avx2(char* p, const rating_row* rows, int count) {
  // The flow-through times first, four rows at a time: each row's last
  // sixteen characters, and whether they are digits alone.
  alignas(16) __m128i last[most_rating_rows + 3];
  std::uint64_t last_plain[(most_rating_rows + 3) / 64 + 1] = {};
  for (int first = 0; first < count; first += 4) {
    float values[4] = {};
    for (int i = 0; i < 4 && first + i < count; ++i) values[i] = rows[first + i].FLO_THRU;
    int plain = 0;
    const __m256i n = scaled_fields(_mm_loadu_ps(values), _mm256_set1_pd(10.0), plain);
    __m256i low, high;
    compose_last_fields(n, low, high);
    const __m256i a = _mm256_unpacklo_epi64(low, high), b = _mm256_unpackhi_epi64(low, high);
    _mm_store_si128(&last[first], _mm256_castsi256_si128(a));
    _mm_store_si128(&last[first + 1], _mm256_castsi256_si128(b));
    _mm_store_si128(&last[first + 2], _mm256_extracti128_si256(a, 1));
    _mm_store_si128(&last[first + 3], _mm256_extracti128_si256(b, 1));
    last_plain[first / 64] |= static_cast<std::uint64_t>(plain) << (first % 64);
  }
  const __m256d scale = _mm256_setr_pd(1000.0, 1000.0, 100.0, 100.0);
  for (int row = 0; row < count; ++row) {
    const rating_row& r = rows[row];
    static_assert(offsetof(rating_row, AREA) == 4 && offsetof(rating_row, VOLUME) == 8 &&
                  offsetof(rating_row, DISCH) == 12);
    int plain = 0;
    const __m256i n = scaled_fields(_mm_loadu_ps(&r.DEPTH), scale, plain);
    if (plain != 0xF || ((last_plain[row / 64] >> (row % 64)) & 1) == 0) {
      p = compose_row(p, r);
      continue;
    }
    __m256i low, high;
    compose_four_fields(n, low, high);
    const __m256i a = _mm256_unpacklo_epi64(low, high), b = _mm256_unpackhi_epi64(low, high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 10), _mm256_castsi256_si128(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 20), _mm256_extracti128_si256(a, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 30), _mm256_extracti128_si256(b, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 40), last[row]);
    p += ftable_row_chars;
  }
  return p;
}

char* compose_ftable_rows(char* p, const rating_row* rows, int count) {
  return has_avx2() ? compose_ftable_rows_avx2(p, rows, count) : compose_ftable_rows_scalar(p, rows, count);
}

void write_ftable_block(output_stream& out, const reach_record& record) {
  write_ftable_block(out, record, compute_rating_table(record));
}

void write_ftable_block(output_stream& out, std::int32_t RCH, const rating_table& table) {
  if (write_whole_trapezoid_block<ftable_opening_layout, ftable_closing_layout>(out, RCH, table)) return;
  write_record<ftable_opening_layout>(out, RCH);
  write_ftable_rows(out, table);
  write_record<ftable_closing_layout>(out, RCH);
}

bool is_zero_row(const rating_row& row, int exits) {
  const auto zero = [](float value) { return std::bit_cast<std::uint32_t>(value) == 0; };
  bool all = zero(row.DEPTH) && zero(row.AREA) && zero(row.VOLUME) && zero(row.FLO_THRU);
  for (int exit = 0; exit < exits; ++exit) all = all && zero(row.DISCH[exit]);
  return all;
}

namespace {

template <int Exits>
void write_exits_rows(output_stream& out, const rating_table& table) {
  write_record<ftable_sizes_layout>(out, std::int32_t{table.ROWS}, std::int32_t{3 + Exits});
  write_record<ftable_exits_column_heading_layouts[Exits]>(out);
  write_record<ftable_exits_units_heading_layouts[Exits]>(out);
  for (int row = 0; row < table.ROWS; ++row) {
    const rating_row& r = table.rows[row];
    if (is_zero_row(r, Exits)) {
      write_record<ftable_exits_zero_row_layouts[Exits]>(out);
      continue;
    }
    const auto& q = r.DISCH;
    if constexpr (Exits == 1) write_record<ftable_exits_row_layouts[1]>(out, r.DEPTH, r.AREA, r.VOLUME, q[0], r.FLO_THRU);
    if constexpr (Exits == 2)
      write_record<ftable_exits_row_layouts[2]>(out, r.DEPTH, r.AREA, r.VOLUME, q[0], q[1], r.FLO_THRU);
    if constexpr (Exits == 3)
      write_record<ftable_exits_row_layouts[3]>(out, r.DEPTH, r.AREA, r.VOLUME, q[0], q[1], q[2], r.FLO_THRU);
    if constexpr (Exits == 4)
      write_record<ftable_exits_row_layouts[4]>(out, r.DEPTH, r.AREA, r.VOLUME, q[0], q[1], q[2], q[3], r.FLO_THRU);
    if constexpr (Exits == 5)
      write_record<ftable_exits_row_layouts[5]>(out, r.DEPTH, r.AREA, r.VOLUME, q[0], q[1], q[2], q[3], q[4]);
  }
}

}  // namespace

bool is_trapezoid_table(const rating_table& table) {
  return table.EXITS == 1 && table.ROWS == trapezoid_rows && is_zero_row(table.rows[0], 1);
}

char* compose_trapezoid_rows(char* p, const rating_table& table) {
  p = compose_record<ftable_size_heading_layout>(p);
  p = compose_record<ftable_size_layout>(p, std::int32_t{trapezoid_rows});
  p = compose_record<ftable_column_heading_layout>(p);
  p = compose_record<ftable_units_heading_layout>(p);
  p = compose_record<ftable_zero_row_layout>(p);
  return compose_ftable_rows(p, &table.rows[1], trapezoid_rows - 1);
}

void write_ftable_rows(output_stream& out, const rating_table& table) {
  write_record<ftable_size_heading_layout>(out);
  if (is_trapezoid_table(table)) {
    // A reach of the record's kind: the zero row, then 18 computed rows.
    write_record<ftable_size_layout>(out, std::int32_t{trapezoid_rows});
    write_record<ftable_column_heading_layout>(out);
    write_record<ftable_units_heading_layout>(out);
    write_record<ftable_zero_row_layout>(out);
    for (int row = 1; row < trapezoid_rows; ++row) {
      const rating_row& r = table.rows[row];
      write_record<ftable_row_layout>(out, r.DEPTH, r.AREA, r.VOLUME, r.DISCH[0], r.FLO_THRU);
    }
    return;
  }
  switch (table.EXITS) {
    case 1: write_exits_rows<1>(out, table); break;
    case 2: write_exits_rows<2>(out, table); break;
    case 3: write_exits_rows<3>(out, table); break;
    case 4: write_exits_rows<4>(out, table); break;
    default: write_exits_rows<5>(out, table); break;
  }
}

}  // namespace reachrate
