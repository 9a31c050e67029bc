#include "equalizer/frame_equalizer.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/numeric.hpp"
#include "equalizer/fft.hpp"

namespace wf {

namespace {

// Passes with soft feedback after the first one.
constexpr int kFeedbackPasses = 2;

std::size_t circular(std::ptrdiff_t i, std::size_t n) {
    const auto m = static_cast<std::ptrdiff_t>(n);
    return static_cast<std::size_t>(((i % m) + m) % m);
}

// The block of data frame f: it starts at `start` inside probe f-1 and is `length` symbols
// long, its data frame beginning at `dataAt`. It is circular for the channel when the symbols
// just before it equal its last ones and those just after it equal its first ones: the probes
// on both sides are then read at the same phase of their base, (i_s + phase1) = (i_e + phase2)
// mod N with i_e = i_s + length - period, both within lo .. hi of their probes (lo = the
// largest delay, hi = K less the largest advance).
struct Block {
    std::size_t first;   // stream position of the block's first symbol
    std::size_t start;   // i_s
    std::size_t length;
    std::size_t dataAt;  // K - i_s
};

Block alignBlock(const StreamLayout& layout, std::size_t f, std::size_t N, std::ptrdiff_t lo,
                 std::ptrdiff_t hi) {
    const auto n = static_cast<std::ptrdiff_t>(N);
    const auto phase1 = static_cast<std::ptrdiff_t>(layout.probePhase(f - 1));
    const auto phase2 = static_cast<std::ptrdiff_t>(layout.probePhase(f));
    const std::ptrdiff_t d0 = (phase1 - phase2 + n) % n;
    const std::ptrdiff_t delta = d0 <= n / 2 ? d0 : d0 - n;
    const std::ptrdiff_t from = std::max(lo, lo - delta);
    const std::ptrdiff_t to = std::min(hi, hi - delta);
    Block b;
    b.start = static_cast<std::size_t>((from + to) / 2);
    b.first = layout.probeStart(f - 1) + b.start;
    b.length = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(layout.period()) + delta);
    b.dataAt = layout.probe - b.start;
    return b;
}

// The channel over a block: the polynomial through the estimates at up to kNodes probes
// around it (two before, two after where the stream has them), written about the block's
// centre c in units of the probe spacing T as h(n) = sum_p a_p tau^p, tau = (n - c) / T.
// The equalizer works with its mean over the block and cancels the rest,
// sum_(p >= 1) a_p (tau^p - mean tau^p).
constexpr std::size_t kNodes = 4;

struct BlockChannel {
    CVec mean;                           // block length, tap d at d mod length
    std::vector<std::ptrdiff_t> delays;  // delays with a tap at any node
    std::size_t degree = 0;
    std::vector<CVec> coef;              // a_1 .. a_degree at those delays
    double tau0 = 0, tauStep = 0;        // tau of the block's first symbol, and per symbol
    double moment[kNodes] = {};          // mean over the block of tau^p
    double drift = 0;                    // mean power of h(n) - mean, times the symbol power
    double gain = 0;                     // power of the mean taps
};

// Inverse of the Vandermonde matrix V(i, p) = x_i^p of m <= kNodes distinct nodes, by
// Gauss-Jordan elimination: a = V^-1 h gives the coefficients through the values h_i.
void vandermondeInverse(const double* x, std::size_t m, double (*inv)[kNodes]) {
    double a[kNodes][2 * kNodes] = {};
    for (std::size_t i = 0; i < m; ++i) {
        double v = 1;
        for (std::size_t p = 0; p < m; ++p, v *= x[i]) a[i][p] = v;
        a[i][m + i] = 1;
    }
    for (std::size_t c = 0; c < m; ++c) {
        std::size_t piv = c;
        for (std::size_t r = c + 1; r < m; ++r)
            if (std::abs(a[r][c]) > std::abs(a[piv][c])) piv = r;
        std::swap(a[c], a[piv]);
        const double d = a[c][c];
        for (std::size_t k = 0; k < 2 * m; ++k) a[c][k] /= d;
        for (std::size_t r = 0; r < m; ++r)
            if (r != c) {
                const double f = a[r][c];
                for (std::size_t k = 0; k < 2 * m; ++k) a[r][k] -= f * a[c][k];
            }
    }
    for (std::size_t p = 0; p < m; ++p)
        for (std::size_t i = 0; i < m; ++i) inv[p][i] = a[p][m + i];
}

void blockChannel(const ProbeChannel& ch, std::size_t f, std::size_t frames, const Block& b,
                  double Es, BlockChannel& bc) {
    const std::ptrdiff_t L = ch.maxDelay;
    const std::size_t firstNode = f >= 2 ? f - 2 : 0;
    const std::size_t lastNode = std::min(f + 1, frames);
    const std::size_t m = lastNode - firstNode + 1;
    const double T = ch.times[f] - ch.times[f - 1];
    const double centre = static_cast<double>(b.first) + 0.5 * (b.length - 1.0);
    double x[kNodes], inv[kNodes][kNodes];
    for (std::size_t i = 0; i < m; ++i) x[i] = (ch.times[firstNode + i] - centre) / T;
    vandermondeInverse(x, m, inv);
    bc.degree = m - 1;
    bc.tauStep = 1.0 / T;
    bc.tau0 = (static_cast<double>(b.first) - centre) / T;
    // Moments of tau over the block, and the spread of each node's weight (for the noise
    // the estimates carry into the change).
    double weightVar = 0;
    for (std::size_t p = 0; p <= bc.degree; ++p) bc.moment[p] = 0;
    double wSum[kNodes] = {}, wSq[kNodes] = {};
    for (std::size_t n = 0; n < b.length; ++n) {
        const double tau = bc.tau0 + static_cast<double>(n) * bc.tauStep;
        double pw = 1;
        double powers[kNodes];
        for (std::size_t p = 0; p <= bc.degree; ++p, pw *= tau) {
            powers[p] = pw;
            bc.moment[p] += pw;
        }
        for (std::size_t i = 0; i < m; ++i) {
            double w = 0;
            for (std::size_t p = 0; p <= bc.degree; ++p) w += inv[p][i] * powers[p];
            wSum[i] += w;
            wSq[i] += w * w;
        }
    }
    const double len = static_cast<double>(b.length);
    for (std::size_t p = 0; p <= bc.degree; ++p) bc.moment[p] /= len;
    for (std::size_t i = 0; i < m; ++i) weightVar += wSq[i] / len - (wSum[i] / len) * (wSum[i] / len);

    bc.mean.assign(b.length, cplx{});
    bc.delays.clear();
    bc.coef.assign(bc.degree, CVec{});
    bc.gain = 0;
    // Covariances of tau^p and tau^q over the block give the change's mean power.
    double cov[kNodes][kNodes];
    for (std::size_t p = 1; p <= bc.degree; ++p)
        for (std::size_t q = 1; q <= bc.degree; ++q) cov[p][q] = 0;
    for (std::size_t n = 0; n < b.length; ++n) {
        const double tau = bc.tau0 + static_cast<double>(n) * bc.tauStep;
        double dev[kNodes], pw = tau;
        for (std::size_t p = 1; p <= bc.degree; ++p, pw *= tau) dev[p] = pw - bc.moment[p];
        for (std::size_t p = 1; p <= bc.degree; ++p)
            for (std::size_t q = 1; q <= bc.degree; ++q) cov[p][q] += dev[p] * dev[q];
    }
    double change = 0;
    for (std::ptrdiff_t d = ch.firstDelay; d <= ch.lastDelay; ++d) {
        cplx h[kNodes];
        bool any = false;
        for (std::size_t i = 0; i < m; ++i) {
            h[i] = ch.taps(static_cast<std::size_t>(d + L), firstNode + i);
            any = any || h[i] != cplx{};
        }
        if (!any) continue;
        cplx a[kNodes];
        for (std::size_t p = 0; p <= bc.degree; ++p) {
            a[p] = {};
            for (std::size_t i = 0; i < m; ++i) a[p] += inv[p][i] * h[i];
        }
        cplx mean{};
        for (std::size_t p = 0; p <= bc.degree; ++p) mean += bc.moment[p] * a[p];
        bc.mean[circular(d, b.length)] += mean;
        bc.gain += std::norm(mean);
        bc.delays.push_back(d);
        for (std::size_t p = 1; p <= bc.degree; ++p) bc.coef[p - 1].push_back(a[p]);
        for (std::size_t p = 1; p <= bc.degree; ++p)
            for (std::size_t q = 1; q <= bc.degree; ++q)
                change += cov[p][q] / len * (a[p] * std::conj(a[q])).real();
    }
    // Less the part of the change that is the estimates' own noise.
    change -= weightVar * static_cast<double>(ch.tapCount) * ch.tapNoise;
    bc.drift = Es * std::max(change, 0.0);
}

// (h(n) - mean) applied to x, n over the block: the part of the block the mean misses.
void changeApplied(const BlockChannel& bc, const CVec& x, CVec& e, CVec& term) {
    const std::size_t n = x.size();
    e.assign(n, cplx{});
    for (std::size_t p = 1; p <= bc.degree; ++p) {
        // term(i) = sum_d a_p(d) x(i - d mod n), in the two runs that need no reduction.
        term.assign(n, cplx{});
        for (std::size_t t = 0; t < bc.delays.size(); ++t) {
            const std::size_t shift = circular(bc.delays[t], n);
            const double sr = bc.coef[p - 1][t].real(), si = bc.coef[p - 1][t].imag();
            auto run = [&](std::size_t from, std::size_t to, std::size_t src) {
                for (std::size_t i = from; i < to; ++i, ++src) {
                    const cplx v = x[src];
                    term[i] += cplx(sr * v.real() - si * v.imag(), sr * v.imag() + si * v.real());
                }
            };
            run(0, shift, n - shift);
            run(shift, n, 0);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const double tau = bc.tau0 + static_cast<double>(i) * bc.tauStep;
            e[i] += (std::pow(tau, static_cast<double>(p)) - bc.moment[p]) * term[i];
        }
    }
}

// One pass of the block equalizer with soft feedback: the symbols' prior means xbar (the
// probes' known, the data's from the previous pass) are taken out of the received block, the
// residual R is filtered by the MMSE filter for symbols of remaining variance nu (relative to
// the symbol power) in noise q (also relative), and each symbol's own part is put back:
// z = IFFT(W R) + g xbar, W = conj(H) / (nu |H|^2 + q), g = mean(W H). Then z = g x + e with
// var(e) = Es (nu (mean |WH|^2 - g^2) + q mean |W|^2). nu = 1 and xbar = 0 is the linear MMSE
// equalizer; nu -> 0 the matched filter with every other symbol cancelled.
struct Pass {
    double gain;
    double error;  // var(e) / Es
};

Pass filterPass(FftPlan& plan, const CVec& H, const CVec& R, double nu, double q, CVec& Z,
                CVec& z) {
    const std::size_t n = H.size();
    Z.resize(n);
    z.resize(n);
    double g = 0, g2 = 0, w2 = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double h2 = std::norm(H[k]);
        const double den = nu * h2 + q;
        const cplx W = den > 0 ? std::conj(H[k]) / den : cplx{};
        Z[k] = W * R[k];
        const double wh = den > 0 ? h2 / den : 0.0;
        g += wh;
        g2 += wh * wh;
        w2 += std::norm(W);
    }
    plan.inverse(Z.data(), z.data());
    const double inv = 1.0 / static_cast<double>(n);
    g *= inv;
    return {g, nu * std::max(g2 * inv - g * g, 0.0) + q * w2 * inv};
}

}  // namespace

