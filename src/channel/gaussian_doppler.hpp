// A second fading generator for long runs: the tap gain of one path as complex Gaussian noise
// filtered to a Gaussian Doppler spectrum (the form of the Watterson model in ITU-R F.1487).
//
// wfFading's gains are sums of 20 sinusoids: exact over the ensemble, but one realisation has a
// spectrum of 20 lines and a path power that wanders by about ±23 % from run to run. These
// gains are a Gaussian process within every run: power spectrum proportional to
// exp(-f^2 / (2 sigma^2)), autocorrelation power exp(-2 (pi sigma tau)^2), Rayleigh amplitude.
//
// Method: white complex Gaussian draws at a low rate of kRatePerSigma * sigma, filtered by the
// Gaussian h(m) = exp(-(2 pi sigma m / rate)^2) cut at kFilterSpan standard deviations and
// scaled to unit energy, then taken to the sample rate by cubic (Catmull-Rom) interpolation.
#pragma once

#include <cstddef>

#include "channel/channel.hpp"
#include "core/host.hpp"
#include "core/types.hpp"

namespace wf {

inline constexpr double kRatePerSigma = 64;
inline constexpr double kFilterSpan = 4;

// n samples of the gain at sampleRate Hz with Doppler standard deviation sigma Hz (the
// Watterson spread ED is 2 sigma) and mean power `power`. Draws 2 (m + 2 span) normal values
// from `host` (m the low-rate samples, about n kRatePerSigma sigma / sampleRate + 4): the real
// parts, then the imaginary parts. sigma, sampleRate finite and > 0, power finite and >= 0,
// else wf:badArgument.
CVec gaussianPathGain(Host& host, double sigma, double sampleRate, double power, std::size_t n);

// wfFading's channel with these gains in place of the 20 sinusoids: the same conditions
// (wattersonPaths), record and layout (raios N x 2, the second path D samples later, noise of
// 10^(-EsNodB/10) per complex sample). The generator is seeded with varWatterson.seed and
// restored; draws: path 1's gain, path 2's, then the noise's real and imaginary columns.
FadingResult gaussianFading(Host& host, const CVec& WattersonIn, const VarWatterson& varWatterson,
                            const VarShapping& varShapping);

}  // namespace wf
