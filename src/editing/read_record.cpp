#include "editing/read_record.h"

#include <immintrin.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace reachrate {
namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_exponent_letter(char c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }

// Whether whole × 10^scale can be had with one exact rounding: both
// factors are exact in a double.
constexpr bool scales_exactly(std::uint64_t whole, long scale) {
  // The scale limit is also the index limit of exact_powers_of_ten, so scale_exactly may be called
  // only after this test.
  return whole < (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22;
}

}  // namespace

double nearest_double(const char* digits, std::size_t count, long scale) {
  // Without its leading zeros, count is the number's true length, which both the 15-digit shortcut
  // and the out-of-range test below rely on.
  while (count > 0 && *digits == '0') {
    ++digits;
    --count;
  }
  if (count == 0) return 0.0;
  // Fifteen digits stay below 2^53, so only the scale needs testing here, hence the 0. "125" with
  // scale -2 becomes 125 / 100 = 1.25.
  if (count <= 15 && scales_exactly(0, scale)) {
    std::uint64_t whole = 0;
    for (std::size_t i = 0; i < count; ++i) whole = whole * 10 + static_cast<unsigned>(digits[i] - '0');
    return scale_exactly(whole, scale);
  }
  char short_text[300];
  std::string long_text;
  char* text = short_text;
  // The 24 spare characters hold the e, a sign, up to 19 digits of a long and the terminating
  // null. The 256 digits read_number_field can pass still fit the stack buffer (280 of 300).
  if (count + 24 > sizeof(short_text)) {
    long_text.resize(count + 24);
    text = long_text.data();
  }
  std::memcpy(text, digits, count);
  const int written = std::snprintf(text + count, 24, "e%ld", scale);
  const std::size_t length = count + static_cast<std::size_t>(written);
  double value = 0.0;
  // On a range error from_chars leaves value untouched, so the size decides: "1" with scale 400
  // gives 401 and infinity, with scale -400 it gives -399 and zero.
  const auto [end, error] = std::from_chars(text, text + length, value);
  (void)end;
  // Out of range by its size: the digits before the point, count + scale.
  if (error == std::errc::result_out_of_range)
    return static_cast<long>(count) + scale > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return value;
}

float round_decimal_to_float(const char* digits, std::size_t count, long scale) {
  return static_cast<float>(nearest_double(digits, count, scale));
}

// The next character of a field other than a blank. A field ends after its
// width, at a comma (which it consumes) or at the line end (which it leaves).
constexpr int field_over = -1;
// Both marks are negative, so they cannot collide with a character, which is returned as an
// unsigned char.
constexpr int input_over = -2;  // the input ended inside the field

// taken counts columns across the calls for one field, skipped blanks included. A comma right
// after a full-width field is not consumed here; it ends the next field as an empty one.
[[gnu::always_inline]] inline int next_field_char(field_cursor& cursor, unsigned width, unsigned& taken) {
  for (; taken < width; ++taken) {
    if (cursor.p == cursor.end) return cursor.complete ? field_over : input_over;
    const char c = *cursor.p++;
    if (c == ',') return field_over;
    if (c != ' ') {
      // The return skips the loop's own increment, so the column is counted here.
      ++taken;
      return static_cast<unsigned char>(c);
    }
  }
  return field_over;
}

