#include "equalizer/chain_detector.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace wf::eq {

namespace {

constexpr double kNone = -std::numeric_limits<double>::infinity();

// Scores more than this below the best weigh less than 1e-17 against it: left out.
constexpr double kNegligible = 40;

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
        const double w = d == 0 ? 1.0 : std::exp(d);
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

// The chains of detectChains over the observations in work.rest and work.load, for an
// alphabet of Mc points (0: M at run time), so that the small loops unroll.
template <std::size_t Mc>
void chainsOf(const SymbolTaps& ch, std::size_t a, std::size_t b, std::size_t D, const cplx* xbar,
              double noise, std::size_t from, std::size_t count, const cplx* points, std::size_t Mr,
              ChainWork& work, cplx* mean, double* variance) {
    const std::size_t M = Mc ? Mc : Mr;
    const std::size_t n = ch.n;
    const cplx* ga = ch.gains + a * n;
    const cplx* gb = ch.gains + b * n;
    const std::size_t sa = ch.shifts[a] % n;
    const std::size_t MM = M * M;
    const std::size_t longest = count / D + 1;
    work.metric.resize((longest + 1) * MM);
    work.forward.resize(longest * M);
    work.score.resize(M);
    work.after.resize(M);
    work.before.resize(M);
    work.earlier.resize(M);
    work.later.resize(M);
    cplx* P = work.earlier.data();
    cplx* C = work.later.data();
    for (std::size_t c = 0; c < std::min(D, count); ++c) {
        // The chain's data symbols k = c, c + D, ... (block positions from + k).
        const std::size_t len = (count - 1 - c) / D + 1;
        // Step s < len links symbol s - 1 (known before the chain for s = 0) with symbol s;
        // step len links the last with the known symbol after the chain. Rows of a step's
        // metric are the earlier symbol's points, columns the later one's (one row or column
        // where that symbol is known).
        std::size_t at = (from + c + sa) % n;  // the position step s reads, at + s D (mod n)
        for (std::size_t s = 0; s <= len; ++s, at = at + D < n ? at + D : at + D - n) {
            const std::size_t k = c + s * D;  // data index of the later symbol (>= count: known)
            const cplx z = work.rest[at], ha = ga[at], hb = gb[at];
            const double inv = 1 / std::max(work.load[at], noise);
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
}

}  // namespace

void detectChains(const cplx* y, const SymbolTaps& ch, std::size_t a, std::size_t b, std::size_t D,
                  const cplx* xbar, const double* v, double noise, std::size_t from,
                  std::size_t count, const cplx* points, std::size_t M, ChainWork& work, cplx* mean,
                  double* variance) {
    const std::size_t n = ch.n, T = ch.taps;
    // z: y less every tap's part but a's and b's; load: the noise and those parts' variance.
    work.rest.assign(y, y + n);
    work.load.assign(n, noise);
    for (std::size_t t = 0; t < T; ++t) {
        if (t == a || t == b) continue;
        const cplx* g = ch.gains + t * n;
        // Position i carries symbol i - s (mod n).
        overRuns(0, n, n - ch.shifts[t] % n, n,
                 [&](std::size_t at, std::size_t k, std::size_t run) {
                     cancelRun(g + k, xbar + at, v + at, run, work.rest.data() + k,
                               work.load.data() + k);
                 });
    }
    switch (M) {
        case 4:
            chainsOf<4>(ch, a, b, D, xbar, noise, from, count, points, M, work, mean, variance);
            break;
        case 8:
            chainsOf<8>(ch, a, b, D, xbar, noise, from, count, points, M, work, mean, variance);
            break;
        default:
            chainsOf<0>(ch, a, b, D, xbar, noise, from, count, points, M, work, mean, variance);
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