EqualizeResult equalizeFrames(const CVec& r, const StreamLayout& layout,
                              const ProbeStructure& probes, const ProbeChannel& channel,
                              DataAlphabet& alphabet) {
    const std::size_t U = layout.data;
    const double Es = probes.energy / static_cast<double>(probes.period());
    const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(channel.lastDelay, 0);
    const std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(layout.probe) -
                              std::max<std::ptrdiff_t>(-channel.firstDelay, 0);

    EqualizeResult res;
    const std::size_t total = checkedProduct(layout.frames, U, "out");
    res.out.resize(total);
    res.noiseVariance.resize(total);
    res.channelEstimate = channel.taps;

    std::map<std::size_t, FftPlan> plans;  // one per block length (at most three)
    BlockChannel bc;
    CVec Y, H, R, C, Z, z, Xb, xbar, e, term;
    RVec prior;
    for (std::size_t f = 1; f <= layout.frames; ++f) {
        const Block b = alignBlock(layout, f, probes.period(), lo, hi);
        const std::size_t n = b.length;
        FftPlan& plan = plans.try_emplace(n, n).first->second;
        Y.resize(n);
        H.resize(n);
        R.resize(n);
        C.resize(n);
        Xb.resize(n);
        plan.forward(r.data() + b.first, Y.data());
        blockChannel(channel, f, layout.frames, b, Es, bc);
        plan.forward(bc.mean.data(), H.data());
        // A floor far below any real noise keeps the solution defined on a noiseless channel.
        const double floor = 1e-12 * Es * bc.gain;
        // Left in, a change below 5% of the noise costs at most 0.2 dB: not worth cancelling.
        const bool cancelChange = bc.drift > 0.05 * channel.noiseVariance;

        // Priors: the probes' symbols are known, the data symbols start unknown.
        xbar.assign(n, cplx{});
        prior.assign(n, 0.0);
        for (std::size_t i = 0; i < b.dataAt; ++i)
            xbar[i] = probes.symbol(b.start + i, layout.probePhase(f - 1));
        for (std::size_t i = b.dataAt + U; i < n; ++i)
            xbar[i] = probes.symbol(i - b.dataAt - U, layout.probePhase(f));
        std::fill(prior.begin() + static_cast<std::ptrdiff_t>(b.dataAt),
                  prior.begin() + static_cast<std::ptrdiff_t>(b.dataAt + U), Es);

        cplx* out = res.out.data() + (f - 1) * U;
        double variance = 0;
        for (int pass = 0;; ++pass) {
            double nu = 0;
            for (double v : prior) nu += v;
            nu /= static_cast<double>(n) * Es;
            plan.forward(xbar.data(), Xb.data());
            for (std::size_t k = 0; k < n; ++k) R[k] = Y[k] - H[k] * Xb[k];
            // The first pass knows only the probes' symbols: too few to cancel the change with.
            double left = bc.drift;
            if (cancelChange && pass > 0) {
                changeApplied(bc, xbar, e, term);
                plan.forward(e.data(), C.data());
                for (std::size_t k = 0; k < n; ++k) R[k] -= C[k];
                left *= nu;  // what the cancellation cannot remove scales with nu
            }
            const Pass p =
                filterPass(plan, H, R, nu, std::max(channel.noiseVariance + left, floor) / Es, Z, z);
            // z = g x + e: scaled back to x plus noise of Es var(e) / g^2. A frame lost in a
            // deep fade (g near 0) gives zeros with a variance of 1e6 Es.
            if (!(p.gain > 1e-6)) {
                std::fill(out, out + U, cplx{});
                variance = 1e6 * Es;
                break;
            }
            variance = Es * p.error / (p.gain * p.gain);
            for (std::size_t j = 0; j < U; ++j)
                out[j] = (z[b.dataAt + j] + p.gain * xbar[b.dataAt + j]) / p.gain;
            if (pass == kFeedbackPasses) {
                // Guard against a channel the model misses (one that changes faster than the
                // probes follow): the variance is at least the spread about the decisions.
                double spread = 0;
                for (std::size_t j = 0; j < U; ++j)
                    spread += std::norm(out[j] - alphabet.nearest(out[j], j));
                variance = std::max(variance, spread / static_cast<double>(U));
                break;
            }
            for (std::size_t j = 0; j < U; ++j)
                xbar[b.dataAt + j] = alphabet.softMean(out[j], variance, j, prior[b.dataAt + j]);
        }
        std::fill(res.noiseVariance.begin() + static_cast<std::ptrdiff_t>((f - 1) * U),
                  res.noiseVariance.begin() + static_cast<std::ptrdiff_t>(f * U), variance);
    }
    return res;
}

}  // namespace wf
