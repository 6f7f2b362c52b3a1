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

// With AVX-512 a row is one register: its five fields in five 64-bit lanes,
// their digits then moved to the row's columns by one byte permutation. The
// columns of the row, its points and its line feed, worked out from the
// layout's fields at compile time.
struct row_columns {
  alignas(64) std::uint8_t digit_source[64]{};  // for each column: the byte of the digits it shows
  alignas(64) std::uint8_t fixed_chars[64]{};   // '0' where a digit goes, the points, the line feed
  std::uint64_t digit_columns = 0;
  std::uint64_t whole_parts = 0;  // every field's whole part, of which the last digit always shows
  std::uint64_t whole_ends = 0;   // the last column of each whole part
  std::uint64_t field_starts = 0;
  consteval row_columns() {
    for (unsigned field = 0; field < 5; ++field) {
      const unsigned first = 10 * field;
      const unsigned whole = 9 - ftable_row_layout.items[field].decimals;
      for (unsigned column = 0; column < 10; ++column) {
        const unsigned at = first + column;
        if (column == whole) {
          fixed_chars[at] = '.';
          continue;
        }
        const unsigned digit = column < whole ? column : column - 1;  // of the field's nine
        // The first digit is in the low byte of the second source's lane,
        // the other eight in the first source's lane.
        digit_source[at] = static_cast<std::uint8_t>(digit == 0 ? 64 + 8 * field : 8 * field + digit - 1);
        fixed_chars[at] = '0';
        digit_columns |= std::uint64_t{1} << at;
        if (column < whole) whole_parts |= std::uint64_t{1} << at;
      }
      whole_ends |= std::uint64_t{1} << (first + whole - 1);
      field_starts |= std::uint64_t{1} << first;
    }
    fixed_chars[50] = '\n';
  }
};
constexpr row_columns columns_of_row{};

}  // namespace

// GCC 12 takes the undefined first operands inside the AVX-512 intrinsics
// for uninitialized values.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi"))) char* compose_ftable_rows_avx512(
    char* p, const rating_row* rows, int count) {
  const __m512d scale = _mm512_setr_pd(1000.0, 1000.0, 100.0, 100.0, 10.0, 1.0, 1.0, 1.0);
  const __m512d shift = _mm512_set1_pd(0x1p52);
  const __m512i digit_source = _mm512_load_si512(columns_of_row.digit_source);
  const __m512i fixed_chars = _mm512_load_si512(columns_of_row.fixed_chars);
  const __mmask64 whole_parts = _cvtu64_mask64(columns_of_row.whole_parts);
  const __mmask64 whole_ends = _cvtu64_mask64(columns_of_row.whole_ends);
  const __mmask64 minus_field_starts = _cvtu64_mask64(std::uint64_t{0} - columns_of_row.field_starts);
  static_assert(offsetof(rating_row, AREA) == 4 && offsetof(rating_row, VOLUME) == 8 &&
                offsetof(rating_row, DISCH) == 12 && offsetof(rating_row, FLO_THRU) == 32);
  for (int row = 0; row < count; ++row) {
    const rating_row& r = rows[row];
    const __m256 values =
        _mm256_mask_broadcastss_ps(_mm256_maskz_loadu_ps(0x0F, &r.DEPTH), 0x10, _mm_load_ss(&r.FLO_THRU));
    const __m512d shifted = _mm512_add_pd(_mm512_mul_pd(_mm512_cvtps_pd(values), scale), shift);
    const __mmask8 fits = _mm512_cmp_pd_mask(_mm512_sub_pd(shifted, shift), _mm512_set1_pd(1e9), _CMP_LT_OQ);
    const __mmask8 negative = _mm256_movepi32_mask(_mm256_castps_si256(values));
    if ((fits & ~negative & 0x1F) != 0x1F) {
      p = compose_row(p, r);
      continue;
    }
    const __m512i n = _mm512_and_si512(_mm512_castpd_si512(shifted), _mm512_set1_epi64((std::int64_t{1} << 52) - 1));
    const __m512i top = _mm512_srli_epi64(_mm512_mul_epu32(n, _mm512_set1_epi64(720575941)), 56);
    const __m512i rest = _mm512_sub_epi64(n, _mm512_mul_epu32(top, _mm512_set1_epi64(100000000)));
    const __m512i high = _mm512_srli_epi64(_mm512_mul_epu32(rest, _mm512_set1_epi64(109951163)), 40);
    const __m512i low = _mm512_sub_epi64(rest, _mm512_mul_epu32(high, _mm512_set1_epi64(10000)));
    const __m512i halves = _mm512_or_si512(high, _mm512_slli_epi64(low, 32));
    const __m512i hundreds = _mm512_srli_epi16(_mm512_mulhi_epu16(halves, _mm512_set1_epi16(5243)), 3);
    const __m512i quarters = _mm512_or_si512(
        hundreds, _mm512_slli_epi32(_mm512_sub_epi16(halves, _mm512_mullo_epi16(hundreds, _mm512_set1_epi16(100))), 16));
    const __m512i tens = _mm512_mulhi_epu16(quarters, _mm512_set1_epi16(6554));
    const __m512i units = _mm512_sub_epi16(quarters, _mm512_mullo_epi16(tens, _mm512_set1_epi16(10)));
    const __m512i rest_digits = _mm512_or_si512(tens, _mm512_slli_epi16(units, 8));
    const __m512i digits = _mm512_maskz_permutex2var_epi8(columns_of_row.digit_columns, rest_digits, digit_source, top);
    // A field's leading blanks: the columns of its whole part before the
    // first nonzero digit or its last column, found for all five fields by
    // one subtraction, whose borrows stop within each field.
    const __mmask64 shown = _kor_mask64(_mm512_mask_test_epi8_mask(whole_parts, digits, digits), whole_ends);
    const __mmask64 blanks = _kandn_mask64(shown, _kadd_mask64(shown, minus_field_starts));
    const __m512i text = _mm512_mask_mov_epi8(_mm512_or_si512(digits, fixed_chars), blanks, _mm512_set1_epi8(' '));
    _mm512_storeu_si512(p, text);
    p += ftable_row_chars;
  }
  return p;
}
#pragma GCC diagnostic pop