// Blanks are skipped wherever they stand, so "1 2" reads as 12, and a blank field or a lone sign
// reads as 0.
field_status read_integer_field(field_cursor& cursor, unsigned width, std::int32_t& value) {
  bool started = false;
  bool negative = false;
  std::int64_t magnitude = 0;
  unsigned taken = 0;
  for (int next = next_field_char(cursor, width, taken); next != field_over;
       next = next_field_char(cursor, width, taken)) {
    if (next == input_over) return field_status::input_ended;
    const char c = static_cast<char>(next);
    if (is_digit(c)) {
      // Once the magnitude reaches 10^11, further digits are checked but not added, which keeps it
      // below 10^12 and clear of overflow.
      if (magnitude < 100000000000) magnitude = magnitude * 10 + (c - '0');
    } else if (!started && (c == '+' || c == '-')) {
      negative = c == '-';
    } else {
      return field_status::malformed;
    }
    // A sign counts as a start too, so a second sign is malformed.
    started = true;
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return field_status::read;
}

// The common shape of a number field, [blanks][sign]digits[.digits][blanks],
// read in one pass. Returns false, having consumed nothing, for any other
// shape; the full rules below then decide.
bool read_plain_number(field_cursor& cursor, unsigned width, unsigned decimals, float& value) {
  const std::size_t available = static_cast<std::size_t>(cursor.end - cursor.p);
  if (available < width && !cursor.complete) return false;
  const char* p = cursor.p;
  const char* const field_end = p + (available < width ? available : width);
  while (p < field_end && *p == ' ') ++p;
  bool negative = false;
  if (p < field_end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  std::uint64_t mantissa = 0;
  unsigned digits = 0;
  unsigned fraction_digits = 0;
  while (p < field_end && is_digit(*p)) {
    mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
    ++digits;
  }
  const bool point = p < field_end && *p == '.';
  if (point) {
    ++p;
    while (p < field_end && is_digit(*p)) {
      mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
      ++digits;
      ++fraction_digits;
    }
  }
  while (p < field_end && *p == ' ') ++p;
  if (p != field_end || digits == 0 || digits > 15) return false;
  if (!point) fraction_digits = decimals;
  const long scale = -static_cast<long>(fraction_digits);
  if (!scales_exactly(mantissa, scale)) return false;
  const float rounded = static_cast<float>(scale_exactly(mantissa, scale));
  value = negative ? -rounded : rounded;
  cursor.p = field_end;
  return true;
}

// One field a 64-bit lane. Each lane's text is moved up to end in its top
// byte, its digits taken out as byte values, the point's byte taken out by
// moving the digits before it up by one, and the eight digits then joined
// into one whole number, which one division by a power of ten makes the
// nearest double, as scale_exactly makes it.
// GCC 12 takes the undefined first operands inside the AVX-512 intrinsics
// for uninitialized values.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512cd"))) bool read_eight_plain_fields_avx512(
    const char* chars, unsigned decimals, float* values) {
  const __m512i text = _mm512_loadu_si512(chars);
  const std::uint64_t blank = static_cast<std::uint64_t>(_mm512_cmpeq_epi8_mask(text, _mm512_set1_epi8(' ')));
  const std::uint64_t digit =
      static_cast<std::uint64_t>(_mm512_cmplt_epu8_mask(_mm512_sub_epi8(text, _mm512_set1_epi8('0')), _mm512_set1_epi8(10)));
  const std::uint64_t point = static_cast<std::uint64_t>(_mm512_cmpeq_epi8_mask(text, _mm512_set1_epi8('.')));
  const std::uint64_t minus = static_cast<std::uint64_t>(_mm512_cmpeq_epi8_mask(text, _mm512_set1_epi8('-')));
  const std::uint64_t sign = minus | static_cast<std::uint64_t>(_mm512_cmpeq_epi8_mask(text, _mm512_set1_epi8('+')));
  // A bit a column, eight a field: the shown characters one run in each
  // field, a sign only at its start, a digit in it, the rest points.
  constexpr std::uint64_t lane_first = 0x0101010101010101ULL;
  constexpr std::uint64_t lane_last = lane_first << 7;
  const std::uint64_t shown = ~blank;
  const std::uint64_t starts = shown & ~((shown << 1) & ~lane_first);
  const std::uint64_t ends = shown & ~((shown >> 1) & ~lane_last);
  const std::uint64_t empty_fields =
      ((starts - lane_first) & ~starts & lane_last) | ((digit - lane_first) & ~digit & lane_last);
  if (empty_fields != 0 || (starts & (starts - lane_first)) != 0 || (shown & ~(digit | point | sign)) != 0 ||
      (sign & ~starts) != 0)
    return false;
  const __m512i point_bytes = _mm512_movm_epi8(_cvtu64_mask64(point));
  if (_mm512_cmpgt_epu64_mask(_mm512_sad_epu8(point_bytes, _mm512_setzero_si512()), _mm512_set1_epi64(255)) != 0)
    return false;  // two points in a field
  // Each field's last character moved to its lane's top byte.
  const __m512i up = _mm512_lzcnt_epi64(_mm512_movm_epi8(_cvtu64_mask64(ends)));
  const __m512i digit_bytes = _mm512_sllv_epi64(_mm512_movm_epi8(_cvtu64_mask64(digit)), up);
  __m512i digits = _mm512_and_si512(_mm512_sub_epi8(_mm512_sllv_epi64(text, up), _mm512_set1_epi8('0')), digit_bytes);
  const __m512i point_at = _mm512_sllv_epi64(point_bytes, up);
  const __mmask8 has_point = _mm512_test_epi64_mask(point_at, point_at);
  const __m512i to_point = _mm512_or_si512(point_at, _mm512_sub_epi64(point_at, _mm512_set1_epi64(1)));
  digits = _mm512_mask_mov_epi64(
      digits, has_point,
      _mm512_or_si512(_mm512_andnot_si512(to_point, digits), _mm512_and_si512(_mm512_slli_epi64(digits, 8), to_point)));
  // The first digit in the lowest byte weighs most: pairs, fours, eights.
  const __m512i pairs = _mm512_maddubs_epi16(digits, _mm512_set1_epi16(0x010A));
  const __m512i fours = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00010064));
  const __m512i whole =
      _mm512_add_epi64(_mm512_mul_epu32(fours, _mm512_set1_epi64(10000)), _mm512_srli_epi64(fours, 32));
  const __m512i fraction = _mm512_mask_mov_epi64(_mm512_set1_epi64(decimals), has_point,
                                                 _mm512_srli_epi64(_mm512_lzcnt_epi64(point_at), 3));
  const __m512d powers = _mm512_setr_pd(1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7);
  const __m512d scaled = _mm512_div_pd(_mm512_cvtepu64_pd(whole), _mm512_permutexvar_pd(fraction, powers));
  __m256 rounded = _mm512_cvtpd_ps(scaled);
  // A minus sign, taken after the rounding as read_plain_number takes it.
  const __mmask8 negative = _mm512_test_epi64_mask(_mm512_movm_epi8(_cvtu64_mask64(minus)), _mm512_set1_epi8(-1));
  rounded = _mm256_mask_xor_ps(rounded, negative, rounded, _mm256_set1_ps(-0.0f));
  _mm256_storeu_ps(values, rounded);
  return true;
}
#pragma GCC diagnostic pop

