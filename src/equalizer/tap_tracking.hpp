// Decision-directed re-estimation of the taps over one block (docs/equalizer.md, "Tracking").
#pragma once

#include <cstddef>
#include <vector>

#include "core/types.hpp"
#include "equalizer/symbol_cancellation.hpp"

namespace wf::eq {

// What the tracking assumes of the taps: the polynomial through the probes (`prior`, gains
// laid out tap after tap, n each) is good to `tapNoise` at the block's ends and worsens as each
// tap turns at `omega` radians a symbol, and each tap's power is power[t].
struct TrackPrior {
    const CVec* gains = nullptr;
    RVec power;
    double omega = 0;
    double tapNoise = 0;
};

// A Hermitian positive definite matrix of order m and half-bandwidth w, row-major on the band:
// a(i, j) for i <= j <= i + w at band[i * (w + 1) + (j - i)].
struct TrackBand {
    std::size_t m = 0, w = 0;
    CVec band;
    void reset(std::size_t order, std::size_t width) {
        m = order;
        w = width;
        band.assign(order * (width + 1), cplx{});
    }
    cplx& at(std::size_t i, std::size_t j) { return band[i * (w + 1) + (j - i)]; }
};

// Working storage of trackTaps, kept from call to call so that the passes allocate nothing.
struct TrackWork {
    TrackBand A;
    CVec b, x, S0, S1, S2, r0, r1;
    RVec v, pivot;
    std::vector<const cplx*> xAt;  // each tap's symbols by position, within x
    std::vector<const double*> vAt;
    std::vector<char> skip;
    std::vector<std::size_t> knot, shift;
    // The knots' weights at every position, for hatLength positions, hatKnots knots and
    // equations of weight hatNoise; with hatWeights their products as the vector form of the
    // sums takes them, five runs of hatLength.
    RVec hat, weights;
    std::size_t hatLength = 0, hatKnots = 0;
    double hatNoise = 0;
    bool hatWeights = false;
};

// rest(i) = y(i) less the part of the taps listed in which[0 .. count) (indices into ch):
// sum g_t(i) x(i - s_t mod n), i < ch.n, subtracted tap by tap in the order listed as
// subtractRun does (to the bit): the tracking's input, y less the taps it does not re-estimate.
void subtractTaps(const cplx* y, const SymbolTaps& ch, const std::size_t* which, std::size_t count,
                  const cplx* x, cplx* rest);

// subtractTaps' AVX2 form over the positions from .. to - 1 alone (to <= ch.n), to the bit; the
// others of rest are left as they are. False, with nothing written, past the taps it holds. For
// subtractTapsOver's table of levels (symbol_cancellation.hpp).
bool subtractTapsRangeAvx2(const cplx* y, const SymbolTaps& ch, const std::size_t* which,
                           std::size_t count, const cplx* x, std::size_t from, std::size_t to,
                           cplx* rest);

// The taps at `delays` over a circular block of n = y.size() symbols, given every symbol's
// prior mean xbar and variance v (known symbols: v = 0; a symbol not to be used: v < 0, and
// with it every equation it enters).
// Each tap is piecewise linear between knots about `spacing` symbols apart (the first at 0, the
// last at n - 1); the knots' values are the least-squares fit of
// y(i) = sum_t h_t(i) x(i - d_t mod n) + noise of variance `noise`, with the symbols' variances
// counted (E x x^H = xbar xbar^H + diag v), drawn towards the prior by its variance
// tapNoise + 2 power min(1, (omega dist)^2) at a knot `dist` symbols from the nearer end, and
// with second differences of the departure from the prior of variance power (omega spacing)^4
// between knots (so a stretch the data do not fix continues its neighbours' course). Writes the
// gains to `gains` (layout of prior.gains). n >= 2, spacing >= 1.
void trackTaps(const CVec& y, const CVec& xbar, const RVec& v,
               const std::vector<std::ptrdiff_t>& delays, std::size_t spacing, double noise,
               const TrackPrior& prior, TrackWork& work, CVec& gains);
// The same with tap t's gains written to out[t][0 .. n).
void trackTaps(const CVec& y, const CVec& xbar, const RVec& v,
               const std::vector<std::ptrdiff_t>& delays, std::size_t spacing, double noise,
               const TrackPrior& prior, TrackWork& work, cplx* const* out);

}  // namespace wf::eq
