// One Stockham pass of the mixed-radix transform, in its instruction-set variants (core/cpu).
// Internal to the equalizer family.
#pragma once

#include <cstddef>

#include "core/types.hpp"

namespace wf::detail {

// What one pass reads: radix p, sub-transforms of length `span` so far, transform length n;
// twiddles exp(-2 pi i r k / (span p)) at [(r - 1) span + k]; for odd p > 4 the cosines and
// sines of 2 pi q k / p (q, k = 1 .. (p-1)/2) at [(q - 1) h + k - 1].
struct PassArgs {
    std::size_t p, span, n;
    const cplx* twiddle;
    const double* cos;
    const double* sin;
};

// The largest radix a pass takes.
inline constexpr std::size_t kLargestPassRadix = 61;

// One pass from src to dst (n values each, not aliasing) with the variant of cpu::active().
// The generic variant rounds every product and sum on its own; the AVX2 one fuses the complex
// products and the odd radices' sums (FMA), so the two agree to rounding, not to the bit. The
// AVX-512 variant is the AVX2 one with more registers, to the bit.
void fftPass(const PassArgs& s, const cplx* src, cplx* dst);

}  // namespace wf::detail
