#include "equalizer/chain_detector.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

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

// The steps of chainExp on a double or on a vector of them (B: the matching integers).
template <class V, class B>
__attribute__((always_inline)) inline void expSteps(const V& d, V& w) {
    const V shifted = d * kLog2e + kRound;
    const V k = shifted - kRound;
    const V r = (d - k * kLn2Hi) - k * kLn2Lo;
    V p = r * 0 + kTaylor[12];
    for (int j = 11; j >= 0; --j) p = p * r + kTaylor[j];
    B bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    bits = (bits + 1023) << 52;
    V scale;
    std::memcpy(&scale, &bits, sizeof scale);
    w = p * scale;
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

// Chain c of detectChains over the observations in g.rest and g.load, for an alphabet of
// Mc points (0: M at run time), so that the small loops unroll.
template <std::size_t Mc>
void oneChain(const ChainArgs& g, std::size_t c, ChainWork& work, cplx* mean, double* variance) {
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
// Four values, one per chain of a group; unaligned access.
using Lanes = double __attribute__((vector_size(32), aligned(8)));

// std::max(a, b) lane by lane, NaN and signed zeros as it gives them.
__attribute__((target("avx2"), always_inline)) inline Lanes maxOf(Lanes a, Lanes b) {
    return a < b ? b : a;
}

// Lane l's complex value v[i[l]] as real and imaginary lanes.
__attribute__((target("avx2"), always_inline)) inline void gather(const cplx* v,
                                                                  const std::size_t* i, Lanes& re,
                                                                  Lanes& im) {
    for (int l = 0; l < 4; ++l) {
        re[l] = v[i[l]].real();
        im[l] = v[i[l]].imag();
    }
}

// Lane l's complex value v[at + l] (at + 3 < n: no wrap) as real and imaginary lanes, from two
// loads.
__attribute__((target("avx2"), always_inline)) inline void load4(const cplx* v, Lanes& re,
                                                                 Lanes& im) {
    const double* d = reinterpret_cast<const double*>(v);
    const __m256d v01 = _mm256_loadu_pd(d), v23 = _mm256_loadu_pd(d + 4);
    re = reinterpret_cast<Lanes>(_mm256_permute4x64_pd(_mm256_unpacklo_pd(v01, v23), 0xD8));
    im = reinterpret_cast<Lanes>(_mm256_permute4x64_pd(_mm256_unpackhi_pd(v01, v23), 0xD8));
}

// |(pr, pi) - (cr, ci)|^2 inv, as distance forms it.
__attribute__((target("avx2"), always_inline)) inline Lanes dist(Lanes pr, Lanes pi, Lanes cr,
                                                                 Lanes ci, Lanes inv) {
    const Lanes er = pr - cr, ei = pi - ci;
    return (er * er + ei * ei) * inv;
}

// h x for lane l's point x = v[l * stride] (a point of each lane's symbol), as mul forms it.
__attribute__((target("avx2"), always_inline)) inline void times(Lanes hr, Lanes hi, const cplx* v,
                                                                 std::size_t stride, Lanes& re,
                                                                 Lanes& im) {
    Lanes xr, xi;
    for (std::size_t l = 0; l < 4; ++l) {
        xr[l] = v[l * stride].real();
        xi[l] = v[l * stride].imag();
    }
    re = hr * xr - hi * xi;
    im = hr * xi + hi * xr;
}

using Bits = std::uint64_t __attribute__((vector_size(32), aligned(8)));

// fromScores for four consecutive symbols (points at pts + l M for lane l), lane by lane in
// its order. A point left out adds +0 where fromScores adds nothing: the sums start at +0 and
// round to nearest, so none is ever -0 and adding +0 leaves each as it is.
template <std::size_t M>
__attribute__((target("avx2"), always_inline)) inline void fourFromScores(const Lanes* score,
                                                                          const cplx* pts,
                                                                          cplx* mean,
                                                                          double* variance) {
    Lanes top = {kNone, kNone, kNone, kNone};
    for (std::size_t m = 0; m < M; ++m) top = maxOf(top, score[m]);
    const Lanes zero = {0, 0, 0, 0};
    Lanes total = zero, power = zero, re = zero, im = zero;
    // Every point's weight first: independent chains of operations that overlap.
    Lanes w[M];
    for (std::size_t m = 0; m < M; ++m) expSteps<Lanes, Bits>(score[m] - top, w[m]);
    for (std::size_t m = 0; m < M; ++m) {
        const auto keep = !(score[m] - top < -kNegligible);
        Lanes pr, pi;
        for (std::size_t l = 0; l < 4; ++l) {
            pr[l] = pts[l * M + m].real();
            pi[l] = pts[l * M + m].imag();
        }
        total += keep ? w[m] : zero;
        re += keep ? w[m] * pr : zero;
        im += keep ? w[m] * pi : zero;
        power += keep ? w[m] * (pr * pr + pi * pi) : zero;
    }
    const Lanes mr = re / total, mi = im / total;
    const Lanes var = maxOf(zero, power / total - (mr * mr + mi * mi));
    for (std::size_t l = 0; l < 4; ++l) {
        mean[l] = {mr[l], mi[l]};
        variance[l] = var[l];
    }
}

// oneChain for the four chains c0 .. c0 + 3 of equal length at once, each lane doing the same
// operations in the same order as oneChain (no FMA): the results are oneChain's to the bit.
template <std::size_t M>
__attribute__((target("avx2"))) void fourChainsAvx2(const ChainArgs& g, std::size_t c0,
                                                    ChainWork& work, cplx* mean, double* variance) {
    const std::size_t n = g.ch.n, D = g.D, from = g.from, MM = M * M;
    const cplx* ga = g.ch.gains + g.a * n;
    const cplx* gb = g.ch.gains + g.b * n;
    const cplx *points = g.points, *xbar = g.xbar;
    const std::size_t sa = g.ch.shifts[g.a] % n;
    const std::size_t len = chainLength(g, c0);
    Lanes* metric = reinterpret_cast<Lanes*>(work.laneMetric.data());
    Lanes* A = reinterpret_cast<Lanes*>(work.laneForward.data());
    const Lanes noise = {g.noise, g.noise, g.noise, g.noise};
    std::size_t at = (from + c0 + sa) % n;
    for (std::size_t s = 0; s <= len; ++s, at = at + D < n ? at + D : at + D - n) {
        const std::size_t k = c0 + s * D;
        Lanes zr, zi, ar, ai, br, bi, load;
        if (at + 3 < n) {
            load4(g.rest + at, zr, zi);
            load4(ga + at, ar, ai);
            load4(gb + at, br, bi);
            load = reinterpret_cast<Lanes>(_mm256_loadu_pd(g.load + at));
        } else {
            std::size_t pos[4];
            for (std::size_t l = 0; l < 4; ++l) pos[l] = at + l < n ? at + l : at + l - n;
            gather(g.rest, pos, zr, zi);
            gather(ga, pos, ar, ai);
            gather(gb, pos, br, bi);
            for (std::size_t l = 0; l < 4; ++l) load[l] = g.load[pos[l]];
        }
        const Lanes inv = 1.0 / maxOf(load, noise);
        Lanes* e = metric + s * MM;
        Lanes Pr[M], Pi[M];
        if (s == 0) {
            std::size_t known[4];
            for (std::size_t l = 0; l < 4; ++l) known[l] = (from + c0 + l + n - D % n) % n;
            Lanes xr, xi;
            gather(xbar, known, xr, xi);
            const Lanes p0r = zr - (br * xr - bi * xi), p0i = zi - (br * xi + bi * xr);
            for (std::size_t q = 0; q < M; ++q) {
                Lanes cr, ci;
                times(ar, ai, points + k * M + q, M, cr, ci);
                e[q] = dist(p0r, p0i, cr, ci, inv);
            }
            continue;
        }
        const cplx* before = points + (k - D) * M;
        for (std::size_t p = 0; p < M; ++p) {
            Lanes mr, mi;
            times(br, bi, before + p, M, mr, mi);
            Pr[p] = zr - mr;
            Pi[p] = zi - mi;
        }
        if (s == len) {
            std::size_t known[4];
            for (std::size_t l = 0; l < 4; ++l) known[l] = (from + k + l) % n;
            Lanes xr, xi;
            gather(xbar, known, xr, xi);
            const Lanes cr = ar * xr - ai * xi, ci = ar * xi + ai * xr;
            for (std::size_t p = 0; p < M; ++p) e[p * M] = dist(Pr[p], Pi[p], cr, ci, inv);
            continue;
        }
        Lanes Cr[M], Ci[M];
        for (std::size_t q = 0; q < M; ++q) times(ar, ai, points + k * M + q, M, Cr[q], Ci[q]);
        for (std::size_t p = 0; p < M; ++p)
            for (std::size_t q = 0; q < M; ++q)
                e[p * M + q] = dist(Pr[p], Pi[p], Cr[q], Ci[q], inv);
    }
    for (std::size_t q = 0; q < M; ++q) A[q] = -metric[q];
    for (std::size_t s = 1; s < len; ++s) {
        const Lanes* e = metric + s * MM;
        const Lanes* prev = A + (s - 1) * M;
        for (std::size_t q = 0; q < M; ++q) {
            Lanes best = prev[0] - e[q];
            for (std::size_t p = 1; p < M; ++p) best = maxOf(best, prev[p] - e[p * M + q]);
            A[s * M + q] = best;
        }
    }
    Lanes B[M], next[M];
    for (std::size_t p = 0; p < M; ++p) B[p] = -metric[len * MM + p * M];
    for (std::size_t s = len; s-- > 0;) {
        // The posterior scores replace the forward ones, which are done with: the posteriors
        // are formed after the recursion, free of its chain of dependences.
        for (std::size_t q = 0; q < M; ++q) A[s * M + q] += B[q];
        if (s == 0) break;
        const Lanes* e = metric + s * MM;
        for (std::size_t p = 0; p < M; ++p) {
            Lanes best = B[0] - e[p * M];
            for (std::size_t q = 1; q < M; ++q) best = maxOf(best, B[q] - e[p * M + q]);
            next[p] = best;
        }
        for (std::size_t p = 0; p < M; ++p) B[p] = next[p];
    }
    for (std::size_t s = 0; s < len; ++s)
        fourFromScores<M>(A + s * M, points + (c0 + s * D) * M, mean + c0 + s * D,
                          variance + c0 + s * D);
}

// The chains four at a time where four neighbours have the same length (all but a few of
// them: lengths fall by one at most, once), the others one by one.
template <std::size_t M>
__attribute__((target("avx2"))) void chainsAvx2(const ChainArgs& g, ChainWork& work, cplx* mean,
                                                double* variance) {
    prepare(g, work);
    const std::size_t longest = g.count / g.D + 1;
    work.laneMetric.resize(4 * (longest + 1) * M * M);
    work.laneForward.resize(4 * longest * M);
    const std::size_t chains = std::min(g.D, g.count);
    std::size_t c = 0;
    while (c < chains) {
        if (c + 4 <= chains && chainLength(g, c) == chainLength(g, c + 3)) {
            fourChainsAvx2<M>(g, c, work, mean, variance);
            c += 4;
        } else {
            oneChain<M>(g, c, work, mean, variance);
            ++c;
        }
    }
}
#endif

using ChainsFn = void (*)(const ChainArgs&, ChainWork&, cplx*, double*);
constexpr cpu::Variant<ChainsFn> kFourPointVariants[] = {
    {cpu::Isa::generic, chainsGeneric<4>},
#if WF_CPU_X86
    {cpu::Isa::avx2, chainsAvx2<4>},
#endif
};
constexpr cpu::Variant<ChainsFn> kEightPointVariants[] = {
    {cpu::Isa::generic, chainsGeneric<8>},
#if WF_CPU_X86
    {cpu::Isa::avx2, chainsAvx2<8>},
#endif
};

}  // namespace

void detectChains(const cplx* y, const SymbolTaps& ch, std::size_t a, std::size_t b, std::size_t D,
                  const cplx* xbar, const double* v, double noise, std::size_t from,
                  std::size_t count, const cplx* points, std::size_t M, ChainWork& work, cplx* mean,
                  double* variance, const cplx* rest) {
    const std::size_t n = ch.n, T = ch.taps;
    // z: y less every tap's part but a's and b's; load: the noise and those parts' variance.
    if (!rest) work.rest.assign(y, y + n);
    work.load.assign(n, noise);
    for (std::size_t t = 0; t < T; ++t) {
        if (t == a || t == b) continue;
        const cplx* g = ch.gains + t * n;
        // Position i carries symbol i - s (mod n).
        overRuns(0, n, n - ch.shifts[t] % n, n,
                 [&](std::size_t at, std::size_t k, std::size_t run) {
                     if (rest)
                         loadRun(g + k, v + at, run, work.load.data() + k);
                     else
                         cancelRun(g + k, xbar + at, v + at, run, work.rest.data() + k,
                                   work.load.data() + k);
                 });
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
