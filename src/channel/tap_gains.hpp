// Tap gain of one Watterson path: a sum of 20 complex sinusoids. Internal to the channel family.
#pragma once

#include <array>
#include <cstddef>

#include "core/types.hpp"

namespace wf::detail {

inline constexpr std::size_t kSinusoids = 20;
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kSinusoidScale = 0.22360679774997896;  // 1/sqrt(20)

// gain[k] = sum over s of [kSinusoidScale*exp(j*(t_k*2*pi)*f_s)]*g_s with t_k = k*Ts, for
// k = 0 .. n-1. Equal to that plain sum up to rounding (far below 1e-9 for any realistic
// length), built in blocks without an n x 20 matrix. `wide` lets it use the AVX2 kernel where
// the processor has one (four samples per step instead of two, so the two kernels agree up to
// rounding; false forces the portable one).
void pathGain(const std::array<cplx, kSinusoids>& g, const std::array<double, kSinusoids>& f,
              double Ts, cplx* gain, std::size_t n, bool wide = true);

}  // namespace wf::detail
