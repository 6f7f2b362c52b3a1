// A hydraulic radius raised to the Manning exponent, for all the rows of a
// band at once, always exactly float(std::pow(wide(R), manning_exponent)).
//
// Each result is rounded to a float at once, so the double in between need
// only round to the same float as the library's power: a table-based
// logarithm and exponential, four lanes at a time where the processor has
// AVX2, give it, and std::pow is called only where the approximation lies
// too near a float rounding midpoint to decide, or for an argument that is
// zero, negative, subnormal, infinite or NaN.
#pragma once

namespace reachrate {

inline constexpr double manning_exponent = static_cast<double>(0.667f);  // 0.6669999957084656, not 2/3

// out[i] = x[i] to the Manning exponent, for i < count; the AVX2 path where
// the processor has it. Returns how many of the values took std::pow.
int raise_to_manning_exponent(const float* x, float* out, int count);

// The paths, for the tests; the AVX2 one only where has_avx2() holds, the
// AVX-512 one (eight lanes) only where has_avx512() holds.
int raise_to_manning_exponent_scalar(const float* x, float* out, int count);
int raise_to_manning_exponent_avx2(const float* x, float* out, int count);
int raise_to_manning_exponent_avx512(const float* x, float* out, int count);
bool has_avx2();
bool has_avx512();

// The approximation of the power before any guard, for a positive normal
// float x; the scalar path, one value at a time.
double approximate_manning_power(float x);

}  // namespace reachrate
