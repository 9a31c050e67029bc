// The noise level of an Es/N0 setting, for every block and program that adds or assumes it.
#pragma once

#include <cmath>

namespace wf {

// Noise power per complex sample next to unit-energy symbols at Es/N0 = EsNodB dB:
// 10^(-EsNodB/10), formed as 1 / 10^(EsNodB/10); Inf gives 0 (no noise).
inline double noisePower(double EsNodB) {
    return 1 / std::pow(10.0, EsNodB / 10);
}

// The standard deviation of each of the real and imaginary parts of that noise.
inline double noiseSigma(double EsNodB) {
    return std::sqrt(0.5 * noisePower(EsNodB));
}

}  // namespace wf
