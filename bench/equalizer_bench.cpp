// wfEqualize on one "long" interleaver block (64 data frames, 156672 symbols after the
// preamble), through symbol-spaced two-path channels shaped like those of the four fading
// conditions after both filters, with noise at 20 dB. The span of the channel sets the cost of
// the cancelling passes; the block transforms are the same for all.
#include <benchmark/benchmark.h>

#include <cmath>
#include <iterator>
#include <numbers>

#include "embedded/twister.hpp"
#include "equalizer/chain_detector.hpp"
#include "equalizer/equalizer.hpp"
#include "equalizer/fft.hpp"
#include "equalizer/mmse_filter.hpp"
#include "equalizer/symbol_cancellation.hpp"
#include "equalizer/tap_tracking.hpp"
#include "setup/setup.hpp"

namespace {

using wf::cplx;
using wf::CVec;

// Raised-cosine pulse (roll-off 0.35) at t symbols, cut at +-12 as the two filters cut it.
double raisedCosine(double t) {
    constexpr double b = 0.35;
    if (std::abs(t) > 12) return 0;
    if (std::abs(t) < 1e-12) return 1;
    const double x = std::numbers::pi * t;
    const double d = 1 - 4 * b * b * t * t;
    if (std::abs(d) < 1e-9) return std::sin(x) / x * std::numbers::pi / 4;
    return std::sin(x) / x * std::cos(b * x) / d;
}

// The stream of `frames` data frames through paths at 0 and `delay` symbols whose gains turn
// slowly (`doppler` Hz), plus noise.
CVec longBlock(const wf::Milstd& m, std::size_t frames, double delay, double doppler) {
    wf::TwisterHost host(1);
    CVec x = m.preambleFrame;
    x.insert(x.end(), m.probeFrame.begin(), m.probeFrame.end());
    for (std::size_t f = 1; f <= frames; ++f) {
        for (std::size_t j = 0; j < 2176; ++j) {
            auto v = static_cast<std::size_t>(4 * host.uniform());
            x.push_back(
                m.constellation[static_cast<std::size_t>(m.mapper[v] + m.scrambler[j]) % 8]);
        }
        const CVec& p = f % 64 == 63 ? m.probeShiftFrame : m.probeFrame;
        x.insert(x.end(), p.begin(), p.end());
    }
    const double w = 2 * std::numbers::pi * doppler / 19200;
    const double frac = delay - std::floor(delay);
    CVec y(x.size());
    for (std::size_t n = 0; n < y.size(); ++n) {
        const cplx g1 = std::polar(0.7, w * n), g2 = std::polar(0.7, -0.8 * w * n + 1);
        for (int d = -12; d <= 12; ++d) {
            auto i = static_cast<std::ptrdiff_t>(n) - d;
            if (i >= 0 && i < static_cast<std::ptrdiff_t>(x.size()))
                y[n] += g1 * raisedCosine(d) * x[i];
            auto k = i - static_cast<std::ptrdiff_t>(std::floor(delay));
            if (k >= 0 && k < static_cast<std::ptrdiff_t>(x.size()))
                y[n] += g2 * raisedCosine(d - frac) * x[k];
        }
        y[n] += 0.0707 * cplx(host.normal(), host.normal());
    }
    return y;
}

void equalizeLong(benchmark::State& state, double delay, double doppler) {
    const wf::Milstd m = wf::wfSetup({"long", 1, 0, 1, 7, 0, 0});
    const CVec y = longBlock(m, 64, delay, doppler);
    for (auto _ : state) benchmark::DoNotOptimize(wf::wfEqualize(y, m));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 64 * 2176);
}

