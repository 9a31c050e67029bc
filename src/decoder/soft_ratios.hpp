// The log-likelihood ratios of phase-shift keyed symbols: the exact scalar reference and the
// vectorised kernel that wfSoftDemap runs.
#pragma once

#include <cstddef>

#include "core/types.hpp"

namespace wf::detail {

// The kernel takes up to this many points and bits (8-PSK); larger alphabets take the reference.
inline constexpr std::size_t kFastPoints = 8;
inline constexpr std::size_t kFastBits = 3;
// The kernel makes the symbols' ratios this many at a time from the start of its input, and a
// symbol's bits may depend on the others of its run: a call on a stretch that starts and ends on
// a multiple of it gives the bits of the call on the whole.
inline constexpr std::size_t kFastRun = 16;

// The largest distance between a fast ratio and the exact one, relative to 1 + |exact|. The
// kernel's exp and log are within a few units in the last place, and the two sides' log1p terms
// become one log((1 + rest0) / (1 + rest1)), whose sums round by half an ulp of 1: the error is a
// few ulp of 1 plus a few of the distances' difference.
inline constexpr double kSoftRatioTolerance = 1e-12;

// The labels of a phase-shift keying alphabet: point k (of `count`) carries labels[k], b bits.
struct PskLabels {
    const cplx* points;
    const unsigned* labels;
    std::size_t count;
    std::size_t bits;
};

// n symbols y[0..n-1], symbol i turned by turn[i % rows] and scaled by variance[perSymbol ? i :
// 0]. The ratios, `bits` per symbol, go to out: a symbol that is not finite leaves its ratios as
// they are (the caller zeroes them), and a ratio beyond the doubles saturates at +-realmax.
// Requires rows >= 1 and count <= kFastPoints.
struct PskInput {
    const cplx* y;
    std::size_t n;
    const cplx* turn;
    std::size_t rows;
    const double* variance;
    bool perSymbol;
};

// Exact log-sum-exp through libm, symbol by symbol: the reference.
void pskRatiosExact(const PskInput& in, const PskLabels& alphabet, double* out);

// The same ratios, four symbols at a time with a polynomial exp and log (identical bits on
// every instruction set), within kSoftRatioTolerance of the reference. Symbols whose scaled
// distances are not all finite take the reference. Requires bits <= kFastBits as well.
void pskRatiosFast(const PskInput& in, const PskLabels& alphabet, double* out);

// The ratios of one symbol from its squared distances d[0..count-1] to points labelled
// labels[0..count-1] (exact log-sum-exp), b of them into out.
void symbolRatios(const double* d, const unsigned* labels, std::size_t count, double variance,
                  std::size_t b, double* out);

}  // namespace wf::detail