char* compose_ftable_rows_scalar(char* p, const rating_row* rows, int count) {
  for (int row = 0; row < count; ++row) p = compose_row(p, rows[row]);
  return p;
}

__attribute__((target("avx2"))) char* compose_ftable_rows_avx2(char* p, const rating_row* rows, int count) {
  const __m256d scale = _mm256_setr_pd(1000.0, 1000.0, 100.0, 100.0);
  static_assert(offsetof(rating_row, AREA) == 4 && offsetof(rating_row, VOLUME) == 8 &&
                offsetof(rating_row, DISCH) == 12);
  for (int first = 0; first < count; first += 4) {
    // The flow-through times of four rows first: each row's last sixteen
    // characters, and whether they are digits alone.
    const int in_group = count - first < 4 ? count - first : 4;
    float times[4] = {};
    for (int i = 0; i < in_group; ++i) times[i] = rows[first + i].FLO_THRU;
    int last_plain = 0;
    __m256i low, high;
    compose_last_fields(scaled_fields(_mm_loadu_ps(times), _mm256_set1_pd(10.0), last_plain), low, high);
    alignas(16) __m128i last[4];
    const __m256i a = _mm256_unpacklo_epi64(low, high), b = _mm256_unpackhi_epi64(low, high);
    _mm_store_si128(&last[0], _mm256_castsi256_si128(a));
    _mm_store_si128(&last[1], _mm256_castsi256_si128(b));
    _mm_store_si128(&last[2], _mm256_extracti128_si256(a, 1));
    _mm_store_si128(&last[3], _mm256_extracti128_si256(b, 1));
    for (int i = 0; i < in_group; ++i) {
      const rating_row& r = rows[first + i];
      int plain = 0;
      const __m256i n = scaled_fields(_mm_loadu_ps(&r.DEPTH), scale, plain);
      if (plain != 0xF || ((last_plain >> i) & 1) == 0) {
        p = compose_row(p, r);
        continue;
      }
      compose_four_fields(n, low, high);
      const __m256i c = _mm256_unpacklo_epi64(low, high), d = _mm256_unpackhi_epi64(low, high);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(c));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 10), _mm256_castsi256_si128(d));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 20), _mm256_extracti128_si256(c, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 30), _mm256_extracti128_si256(d, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 40), last[i]);
      p += ftable_row_chars;
    }
  }
  return p;
}

bool has_avx512_rows() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512vbmi");
}

char* compose_ftable_rows(char* p, const rating_row* rows, int count) {
  static const bool avx512 = has_avx512_rows();
  if (avx512) return compose_ftable_rows_avx512(p, rows, count);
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
