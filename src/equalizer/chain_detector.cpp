#include "equalizer/chain_detector.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "core/avx512_rounding.hpp"
#include "core/cpu.hpp"

#if WF_CPU_X86
#include <immintrin.h>
#endif

namespace wf::eq {

namespace {

constexpr double kNone = -std::numeric_limits<double>::infinity();

// Scores more than this below the best weigh less than 1e-17 against it: left out.
constexpr double kNegligible = 40;

// exp(d) for the scores' differences (d <= 0) as 2^k p(r), d = k ln 2 + r, |r| <= ln 2 / 2, p
// the Taylor polynomial of degree 12 (within 4e-16 of exp(r)): within 1e-15 relative of
// std::exp, in operations a vector lane does alike, so that the four-chain form gives the
// one-chain form's posteriors to the bit. k is rounded by adding and taking away 1.5 * 2^52,
// which leaves k + 1023 in the low bits of the sum for the power of two. Valid down to
// d = -700; a posterior leaves out points below -kNegligible anyway.
constexpr double kLog2e = 1.4426950408889634;
constexpr double kLn2Hi = 6.93147180369123816490e-01;  // ln 2 in its first 32 bits
constexpr double kLn2Lo = 1.90821492927058770002e-10;  // and the rest
constexpr double kRound = 6755399441055744.0;          // 1.5 * 2^52
constexpr double kTaylor[13] = {
    1.0,        1.0,         1.0 / 2,      1.0 / 6,       1.0 / 24,       1.0 / 120,      1.0 / 720,
    1.0 / 5040, 1.0 / 40320, 1.0 / 362880, 1.0 / 3628800, 1.0 / 39916800, 1.0 / 479001600};

// The vector helpers below pass vectors by value, always inlined into the functions of their
// targets: no call passes one across the ABI the warning is about. (The compiler reports them
// at the end of the file, so the warning stays off to there.)
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#else
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// A product of vectors rounded on its own: a target with FMA (AVX-512 brings it) would have the
// compiler fuse it with the sum that takes it, rounding once where the generic form rounds
// twice. Clang checks the register's size against the helper's own target, so there the whole
// file is kept from fusing instead (it fuses within one expression only).
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif
template <class V>
__attribute__((always_inline)) inline V rounded(V x) {
#if !defined(__clang__)
    if constexpr (!std::is_floating_point_v<V>) asm("" : "+v"(x));
#endif
    return x;
}

// The steps of chainExp on a double or on a vector of them (B: the matching integers).
template <class V, class B>
__attribute__((always_inline)) inline void expSteps(const V& d, V& w) {
    const V shifted = rounded(d * kLog2e) + kRound;
    const V k = shifted - kRound;
    const V r = (d - rounded(k * kLn2Hi)) - rounded(k * kLn2Lo);
    // Horner's first step from the leading coefficient itself (r is finite, or NaN, which
    // either form keeps).
    V p = rounded(r * kTaylor[12]) + kTaylor[11];
    for (int j = 10; j >= 0; --j) p = rounded(p * r) + kTaylor[j];
    B bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    bits = (bits + 1023) << 52;
    V scale;
    std::memcpy(&scale, &bits, sizeof scale);
    w = rounded(p * scale);
}

// expSteps on K vectors at once, step by step across them: K independent chains of operations
// side by side, which the processor's scheduler can overlap where whole exponentials one after
// the other fill it with operations that wait.
template <std::size_t K, class V, class B>
__attribute__((always_inline)) inline void expStepsSideBySide(const V* d, V* w) {
    V shifted[K], r[K], p[K];
    for (std::size_t k = 0; k < K; ++k) shifted[k] = rounded(d[k] * kLog2e) + kRound;
    for (std::size_t k = 0; k < K; ++k) {
        const V n = shifted[k] - kRound;
        r[k] = (d[k] - rounded(n * kLn2Hi)) - rounded(n * kLn2Lo);
    }
    for (std::size_t k = 0; k < K; ++k) p[k] = rounded(r[k] * kTaylor[12]) + kTaylor[11];
    for (int j = 10; j >= 0; --j)
        for (std::size_t k = 0; k < K; ++k) p[k] = rounded(p[k] * r[k]) + kTaylor[j];
    for (std::size_t k = 0; k < K; ++k) {
        B bits;
        std::memcpy(&bits, &shifted[k], sizeof bits);
        bits = (bits + 1023) << 52;
        V scale;
        std::memcpy(&scale, &bits, sizeof scale);
        w[k] = rounded(p[k] * scale);
    }
}

}  // namespace

double chainExp(double d) {
    double w;
    expSteps<double, std::uint64_t>(d, w);
    return w;
}

namespace {

// The posterior mean and variance of a symbol from the max-log scores of its M points.
template <std::size_t Mc = 0>
void fromScores(const double* score, const cplx* pts, std::size_t Mr, cplx& mean, double& var) {
    const std::size_t M = Mc ? Mc : Mr;
    double top = kNone;
    for (std::size_t m = 0; m < M; ++m) top = std::max(top, score[m]);
    double total = 0, power = 0, re = 0, im = 0;
    for (std::size_t m = 0; m < M; ++m) {
        const double d = score[m] - top;
        if (d < -kNegligible) continue;
        const double w = chainExp(d);
        const double pr = pts[m].real(), pi = pts[m].imag();
        total += w;
        re += w * pr;
        im += w * pi;
        power += w * (pr * pr + pi * pi);
    }
    mean = {re / total, im / total};
    var = std::max(0.0, power / total - (mean.real() * mean.real() + mean.imag() * mean.imag()));
}

// |p - c|^2 inv.
double distance(cplx p, cplx c, double inv) {
    const double er = p.real() - c.real(), ei = p.imag() - c.imag();
    return (er * er + ei * ei) * inv;
}

// Complex product written out (the library's operator checks every product for infinities).
cplx mul(cplx a, cplx b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// What every chain of one call shares.
struct ChainArgs {
    const SymbolTaps& ch;
    const cplx* rest;    // z: y less every other tap's part through the priors
    const double* load;  // the noise and those parts' variance
    std::size_t a, b, D;
    const cplx* xbar;
    double noise;
    std::size_t from, count;
    const cplx* points;
    std::size_t M;
};

// The symbols of chain c, c + D, ... (len of them).
std::size_t chainLength(const ChainArgs& g, std::size_t c) {
    return (g.count - 1 - c) / g.D + 1;
}

// The positions the chains read, from + s_a on for count + D of them (mod n): every step of
// every chain, the known symbols at its ends included. The rest of the block is never read, so
// a call over a few data symbols forms its input there alone. At most two stretches
// [at[k][0], at[k][1]) of the block.
struct Stretches {
    std::size_t at[2][2];
    std::size_t count;
};

Stretches readStretches(const SymbolTaps& ch, std::size_t a, std::size_t D, std::size_t from,
                        std::size_t count) {
    const std::size_t n = ch.n;
    if (count + D >= n) return {{{0, n}, {0, 0}}, 1};
    const std::size_t start = (from % n + ch.shifts[a] % n) % n, end = start + count + D;
    if (end <= n) return {{{start, end}, {0, 0}}, 1};
    return {{{start, n}, {0, end - n}}, 2};
}

// Chain c of detectChains over the observations in g.rest and g.load, for an alphabet of
// Mc points (0: M at run time), so that the small loops unroll.
// Never inlined into a vector form: a target with FMA would fuse its products.
template <std::size_t Mc>
__attribute__((noinline)) void oneChain(const ChainArgs& g, std::size_t c, ChainWork& work,
                                        cplx* mean, double* variance) {
    const std::size_t M = Mc ? Mc : g.M;
    const std::size_t n = g.ch.n, D = g.D, from = g.from;
    const cplx* ga = g.ch.gains + g.a * n;
    const cplx* gb = g.ch.gains + g.b * n;
    const cplx *points = g.points, *xbar = g.xbar;
    const std::size_t sa = g.ch.shifts[g.a] % n;
    const std::size_t MM = M * M;
    cplx* P = work.earlier.data();
    cplx* C = work.later.data();
    // The chain's data symbols k = c, c + D, ... (block positions from + k).
    const std::size_t len = chainLength(g, c);
    // Step s < len links symbol s - 1 (known before the chain for s = 0) with symbol s;
    // step len links the last with the known symbol after the chain. Rows of a step's
    // metric are the earlier symbol's points, columns the later one's (one row or column
    // where that symbol is known).
    std::size_t at = (from + c + sa) % n;  // the position step s reads, at + s D (mod n)
    for (std::size_t s = 0; s <= len; ++s, at = at + D < n ? at + D : at + D - n) {
        const std::size_t k = c + s * D;  // data index of the later symbol (>= count: known)
        const cplx z = g.rest[at], ha = ga[at], hb = gb[at];
        const double inv = 1 / std::max(g.load[at], g.noise);
        double* e = work.metric.data() + s * MM;
        if (s == 0) {
            const cplx p0 = z - mul(hb, xbar[(from + c + n - D % n) % n]);
            for (std::size_t q = 0; q < M; ++q)
                e[q] = distance(p0, mul(ha, points[k * M + q]), inv);
            continue;
        }
        const cplx* before = points + (k - D) * M;
        for (std::size_t p = 0; p < M; ++p) P[p] = z - mul(hb, before[p]);
        if (s == len) {
            const cplx c0 = mul(ha, xbar[(from + k) % n]);
            for (std::size_t p = 0; p < M; ++p) e[p * M] = distance(P[p], c0, inv);
            continue;
        }
        for (std::size_t q = 0; q < M; ++q) C[q] = mul(ha, points[k * M + q]);
        for (std::size_t p = 0; p < M; ++p)
            for (std::size_t q = 0; q < M; ++q) e[p * M + q] = distance(P[p], C[q], inv);
    }
    // Forward: the best score of the chain up to symbol s with symbol s at point q.
    double* A = work.forward.data();
    for (std::size_t q = 0; q < M; ++q) A[q] = -work.metric[q];  // from a known symbol: row 0
    for (std::size_t s = 1; s < len; ++s) {
        const double* e = work.metric.data() + s * MM;
        const double* prev = A + (s - 1) * M;
        for (std::size_t q = 0; q < M; ++q) {
            double best = prev[0] - e[q];
            for (std::size_t p = 1; p < M; ++p) best = std::max(best, prev[p] - e[p * M + q]);
            A[s * M + q] = best;
        }
    }
    // Backward, with the posterior scores of each symbol on the way.
    double* Bn = work.score.data();  // the posterior scores of symbol s
    double* B = work.after.data();   // the best score after symbol s, for symbol s at point p
    double* next = work.before.data();
    {
        const double* e = work.metric.data() + len * MM;
        for (std::size_t p = 0; p < M; ++p) B[p] = -e[p * M];  // into a known symbol: column 0
    }
    for (std::size_t s = len; s-- > 0;) {
        const std::size_t k = c + s * D;
        for (std::size_t q = 0; q < M; ++q) Bn[q] = A[s * M + q] + B[q];
        fromScores<Mc>(Bn, points + k * M, M, mean[k], variance[k]);
        if (s == 0) break;
        const double* e = work.metric.data() + s * MM;
        for (std::size_t p = 0; p < M; ++p) {
            double best = B[0] - e[p * M];
            for (std::size_t q = 1; q < M; ++q) best = std::max(best, B[q] - e[p * M + q]);
            next[p] = best;
        }
        std::swap(B, next);
    }
}

// Room for the longest chain.
void prepare(const ChainArgs& g, ChainWork& work) {
    const std::size_t M = g.M, MM = M * M, longest = g.count / g.D + 1;
    work.metric.resize((longest + 1) * MM);
    work.forward.resize(longest * M);
    work.score.resize(M);
    work.after.resize(M);
    work.before.resize(M);
    work.earlier.resize(M);
    work.later.resize(M);
}

// Every chain, one after the other: the reference of the vector forms.
template <std::size_t Mc>
void chainsGeneric(const ChainArgs& g, ChainWork& work, cplx* mean, double* variance) {
    prepare(g, work);
    for (std::size_t c = 0; c < std::min(g.D, g.count); ++c)
        oneChain<Mc>(g, c, work, mean, variance);
}

#if WF_CPU_X86
// W values, one per chain of a group; unaligned access.
template <std::size_t W>
struct LanesOf;
template <>
struct LanesOf<4> {
    using type = double __attribute__((vector_size(32), aligned(8)));
    using bits = std::uint64_t __attribute__((vector_size(32), aligned(8)));
};
template <>
struct LanesOf<8> {
    using type = double __attribute__((vector_size(64), aligned(8)));
    using bits = std::uint64_t __attribute__((vector_size(64), aligned(8)));
};
template <std::size_t W>
using Lanes = typename LanesOf<W>::type;

// std::max(a, b) lane by lane, NaN and signed zeros as it gives them.
template <class V>
__attribute__((always_inline)) inline V maxOf(V a, V b) {
    return a < b ? b : a;
}

// Lane l's complex value v[i[l]] as real and imaginary lanes.
template <std::size_t W>
__attribute__((always_inline)) inline void gather(const cplx* v, const std::size_t* i, Lanes<W>& re,
                                                  Lanes<W>& im) {
    for (std::size_t l = 0; l < W; ++l) {
        re[l] = v[i[l]].real();
        im[l] = v[i[l]].imag();
    }
}

// W doubles from p, unaligned.
template <std::size_t W>
__attribute__((always_inline)) inline Lanes<W> loadAt(const double* p) {
    Lanes<W> v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Lane l's complex value v[l] as real and imaginary lanes, from two loads.
template <std::size_t W>
__attribute__((always_inline)) inline void loadLanes(const cplx* v, Lanes<W>& re, Lanes<W>& im) {
    const double* d = reinterpret_cast<const double*>(v);
    const Lanes<W> lo = loadAt<W>(d), hi = loadAt<W>(d + W);
    if constexpr (W == 4) {
        re = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
        im = __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
    } else {
        re = __builtin_shufflevector(lo, hi, 0, 2, 4, 6, 8, 10, 12, 14);
        im = __builtin_shufflevector(lo, hi, 1, 3, 5, 7, 9, 11, 13, 15);
    }
}

// Lane l's position at + l of a block of n (at < n), wrapped round it.
template <std::size_t W>
__attribute__((always_inline)) inline void wrapped(std::size_t at, std::size_t n,
                                                   std::size_t* pos) {
    for (std::size_t l = 0; l < W; ++l) pos[l] = at + l < n ? at + l : at + l - n;
}

// Lane l's complex value v[at + l] of a block of n (at < n) as real and imaginary lanes: whole
// loads unless the lanes wrap round the block.
template <std::size_t W>
__attribute__((always_inline)) inline void lanesAt(const cplx* v, std::size_t at, std::size_t n,
                                                   Lanes<W>& re, Lanes<W>& im) {
    if (at + W <= n) {
        loadLanes<W>(v + at, re, im);
        return;
    }
    std::size_t pos[W];
    wrapped<W>(at, n, pos);
    gather<W>(v, pos, re, im);
}

// loadLanes' inverse: lane l's real and imaginary parts to v[l].
template <std::size_t W>
__attribute__((always_inline)) inline void storeLanes(const Lanes<W>& re, const Lanes<W>& im,
                                                      cplx* v) {
    Lanes<W> lo, hi;
    if constexpr (W == 4) {
        lo = __builtin_shufflevector(re, im, 0, 4, 1, 5);
        hi = __builtin_shufflevector(re, im, 2, 6, 3, 7);
    } else {
        lo = __builtin_shufflevector(re, im, 0, 8, 1, 9, 2, 10, 3, 11);
        hi = __builtin_shufflevector(re, im, 4, 12, 5, 13, 6, 14, 7, 15);
    }
    double* d = reinterpret_cast<double*>(v);
    std::memcpy(d, &lo, sizeof lo);
    std::memcpy(d + W, &hi, sizeof hi);
}

// Rows r[0 .. W) transposed in place: each stage swaps the off-diagonal blocks of size h.
template <std::size_t W>
__attribute__((always_inline)) inline void transpose(Lanes<W>* r) {
    auto stage = [&](std::size_t h, auto lo, auto hi) __attribute__((always_inline)) {
        for (std::size_t i = 0; i < W; ++i) {
            if (i & h) continue;
            const Lanes<W> a = r[i], b = r[i + h];
            r[i] = lo(a, b);
            r[i + h] = hi(a, b);
        }
    };
    using V = Lanes<W>;
    if constexpr (W == 4) {
        stage(
            1, [](V a, V b) __attribute__((always_inline)) {
                return __builtin_shufflevector(a, b, 0, 4, 2, 6);
            },
            [](V a, V b) __attribute__((always_inline)) {
                return __builtin_shufflevector(a, b, 1, 5, 3, 7);
            });
        stage(
            2, [](V a, V b) __attribute__((always_inline)) {
                return __builtin_shufflevector(a, b, 0, 1, 4, 5);
            },
            [](V a, V b) __attribute__((always_inline)) {
                return __builtin_shufflevector(a, b, 2, 3, 6, 7);
            });
    } else {
        stage(
            1, [](V a, V b) __attribute__((always_inline)) {
                return __builtin_shufflevector(a, b, 0, 8, 2, 10, 4, 12, 6, 14);
            },
            [](V a, V b) __attribute__((always_inline)) {
                return __builtin_shufflevector(a, b, 1, 9, 3, 11, 5, 13, 7, 15);
            });
        stage(
            2, [](V a, V b) __attribute__((always_inline)) {
                return __builtin_shufflevector(a, b, 0, 1, 8, 9, 4, 5, 12, 13);
            },
            [](V a, V b) __attribute__((always_inline)) {
                return __builtin_shufflevector(a, b, 2, 3, 10, 11, 6, 7, 14, 15);
            });
        stage(
            4, [](V a, V b) __attribute__((always_inline)) {
                return __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11);
            },
            [](V a, V b) __attribute__((always_inline)) {
                return __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
            });
    }
}

// The M points of W consecutive symbols (symbol l's at pts + l M) as lanes: x[q] the real
// parts of point q, x[M + q] the imaginary ones. W doubles of each symbol's points at a time
// are a square that one transpose turns into lanes.
template <std::size_t M, std::size_t W>
__attribute__((always_inline)) inline void pointLanes(const cplx* pts, Lanes<W>* x) {
    static_assert((2 * M) % W == 0);
    const double* d = reinterpret_cast<const double*>(pts);
    for (std::size_t block = 0; block < 2 * M / W; ++block) {
        Lanes<W> r[W];
        for (std::size_t l = 0; l < W; ++l) r[l] = loadAt<W>(d + l * 2 * M + block * W);
        transpose<W>(r);
        for (std::size_t j = 0; j < W; ++j) x[(j % 2) * M + block * W / 2 + j / 2] = r[j];
    }
}

// |(pr, pi) - (cr, ci)|^2 inv, as distance forms it.
template <class V>
__attribute__((always_inline)) inline V dist(const V& pr, const V& pi, const V& cr, const V& ci,
                                             const V& inv) {
    const V er = pr - cr, ei = pi - ci;
    return rounded((rounded(er * er) + rounded(ei * ei)) * inv);
}

// h x lane by lane, as mul forms it.
template <class V>
__attribute__((always_inline)) inline void times(const V& hr, const V& hi, const V& xr, const V& xi,
                                                 V& re, V& im) {
    re = rounded(hr * xr) - rounded(hi * xi);
    im = rounded(hr * xi) + rounded(hi * xr);
}

// fromScores for W consecutive symbols (their points as pointLanes gives them), lane by lane in
// its order, given their scores less the best (d) and each one's chainExp (w). A point left out
// weighs +0, and its terms add ±0 where fromScores adds nothing: the sums start at +0 and round
// to nearest, so none is ever -0, and adding a zero leaves each as it is.
template <std::size_t M, std::size_t W>
__attribute__((always_inline)) inline void lanesFromScores(const Lanes<W>* d, const Lanes<W>* w,
                                                           const Lanes<W>* x, cplx* mean,
                                                           double* variance) {
    using V = Lanes<W>;
    const V zero = {};
    V total = zero, power = zero, re = zero, im = zero;
    for (std::size_t m = 0; m < M; ++m) {
        const V weight = d[m] < -kNegligible ? zero : w[m];
        const V pr = x[m], pi = x[M + m];
        total += weight;
        re += rounded(weight * pr);
        im += rounded(weight * pi);
        power += rounded(weight * (rounded(pr * pr) + rounded(pi * pi)));
    }
    const V mr = re / total, mi = im / total;
    const V var = maxOf(zero, power / total - (rounded(mr * mr) + rounded(mi * mi)));
    storeLanes<W>(mr, mi, mean);
    std::memcpy(variance, &var, sizeof var);
}

// oneChain for the W chains c0 .. c0 + W - 1 of equal length at once, each lane doing the same
// operations in the same order as oneChain (every product rounded on its own): the results are
// oneChain's to the bit. Neighbouring chains read neighbouring positions and symbols, so each
// step loads its values whole and turns its symbols' points into lanes once, for the step's
// metric, the next one's and the posteriors.
template <std::size_t M, std::size_t W>
__attribute__((always_inline)) inline void laneChains(const ChainArgs& g, std::size_t c0,
                                                      ChainWork& work, cplx* mean,
                                                      double* variance) {
    using V = Lanes<W>;
    const std::size_t n = g.ch.n, D = g.D, from = g.from, MM = M * M;
    const cplx* ga = g.ch.gains + g.a * n;
    const cplx* gb = g.ch.gains + g.b * n;
    const cplx *points = g.points, *xbar = g.xbar;
    const std::size_t sa = g.ch.shifts[g.a] % n;
    const std::size_t len = chainLength(g, c0);
    V* metric = reinterpret_cast<V*>(work.laneMetric.data());
    V* A = reinterpret_cast<V*>(work.laneForward.data());
    V* X = reinterpret_cast<V*>(work.lanePoints.data());  // per symbol of the chains: pointLanes
    const V noise = V{} + g.noise;
    // The forward recursion runs along (A: the best score up to symbol s for each of its
    // points), its chain of operations beside the metric's independent ones, its values held in
    // registers from step to step.
    V F[M];
    std::size_t at = (from + c0 + sa) % n;
    for (std::size_t s = 0; s <= len; ++s, at = at + D < n ? at + D : at + D - n) {
        const std::size_t k = c0 + s * D;
        V zr, zi, ar, ai, br, bi, load;
        if (at + W <= n) {
            loadLanes<W>(g.rest + at, zr, zi);
            loadLanes<W>(ga + at, ar, ai);
            loadLanes<W>(gb + at, br, bi);
            load = loadAt<W>(g.load + at);
        } else {
            std::size_t pos[W];
            wrapped<W>(at, n, pos);
            gather<W>(g.rest, pos, zr, zi);
            gather<W>(ga, pos, ar, ai);
            gather<W>(gb, pos, br, bi);
            for (std::size_t l = 0; l < W; ++l) load[l] = g.load[pos[l]];
        }
        const V inv = 1.0 / maxOf(load, noise);
        V* e = metric + s * MM;
        V* x = X + s * 2 * M;
        if (s < len) pointLanes<M, W>(points + k * M, x);
        if (s == 0) {
            V xr, xi, mr, mi;
            lanesAt<W>(xbar, (from + c0 + n - D % n) % n, n, xr, xi);
            times(br, bi, xr, xi, mr, mi);
            const V p0r = zr - mr, p0i = zi - mi;
            for (std::size_t q = 0; q < M; ++q) {
                V cr, ci;
                times(ar, ai, x[q], x[M + q], cr, ci);
                e[q] = dist(p0r, p0i, cr, ci, inv);
                A[q] = F[q] = -e[q];  // from a known symbol
            }
            continue;
        }
        const V* before = x - 2 * M;
        V Pr[M], Pi[M];
        for (std::size_t p = 0; p < M; ++p) {
            V mr, mi;
            times(br, bi, before[p], before[M + p], mr, mi);
            Pr[p] = zr - mr;
            Pi[p] = zi - mi;
        }
        if (s == len) {
            V xr, xi, cr, ci;
            lanesAt<W>(xbar, (from + k) % n, n, xr, xi);
            times(ar, ai, xr, xi, cr, ci);
            for (std::size_t p = 0; p < M; ++p) e[p * M] = dist(Pr[p], Pi[p], cr, ci, inv);
            continue;
        }
        V Cr[M], Ci[M];
        for (std::size_t q = 0; q < M; ++q) times(ar, ai, x[q], x[M + q], Cr[q], Ci[q]);
        for (std::size_t p = 0; p < M; ++p)
            for (std::size_t q = 0; q < M; ++q)
                e[p * M + q] = dist(Pr[p], Pi[p], Cr[q], Ci[q], inv);
        V next[M];
        for (std::size_t q = 0; q < M; ++q) {
            V best = F[0] - e[q];
            for (std::size_t p = 1; p < M; ++p) best = maxOf(best, F[p] - e[p * M + q]);
            next[q] = best;
        }
        for (std::size_t q = 0; q < M; ++q) A[s * M + q] = F[q] = next[q];
    }
    // Backward (B: the best score after symbol s for each of its points), with each posterior
    // score less its symbol's best in place of the forward ones on the way; then, in sweeps of
    // short independent steps, which the processor overlaps far better than whole symbols, the
    // weights and the sums.
    V B[M];
    for (std::size_t p = 0; p < M; ++p) B[p] = -metric[len * MM + p * M];  // into a known symbol
    for (std::size_t s = len; s-- > 0;) {
        V* score = A + s * M;
        for (std::size_t m = 0; m < M; ++m) score[m] += B[m];
        V top = V{} + kNone;
        for (std::size_t m = 0; m < M; ++m) top = maxOf(top, score[m]);
        for (std::size_t m = 0; m < M; ++m) score[m] = score[m] - top;
        if (s == 0) break;
        const V* e = metric + s * MM;
        V next[M];
        for (std::size_t p = 0; p < M; ++p) {
            V best = B[0] - e[p * M];
            for (std::size_t q = 1; q < M; ++q) best = maxOf(best, B[q] - e[p * M + q]);
            next[p] = best;
        }
        for (std::size_t p = 0; p < M; ++p) B[p] = next[p];
    }
    V* weight = reinterpret_cast<V*>(work.laneWeight.data());
    using Bits = typename LanesOf<W>::bits;
    static_assert(M % 4 == 0);
    std::size_t i = 0;
    for (; i + 8 <= len * M; i += 8) expStepsSideBySide<8, V, Bits>(A + i, weight + i);
    for (; i < len * M; i += 4) expStepsSideBySide<4, V, Bits>(A + i, weight + i);
    for (std::size_t s = 0; s < len; ++s)
        lanesFromScores<M, W>(A + s * M, weight + s * M, X + s * 2 * M, mean + c0 + s * D,
                              variance + c0 + s * D);
}

// The chains W at a time where W neighbours have the same length (all but a few of them:
// lengths fall by one at most, once), then four at a time, the others one by one.
template <std::size_t M, std::size_t W>
__attribute__((always_inline)) inline void chainsInLanes(const ChainArgs& g, ChainWork& work,
                                                         cplx* mean, double* variance) {
    prepare(g, work);
    const std::size_t longest = g.count / g.D + 1;
    work.laneMetric.resize(W * (longest + 1) * M * M);
    work.laneForward.resize(W * longest * M);
    work.lanePoints.resize(W * longest * 2 * M);
    work.laneWeight.resize(W * longest * M);
    const std::size_t chains = std::min(g.D, g.count);
    auto even = [&](std::size_t c, std::size_t w) {
        return c + w <= chains && chainLength(g, c) == chainLength(g, c + w - 1);
    };
    std::size_t c = 0;
    while (c < chains) {
        if (even(c, W)) {
            laneChains<M, W>(g, c, work, mean, variance);
            c += W;
        } else if (W > 4 && even(c, 4)) {
            laneChains<M, 4>(g, c, work, mean, variance);
            c += 4;
        } else {
            oneChain<M>(g, c, work, mean, variance);
            ++c;
        }
    }
}

template <std::size_t M>
__attribute__((target("avx2"))) void chainsAvx2(const ChainArgs& g, ChainWork& work, cplx* mean,
                                                double* variance) {
    chainsInLanes<M, 4>(g, work, mean, variance);
}

template <std::size_t M>
__attribute__((target("avx512f"))) void chainsAvx512(const ChainArgs& g, ChainWork& work,
                                                     cplx* mean, double* variance) {
    chainsInLanes<M, 8>(g, work, mean, variance);
}
#endif

// What the load does with work.weakPower: nothing, fill it, or read the squared gains from it.
enum class Powers { none, keep, kept };

// The load of every position i the chains read: the noise and every tap's part but a's and
// b's, |g_t(i)|^2 v(i - s_t), added tap after tap as loadRun adds them.
// The squared gains are formed afresh (the reference), and kept over the whole block where asked
// for another level to read.
void loadGeneric(const SymbolTaps& ch, std::size_t a, std::size_t b, const double* v, double noise,
                 const Stretches& read, ChainWork& work, Powers powers, double* load) {
    const std::size_t n = ch.n;
    for (std::size_t r = 0; r < read.count; ++r)
        std::fill(load + read.at[r][0], load + read.at[r][1], noise);
    if (powers == Powers::keep) work.weakPower.clear();
    for (std::size_t t = 0; t < ch.taps; ++t) {
        if (t == a || t == b) continue;
        if (powers == Powers::keep)
            for (std::size_t i = 0; i < n; ++i) {
                const double gr = ch.gains[t * n + i].real(), gi = ch.gains[t * n + i].imag();
                work.weakPower.push_back(gr * gr + gi * gi);
            }
        for (std::size_t r = 0; r < read.count; ++r) {
            const std::size_t i0 = read.at[r][0];
            overRuns(i0, read.at[r][1] - i0, n - ch.shifts[t] % n, n,
                     [&](std::size_t at, std::size_t k, std::size_t run) {
                         loadRun(ch.gains + t * n + i0 + k, v + at, run, load + i0 + k);
                     });
        }
    }
}

#if WF_CPU_X86
using simd::rounded;

// The squares of the weak taps' gains (work.weak) to their rows of work.weakPower over the
// block's positions outside `read`, as loadGeneric forms them.
__attribute__((target("avx512f"), always_inline)) inline void keepOthers(const SymbolTaps& ch,
                                                                         const Stretches& read,
                                                                         ChainWork& work) {
    const std::size_t n = ch.n;
    std::size_t others[3][2], count = 0;
    std::size_t at = 0;
    for (std::size_t r = read.count; r-- > 0;) {
        // The stretches in the order of the block: a second one starts at 0.
        if (read.at[r][0] > at) {
            others[count][0] = at;
            others[count++][1] = read.at[r][0];
        }
        at = read.at[r][1];
    }
    if (at < n) {
        others[count][0] = at;
        others[count++][1] = n;
    }
    const __m512i even = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
    const __m512i odd = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
    for (std::size_t w = 0; w < work.weak.size(); ++w) {
        const double* g = reinterpret_cast<const double*>(ch.gains + work.weak[w] * n);
        double* kept = work.weakPower.data() + w * n;
        for (std::size_t o = 0; o < count; ++o)
            for (std::size_t i = others[o][0]; i < others[o][1]; i += 8) {
                const std::size_t left = std::min<std::size_t>(8, others[o][1] - i);
                const std::size_t first = std::min<std::size_t>(4, left), second = left - first;
                const auto low = static_cast<__mmask8>((1u << (2 * first)) - 1);
                const auto high = static_cast<__mmask8>((1u << (2 * second)) - 1);
                const __m512d g0 = _mm512_maskz_loadu_pd(low, g + 2 * i);
                const __m512d g1 = _mm512_maskz_loadu_pd(high, g + 2 * i + 8);
                const __m512d s0 = rounded(_mm512_mul_pd(g0, g0));
                const __m512d s1 = rounded(_mm512_mul_pd(g1, g1));
                _mm512_mask_storeu_pd(kept + i, static_cast<__mmask8>((1u << left) - 1),
                                      _mm512_add_pd(_mm512_permutex2var_pd(s0, even, s1),
                                                    _mm512_permutex2var_pd(s0, odd, s1)));
            }
    }
}

// Eight doubles from p, or the lanes of m alone (the others 0).
template <bool masked>
__attribute__((target("avx512f"), always_inline)) inline __m512d loadSome(__mmask8 m,
                                                                          const double* p) {
    if constexpr (masked) return _mm512_maskz_loadu_pd(m, p);
    return _mm512_loadu_pd(p);
}

// The load of G vectors of eight positions from position i (k into the stretch, whose symbols
// reads[w] holds for weak tap w), tap after tap: G sums that overlap. Masked: the stretch's last
// `left` positions in as many lanes (none past it).
template <Powers powers, std::size_t G, bool masked>
__attribute__((target("avx512f"), always_inline)) inline void loadVectors(
    const SymbolTaps& ch, const std::size_t* weak, std::size_t taps, const double* const* reads,
    double* kept, std::size_t i, std::size_t k, std::size_t left, __m512d start, double* load) {
    static_assert(!masked || G == 1);
    const std::size_t n = ch.n;
    const __m512i even = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
    const __m512i odd = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
    __mmask8 lanes = 0xff, low = 0xff, high = 0xff;
    if constexpr (masked) {
        // The gains' doubles two a position.
        const std::size_t first = std::min<std::size_t>(4, left), second = left - first;
        lanes = static_cast<__mmask8>((1u << left) - 1);
        low = static_cast<__mmask8>((1u << (2 * first)) - 1);
        high = static_cast<__mmask8>((1u << (2 * second)) - 1);
    }
    __m512d sum[G];
    for (std::size_t u = 0; u < G; ++u) sum[u] = start;
    for (std::size_t w = 0; w < taps; ++w) {
        for (std::size_t u = 0; u < G; ++u) {
            const std::size_t at = i + 8 * u;
            __m512d power;
            if constexpr (powers == Powers::kept) {
                power = loadSome<masked>(lanes, kept + w * n + at);
            } else {
                const double* g = reinterpret_cast<const double*>(ch.gains + weak[w] * n + at);
                const __m512d g0 = loadSome<masked>(low, g), g1 = loadSome<masked>(high, g + 8);
                const __m512d s0 = rounded(_mm512_mul_pd(g0, g0));
                const __m512d s1 = rounded(_mm512_mul_pd(g1, g1));
                power = _mm512_add_pd(_mm512_permutex2var_pd(s0, even, s1),
                                      _mm512_permutex2var_pd(s0, odd, s1));
                if constexpr (powers == Powers::keep)
                    _mm512_mask_storeu_pd(kept + w * n + at, lanes, power);
            }
            const __m512d x = loadSome<masked>(lanes, reads[w] + k + 8 * u);
            sum[u] = _mm512_add_pd(sum[u], rounded(_mm512_mul_pd(power, x)));
        }
    }
    for (std::size_t u = 0; u < G; ++u) _mm512_mask_storeu_pd(load + i + 8 * u, lanes, sum[u]);
}

// loadGeneric with every tap's part added in one pass, eight positions at a time, each lane
// adding the taps in their order (every product rounded on its own). Between the positions
// where some tap's symbols wrap round the block every tap reads them consecutively.
// One body per use of the kept squares, so that its loop tests none of it.
template <Powers powers>
__attribute__((target("avx512f"), always_inline)) inline void loadBody(
    const SymbolTaps& ch, const double* v, double noise, const Stretches& read, ChainWork& work,
    double* load) {
    const std::size_t n = ch.n;
    const std::vector<std::size_t>& weak = work.weak;
    std::vector<std::size_t>& cuts = work.cuts;
    std::vector<const double*>& reads = work.reads;
    reads.resize(weak.size());
    double* kept = work.weakPower.data();
    const __m512d start = _mm512_set1_pd(noise);
    for (std::size_t r = 0; r < read.count; ++r) {
        const std::size_t r0 = read.at[r][0], r1 = read.at[r][1];
        cuts.assign({r0, r1});
        for (const std::size_t t : weak)
            if (ch.shifts[t] % n > r0 && ch.shifts[t] % n < r1) cuts.push_back(ch.shifts[t] % n);
        std::sort(cuts.begin(), cuts.end());
        for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
            const std::size_t i0 = cuts[c], i1 = cuts[c + 1];
            if (i0 == i1) continue;
            // Tap t's symbol for position i is v[i - s_t (mod n)]: reads[w][i - i0] over this
            // stretch.
            for (std::size_t w = 0; w < weak.size(); ++w) {
                const std::size_t s = ch.shifts[weak[w]] % n;
                reads[w] = v + (i0 >= s ? i0 - s : i0 + n - s);
            }
            std::size_t i = i0;
            for (; i + 32 <= i1; i += 32)
                loadVectors<powers, 4, false>(ch, weak.data(), weak.size(), reads.data(), kept, i,
                                              i - i0, 0, start, load);
            for (; i + 8 <= i1; i += 8)
                loadVectors<powers, 1, false>(ch, weak.data(), weak.size(), reads.data(), kept, i,
                                              i - i0, 0, start, load);
            if (i < i1)
                loadVectors<powers, 1, true>(ch, weak.data(), weak.size(), reads.data(), kept, i,
                                             i - i0, i1 - i, start, load);
        }
    }
}

__attribute__((target("avx512f"))) void loadAvx512(const SymbolTaps& ch, std::size_t a,
                                                   std::size_t b, const double* v, double noise,
                                                   const Stretches& read, ChainWork& work,
                                                   Powers powers, double* load) {
    work.weak.clear();
    for (std::size_t t = 0; t < ch.taps; ++t)
        if (t != a && t != b) work.weak.push_back(t);
    switch (powers) {
        case Powers::none:
            loadBody<Powers::none>(ch, v, noise, read, work, load);
            break;
        case Powers::keep:
            // Kept over the whole block: the next calls may read anywhere.
            work.weakPower.resize(work.weak.size() * ch.n);
            loadBody<Powers::keep>(ch, v, noise, read, work, load);
            keepOthers(ch, read, work);
            break;
        case Powers::kept:
            loadBody<Powers::kept>(ch, v, noise, read, work, load);
            break;
    }
}
#endif

using LoadFn = void (*)(const SymbolTaps&, std::size_t, std::size_t, const double*, double,
                        const Stretches&, ChainWork&, Powers, double*);
constexpr cpu::Variant<LoadFn> kLoadVariants[] = {
    {cpu::Isa::generic, loadGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx512, loadAvx512},
#endif
};

using ChainsFn = void (*)(const ChainArgs&, ChainWork&, cplx*, double*);
constexpr cpu::Variant<ChainsFn> kFourPointVariants[] = {
    {cpu::Isa::generic, chainsGeneric<4>},
#if WF_CPU_X86
    {cpu::Isa::avx2, chainsAvx2<4>},
    {cpu::Isa::avx512, chainsAvx512<4>},
#endif
};
constexpr cpu::Variant<ChainsFn> kEightPointVariants[] = {
    {cpu::Isa::generic, chainsGeneric<8>},
#if WF_CPU_X86
    {cpu::Isa::avx2, chainsAvx2<8>},
    {cpu::Isa::avx512, chainsAvx512<8>},
#endif
};

}  // namespace

void detectChains(const cplx* y, const SymbolTaps& ch, std::size_t a, std::size_t b, std::size_t D,
                  const cplx* xbar, const double* v, double noise, std::size_t from,
                  std::size_t count, const cplx* points, std::size_t M, ChainWork& work, cplx* mean,
                  double* variance, const cplx* rest, std::size_t block) {
    const std::size_t n = ch.n;
    // z: y less every tap's part but a's and b's; load: the noise and those parts' variance,
    // both at the positions read alone.
    const Stretches read = readStretches(ch, a, D, from, count);
    work.load.resize(n);
    if (rest) {
        // The weak taps' squared gains stay as long as their gains: formed once a block.
        Powers powers = Powers::none;
        if (block != kNoBlock) {
            const bool same = work.powerBlock == block && work.powerA == a && work.powerB == b &&
                              work.powerTaps == ch.taps && work.powerN == n &&
                              work.powerGains == ch.gains;
            // A call over a few symbols (the ends of a block's first decisions) reads too few
            // positions to pay for the squares of all the others: the next call keeps them.
            std::size_t reads = 0;
            for (std::size_t r = 0; r < read.count; ++r) reads += read.at[r][1] - read.at[r][0];
            powers = same ? Powers::kept : 2 * reads >= n ? Powers::keep : Powers::none;
            work.powerBlock = powers == Powers::none ? kNoBlock : block;
            work.powerA = a;
            work.powerB = b;
            work.powerTaps = ch.taps;
            work.powerN = n;
            work.powerGains = ch.gains;
        }
        cpu::select(kLoadVariants)(ch, a, b, v, noise, read, work, powers, work.load.data());
    } else {
        work.rest.resize(n);
        for (std::size_t r = 0; r < read.count; ++r) {
            const std::size_t i0 = read.at[r][0], i1 = read.at[r][1];
            std::copy(y + i0, y + i1, work.rest.begin() + static_cast<std::ptrdiff_t>(i0));
            std::fill(work.load.begin() + static_cast<std::ptrdiff_t>(i0),
                      work.load.begin() + static_cast<std::ptrdiff_t>(i1), noise);
        }
        for (std::size_t t = 0; t < ch.taps; ++t) {
            if (t == a || t == b) continue;
            const cplx* g = ch.gains + t * n;
            // Position i carries symbol i - s (mod n).
            for (std::size_t r = 0; r < read.count; ++r) {
                const std::size_t i0 = read.at[r][0];
                overRuns(i0, read.at[r][1] - i0, n - ch.shifts[t] % n, n,
                         [&](std::size_t at, std::size_t k, std::size_t run) {
                             cancelRun(g + i0 + k, xbar + at, v + at, run,
                                       work.rest.data() + i0 + k, work.load.data() + i0 + k);
                         });
            }
        }
    }
    const ChainArgs g{ch,
                      rest ? rest : work.rest.data(),
                      work.load.data(),
                      a,
                      b,
                      D,
                      xbar,
                      noise,
                      from,
                      count,
                      points,
                      M};
    switch (M) {
        case 4:
            cpu::select(kFourPointVariants)(g, work, mean, variance);
            break;
        case 8:
            cpu::select(kEightPointVariants)(g, work, mean, variance);
            break;
        default:
            chainsGeneric<0>(g, work, mean, variance);
    }
}

void detectChainsReference(const cplx* y, const SymbolTaps& ch, std::size_t a, std::size_t b,
                           std::size_t D, const cplx* xbar, const double* v, double noise,
                           std::size_t from, std::size_t count, const cplx* points, std::size_t M,
                           cplx* mean, double* variance) {
    const std::size_t n = ch.n, T = ch.taps;
    auto gain = [&](std::size_t t, std::size_t i) { return ch.gains[t * n + i]; };
    for (std::size_t c = 0; c < std::min(D, count); ++c) {
        std::vector<std::size_t> chain;
        for (std::size_t k = c; k < count; k += D) chain.push_back(k);
        const std::size_t len = chain.size();
        RVec best(len * M, kNone);
        std::vector<std::size_t> pick(len, 0);
        // Every sequence of points along the chain.
        for (;;) {
            // The symbol at block position i under this sequence (known: xbar).
            auto symbol = [&](std::size_t i) {
                const std::size_t k = (i + n - from) % n;
                if (k < count && k >= c && (k - c) % D == 0)
                    return points[k * M + pick[(k - c) / D]];
                return xbar[i];
            };
            double score = 0;
            for (std::size_t s = 0; s <= len; ++s) {
                const std::size_t i = (from + c + s * D + ch.shifts[a]) % n;
                cplx z = y[i];
                double N = noise;
                for (std::size_t t = 0; t < T; ++t) {
                    const std::size_t m = (i + n - ch.shifts[t] % n) % n;
                    if (t == a || t == b) {
                        z -= gain(t, i) * symbol(m);
                    } else {
                        z -= gain(t, i) * xbar[m];
                        N += std::norm(gain(t, i)) * v[m];
                    }
                }
                score -= std::norm(z) / std::max(N, noise);
            }
            for (std::size_t s = 0; s < len; ++s)
                best[s * M + pick[s]] = std::max(best[s * M + pick[s]], score);
            std::size_t s = 0;
            while (s < len && ++pick[s] == M) pick[s++] = 0;
            if (s == len) break;
        }
        for (std::size_t s = 0; s < len; ++s)
            fromScores(best.data() + s * M, points + chain[s] * M, M, mean[chain[s]],
                       variance[chain[s]]);
    }
}

}  // namespace wf::eq
