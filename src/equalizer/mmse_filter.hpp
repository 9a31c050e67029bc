// The frequency-domain parts of the frame equalizer: the block transform of the taps, the
// cancellation of the symbols' prior means through the channel, and the MMSE filter with its
// figures (docs/equalizer.md, "Soft cancellation" and "Filter and regularisation").
#pragma once

#include <cstddef>
#include <map>

#include "core/types.hpp"
#include "equalizer/block_channel.hpp"
#include "equalizer/fft.hpp"

namespace wf::eq {

// The plan of one block length, a work vector of n values and, for each delay met, its
// phasors exp(-2 pi i k d / n) over the bins (made when first wanted): their n real parts, then
// their n imaginary parts.
struct Transform {
    FftPlan plan;
    CVec work;
    std::map<std::size_t, RVec> phasors;  // by the delay modulo n
    CVec roots;                           // exp(-2 pi i m / n), m < n, once a phasor is wanted
    explicit Transform(std::size_t n) : plan(n), work(n) {}
    const RVec& phasorsOf(std::size_t shift);
};

// H(k) = sum_t taps[t] exp(-2 pi i k d_t / n): the block transform of taps at bc.delays.
void spectrum(const BlockChannel& bc, const CVec& taps, Transform& tr, CVec& H);

// The same for `count` sets of taps at once, *H[p] from *taps[p] (a pass over the phasors serves
// several), each to the bit as spectrum gives it.
void spectra(const BlockChannel& bc, const CVec* const* taps, std::size_t count, Transform& tr,
             CVec* const* H);

// res = y - (channel applied to x) over the block, circularly: through the taps' gains as they
// change (`gains`, as tapGains lays them out), or, when there are none, through the mean taps.
void residual(const BlockChannel& bc, const CVec& mean, const CVec& gains, const cplx* y,
              const CVec& x, CVec& res);
// The same over the positions from .. to - 1 alone (to <= n), the others of res left as they are.
void residual(const BlockChannel& bc, const CVec& mean, const CVec& gains, const cplx* y,
              const CVec& x, std::size_t from, std::size_t to, CVec& res);

// The filter's figures for symbols of remaining variance nu: z = g x + e.
struct Pass {
    double gain;
    double error;   // var(e) / Es
    double length;  // its part slope spread
};

// The regularisation that leaves least on the unbiased output, with the filter's figures at it.
struct Regularised {
    double q;
    Pass figures;
};

// white: noise and the change about H, relative to Es; slope: the change the filter's own
// length meets; floor: the smallest q. Leaves in invs the filter's reciprocals
// 1 / (nu |H|^2 + q) at the q chosen (spare: working space).
Regularised chooseRegularisation(const CVec& H, double nu, double white, double slope, double floor,
                                 RVec& invs, RVec& spare);
// chooseRegularisation for each of `count` filters of one length (the parts of a block, their
// own white and floor, one slope), to the bit as there: their searches run side by side.
void chooseRegularisations(const CVec* const* H, std::size_t count, double nu, const double* white,
                           double slope, const double* floor, RVec* const* invs, RVec* const* spare,
                           Regularised* out);

// The filter's unbiased outputs: out = (z + gain xbar) / gain over count values (none aliasing).
void unbiased(const cplx* z, const cplx* xbar, double gain, std::size_t count, cplx* out);

// z = IFFT(W R) over the positions from .. to - 1 (the others are left unscaled) for the filter
// whose reciprocals chooseRegularisation left in invs (Z: working space, left holding
// conj(W R)); as FftPlan::inverseOfConjugate gives it there, to the bit.
void filterPass(FftPlan& plan, const CVec& H, const CVec& R, const RVec& invs, CVec& Z, CVec& z,
                std::size_t from, std::size_t to);

// R = Y - H X bin by bin (H and X as long as Y), each value rounded as written out:
// yr - (hr xr - hi xi), yi - (hr xi + hi xr).
void lessProducts(const CVec& Y, const CVec& H, const CVec& X, CVec& R);

}  // namespace wf::eq
