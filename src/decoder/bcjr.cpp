#include "decoder/bcjr.hpp"

#include <algorithm>
#include <limits>

namespace wf::viterbi {

std::vector<double> codeBitRatios(const Code& code, const double* llr, std::size_t n) {
    const std::size_t P = static_cast<std::size_t>(code.P);
    std::vector<double> out(n * P, 0.0);
    if (n == 0) return out;
    const std::size_t S = std::size_t{1} << (code.W - 1), mask = S - 1;
    const std::size_t wrap = wrapLength(code);
    // Half the correlation of step t's ratios with the code bits of register r (bit p of
    // outputs[r] the code bit of polynomial p).
    std::vector<unsigned> outputs(2 * S);
    for (std::size_t r = 0; r < 2 * S; ++r) {
        unsigned bits = 0;
        for (std::size_t p = 0; p < P; ++p)
            bits |= static_cast<unsigned>(__builtin_parity(static_cast<unsigned>(r) & code.poly[p]))
                    << p;
        outputs[r] = bits;
    }
    const auto gamma = [&](std::size_t t, std::size_t r) {
        const double* q = llr + (t % n) * P;
        double g = 0;
        for (std::size_t p = 0; p < P; ++p) g += (outputs[r] >> p & 1u) ? -q[p] : q[p];
        return 0.5 * g;
    };
    constexpr double kNone = -std::numeric_limits<double>::infinity();
    // Forward over the wrap before the block, then the block: alpha[t] before block step t.
    std::vector<double> a(S, 0.0), next(S);
    std::vector<double> alpha(n * S);
    const auto forward = [&](std::size_t t) {
        std::fill(next.begin(), next.end(), kNone);
        for (std::size_t s = 0; s < S; ++s)
            for (std::size_t u = 0; u < 2; ++u) {
                const std::size_t r = (s << 1) | u;
                next[r & mask] = std::max(next[r & mask], a[s] + gamma(t, r));
            }
        const double top = *std::max_element(next.begin(), next.end());
        for (std::size_t s = 0; s < S; ++s) a[s] = next[s] - top;
    };
    for (std::size_t k = 0; k < wrap; ++k) forward(n * (wrap / n + 1) - wrap + k);
    for (std::size_t t = 0; t < n; ++t) {
        std::copy(a.begin(), a.end(), alpha.begin() + static_cast<std::ptrdiff_t>(t * S));
        forward(t);
    }
    // Backward over the wrap after the block, then the block from its end: b after step t.
    std::vector<double> b(S, 0.0);
    const auto backward = [&](std::size_t t) {
        for (std::size_t s = 0; s < S; ++s) {
            double best = kNone;
            for (std::size_t u = 0; u < 2; ++u) {
                const std::size_t r = (s << 1) | u;
                best = std::max(best, b[r & mask] + gamma(t, r));
            }
            next[s] = best;
        }
        const double top = *std::max_element(next.begin(), next.end());
        for (std::size_t s = 0; s < S; ++s) b[s] = next[s] - top;
    };
    for (std::size_t k = wrap; k > 0; --k) backward(n + k - 1);
    std::vector<double> zero(P), one(P);
    for (std::size_t t = n; t > 0; --t) {
        const std::size_t step = t - 1;
        const double* al = alpha.data() + step * S;
        std::fill(zero.begin(), zero.end(), kNone);
        std::fill(one.begin(), one.end(), kNone);
        for (std::size_t s = 0; s < S; ++s)
            for (std::size_t u = 0; u < 2; ++u) {
                const std::size_t r = (s << 1) | u;
                const double m = al[s] + gamma(step, r) + b[r & mask];
                for (std::size_t p = 0; p < P; ++p) {
                    double& slot = (outputs[r] >> p & 1u) ? one[p] : zero[p];
                    slot = std::max(slot, m);
                }
            }
        for (std::size_t p = 0; p < P; ++p) out[step * P + p] = zero[p] - one[p];
        backward(step);
    }
    return out;
}

}  // namespace wf::viterbi
