#include "equalizer/channel_estimate.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/numeric.hpp"
#include "equalizer/fft.hpp"

namespace wf {

namespace {

// Symbols of a probe sent with `phase` at window positions a .. a + N - 1.
CVec windowSymbols(const ProbeStructure& pr, std::size_t a, std::size_t phase) {
    CVec u(pr.period());
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = pr.symbol(a + i, phase);
    return u;
}

// The probe's window symbols twice over, so that u[i - d mod N] is u2[i + N - d mod N] without a
// reduction.
CVec twice(const CVec& u) {
    CVec u2(2 * u.size());
    std::copy(u.begin(), u.end(), u2.begin());
    std::copy(u.begin(), u.end(), u2.begin() + static_cast<std::ptrdiff_t>(u.size()));
    return u2;
}

// Least-squares taps at delays d (taken modulo N) from the window r[0 .. N), u2 the window's
// symbols twice over: the circular correlations (1/E) sum_i r[i] conj(u[i - d]), exact because
// u's shifts are orthogonal. Each sum runs over i in order; four delays are summed side by
// side, so that their additions overlap.
void correlateAt(const cplx* r, const CVec& u2, double energy, const std::ptrdiff_t* delays,
                 std::size_t count, cplx* h) {
    const auto N = static_cast<std::ptrdiff_t>(u2.size() / 2);
    constexpr std::size_t kSide = 4;
    for (std::size_t d0 = 0; d0 < count; d0 += kSide) {
        const std::size_t m = std::min(kSide, count - d0);
        const cplx* u[kSide];
        for (std::size_t t = 0; t < kSide; ++t) {
            const std::ptrdiff_t d = delays[d0 + (t < m ? t : 0)];
            u[t] = u2.data() + (N - ((d % N) + N) % N);
        }
        cplx s[kSide] = {};
        for (std::ptrdiff_t i = 0; i < N; ++i)
            for (std::size_t t = 0; t < kSide; ++t) s[t] += r[i] * std::conj(u[t][i]);
        for (std::size_t t = 0; t < m; ++t) h[d0 + t] = s[t] / energy;
    }
}

// A group of neighbouring circular lags and the absolute delays chosen for them.
struct Cluster {
    std::vector<std::size_t> lags;  // circular lags, in circular order from the first
    std::vector<std::ptrdiff_t> delays;
    double power = 0;
};

// Lags with power above the threshold, grouped when no more than kJoin lags apart
// (circularly), so that the two hypotheses of a path's pulse tails are taken together.
std::vector<Cluster> clusters(const RVec& power, double threshold) {
    constexpr std::size_t kJoin = 3;
    const std::size_t N = power.size();
    std::vector<Cluster> out;
    for (std::size_t c = 0; c < N; ++c) {
        if (!(power[c] > threshold)) continue;
        if (out.empty() || c - out.back().lags.back() > kJoin) out.emplace_back();
        out.back().lags.push_back(c);
        out.back().power += power[c];
    }
    if (out.size() > 1 && out.front().lags.front() + N - out.back().lags.back() <= kJoin) {
        Cluster& last = out.back();
        last.lags.insert(last.lags.end(), out.front().lags.begin(), out.front().lags.end());
        last.power += out.front().power;
        out.erase(out.begin());
    }
    return out;
}

// The window symbols, twice over, of a probe sent with `phase` at window positions a .. a + N - 1,
// kept in `kept` by phase.
const CVec& symbolsFor(std::vector<std::pair<std::size_t, CVec>>& kept, const ProbeStructure& pr,
                       std::size_t a, std::size_t phase) {
    for (const auto& [p, u2] : kept)
        if (p == phase) return u2;
    kept.emplace_back(phase, twice(windowSymbols(pr, a, phase)));
    return kept.back().second;
}

// Every probe read through a window of N received symbols starting `a` symbols into it (a may
// be negative or run past the probe): the power, summed over the probes, of the taps at
// `delays` that the circular correlation finds there. A tap whose delay d satisfies
// d <= a <= d + K - N sees only probe symbols in that window and keeps its full power; read
// through a window that reaches past the probe by m symbols, it loses the fraction m / N of
// its amplitude to unknown symbols.
double windowPower(const CVec& r, const StreamLayout& layout, const ProbeStructure& probes,
                   std::ptrdiff_t a, const std::vector<std::ptrdiff_t>& delays) {
    const auto N = static_cast<std::ptrdiff_t>(probes.period());
    const auto offset = static_cast<std::size_t>(((a % N) + N) % N);
    double total = 0;
    // The window's symbols for each phase met (two at most), formed once.
    std::vector<std::pair<std::size_t, CVec>> symbols;
    CVec h(delays.size());
    for (std::size_t k = 0; k <= layout.frames; ++k) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(layout.probeStart(k)) + a;
        if (at < 0 || at + N > static_cast<std::ptrdiff_t>(r.size())) continue;
        const CVec& u2 = symbolsFor(symbols, probes, offset, layout.probePhase(k));
        correlateAt(r.data() + at, u2, probes.energy, delays.data(), delays.size(), h.data());
        for (const cplx& v : h) total += std::norm(v);
    }
    return total;
}

// Absolute delays of a cluster: its lags read as d or d - N, whichever lies in -L .. L; when
// both do, the one whose own clean window (the middle of the window starts that see only
// probe symbols through all its delays) finds the cluster stronger. Under the wrong reading
// that window lies N symbols off the clean one and meets only L / 2 probe symbols, so the
// cluster keeps about (L / 2N)^2 of its power there.
void chooseDelays(Cluster& c, std::ptrdiff_t L, const CVec& r, const StreamLayout& layout,
                  const ProbeStructure& probes) {
    const auto n = static_cast<std::ptrdiff_t>(probes.period());
    const auto first = static_cast<std::ptrdiff_t>(c.lags.front());
    std::vector<std::ptrdiff_t> unwrapped;
    for (std::size_t lag : c.lags) {
        auto d = static_cast<std::ptrdiff_t>(lag);
        unwrapped.push_back(d < first ? d + n : d);
    }
    double best = -1;
    for (std::ptrdiff_t w : {0, 1}) {
        std::vector<std::ptrdiff_t> d;
        bool valid = true;
        for (std::ptrdiff_t u : unwrapped) {
            d.push_back(u - w * n);
            valid = valid && d.back() >= -L && d.back() <= L;
        }
        if (!valid) continue;
        const auto [lo, hi] = std::minmax_element(d.begin(), d.end());
        const double e = windowPower(r, layout, probes, (*hi + *lo + L) / 2, d);
        if (e > best) {
            best = e;
            c.delays = d;
        }
    }
}

// The window start a must see only probe symbols through every delay kept:
// max(last, 0) <= a <= min(L + first, L).
struct Span {
    std::ptrdiff_t first, last, lo, hi;
};
Span spanOf(const std::vector<Cluster>& cs, std::ptrdiff_t L) {
    Span s{0, 0, 0, 0};
    bool any = false;
    for (const Cluster& c : cs)
        for (std::ptrdiff_t d : c.delays) {
            s.first = any ? std::min(s.first, d) : d;
            s.last = any ? std::max(s.last, d) : d;
            any = true;
        }
    s.lo = std::max<std::ptrdiff_t>(s.last, 0);
    s.hi = std::min(L + s.first, L);
    return s;
}

}  // namespace