BENCHMARK_CAPTURE(equalizeLong, bom, 9.6, 0.1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(equalizeLong, moderado, 19.2, 0.5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(equalizeLong, ruim, 38.4, 1.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(equalizeLong, muito_ruim, 96, 5.0)->Unit(benchmark::kMillisecond);

// Detection along the chains over one block as "muito_ruim" makes it: 2448 symbols, two taps
// 96 apart turning over the block, five weak ones, the 2176 data symbols of four points each
// half known (the priors of a pass after the first). Given: the weak taps' part comes cancelled,
// as the tracking leaves it, and only its variance is formed.
void chainBlock(benchmark::State& state, bool given, std::size_t block = wf::eq::kNoBlock) {
    constexpr std::size_t n = 2448, from = 136, count = 2176, M = 4;
    const std::size_t shifts[] = {0, 96, 1, 2, 95, 97, 2447};
    constexpr std::size_t T = std::size(shifts);
    wf::TwisterHost host(3);
    CVec gains(T * n), y(n), xbar(n), points(count * M);
    wf::RVec v(n, 0.0);
    for (std::size_t t = 0; t < T; ++t)
        for (std::size_t i = 0; i < n; ++i)
            gains[t * n + i] =
                std::polar(t < 2 ? 0.7 : 0.05, 2e-3 * static_cast<double>(i * (t + 1)));
    for (std::size_t k = 0; k < count * M; ++k)
        points[k] = std::polar(1.0, std::numbers::pi / 4 * static_cast<double>(k % 8));
    for (std::size_t i = 0; i < n; ++i) {
        y[i] = {host.normal(), host.normal()};
        xbar[i] = std::polar(0.5, 6.0 * host.uniform());
        v[i] = i >= from && i < from + count ? 0.5 * host.uniform() : 0.0;
    }
    const wf::eq::SymbolTaps ch{gains.data(), shifts, T, n};
    CVec rest = y;
    for (std::size_t t = 2; t < T; ++t)
        wf::eq::overRuns(0, n, n - shifts[t], n,
                         [&](std::size_t at, std::size_t k, std::size_t run) {
                             wf::eq::subtractRun(gains.data() + t * n + k, xbar.data() + at, run,
                                                 rest.data() + k);
                         });
    wf::eq::ChainWork work;
    CVec mean(count);
    wf::RVec variance(count);
    for (auto _ : state) {
        wf::eq::detectChains(y.data(), ch, 0, 1, 96, xbar.data(), v.data(), 0.03, from, count,
                             points.data(), M, work, mean.data(), variance.data(),
                             given ? rest.data() : nullptr, block);
        benchmark::DoNotOptimize(mean.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count);
}
void chains(benchmark::State& state) {
    chainBlock(state, false);
}
BENCHMARK(chains)->Unit(benchmark::kMicrosecond);

// The spectrum of a part's mean channel on "muito_ruim" (two paths 96 apart, each spread over
// a few taps by the pulse) and the filter's noise and change as a first pass meets them.
struct PartFilter {
    static constexpr std::size_t n = 2448;
    CVec H;
    double nu = 1, white = 0.05, slope = 2e-4;
    PartFilter() : H(n) {
        const std::pair<std::ptrdiff_t, cplx> taps[] = {
            {-1, {0.12, 0.05}}, {0, {0.62, -0.31}},  {1, {0.1, 0.08}},    {95, {-0.07, 0.1}},
            {96, {0.55, 0.41}}, {97, {0.09, -0.06}}, {2446, {0.02, 0.03}}};
        for (std::size_t k = 0; k < n; ++k)
            for (const auto& [d, h] : taps)
                H[k] += h * std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k) *
                                                static_cast<double>(d) / static_cast<double>(n));
    }
};

// The regularisation search over one part, as the filter runs it; the argument is the slope in
// millionths.
void regularisation(benchmark::State& state) {
    const PartFilter p;
    const double slope = 1e-6 * static_cast<double>(state.range(0));
    wf::RVec invs, spare;
    double q = 0;
    for (auto _ : state) {
        const auto reg = wf::eq::chooseRegularisation(p.H, p.nu, p.white, slope, 0, invs, spare);
        q = reg.q;
        benchmark::DoNotOptimize(reg);
    }
    state.counters["doublings"] = std::log2(q / p.white);
}
BENCHMARK(regularisation)->Arg(100)->Unit(benchmark::kMicrosecond);

// The parts' spectra of a data frame cut into four, seven taps each.
void partSpectra(benchmark::State& state) {
    constexpr std::size_t n = 2448;
    wf::eq::BlockChannel bc;
    bc.length = n;
    bc.delays = {-1, 0, 1, 95, 96, 97, 2446};
    std::vector<CVec> taps(4, CVec(bc.delays.size()));
    std::vector<CVec> H(4);
    std::vector<const CVec*> in;
    std::vector<CVec*> out;
    for (std::size_t p = 0; p < 4; ++p) {
        for (std::size_t t = 0; t < bc.delays.size(); ++t)
            taps[p][t] = std::polar(0.5, 0.3 * static_cast<double>(p + t));
        in.push_back(&taps[p]);
        out.push_back(&H[p]);
    }
    wf::eq::Transform tr(n);
    for (auto _ : state) {
        wf::eq::spectra(bc, in.data(), 4, tr, out.data());
        benchmark::DoNotOptimize(H[3].data());
    }
}
BENCHMARK(partSpectra)->Unit(benchmark::kMicrosecond);

// One block transform of the ordinary block length.
void fft2448(benchmark::State& state) {
    wf::FftPlan plan(2448);
    CVec x(2448, cplx{1, 0.5}), X(2448);
    for (auto _ : state) {
        plan.forward(x.data(), X.data());
        benchmark::DoNotOptimize(X.data());
    }
}
BENCHMARK(fft2448)->Unit(benchmark::kMicrosecond);

// One re-estimate of a tracked block's strong taps as "muito_ruim" makes it: 2448 symbols, two
// taps 96 apart turning over the block, knots about 440 apart (the spacing alternating with 500
// as from block to block, so that the knots' tables are formed anew each time), the data
// symbols' priors those of a pass after the first and a stretch of 400 of them not trusted.
void trackTaps(benchmark::State& state) {
    constexpr std::size_t n = 2448, from = 136, count = 2176;
    const std::vector<std::ptrdiff_t> delays = {0, 96};
    wf::TwisterHost host(5);
    CVec prior(2 * n), y(n), xbar(n);
    wf::RVec v(n, 0.0);
    for (std::size_t t = 0; t < 2; ++t)
        for (std::size_t i = 0; i < n; ++i)
            prior[t * n + i] = std::polar(0.7, 2e-3 * static_cast<double>(i * (t + 1)) + t);
    for (std::size_t i = 0; i < n; ++i) {
        y[i] = {host.normal(), host.normal()};
        xbar[i] = std::polar(0.9, 6.0 * host.uniform());
        if (i >= from && i < from + count) v[i] = i >= 1000 && i < 1400 ? -1 : 0.1 * host.uniform();
    }
    wf::eq::TrackPrior p;
    p.gains = &prior;
    p.power = {0.5, 0.5};
    p.omega = 2e-3;
    p.tapNoise = 1e-3;
    wf::eq::TrackWork work;
    CVec gains;
    std::size_t k = 0;
    for (auto _ : state) {
        wf::eq::trackTaps(y, xbar, v, delays, ++k % 2 ? 440 : 500, 0.03, p, work, gains);
        benchmark::DoNotOptimize(gains.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}
BENCHMARK(trackTaps)->Unit(benchmark::kMicrosecond);

// The chains as the tracked passes run them: the weak taps' part given cancelled.
void chainsGiven(benchmark::State& state) {
    chainBlock(state, true);
}
BENCHMARK(chainsGiven)->Unit(benchmark::kMicrosecond);

// The tracking's input as "muito_ruim" makes it: 2448 symbols less the part of five weak taps
// of seven (two clusters about 96 apart), the strong ones left in.
void weakTaps(benchmark::State& state) {
    constexpr std::size_t n = 2448;
    const std::size_t shifts[] = {n - 1, 0, 1, 2, 95, 96, 97};
    const std::size_t weak[] = {0, 2, 3, 4, 6};
    wf::TwisterHost host(6);
    CVec gains(7 * n), y(n), x(n), rest(n);
    for (cplx& g : gains) g = {host.normal(), host.normal()};
    for (std::size_t i = 0; i < n; ++i) {
        y[i] = {host.normal(), host.normal()};
        x[i] = std::polar(0.9, 6.0 * host.uniform());
    }
    const wf::eq::SymbolTaps ch{gains.data(), shifts, 7, n};
    for (auto _ : state) {
        wf::eq::subtractTaps(y.data(), ch, weak, 5, x.data(), rest.data());
        benchmark::DoNotOptimize(rest.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}
BENCHMARK(weakTaps)->Unit(benchmark::kMicrosecond);

// The regularisation searches of a data frame cut into four parts, side by side, as the filter
// runs them (each part's spectrum the one above turned, its noise and change its own).
void partRegularisations(benchmark::State& state) {
    const PartFilter p;
    std::vector<CVec> H(4, p.H);
    for (std::size_t s = 1; s < 4; ++s)
        for (std::size_t k = 0; k < PartFilter::n; ++k)
            H[s][k] *= std::polar(1.0 + 0.1 * static_cast<double>(s), 0.2 * static_cast<double>(s));
    const double white[] = {0.05, 0.04, 0.06, 0.05}, floor[] = {0, 0, 0, 0};
    std::vector<wf::RVec> invs(4), spare(4);
    const CVec* in[4];
    wf::RVec* pi[4];
    wf::RVec* ps[4];
    for (std::size_t s = 0; s < 4; ++s) {
        in[s] = &H[s];
        pi[s] = &invs[s];
        ps[s] = &spare[s];
    }
    wf::eq::Regularised out[4];
    for (auto _ : state) {
        wf::eq::chooseRegularisations(in, 4, p.nu, white, p.slope, floor, pi, ps, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(partRegularisations)->Unit(benchmark::kMicrosecond);

// The same within one block, the weak taps' squared gains kept from call to call.
void chainsGivenKept(benchmark::State& state) {
    chainBlock(state, true, 0);
}
BENCHMARK(chainsGivenKept)->Unit(benchmark::kMicrosecond);

// The last reading of a tracked block as "muito_ruim" makes it: the block of the chains above,
// each symbol read at its seven positions with the others cancelled through the chains'
// posteriors (about half of them certain, of variance 0).
void reading(benchmark::State& state) {
    constexpr std::size_t n = 2448, from = 136, count = 2176;
    const std::size_t shifts[] = {0, 96, 1, 2, 95, 97, 2447};
    constexpr std::size_t T = std::size(shifts);
    wf::TwisterHost host(7);
    CVec gains(T * n), y(n), xbar(n), out(count);
    wf::RVec v(n, 0.0), variance(count);
    for (std::size_t t = 0; t < T; ++t)
        for (std::size_t i = 0; i < n; ++i)
            gains[t * n + i] =
                std::polar(t < 2 ? 0.7 : 0.05, 2e-3 * static_cast<double>(i * (t + 1)));
    for (std::size_t i = 0; i < n; ++i) {
        y[i] = {host.normal(), host.normal()};
        xbar[i] = std::polar(0.9, 6.0 * host.uniform());
        if (i >= from && i < from + count && host.uniform() < 0.45) v[i] = 0.2 * host.uniform();
    }
    const wf::eq::SymbolTaps ch{gains.data(), shifts, T, n};
    wf::eq::CancelWork work;
    for (auto _ : state) {
        wf::eq::cancelSymbols(y.data(), ch, xbar.data(), v.data(), 0.03, from, count, 1e6, work,
                              out.data(), variance.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count);
}
BENCHMARK(reading)->Unit(benchmark::kMicrosecond);

// A tracked pass's chains as "muito_ruim" makes them at 20 dB: the block of the chains above
// carrying QPSK symbols (1, i, -1, -i turned by the scrambling's eighths of a turn) through its
// taps, the priors those of a pass after the first (nine in ten symbols certain), the weak
// taps' part given cancelled and their squared gains kept. Most posteriors are then sure, as
// on the air.
struct TrackedBlock {
    static constexpr std::size_t n = 2448, from = 136, count = 2176, M = 4;
    static constexpr std::size_t shifts[] = {0, 96, 1, 2, 95, 97, 2447};
    static constexpr std::size_t T = std::size(shifts);
    CVec gains = CVec(T * n), y = CVec(n), xbar = CVec(n), points = CVec(count * M), rest;
    wf::RVec v = wf::RVec(n, 0.0);
    TrackedBlock() {
        wf::TwisterHost host(8);
        for (std::size_t t = 0; t < T; ++t)
            for (std::size_t i = 0; i < n; ++i)
                gains[t * n + i] =
                    std::polar(t < 2 ? 0.7 : 0.05, 2e-3 * static_cast<double>(i * (t + 1)) + t);
        const cplx base[M] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
        CVec x(n);
        for (std::size_t i = 0; i < n; ++i) {
            const cplx turn =
                std::polar(1.0, std::numbers::pi / 4 * std::floor(8 * host.uniform()));
            const std::size_t m = static_cast<std::size_t>(4 * host.uniform());
            x[i] = base[m] * turn;
            xbar[i] = x[i];
            if (i < from || i >= from + count) continue;
            for (std::size_t q = 0; q < M; ++q) {
                const cplx b = base[q];
                points[(i - from) * M + q] = {b.real() * turn.real() - b.imag() * turn.imag(),
                                              b.real() * turn.imag() + b.imag() * turn.real()};
            }
            if (host.uniform() < 0.1) {
                xbar[i] *= 0.5;
                v[i] = 0.5;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            y[i] = std::sqrt(0.005) * cplx{host.normal(), host.normal()};
            for (std::size_t t = 0; t < T; ++t)
                y[i] += gains[t * n + i] * x[(i + n - shifts[t]) % n];
        }
        rest = y;
        for (std::size_t t = 2; t < T; ++t)
            wf::eq::overRuns(0, n, n - shifts[t], n,
                             [&](std::size_t at, std::size_t k, std::size_t run) {
                                 wf::eq::subtractRun(gains.data() + t * n + k, xbar.data() + at,
                                                     run, rest.data() + k);
                             });
    }
    // The chains over `chains` data symbols from data symbol j0, naming `block`.
    void detect(wf::eq::ChainWork& work, std::size_t j0, std::size_t chains, std::size_t block,
                cplx* mean, double* variance) const {
        const wf::eq::SymbolTaps ch{gains.data(), shifts, T, n};
        wf::eq::detectChains(y.data(), ch, 0, 1, 96, xbar.data(), v.data(), 0.01, from + j0, chains,
                             points.data() + j0 * M, M, work, mean + j0, variance + j0, rest.data(),
                             block);
    }
};

void chainsTracked(benchmark::State& state) {
    const TrackedBlock b;
    wf::eq::ChainWork work;
    CVec mean(b.count);
    wf::RVec variance(b.count);
    for (auto _ : state) {
        b.detect(work, 0, b.count, 0, mean.data(), variance.data());
        benchmark::DoNotOptimize(mean.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * b.count);
}
BENCHMARK(chainsTracked)->Unit(benchmark::kMicrosecond);

// The first decisions of a block judged tracked before filtering: 192 symbols at each end,
// every block a new one (each end reads too few positions to keep the weak taps' squared
// gains: both form them where they read).
void chainsEnds(benchmark::State& state) {
    const TrackedBlock b;
    constexpr std::size_t ends = 192;
    wf::eq::ChainWork work;
    CVec mean(b.count);
    wf::RVec variance(b.count);
    std::size_t block = 0;
    for (auto _ : state) {
        for (const std::size_t j0 : {std::size_t{0}, b.count - ends})
            b.detect(work, j0, ends, block, mean.data(), variance.data());
        ++block;
        benchmark::DoNotOptimize(mean.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * ends);
}
BENCHMARK(chainsEnds)->Unit(benchmark::kMicrosecond);

}  // namespace
