#include "equalizer/chain_detector.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace wf::eq {

namespace {

constexpr double kNone = -std::numeric_limits<double>::infinity();

// The posterior mean and variance of a symbol from the max-log scores of its M points.
void fromScores(const double* score, const cplx* pts, std::size_t M, cplx& mean, double& var) {
    double top = kNone;
    for (std::size_t m = 0; m < M; ++m) top = std::max(top, score[m]);
    double total = 0, power = 0;
    cplx sum{};
    for (std::size_t m = 0; m < M; ++m) {
        const double w = std::exp(score[m] - top);
        total += w;
        sum += w * pts[m];
        power += w * std::norm(pts[m]);
    }
    mean = sum / total;
    var = std::max(0.0, power / total - std::norm(mean));
}

// |z - hb p - ha c|^2 / N.
double branch(cplx z, cplx ha, cplx hb, cplx p, cplx c, double N) {
    const cplx e = z - hb * p - ha * c;
    return std::norm(e) / N;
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
        const std::size_t s = ch.shifts[t] % n;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t m = (i + n - s) % n;
            work.rest[i] -= g[i] * xbar[m];
            work.load[i] += std::norm(g[i]) * v[m];
        }
    }
    const cplx* ga = ch.gains + a * n;
    const cplx* gb = ch.gains + b * n;
    const std::size_t sa = ch.shifts[a] % n;
    const std::size_t MM = M * M;
    const std::size_t longest = count / D + 1;
    work.metric.resize((longest + 1) * MM);
    work.forward.resize(longest * M);
    work.score.resize(M);
    for (std::size_t c = 0; c < std::min(D, count); ++c) {
        // The chain's data symbols k = c, c + D, ... (block positions from + k).
        const std::size_t len = (count - 1 - c) / D + 1;
        // Step s < len links symbol s - 1 (known before the chain for s = 0) with symbol s;
        // step len links the last with the known symbol after the chain.
        for (std::size_t s = 0; s <= len; ++s) {
            const std::size_t k = c + s * D;  // data index of the later symbol (>= count: known)
            const std::size_t at = (from + k + sa) % n;
            const cplx z = work.rest[at], ha = ga[at], hb = gb[at];
            const double N = std::max(work.load[at], noise);
            const std::size_t earlier = (from + k + n - D) % n, later = (from + k) % n;
            double* e = work.metric.data() + s * MM;
            for (std::size_t p = 0; p < M; ++p) {
                const cplx pv = s == 0 ? xbar[earlier] : points[(k - D) * M + p];
                for (std::size_t q = 0; q < M; ++q) {
                    const cplx cv = s == len ? xbar[later] : points[k * M + q];
                    e[p * M + q] = branch(z, ha, hb, pv, cv, N);
                }
            }
        }
        // Forward: the best score of the chain up to symbol s with symbol s at point q.
        double* A = work.forward.data();
        for (std::size_t q = 0; q < M; ++q) A[q] = -work.metric[q];  // from a known symbol: row 0
        for (std::size_t s = 1; s < len; ++s) {
            const double* e = work.metric.data() + s * MM;
            for (std::size_t q = 0; q < M; ++q) {
                double best = kNone;
                for (std::size_t p = 0; p < M; ++p)
                    best = std::max(best, A[(s - 1) * M + p] - e[p * M + q]);
                A[s * M + q] = best;
            }
        }
        // Backward, with the posterior scores of each symbol on the way.
        RVec& Bn = work.score;  // the posterior scores of symbol s
        RVec& B = work.after;   // the best score after symbol s, for symbol s at point p
        RVec& next = work.before;
        B.resize(M);
        next.resize(M);
        {
            const double* e = work.metric.data() + len * MM;
            for (std::size_t p = 0; p < M; ++p) B[p] = -e[p * M];  // into a known symbol: column 0
        }
        for (std::size_t s = len; s-- > 0;) {
            const std::size_t k = c + s * D;
            for (std::size_t q = 0; q < M; ++q) Bn[q] = A[s * M + q] + B[q];
            fromScores(Bn.data(), points + k * M, M, mean[k], variance[k]);
            if (s == 0) break;
            const double* e = work.metric.data() + s * MM;
            for (std::size_t p = 0; p < M; ++p) {
                double best = kNone;
                for (std::size_t q = 0; q < M; ++q) best = std::max(best, B[q] - e[p * M + q]);
                next[p] = best;
            }
            std::swap(B, next);
        }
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
