// Natural logarithms of the comparison and the fit, many at a time: within
// an ulp of the exact value, and the same bits on every processor and at
// every optimisation, four lanes at a time where the processor has AVX2 and
// the same operations one value at a time elsewhere. A value that is not a
// positive normal double (zero, subnormal, negative, infinite, NaN) takes
// std::log.
#pragma once

#include <cstddef>

namespace reachrate {

double take_logarithm(double x);
// out[i] = log(x[i]) for i < count; out may be x.
void take_logarithms(const double* x, double* out, std::size_t count);

// The two paths, for the tests; the AVX2 one only where has_avx2() holds.
void take_logarithms_scalar(const double* x, double* out, std::size_t count);
void take_logarithms_avx2(const double* x, double* out, std::size_t count);

}  // namespace reachrate
