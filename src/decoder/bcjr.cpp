#include "decoder/bcjr.hpp"

#include <algorithm>
#include <limits>

#include "decoder/viterbi_kernels.hpp"

namespace wf::viterbi {

std::vector<double> codeBitRatios(const Code& code, const double* llr, std::size_t n) {
    const std::size_t P = static_cast<std::size_t>(code.P);
    std::vector<double> out(n * P, 0.0);
    if (n == 0) return out;
    const std::size_t S = numStates(code), mask = S - 1;
    const std::size_t wrap = wrapLength(code);
    const std::vector<unsigned> outputs = branchBits(code);
    // A step's branch metrics depend only on the branch's code bits: one per combination,
    // half the correlation of the step's ratios with them.
    const std::size_t C = std::size_t{1} << P;
    std::vector<double> g(C);
    const auto metrics = [&](std::size_t t) {
        const double* q = llr + (t % n) * P;
        for (std::size_t c = 0; c < C; ++c) {
            double v = 0;
            for (std::size_t p = 0; p < P; ++p) v += (c >> p & 1u) ? -q[p] : q[p];
            g[c] = 0.5 * v;
        }
    };
    constexpr double kNone = -std::numeric_limits<double>::infinity();
    // Forward over the wrap before the block, then the block. The metrics before every
    // kSegment-th step are kept, and a segment's others made again from them when the backward
    // pass reaches it: a long block's would not fit in memory (S doubles a step).
    constexpr std::size_t kSegment = 64;
    std::vector<double> a(S, 0.0), next(S);
    std::vector<double> kept(((n + kSegment - 1) / kSegment) * S), alpha(kSegment * S);
    const auto forward = [&](std::size_t t) {
        metrics(t);
        std::fill(next.begin(), next.end(), kNone);
        for (std::size_t s = 0; s < S; ++s)
            for (std::size_t u = 0; u < 2; ++u) {
                const std::size_t r = (s << 1) | u;
                next[r & mask] = std::max(next[r & mask], a[s] + g[outputs[r]]);
            }
        const double top = *std::max_element(next.begin(), next.end());
        for (std::size_t s = 0; s < S; ++s) a[s] = next[s] - top;
    };
    for (std::size_t k = 0; k < wrap; ++k) forward(n * (wrap / n + 1) - wrap + k);
    for (std::size_t t = 0; t < n; ++t) {
        if (t % kSegment == 0)
            std::copy(a.begin(), a.end(),
                      kept.begin() + static_cast<std::ptrdiff_t>(t / kSegment * S));
        forward(t);
    }
    // Backward over the wrap after the block, then the block from its end: b after step t.
    std::vector<double> b(S, 0.0);
    const auto backward = [&](std::size_t t) {
        metrics(t);
        for (std::size_t s = 0; s < S; ++s) {
            double best = kNone;
            for (std::size_t u = 0; u < 2; ++u) {
                const std::size_t r = (s << 1) | u;
                best = std::max(best, b[r & mask] + g[outputs[r]]);
            }
            next[s] = best;
        }
        const double top = *std::max_element(next.begin(), next.end());
        for (std::size_t s = 0; s < S; ++s) b[s] = next[s] - top;
    };
    for (std::size_t k = wrap; k > 0; --k) backward(n + k - 1);
    std::vector<double> best(C);
    for (std::size_t t = n; t > 0; --t) {
        const std::size_t step = t - 1;
        if (t == n || t % kSegment == 0) {
            // The forward metrics of the segment that ends at `step`.
            const std::size_t first = step / kSegment * kSegment;
            std::copy_n(kept.begin() + static_cast<std::ptrdiff_t>(first / kSegment * S), S,
                        a.begin());
            for (std::size_t u = first; u <= step; ++u) {
                std::copy(a.begin(), a.end(),
                          alpha.begin() + static_cast<std::ptrdiff_t>((u - first) * S));
                forward(u);
            }
        }
        const double* al = alpha.data() + (step % kSegment) * S;
        metrics(step);
        // The best path through a branch of each combination of code bits, then per bit.
        std::fill(best.begin(), best.end(), kNone);
        for (std::size_t s = 0; s < S; ++s)
            for (std::size_t u = 0; u < 2; ++u) {
                const std::size_t r = (s << 1) | u;
                best[outputs[r]] = std::max(best[outputs[r]], al[s] + b[r & mask]);
            }
        for (std::size_t p = 0; p < P; ++p) {
            double zero = kNone, one = kNone;
            for (std::size_t c = 0; c < C; ++c) {
                double& slot = (c >> p & 1u) ? one : zero;
                slot = std::max(slot, best[c] + g[c]);
            }
            out[step * P + p] = zero - one;
        }
        backward(step);
    }
    return out;
}

}  // namespace wf::viterbi