bool has_avx512_fields() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512cd");
}

bool read_eight_plain_fields(const char* chars, unsigned decimals, float* values) {
  static const bool avx512 = has_avx512_fields();
  return decimals < 8 && avx512 && read_eight_plain_fields_avx512(chars, decimals, values);
}

field_status read_number_field(field_cursor& cursor, unsigned width, unsigned decimals, float& value) {
  if (read_plain_number(cursor, width, decimals, value)) return field_status::read;
  enum class phase { start, whole, fraction, exponent_letter, exponent_sign, exponent_digits };
  phase at = phase::start;
  bool negative = false;
  bool point = false;
  bool exponent_negative = false;
  long exponent = 0;
  char digits[256];
  unsigned digit_count = 0;
  unsigned fraction_digits = 0;
  unsigned taken = 0;
  for (int next = next_field_char(cursor, width, taken); next != field_over;
       next = next_field_char(cursor, width, taken)) {
    if (next == input_over) return field_status::input_ended;
    const char c = static_cast<char>(next);
    const bool sign = c == '+' || c == '-';
    switch (at) {
      case phase::start:
      case phase::whole:
      case phase::fraction:
        if (is_digit(c)) {
          if (digit_count < sizeof(digits)) digits[digit_count++] = c;
          if (at == phase::fraction) ++fraction_digits;
          if (at == phase::start) at = phase::whole;
        } else if (c == '.' && at != phase::fraction) {
          point = true;
          at = phase::fraction;
        } else if (is_exponent_letter(c)) {
          at = phase::exponent_letter;
        } else if (sign && at == phase::start) {
          negative = c == '-';
          at = phase::whole;
        } else if (sign) {
          // A sign after the number has begun opens an exponent without a letter: "1.5-3" keeps
          // the digits 15 and scale -3 - 1 = -4, so 0.0015.
          exponent_negative = c == '-';
          at = phase::exponent_sign;
        } else {
          return field_status::malformed;
        }
        break;
      case phase::exponent_letter:
        if (sign) {
          exponent_negative = c == '-';
          at = phase::exponent_sign;
          break;
        }
        // The sign is optional after the letter, so a digit here already belongs to the exponent.
        [[fallthrough]];
      case phase::exponent_sign:
      case phase::exponent_digits:
        if (!is_digit(c)) return field_status::malformed;
        // The cap keeps the exponent below 1000000, so it cannot overflow.
        if (exponent < 100000) exponent = exponent * 10 + (c - '0');
        at = phase::exponent_digits;
        break;
    }
  }
  if (at == phase::exponent_letter || at == phase::exponent_sign) return field_status::malformed;
  // Blank fields arrive here, as do a lone sign or point.
  if (digit_count == 0) {
    value = 0.0f;
    return field_status::read;
  }
  // A written point overrides the layout's decimals, while an exponent adds to them: "125E1" with
  // two decimals has scale 1 - 2 = -1 and reads as 12.5.
  const long implied = point ? static_cast<long>(fraction_digits) : static_cast<long>(decimals);
  const long scale = (exponent_negative ? -exponent : exponent) - implied;
  const float rounded = round_decimal_to_float(digits, digit_count, scale);
  value = negative ? -rounded : rounded;
  return field_status::read;
}

}  // namespace reachrate
