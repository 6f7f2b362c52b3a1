#include "fit/logarithms.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "rating/manning_power.h"

#include <immintrin.h>

namespace reachrate {
namespace {

// x = 2^k m, with m within sqrt(2)/2 to sqrt(2); with f = m - 1 and
// s = f / (2 + f), log m = 2 atanh s = 2s + s R(s^2), R a polynomial of
// degree 7 in s^2 fitted to it on that range (an error below 2^-58), and
// log x = k ln 2 + log m, with ln 2 in two parts so that k ln 2's high part
// is exact. Near m = 1 the value is taken as f - (f^2/2 - s (f^2/2 + R)),
// whose rounding errors are smaller there, elsewhere as f - s (f - R).
constexpr double ln2_high = 6.93147180369123816490e-01;  // its low 32 bits zero
constexpr double ln2_low = 1.90821492927058770002e-10;
constexpr double c1 = 6.666666666666735130e-01, c2 = 3.999999999940941908e-01, c3 = 2.857142874366239149e-01,
                 c4 = 2.222219843214978396e-01, c5 = 1.818357216161805012e-01, c6 = 1.531383769920937332e-01,
                 c7 = 1.479819860511658591e-01;

constexpr std::uint64_t mantissa_bits = 0x000FFFFFFFFFFFFFULL;
constexpr std::uint64_t one_bits = 0x3FF0000000000000ULL;
constexpr std::uint64_t exponent_one = std::uint64_t{1} << 52;
// Added to the mantissa, carries into the exponent where m is at least sqrt(2):
// such an m is halved.
constexpr std::uint64_t halving_carry = std::uint64_t{0x95F64} << 32;
// The high 20 bits of the mantissa between these: m near 1, the first form.
constexpr std::int64_t near_one_low = 0x6147A;
constexpr std::int64_t near_one_high = 0x6B851;
constexpr std::int64_t least_normal_bits = 0x0010000000000000LL;
constexpr std::int64_t most_finite_bits = 0x7FEFFFFFFFFFFFFFLL;
// Added to a small integer's bits and taken away as a double, gives it as one.
constexpr double integer_shift = 0x1.8p52;

bool is_positive_normal(std::uint64_t bits) {
  const auto b = static_cast<std::int64_t>(bits);
  return b >= least_normal_bits && b <= most_finite_bits;
}

double log_of_normal(std::uint64_t bits) {
  const std::uint64_t mantissa = bits & mantissa_bits;
  const std::uint64_t halved = (mantissa + halving_carry) & exponent_one;
  const double f = std::bit_cast<double>(mantissa | (halved ^ one_bits)) - 1;
  const auto k = static_cast<std::int64_t>((bits >> 52) + (halved >> 52)) - 1023;
  const double dk = static_cast<double>(k);
  const double s = f / (2 + f);
  const double z = s * s;
  const double w = z * z;
  const double t1 = w * (c2 + w * (c4 + w * c6));
  const double t2 = z * (c1 + w * (c3 + w * (c5 + w * c7)));
  const double R = t2 + t1;
  const auto high = static_cast<std::int64_t>(mantissa >> 32);
  if (((high - near_one_low) | (near_one_high - high)) > 0) {
    const double half_square = 0.5 * f * f;
    return dk * ln2_high - ((half_square - (s * (half_square + R) + dk * ln2_low)) - f);
  }
  return dk * ln2_high - ((s * (f - R) - dk * ln2_low) - f);
}

}  // namespace

double take_logarithm(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  return is_positive_normal(bits) ? log_of_normal(bits) : std::log(x);
}

void take_logarithms_scalar(const double* x, double* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = take_logarithm(x[i]);
}

namespace {
__attribute__((target("avx2"), always_inline)) inline __m256i ints(std::uint64_t v) {
  return _mm256_set1_epi64x(static_cast<long long>(v));
}
__attribute__((target("avx2"), always_inline)) inline __m256i ints(std::int64_t v) { return _mm256_set1_epi64x(v); }
__attribute__((target("avx2"), always_inline)) inline __m256d reals(double v) { return _mm256_set1_pd(v); }
}  // namespace

// The same operations as log_of_normal, four lanes at a time; lanes that
// are no positive normal doubles take std::log.
__attribute__((target("avx2"), always_inline)) inline __m256d log_four(__m256d v) {
  const __m256i bits = _mm256_castpd_si256(v);
  const __m256i mantissa = _mm256_and_si256(bits, ints(mantissa_bits));
  const __m256i halved = _mm256_and_si256(_mm256_add_epi64(mantissa, ints(halving_carry)), ints(exponent_one));
  const __m256d f = _mm256_sub_pd(
      _mm256_castsi256_pd(_mm256_or_si256(mantissa, _mm256_xor_si256(halved, ints(one_bits)))), reals(1));
  // k + 1023 added to the shift's bits: the double k exactly, as the scalar path converts it.
  const __m256i biased = _mm256_add_epi64(_mm256_srli_epi64(bits, 52), _mm256_srli_epi64(halved, 52));
  const __m256d dk = _mm256_sub_pd(
      _mm256_castsi256_pd(_mm256_add_epi64(
          biased, ints(std::bit_cast<std::uint64_t>(integer_shift) - 1023))),
      reals(integer_shift));
  const __m256d s = _mm256_div_pd(f, _mm256_add_pd(reals(2), f));
  const __m256d z = _mm256_mul_pd(s, s);
  const __m256d w = _mm256_mul_pd(z, z);
  const __m256d t1 = _mm256_mul_pd(
      w, _mm256_add_pd(reals(c2), _mm256_mul_pd(w, _mm256_add_pd(reals(c4), _mm256_mul_pd(w, reals(c6))))));
  const __m256d t2 = _mm256_mul_pd(
      z, _mm256_add_pd(reals(c1),
                       _mm256_mul_pd(w, _mm256_add_pd(reals(c3), _mm256_mul_pd(w, _mm256_add_pd(
                                                                                   reals(c5),
                                                                                   _mm256_mul_pd(w, reals(c7))))))));
  const __m256d R = _mm256_add_pd(t2, t1);
  const __m256d k_high = _mm256_mul_pd(dk, reals(ln2_high));
  const __m256d k_low = _mm256_mul_pd(dk, reals(ln2_low));
  const __m256d half_square = _mm256_mul_pd(_mm256_mul_pd(reals(0.5), f), f);
  const __m256d near = _mm256_sub_pd(
      k_high,
      _mm256_sub_pd(
          _mm256_sub_pd(half_square, _mm256_add_pd(_mm256_mul_pd(s, _mm256_add_pd(half_square, R)), k_low)), f));
  const __m256d far =
      _mm256_sub_pd(k_high, _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(s, _mm256_sub_pd(f, R)), k_low), f));
  const __m256i high = _mm256_srli_epi64(mantissa, 32);
  const __m256i between = _mm256_or_si256(_mm256_sub_epi64(high, ints(near_one_low)),
                                          _mm256_sub_epi64(ints(near_one_high), high));
  const __m256d is_near = _mm256_castsi256_pd(_mm256_cmpgt_epi64(between, _mm256_setzero_si256()));
  __m256d result = _mm256_blendv_pd(far, near, is_near);
  const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi64(ints(least_normal_bits), bits),
                                          _mm256_cmpgt_epi64(bits, ints(most_finite_bits)));
  if (const int lanes = _mm256_movemask_pd(_mm256_castsi256_pd(outside)); lanes != 0) {
    alignas(32) double values[4];
    alignas(32) double logs[4];
    _mm256_store_pd(values, v);
    _mm256_store_pd(logs, result);
    for (int lane = 0; lane < 4; ++lane)
      if ((lanes >> lane & 1) != 0) logs[lane] = std::log(values[lane]);
    result = _mm256_load_pd(logs);
  }
  return result;
}

__attribute__((target("avx2"))) void take_logarithms_avx2(const double* x, double* out, std::size_t count) {
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) _mm256_storeu_pd(out + i, log_four(_mm256_loadu_pd(x + i)));
  if (i == count) return;
  // The last one to three in a vector of their own, filled with ones.
  alignas(32) double rest[4] = {1, 1, 1, 1};
  std::copy(x + i, x + count, rest);
  _mm256_store_pd(rest, log_four(_mm256_load_pd(rest)));
  std::copy(rest, rest + (count - i), out + i);
}

void take_logarithms(const double* x, double* out, std::size_t count) {
  static const bool avx2 = has_avx2();
  if (avx2)
    take_logarithms_avx2(x, out, count);
  else
    take_logarithms_scalar(x, out, count);
}

}  // namespace reachrate
