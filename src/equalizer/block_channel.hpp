// The channel over one block of the frame equalizer: where the block lies in the stream, and
// the taps' polynomial course through it from the estimates at the probes around it
// (docs/equalizer.md, "Block" and "Channel over a block").
#pragma once

#include <cstddef>
#include <vector>

#include "core/types.hpp"
#include "equalizer/channel_estimate.hpp"
#include "equalizer/probe_layout.hpp"

namespace wf::eq {

std::size_t circular(std::ptrdiff_t i, std::size_t n);

// The block of data frame f: it starts at `start` inside probe f-1 and is `length` symbols
// long, its data frame beginning at `dataAt`. The probes on both sides are read at the same
// phase of their base, so the block is circular for the channel's span.
struct Block {
    std::size_t first;  // stream position of the block's first symbol
    std::size_t start;  // i_s
    std::size_t length;
    std::size_t dataAt;  // K - i_s
};

// lo = the largest delay kept (at least 0), hi = K less the largest advance.
Block alignBlock(const StreamLayout& layout, std::size_t f, std::size_t N, std::ptrdiff_t lo,
                 std::ptrdiff_t hi);

// Nodes of the interpolating polynomial (probes two before and two after the block).
inline constexpr std::size_t kNodes = 4;
inline constexpr std::size_t kMoments = 2 * kNodes - 1;

// h(n) = sum_p a_p tau^p with tau = (n - c) / T about the block's centre c, T the probe spacing.
struct BlockChannel {
    std::size_t length = 0;
    std::vector<std::ptrdiff_t> delays;  // delays with a tap at any node
    std::size_t degree = 0;
    std::vector<CVec> coef;        // a_0 .. a_degree at those delays
    double tau0 = 0, tauStep = 0;  // tau of the block's first symbol, and per symbol
    // Re sum_d a_p(d) conj(a_q(d)) less what the estimates' own noise adds to it, so that the
    // change's power over a stretch is sum_pq cov(tau^p, tau^q) gram(p, q).
    double gram[kNodes][kNodes] = {};
    double tau(std::size_t i) const { return tau0 + static_cast<double>(i) * tauStep; }
};

// Means of tau^0 .. tau^(kMoments-1) over a stretch of the block.
struct Moments {
    double m[kMoments] = {};
};

// Over the symbols from .. to - 1 of the block.
Moments moments(const BlockChannel& bc, std::size_t from, std::size_t to);

// moments over from .. to - 1 and over innerFrom .. innerTo - 1 within it (from <= innerFrom <
// innerTo <= to), to the bit, in one sweep over the positions.
void nestedMoments(const BlockChannel& bc, std::size_t from, std::size_t to, std::size_t innerFrom,
                   std::size_t innerTo, Moments& outer, Moments& inner);

// Mean power over the stretch of h(n) less its mean there, times Es.
double driftOver(const BlockChannel& bc, const Moments& mo, double Es);

// Mean over the stretch of sum_d |dh(n)/dn|^2 (per symbol squared), times Es.
double rateOver(const BlockChannel& bc, const Moments& mo, double Es);

// The mean taps over the stretch, one per delay of bc.delays; returns their power.
double meanTaps(const BlockChannel& bc, const Moments& mo, CVec& taps);

// The polynomial through the estimates at the probes around data frame f of `frames`.
void blockChannel(const ProbeChannel& ch, std::size_t f, std::size_t frames, const Block& b,
                  BlockChannel& bc);

// Every tap's gain at every symbol of the block, tap after tap (delays.size() runs of length).
void tapGains(const BlockChannel& bc, CVec& gains);

// One tap's figures from its gains over a block of n symbols whose data frame is d0 .. d0 + U - 1
// (0 < U, d0 + U <= n): its mean gain over the block and over the data frame, the sums of the
// change's power about each, the sum of the steps' power |g(i) - g(i - 1)|^2 and of |g|^2.
struct GainFigures {
    cplx mean, dataMean;
    double drift = 0, dataDrift = 0, rate = 0, power = 0;
};
GainFigures gainFigures(const cplx* g, std::size_t n, std::size_t d0, std::size_t U);
// The same for `taps` taps at once, g[t] the gains of tap t, into out[0 .. taps).
void gainFigures(const cplx* const* g, std::size_t taps, std::size_t n, std::size_t d0,
                 std::size_t U, GainFigures* out);
// The same but for the change: the means and the power alone (drift, dataDrift and rate NaN),
// each to the bit as gainFigures gives it.
void gainMeans(const cplx* const* g, std::size_t taps, std::size_t n, std::size_t d0, std::size_t U,
               GainFigures* out);

}  // namespace wf::eq