ProbeChannel estimateChannel(const CVec& r, const StreamLayout& layout,
                             const ProbeStructure& probes) {
    const std::size_t N = probes.period();
    const std::size_t F = layout.frames;
    const auto L = static_cast<std::ptrdiff_t>(layout.probe - N);
    const double E = probes.energy;

    // Power of every circular lag, averaged over the probes, from windows in the middle of
    // the probes (clean for delays within +-L/2, lightly disturbed beyond).
    // Every lag at once: the circular correlation is IFFT(FFT(w) conj(FFT(u))) / E.
    const auto a0 = static_cast<std::size_t>(L / 2);
    RVec power(N, 0.0);
    FftPlan plan(N);
    CVec spectra[2], W(N), c(N);
    for (std::size_t k = 0; k <= F; ++k) {
        const std::size_t phase = layout.probePhase(k);
        CVec& U = spectra[phase == 0 ? 0 : 1];
        if (U.empty()) {
            const CVec u = windowSymbols(probes, a0, phase);
            U.resize(N);
            plan.forward(u.data(), U.data());
        }
        plan.forward(r.data() + layout.probeStart(k) + a0, W.data());
        for (std::size_t i = 0; i < N; ++i) W[i] *= std::conj(U[i]) / E;
        plan.inverse(W.data(), c.data());
        for (std::size_t i = 0; i < N; ++i) power[i] += std::norm(c[i]);
    }
    for (double& p : power) p /= static_cast<double>(F + 1);

    // Keep lags clear of the noise floor (the median lag holds noise only) and of 1e-3 of all.
    RVec sorted = power;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(N / 2),
                     sorted.end());
    const double floor = sorted[N / 2];
    double total = 0;
    for (double p : power) total += p;
    std::vector<Cluster> cs = clusters(power, std::max(4 * floor, 1e-3 * total));

    for (Cluster& c : cs) chooseDelays(c, L, r, layout, probes);
    cs.erase(
        std::remove_if(cs.begin(), cs.end(), [](const Cluster& c) { return c.delays.empty(); }),
        cs.end());

    // Too wide for one window: drop the weakest group, or trim the weaker end of the last one.
    Span s = spanOf(cs, L);
    while (!cs.empty() && s.lo > s.hi) {
        if (cs.size() > 1) {
            cs.erase(std::min_element(cs.begin(), cs.end(), [](const Cluster& x, const Cluster& y) {
                return x.power < y.power;
            }));
        } else {
            Cluster& c = cs.front();
            auto lo = std::min_element(c.delays.begin(), c.delays.end());
            auto hi = std::max_element(c.delays.begin(), c.delays.end());
            auto pw = [&](std::ptrdiff_t d) {
                return power[static_cast<std::size_t>(
                    ((d % static_cast<std::ptrdiff_t>(N)) + static_cast<std::ptrdiff_t>(N)) %
                    static_cast<std::ptrdiff_t>(N))];
            };
            c.delays.erase(pw(*lo) < pw(*hi) ? lo : hi);
            if (c.delays.empty()) cs.clear();
        }
        s = spanOf(cs, L);
    }
    std::vector<std::ptrdiff_t> delays;
    for (const Cluster& c : cs) delays.insert(delays.end(), c.delays.begin(), c.delays.end());
    if (delays.empty()) {
        delays.push_back(0);
        s = Span{0, 0, 0, L};
    }
    std::sort(delays.begin(), delays.end());

    // Least-squares taps at every probe from the window that sees only probe symbols, and the
    // residual: the window's energy less the part the taps explain (E |h|^2 each).
    const auto a = static_cast<std::size_t>((s.lo + s.hi) / 2);
    ProbeChannel pc;
    pc.maxDelay = L;
    pc.taps = CMat(checkedProduct(2, static_cast<std::size_t>(L), "channelEstimate") + 1, F + 1);
    pc.times.resize(F + 1);
    pc.firstDelay = delays.front();
    pc.lastDelay = delays.back();
    pc.tapCount = delays.size();
    double noise = 0;
    std::vector<std::pair<std::size_t, CVec>> symbols;
    CVec h(delays.size());
    for (std::size_t k = 0; k <= F; ++k) {
        const CVec& u2 = symbolsFor(symbols, probes, a, layout.probePhase(k));
        const cplx* w = r.data() + layout.probeStart(k) + a;
        double residual = 0;
        for (std::size_t i = 0; i < N; ++i) residual += std::norm(w[i]);
        correlateAt(w, u2, E, delays.data(), delays.size(), h.data());
        for (std::size_t t = 0; t < delays.size(); ++t) {
            pc.taps(static_cast<std::size_t>(delays[t] + L), k) = h[t];
            residual -= E * std::norm(h[t]);
        }
        noise += std::max(residual, 0.0) / static_cast<double>(N - delays.size());
        pc.times[k] = static_cast<double>(layout.probeStart(k) + a) + 0.5 * (N - 1.0);
    }
    pc.noiseVariance = noise / static_cast<double>(F + 1);
    pc.tapNoise = pc.noiseVariance / E;
    return pc;
}

}  // namespace wf
