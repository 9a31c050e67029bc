// Max-log MAP detection along the chains of symbols that a channel's two strongest taps couple
// (docs/equalizer.md, "Two strong taps").
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "core/types.hpp"
#include "equalizer/symbol_cancellation.hpp"

namespace wf::eq {

// exp(d) for -700 <= d <= 0 within 1e-15 relative, as the chains weigh their points' scores
// (exactly 1 at 0).
double chainExp(double d);

// No block named: the weak taps' squared gains are formed afresh.
constexpr std::size_t kNoBlock = std::numeric_limits<std::size_t>::max();

// Working storage of detectChains, kept from call to call.
struct ChainWork {
    // The squared gains of every tap but a and b (a row each, in order), as the call naming
    // block `powerBlock` with those taps formed them.
    RVec weakPower;
    std::size_t powerBlock = kNoBlock, powerA = 0, powerB = 0, powerTaps = 0, powerN = 0;
    const cplx* powerGains = nullptr;
    CVec rest, earlier, later;
    RVec load, metric, forward, score, after, before;
    // Of a group of chains at a time.
    RVec laneMetric, laneForward, lanePoints, laneWeight;
    std::vector<std::size_t> weak, cuts;  // the load's taps and stretches
    std::vector<const double*> reads;
};

// The two taps a and b of ch with shift(b) = shift(a) + D (mod n) couple symbol j with symbol
// j - D: position j + s_a sees h_a x_j + h_b x_(j-D). The data symbols are the block positions
// from .. from + count - 1 (count + D <= n, so every chain j, j + D, ... of data symbols starts
// and ends next to known ones); the others are known (their xbar). Each chain is detected by
// max-log MAP over its symbols' points (points[k * M + m], M per data symbol k), from the
// observations z = y less every other tap's part through the priors xbar, with that part's
// variance (v) and the noise as the observation's; the posterior mean and variance of each
// data symbol go to mean[k] and variance[k]. noise > 0. Where `rest` is given it is z already
// (n values: y less every other tap's part through xbar, subtracted tap by tap in order as
// subtractRun does), and only the variance is formed; either is formed (or read) only at the
// positions the chains read, from + s_a on for count + D of them. A `block` other than kNoBlock
// (with `rest`) promises that the taps but a and b have the gains they had at the last call
// naming it with the same taps and gains' storage: their squares are formed once for it, by the
// first such call that reads half the block or more.
void detectChains(const cplx* y, const SymbolTaps& ch, std::size_t a, std::size_t b, std::size_t D,
                  const cplx* xbar, const double* v, double noise, std::size_t from,
                  std::size_t count, const cplx* points, std::size_t M, ChainWork& work, cplx* mean,
                  double* variance, const cplx* rest = nullptr, std::size_t block = kNoBlock);

// The same by trying every sequence of every chain (the reference of the tests: short chains
// only).
void detectChainsReference(const cplx* y, const SymbolTaps& ch, std::size_t a, std::size_t b,
                           std::size_t D, const cplx* xbar, const double* v, double noise,
                           std::size_t from, std::size_t count, const cplx* points, std::size_t M,
                           cplx* mean, double* variance);

}  // namespace wf::eq
