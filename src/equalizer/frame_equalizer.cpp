#include "equalizer/frame_equalizer.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "core/numeric.hpp"
#include "equalizer/fft.hpp"

namespace wf {

namespace {

// Passes with soft feedback after the first one, at most.
constexpr int kFeedbackPasses = 2;

// Parts a data frame is cut into at most, each equalized on its own mean channel.
constexpr std::size_t kMaxSegments = 4;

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
    std::size_t first;  // stream position of the block's first symbol
    std::size_t start;  // i_s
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

// The channel over a block: the cubic through the estimates at the kNodes probes around it
// (two before, two after), of lower degree where the stream has fewer (a quadratic for the
// first and last frames, a line when there are only two probes), written about the block's
// centre c in units of the probe spacing T as h(n) = sum_p a_p tau^p, tau = (n - c) / T.
constexpr std::size_t kNodes = 4;
constexpr std::size_t kMoments = 2 * kNodes - 1;

struct BlockChannel {
    std::size_t length = 0;
    std::vector<std::ptrdiff_t> delays;  // delays with a tap at any node
    std::size_t degree = 0;
    std::vector<CVec> coef;        // a_0 .. a_degree at those delays
    double tau0 = 0, tauStep = 0;  // tau of the block's first symbol, and per symbol
    // Re sum_d a_p(d) conj(a_q(d)) less what the estimates' own noise adds to it, so that the
    // change's power over a stretch is sum_pq cov(tau^p, tau^q) gram(p, q).
    double gram[kNodes][kNodes] = {};
    double tau(std::size_t i) const { return tau0 + static_cast<double>(i) * tauStep; }
};

// Means of tau^0 .. tau^(kMoments-1) over the symbols from .. to - 1 of the block.
struct Moments {
    double m[kMoments] = {};
};

Moments moments(const BlockChannel& bc, std::size_t from, std::size_t to) {
    Moments r;
    const std::size_t top = 2 * bc.degree + 1;
    for (std::size_t i = from; i < to; ++i) {
        const double t = bc.tau(i);
        double pw = 1;
        for (std::size_t p = 0; p < top; ++p, pw *= t) r.m[p] += pw;
    }
    const double len = static_cast<double>(to - from);
    for (std::size_t p = 0; p < top; ++p) r.m[p] /= len;
    return r;
}

// Mean power over the stretch of h(n) less its mean there, times Es.
double driftOver(const BlockChannel& bc, const Moments& mo, double Es) {
    double change = 0;
    for (std::size_t p = 1; p <= bc.degree; ++p)
        for (std::size_t q = 1; q <= bc.degree; ++q)
            change += (mo.m[p + q] - mo.m[p] * mo.m[q]) * bc.gram[p][q];
    return Es * std::max(change, 0.0);
}

// Mean over the stretch of sum_d |dh(n)/dn|^2 (per symbol squared), times Es.
double rateOver(const BlockChannel& bc, const Moments& mo, double Es) {
    double rate = 0;
    for (std::size_t p = 1; p <= bc.degree; ++p)
        for (std::size_t q = 1; q <= bc.degree; ++q)
            rate += static_cast<double>(p * q) * mo.m[p + q - 2] * bc.gram[p][q];
    return Es * bc.tauStep * bc.tauStep * std::max(rate, 0.0);
}

// The mean taps over the stretch, one per delay of bc.delays; returns their power.
double meanTaps(const BlockChannel& bc, const Moments& mo, CVec& taps) {
    taps.assign(bc.delays.size(), cplx{});
    double gain = 0;
    for (std::size_t t = 0; t < bc.delays.size(); ++t) {
        for (std::size_t p = 0; p <= bc.degree; ++p) taps[t] += mo.m[p] * bc.coef[p][t];
        gain += std::norm(taps[t]);
    }
    return gain;
}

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
                  BlockChannel& bc) {
    const std::ptrdiff_t L = ch.maxDelay;
    const std::size_t firstNode = f >= 2 ? f - 2 : 0;
    const std::size_t lastNode = std::min(f + 1, frames);
    const std::size_t m = lastNode - firstNode + 1;
    const double T = ch.times[f] - ch.times[f - 1];
    const double centre = static_cast<double>(b.first) + 0.5 * (static_cast<double>(b.length) - 1);
    double x[kNodes], inv[kNodes][kNodes];
    for (std::size_t i = 0; i < m; ++i) x[i] = (ch.times[firstNode + i] - centre) / T;
    vandermondeInverse(x, m, inv);
    bc.length = b.length;
    bc.degree = m - 1;
    bc.tauStep = 1.0 / T;
    bc.tau0 = (static_cast<double>(b.first) - centre) / T;
    bc.delays.clear();
    bc.coef.assign(m, CVec{});
    cplx gram[kNodes][kNodes] = {};
    for (std::ptrdiff_t d = ch.firstDelay; d <= ch.lastDelay; ++d) {
        cplx h[kNodes];
        bool any = false;
        for (std::size_t i = 0; i < m; ++i) {
            h[i] = ch.taps(static_cast<std::size_t>(d + L), firstNode + i);
            any = any || h[i] != cplx{};
        }
        if (!any) continue;
        cplx a[kNodes];
        for (std::size_t p = 0; p < m; ++p) {
            a[p] = {};
            for (std::size_t i = 0; i < m; ++i) a[p] += inv[p][i] * h[i];
            bc.coef[p].push_back(a[p]);
        }
        bc.delays.push_back(d);
        for (std::size_t p = 0; p < m; ++p)
            for (std::size_t q = 0; q < m; ++q) gram[p][q] += a[p] * std::conj(a[q]);
    }
    // Each estimated tap carries noise of variance tapNoise into the coefficients through V^-1.
    const double noise = static_cast<double>(ch.tapCount) * ch.tapNoise;
    for (std::size_t p = 0; p < m; ++p)
        for (std::size_t q = 0; q < m; ++q) {
            double w = 0;
            for (std::size_t i = 0; i < m; ++i) w += inv[p][i] * inv[q][i];
            bc.gram[p][q] = gram[p][q].real() - noise * w;
        }
}

// acc[i] -= c x[i] for i < count, on the values' real and imaginary parts (no aliasing).
__attribute__((always_inline)) inline void subtractScaled(cplx c, const cplx* x, std::size_t count,
                                                          cplx* acc) {
    const double cr = c.real(), ci = c.imag();
    const double* __restrict in = reinterpret_cast<const double*>(x);
    double* __restrict out = reinterpret_cast<double*>(acc);
    for (std::size_t i = 0; i < 2 * count; i += 2) {
        const double xr = in[i], xi = in[i + 1];
        out[i] -= cr * xr - ci * xi;
        out[i + 1] -= cr * xi + ci * xr;
    }
}

// acc[i] -= g[i] x[i] for i < count (no aliasing).
__attribute__((always_inline)) inline void subtractProduct(const cplx* g, const cplx* x,
                                                           std::size_t count, cplx* acc) {
    const double* __restrict gain = reinterpret_cast<const double*>(g);
    const double* __restrict in = reinterpret_cast<const double*>(x);
    double* __restrict out = reinterpret_cast<double*>(acc);
    for (std::size_t i = 0; i < 2 * count; i += 2) {
        const double gr = gain[i], gi = gain[i + 1], xr = in[i], xi = in[i + 1];
        out[i] -= gr * xr - gi * xi;
        out[i + 1] -= gr * xi + gi * xr;
    }
}

// The plan of one block length, a work vector of n values and, for each delay met, its
// phasors exp(-2 pi i k d / n) over the bins (made when first wanted).
struct Transform {
    FftPlan plan;
    CVec work;
    std::map<std::size_t, CVec> phasors;  // by the delay modulo n
    explicit Transform(std::size_t n) : plan(n), work(n) {}
    const CVec& phasorsOf(std::size_t shift) {
        CVec& e = phasors[shift];
        if (e.empty()) {
            const std::size_t n = work.size();
            e.resize(n);
            for (std::size_t k = 0; k < n; ++k)
                e[k] =
                    std::polar(1.0, -2 * std::numbers::pi * static_cast<double>((k * shift) % n) /
                                        static_cast<double>(n));
        }
        return e;
    }
};

// Up to this many taps their spectrum is summed from the phasors, beyond through the plan.
constexpr std::size_t kPhasorTaps = 32;

// H += sum_t taps[t] e_t, over the n bins.
__attribute__((always_inline)) inline void sumPhasors(const cplx* taps, const cplx* const* e,
                                                      std::size_t count, std::size_t n, cplx* H) {
    for (std::size_t t = 0; t < count; ++t) subtractScaled(-taps[t], e[t], n, H);
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) void sumPhasorsAvx2(const cplx* taps, const cplx* const* e,
                                                        std::size_t count, std::size_t n, cplx* H) {
    sumPhasors(taps, e, count, n, H);
}
#endif

void sumPhasorsPlain(const cplx* taps, const cplx* const* e, std::size_t count, std::size_t n,
                     cplx* H) {
    sumPhasors(taps, e, count, n, H);
}

#if defined(__x86_64__)
bool haveAvx2() {
    static const bool have =
        (__builtin_cpu_init(), __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"));
    return have;
}
#endif

// H(k) = sum_t taps[t] exp(-2 pi i k d_t / n): the block transform of the taps.
void spectrum(const BlockChannel& bc, const CVec& taps, Transform& tr, CVec& H) {
    const std::size_t n = bc.length;
    H.assign(n, cplx{});
    if (taps.size() > kPhasorTaps) {
        std::fill(tr.work.begin(), tr.work.end(), cplx{});
        for (std::size_t t = 0; t < taps.size(); ++t) tr.work[circular(bc.delays[t], n)] += taps[t];
        tr.plan.forward(tr.work.data(), H.data());
        return;
    }
    const cplx* e[kPhasorTaps];
    for (std::size_t t = 0; t < taps.size(); ++t)
        e[t] = tr.phasorsOf(circular(bc.delays[t], n)).data();
#if defined(__x86_64__)
    if (haveAvx2())
        sumPhasorsAvx2(taps.data(), e, taps.size(), n, H.data());
    else
#endif
        sumPhasorsPlain(taps.data(), e, taps.size(), n, H.data());
}

// Above this many taps cancelling through the block transform costs less than the direct sums
// over the taps.
constexpr std::size_t kDirectTaps = 6;

// Every tap's gain at every symbol of the block, h_t(i) = sum_p a_p(t) tau_i^p, tap after tap.
void tapGains(const BlockChannel& bc, CVec& gains) {
    const std::size_t n = bc.length;
    gains.resize(bc.delays.size() * n);
    for (std::size_t t = 0; t < bc.delays.size(); ++t) {
        cplx* g = gains.data() + t * n;
        double cr[kNodes] = {}, ci[kNodes] = {};
        for (std::size_t p = 0; p <= bc.degree; ++p) {
            cr[p] = bc.coef[p][t].real();
            ci[p] = bc.coef[p][t].imag();
        }
        for (std::size_t i = 0; i < n; ++i) {
            const double tau = bc.tau(i);
            double hr = cr[bc.degree], hi = ci[bc.degree];
            for (std::size_t p = bc.degree; p-- > 0;) {
                hr = hr * tau + cr[p];
                hi = hi * tau + ci[p];
            }
            g[i] = {hr, hi};
        }
    }
}

// res = y - (channel applied to x) over the block, circularly: through the taps' gains as they
// change (`gains`, from tapGains), or, when there are none, through the mean taps.
__attribute__((always_inline)) inline void residualBody(const BlockChannel& bc, const CVec& mean,
                                                        const CVec& gains, const cplx* y,
                                                        const CVec& x, CVec& res) {
    const std::size_t n = x.size();
    std::copy(y, y + n, res.begin());
    for (std::size_t t = 0; t < bc.delays.size(); ++t) {
        // res(i) -= h_t(i) x(i - d_t mod n), in the two runs that need no reduction.
        const std::size_t shift = circular(bc.delays[t], n);
        if (gains.empty()) {
            subtractScaled(mean[t], x.data() + (n - shift), shift, res.data());
            subtractScaled(mean[t], x.data(), n - shift, res.data() + shift);
        } else {
            const cplx* g = gains.data() + t * n;
            subtractProduct(g, x.data() + (n - shift), shift, res.data());
            subtractProduct(g + shift, x.data(), n - shift, res.data() + shift);
        }
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) void residualAvx2(const BlockChannel& bc, const CVec& mean,
                                                      const CVec& gains, const cplx* y,
                                                      const CVec& x, CVec& res) {
    residualBody(bc, mean, gains, y, x, res);
}
#endif

void residualPlain(const BlockChannel& bc, const CVec& mean, const CVec& gains, const cplx* y,
                   const CVec& x, CVec& res) {
    residualBody(bc, mean, gains, y, x, res);
}

// The same, on the processor's wider vectors where it has them.
void residual(const BlockChannel& bc, const CVec& mean, const CVec& gains, const cplx* y,
              const CVec& x, CVec& res) {
#if defined(__x86_64__)
    if (haveAvx2())
        residualAvx2(bc, mean, gains, y, x, res);
    else
#endif
        residualPlain(bc, mean, gains, y, x, res);
}

// The block equalizer with soft feedback: the symbols' prior means xbar (the probes' known,
// the data's from the previous pass) are taken out of the received block through the channel,
// the residual R is filtered by the MMSE filter for symbols of remaining variance nu (relative
// to the symbol power) with regularisation q, and each symbol's own part is put back:
// z = IFFT(W R) + g xbar, W = conj(H) / (nu |H|^2 + q), g = mean(W H). Then z = g x + e with
// var(e) / Es = nu (mean |WH|^2 - g^2) + white mean |W|^2 + slope spread: the symbols left
// over, the noise and the change about H over the stretch as white noise (`white`, relative to
// Es), and the change the filter's own length meets, slope sum_m m^2 |w(m)|^2 (w the filter's
// response), which a filter ringing through a spectral null makes large. That sum is the mean
// of |W(k+1) - W(k)|^2 over the bins (`spread`) in (n / 2 pi)^2 units. White noise alone makes
// q = white the best choice; a changing channel calls for a larger one, found by doubling.
// nu = 1 and xbar = 0 is the linear MMSE equalizer; nu -> 0 the matched filter with every
// other symbol cancelled.
struct Pass {
    double gain;
    double error;   // var(e) / Es
    double length;  // its part slope spread
};

// inv[k] = 1 / (nu |H(k)|^2 + q), 0 where that is not positive.
__attribute__((always_inline)) inline void reciprocals(const cplx* H, std::size_t n, double nu,
                                                       double q, double* inv) {
    const double* h = reinterpret_cast<const double*>(H);
    for (std::size_t k = 0; k < n; ++k) {
        const double den = nu * (h[2 * k] * h[2 * k] + h[2 * k + 1] * h[2 * k + 1]) + q;
        inv[k] = den > 0 ? 1.0 / den : 0.0;
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) void reciprocalsAvx2(const cplx* H, std::size_t n, double nu,
                                                         double q, double* inv) {
    reciprocals(H, n, nu, q, inv);
}
#endif

void reciprocalsPlain(const cplx* H, std::size_t n, double nu, double q, double* inv) {
    reciprocals(H, n, nu, q, inv);
}

void reciprocalsOf(const CVec& H, double nu, double q, RVec& inv) {
    inv.resize(H.size());
#if defined(__x86_64__)
    if (haveAvx2())
        reciprocalsAvx2(H.data(), H.size(), nu, q, inv.data());
    else
#endif
        reciprocalsPlain(H.data(), H.size(), nu, q, inv.data());
}

Pass filterStats(const CVec& H, double nu, double q, double white, double slope, RVec& invs) {
    const std::size_t n = H.size();
    reciprocalsOf(H, nu, q, invs);
    double g = 0, g2 = 0, w2 = 0, spread = 0;
    cplx first{}, previous{};
    for (std::size_t k = 0; k < n; ++k) {
        const double h2 = std::norm(H[k]);
        const double inv = invs[k];
        const cplx W(H[k].real() * inv, -H[k].imag() * inv);
        const double wh = h2 * inv;
        g += wh;
        g2 += wh * wh;
        w2 += h2 * inv * inv;
        if (k == 0)
            first = W;
        else
            spread += std::norm(W - previous);
        previous = W;
    }
    spread += std::norm(first - previous);
    const double inv = 1.0 / static_cast<double>(n);
    g *= inv;
    return {g, nu * std::max(g2 * inv - g * g, 0.0) + (white * w2 + slope * spread) * inv,
            slope * spread * inv};
}

// The regularisation that leaves least on the unbiased output, from q = white up by doubling
// while the change the filter's length meets is a noticeable part of the error; with the
// filter's figures at that q.
struct Regularised {
    double q;
    Pass figures;
};

Regularised chooseRegularisation(const CVec& H, double nu, double white, double slope, double floor,
                                 RVec& invs) {
    Regularised best{std::max(white, floor), {}};
    best.figures = filterStats(H, nu, best.q, white, slope, invs);
    auto cost = [](const Pass& p) {
        return p.gain > 1e-6 ? p.error / (p.gain * p.gain) : INFINITY;
    };
    if (!std::isfinite(cost(best.figures)) || !(best.figures.length > 0.01 * best.figures.error))
        return best;
    for (int step = 0; step < 40; ++step) {
        const Pass p = filterStats(H, nu, 2 * best.q, white, slope, invs);
        if (!(cost(p) < cost(best.figures))) break;
        best = {2 * best.q, p};
    }
    return best;
}

// z = IFFT(W R) for the filter of regularisation q.
void filterPass(FftPlan& plan, const CVec& H, const CVec& R, double nu, double q, CVec& Z, CVec& z,
                RVec& invs) {
    const std::size_t n = H.size();
    Z.resize(n);
    z.resize(n);
    reciprocalsOf(H, nu, q, invs);
    for (std::size_t k = 0; k < n; ++k) {
        const double inv = invs[k];
        // conj(H) R / den, written out.
        const double hr = H[k].real(), hi = H[k].imag(), rr = R[k].real(), ri = R[k].imag();
        Z[k] = {(hr * rr + hi * ri) * inv, (hr * ri - hi * rr) * inv};
    }
    plan.inverse(Z.data(), z.data());
}

// A stretch of the block with its own mean channel: the whole block, or one of `count` equal
// parts of its data frame. A channel that changes over the block is followed by more parts.
struct Segment {
    std::size_t from = 0, to = 0;  // block positions whose outputs it gives
    double drift = 0;  // Es times the change's power about the stretch's mean, over the stretch
    double floor = 0;
    bool lost = false;  // in a deep fade
    CVec H;             // its mean channel's transform, for more than one part
};

}  // namespace

EqualizeResult equalizeFrames(const CVec& r, const StreamLayout& layout,
                              const ProbeStructure& probes, const ProbeChannel& channel,
                              DataAlphabet& alphabet) {
    const std::size_t U = layout.data;
    const double Es = probes.energy / static_cast<double>(probes.period());
    const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(channel.lastDelay, 0);
    const std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(layout.probe) -
                              std::max<std::ptrdiff_t>(-channel.firstDelay, 0);
    const double noise = channel.noiseVariance;

    EqualizeResult res;
    const std::size_t total = checkedProduct(layout.frames, U, "out");
    res.out.resize(total);
    res.noiseVariance.resize(total);
    res.channelEstimate = channel.taps;

    std::map<std::size_t, Transform> transforms;  // one per block length (at most three)
    BlockChannel bc;
    CVec H, R, Z, z, xbar, rest, mean, taps, gains, X, Y, soft;
    RVec prior, variance, softVariance, invs;
    std::vector<Segment> segs;
    for (std::size_t f = 1; f <= layout.frames; ++f) {
        const Block b = alignBlock(layout, f, probes.period(), lo, hi);
        const std::size_t n = b.length;
        Transform& tr = transforms.try_emplace(n, n).first->second;
        R.resize(n);
        rest.resize(n);
        X.resize(n);
        Y.clear();  // the received block's transform, when wanted
        blockChannel(channel, f, layout.frames, b, bc);
        // The whole block's mean channel, and how much the channel changes about it.
        const Moments whole = moments(bc, 0, n);
        const double gain = meanTaps(bc, whole, mean);
        spectrum(bc, mean, tr, H);
        const double drift = driftOver(bc, whole, Es);
        const double dataDrift = driftOver(bc, moments(bc, b.dataAt, b.dataAt + U), Es);
        const double rate = rateOver(bc, whole, Es);
        const double span = static_cast<double>(n) / (2 * std::numbers::pi);
        // A floor far below any real noise keeps the solution defined on a noiseless channel.
        const double floor = 1e-12 * Es * gain;
        // Left in, a change below 5% of the noise costs at most 0.2 dB: not worth cancelling.
        const bool cancelChange = drift > 0.05 * noise;
        gains.clear();
        if (cancelChange) tapGains(bc, gains);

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
        variance.assign(U, 0.0);
        std::size_t parts = 0;  // of segs, as last laid out
        for (int pass = 0;; ++pass) {
            double nu = 0;
            for (double v : prior) nu += v;
            nu /= static_cast<double>(n) * Es;
            // The received block less the symbols' prior means through the channel as it
            // changes (or through its mean, when the change is too small to matter).
            if (gains.empty() && bc.delays.size() > kDirectTaps) {
                // Through the mean channel the cancellation is circular: R = Y - H X.
                if (Y.empty()) {
                    Y.resize(n);
                    tr.plan.forward(r.data() + b.first, Y.data());
                }
                tr.plan.forward(xbar.data(), X.data());
                for (std::size_t k = 0; k < n; ++k) {
                    const double hr = H[k].real(), hi = H[k].imag(), xr = X[k].real(),
                                 xi = X[k].imag();
                    R[k] = {Y[k].real() - (hr * xr - hi * xi), Y[k].imag() - (hr * xi + hi * xr)};
                }
            } else {
                residual(bc, mean, gains, r.data() + b.first, xbar, rest);
                tr.plan.forward(rest.data(), R.data());
            }
            // What the cancellation cannot remove, the change acting on the symbols' remaining
            // uncertainty, scales with nu. Where it would stand above a quarter of the noise, the
            // data frame is cut into parts (up to kMaxSegments) each equalized on its own mean
            // channel: the change about a part's mean falls as the square of its length. A NaN
            // excess (values so large that the sums overflow) counts as none.
            const double excess = nu * dataDrift / (0.25 * std::max(noise, floor / Es + 1e-300));
            const auto count =
                static_cast<std::size_t>(std::clamp(std::ceil(std::sqrt(excess > 0 ? excess : 0.0)),
                                                    1.0, static_cast<double>(kMaxSegments)));
            // The parts of the previous pass serve again when their number stays.
            if (count == 1) {
                parts = 1;
                segs.resize(1);
                segs[0].from = 0;
                segs[0].to = n;
                segs[0].drift = drift;
                segs[0].floor = floor;
            } else if (parts != count) {
                segs.resize(count);
                for (std::size_t s = 0; s < count; ++s) {
                    Segment& g = segs[s];
                    g.from = b.dataAt + s * U / count;
                    g.to = b.dataAt + (s + 1) * U / count;
                    const Moments mo = moments(bc, g.from, g.to);
                    g.drift = driftOver(bc, mo, Es);
                    g.floor = 1e-12 * Es * meanTaps(bc, mo, taps);
                    spectrum(bc, taps, tr, g.H);
                }
                parts = count;
            }
            bool decided = false;  // a segment not lost in a fade
            for (Segment& g : segs) {
                const CVec& Hg = count == 1 ? H : g.H;
                const double white = (noise + nu * g.drift) / Es;
                const double slope = nu * rate / Es * span * span;
                const Regularised reg =
                    chooseRegularisation(Hg, nu, white, slope, g.floor / Es, invs);
                filterPass(tr.plan, Hg, R, nu, reg.q, Z, z, invs);
                const Pass& ps = reg.figures;
                // The data symbols the segment gives, as positions j of the frame.
                const std::size_t j0 = std::max(g.from, b.dataAt) - b.dataAt;
                const std::size_t j1 = std::min(g.to, b.dataAt + U) - b.dataAt;
                // z = g x + e: scaled back to x plus noise of Es var(e) / g^2. A stretch lost
                // in a deep fade (g near 0) gives zeros with a variance of 1e6 Es.
                g.lost = !(ps.gain > 1e-6);
                const double v = g.lost ? 1e6 * Es : Es * ps.error / (ps.gain * ps.gain);
                for (std::size_t j = j0; j < j1; ++j) {
                    out[j] = g.lost ? cplx{}
                                    : (z[b.dataAt + j] + ps.gain * xbar[b.dataAt + j]) / ps.gain;
                    variance[j] = v;
                }
                decided = decided || !g.lost;
            }
            bool stop = pass == kFeedbackPasses || !decided;
            if (!stop) {
                // The soft estimates for the next pass. Where they move by less than 1% of the
                // symbol power on average, a further pass would all but repeat this one.
                double moved = 0;
                soft.resize(U);
                softVariance.resize(U);
                alphabet.softMeans(out, variance.data(), 0, U, soft.data(), softVariance.data());
                for (std::size_t j = 0; j < U; ++j) {
                    if (!(variance[j] < 1e6 * Es)) continue;
                    cplx& x = xbar[b.dataAt + j];
                    moved += std::norm(soft[j] - x);
                    x = soft[j];
                    prior[b.dataAt + j] = softVariance[j];
                }
                stop = pass > 0 && moved < 1e-2 * Es * static_cast<double>(U);
            }
            if (stop) {
                // Guard against a channel the model misses (one that changes faster than the
                // probes follow): the variance is at least the spread about the decisions.
                for (const Segment& g : segs) {
                    if (g.lost) continue;
                    const std::size_t j0 = std::max(g.from, b.dataAt) - b.dataAt;
                    const std::size_t j1 = std::min(g.to, b.dataAt + U) - b.dataAt;
                    double spread = 0;
                    for (std::size_t j = j0; j < j1; ++j)
                        spread += std::norm(out[j] - alphabet.nearest(out[j], j));
                    spread /= static_cast<double>(j1 - j0);
                    for (std::size_t j = j0; j < j1; ++j)
                        variance[j] = std::max(variance[j], spread);
                }
                break;
            }
        }
        std::copy(variance.begin(), variance.end(),
                  res.noiseVariance.begin() + static_cast<std::ptrdiff_t>((f - 1) * U));
    }
    return res;
}

}  // namespace wf
