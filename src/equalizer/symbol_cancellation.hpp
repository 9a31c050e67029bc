// Soft interference cancellation symbol by symbol over a circular block whose taps are known at
// every symbol (docs/equalizer.md, "Cancelling symbol by symbol").
#pragma once

#include <algorithm>
#include <cstddef>

#include "core/types.hpp"

namespace wf::eq {

// The channel over a circular block of n symbols: T taps, tap t delayed by shifts[t] (its
// delay modulo n), its gain at every received position i in gains[t * n + i].
struct SymbolTaps {
    const cplx* gains = nullptr;
    const std::size_t* shifts = nullptr;
    std::size_t taps = 0, n = 0;
};

// Working storage of cancelSymbols, kept from call to call.
struct CancelWork {
    CVec rest, num;
    RVec load, weight;
};

// Over `count` consecutive positions: rest -= g x, load += |g|^2 v, in plain arithmetic
// (the library's complex product checks for infinities and does not vectorise); the AVX2 form
// rounds as the generic one (no FMA).
void cancelRun(const cplx* g, const cplx* x, const double* v, std::size_t count,
               cplx* __restrict rest, double* __restrict load);

// Over `count` consecutive positions: rest -= g x alone, the same way.
void subtractRun(const cplx* g, const cplx* x, std::size_t count, cplx* __restrict rest);

// subtractTaps (tap_tracking.hpp) eight positions a vector, to the bit: every tap's part of a
// position taken off in registers in the order listed. AVX-512 only, for that kernel's table
// of levels (x86 builds).
void subtractTapsAvx512(const cplx* y, const SymbolTaps& ch, const std::size_t* which,
                        std::size_t count, const cplx* x, cplx* rest);

// subtractTaps over the positions from .. from + len - 1 (mod n, len <= n) alone, to the bit at
// every level; the others are left as they are (a detection that reads a stretch of the block).
void subtractTapsOver(const cplx* y, const SymbolTaps& ch, const std::size_t* which,
                      std::size_t count, const cplx* x, std::size_t from, std::size_t len,
                      cplx* rest);

// Over `count` consecutive positions: load += |g|^2 v alone, as cancelRun forms it.
void loadRun(const cplx* g, const double* v, std::size_t count, double* __restrict load);

// f(at, k, run) over the runs of consecutive positions (from + k + shift) mod n, k < count.
template <class F>
void overRuns(std::size_t from, std::size_t count, std::size_t shift, std::size_t n, F&& f) {
    std::size_t k = 0;
    while (k < count) {
        const std::size_t at = (from + k + shift) % n;
        const std::size_t run = std::min(count - k, n - at);
        f(at, k, run);
        k += run;
    }
}

// Reads the symbols at block positions from .. from + count - 1 (count <= n) from y, given every
// symbol's prior mean xbar and variance v (known symbols: v = 0). Each position i of y sees
// y(i) = sum_t h_t(i) x(i - s_t) + noise of variance `noise`; for symbol j the reading of tap t
// at i = j + s_t has the other symbols' means cancelled and their variances, with the noise,
// as its interference N_t; the readings are combined with weights h_t* / N_t:
//   out = sum_t h_t* (r(i) + h_t x̄_j) / N_t / G,  G = sum_t |h_t|^2 / N_t,  variance = 1 / G,
// r = y - sum h x̄. The output is unbiased and leaves the symbol's own prior out (extrinsic).
// noise > 0: every interference is taken as at least the noise. A symbol no tap reaches (G <= 0)
// gives 0 with variance `lost`.
void cancelSymbols(const cplx* y, const SymbolTaps& ch, const cplx* xbar, const double* v,
                   double noise, std::size_t from, std::size_t count, double lost, CancelWork& work,
                   cplx* out, double* variance);

// The same, written straight from the sums symbol by symbol (the reference of the tests).
void cancelSymbolsReference(const cplx* y, const SymbolTaps& ch, const cplx* xbar, const double* v,
                            double noise, std::size_t from, std::size_t count, double lost,
                            cplx* out, double* variance);

}  // namespace wf::eq
