// Full convolutions of a complex signal with a real filter, by direct summation.
// Internal to the shaping family.
#pragma once

#include <cstddef>
#include <span>

#include "core/types.hpp"

namespace wf::detail {

// Length nA + L - 1 of the full convolution, after the host's checks: the signal must be
// longer than the filter unless the result is a single sample (kConvOrientation), and the
// result must fit the host's element limit.
std::size_t fullConvLength(std::size_t nA, std::size_t L);

// out(k) = sum over j of a(j)*h(k - j), j increasing, real and imaginary parts each with the
// real tap. `out` must hold fullConvLength(a.size(), h.size()) samples. Every instruction-set
// variant (core/cpu) gives the same bits.
void convolveFull(const CVec& a, const RVec& h, CVec& out);

// Outputs begin .. end-1 of convolveFull only, with the very values the whole call gives them:
// a long convolution runs in pieces, and its caller can stop between two.
void convolveFullRange(std::span<const cplx> a, const RVec& h, std::span<cplx> out,
                       std::size_t begin, std::size_t end);

// Every S-th output of convolveFull, from output `phase` on: out(j) = output phase + j*S, for
// j = begin .. end-1 (clipped to out.size()), with the very values convolveFull gives them. The
// decimated matched filter of a receiver that knows its sampling phase. S >= 1.
void convolveFullStrided(const CVec& a, const RVec& h, std::size_t phase, std::size_t S, CVec& out,
                         std::size_t begin, std::size_t end);

// The full convolution of h with x upsampled by zero insertion (x(i) at sample i*S, the other
// S - 1 samples of each period zero), without forming the upsampled signal: each output sums
// only the symbols whose taps reach it, in increasing order. With finite taps this gives the
// very same values as convolveFull on the upsampled signal (the skipped terms are exact zeros).
// S >= 1; `out` must hold x.size()*S + h.size() - 1 samples, all zero on entry.
void convolveUpsampled(const CVec& x, std::size_t S, const RVec& h, CVec& out);

// Outputs begin .. end-1 of convolveUpsampled only, with the very values the whole call gives.
void convolveUpsampledRange(std::span<const cplx> x, std::size_t S, const RVec& h,
                            std::span<cplx> out, std::size_t begin, std::size_t end);

}  // namespace wf::detail
