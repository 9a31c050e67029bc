// Discrete Fourier transform of any length, for the frequency-domain equalizer.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "core/types.hpp"
#include "equalizer/fft_passes.hpp"

namespace wf {

// A transform of one length n >= 1, planned once per call of the equalizer and reused for all
// its frames. Lengths whose prime factors are all at most kLargestRadix run as a mixed-radix
// Stockham transform (one pass per factor, no reordering; the passes are in fft_passes.hpp, with
// an AVX2 variant that runs two values at a time, built again for AVX-512's registers); other
// lengths run through Bluestein's chirp method on a power of two.
class FftPlan {
  public:
    static constexpr std::size_t kLargestRadix = detail::kLargestPassRadix;

    explicit FftPlan(std::size_t n);
    ~FftPlan();
    FftPlan(FftPlan&&) noexcept;
    FftPlan& operator=(FftPlan&&) noexcept;

    std::size_t size() const { return n_; }
    // out[k] = sum_j in[j] exp(-2 pi i j k / n). `in` and `out` hold n values and may not alias.
    void forward(const cplx* in, cplx* out);
    // out[j] = (1/n) sum_k in[k] exp(+2 pi i j k / n). Same rules as forward.
    void inverse(const cplx* in, cplx* out);
    // inverse of the conjugate of conjIn, to the bit: for a caller that can form its input
    // conjugated, which saves inverse's copy.
    void inverseOfConjugate(const cplx* conjIn, cplx* out);

  private:
    // One pass: radix p, sub-transforms of length `span` so far; twiddles
    // exp(-2 pi i r k / (span p)) at [(r - 1) span + k], and for odd p > 3 the cosines and
    // sines of 2 pi q k / p (q, k = 1 .. (p-1)/2) for the butterflies.
    struct Stage {
        std::size_t p = 0, span = 0;
        CVec twiddle;
        std::vector<double> cos, sin;
    };
    void pass(const Stage& s, const cplx* src, cplx* dst) const;
    void mixedRadix(const cplx* in, cplx* out);
    void bluestein(const cplx* in, cplx* out);

    std::size_t n_ = 0;
    std::vector<Stage> stages_;  // empty for Bluestein and n = 1
    CVec buffer_;                // the other half of the ping-pong
    // Bluestein: chirp exp(-i pi k^2 / n), the transformed conjugate chirp, the inner plan.
    CVec chirp_;
    CVec chirpSpectrum_;
    std::unique_ptr<FftPlan> inner_;
    CVec work_;  // Bluestein's padded sequence
    CVec conj_;  // the conjugated input of inverse
};

}  // namespace wf
