// The Watterson channel on the "long" interleaver mode's shaped stream (5 samples per symbol,
// pulse delay 6): argument 0 is the preamble length, argument 1 the condition. Items are
// output samples. The counters give the call's peak memory beyond its input, measured by
// counting every allocation of the process, against the size of its result.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "channel/channel.hpp"
#include "channel/tap_gains.hpp"
#include "core/cpu.hpp"
#include "embedded/octave_stream.hpp"
#include "embedded/twister.hpp"

namespace {
std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};

void noteAlloc(void* p) {
    const std::size_t live = gLive += malloc_usable_size(p);
    std::size_t peak = gPeak.load();
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
    }
}
}  // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    noteAlloc(p);
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    gLive -= malloc_usable_size(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

const char* const kModels[] = {"bom", "moderado", "ruim", "muito_ruim"};

// Length of the shaped long-mode stream: symbols*5 + 61 - 1.
std::size_t shapedLength(std::size_t preamble) {
    return (preamble + 272 + 64 * (2176 + 272)) * 5 + 60;
}

wf::CVec testSignal(std::size_t n) {
    wf::CVec x(n);
    for (std::size_t k = 0; k < n; ++k)
        x[k] = {((k * 7) % 13) / 13.0 - 0.5, ((k * 5) % 11) / 11.0 - 0.5};
    return x;
}

std::size_t resultBytes(const wf::FadingResult& r) {
    return sizeof(wf::cplx) *
           (r.raios.data.size() + r.WattersonOutAwgnIn.size() + r.noise.size() + r.AwgnOut.size());
}

void BM_wfFading(benchmark::State& state) {
    const wf::CVec x = testSignal(shapedLength(static_cast<std::size_t>(state.range(0))));
    const wf::VarWatterson w{kModels[state.range(1)], 10, 42};
    const wf::VarShapping s{0.35, 6, 5};
    wf::TwisterHost host(1);
    std::size_t samples = 0, peakExtra = 0, result = 0;
    for (auto _ : state) {
        const std::size_t before = gLive.load();
        gPeak.store(before);
        auto r = wf::wfFading(host, x, w, s);
        peakExtra = std::max(peakExtra, gPeak.load() - before);
        samples = r.AwgnOut.size();
        result = resultBytes(r);
        benchmark::DoNotOptimize(r.AwgnOut.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * samples));
    state.SetLabel(kModels[state.range(1)]);
    state.counters["peak_extra_MB"] = static_cast<double>(peakExtra) / 1e6;
    state.counters["result_MB"] = static_cast<double>(result) / 1e6;
    state.counters["peak_over_result"] =
        static_cast<double>(peakExtra) / static_cast<double>(result);
}

// The chain's form: the output alone, in place in a signal with room for it, the noise columns
// kept between calls (the benchmark's copy of the input is made outside the timing).
void BM_AwgnOutInPlace(benchmark::State& state) {
    const wf::CVec x = testSignal(shapedLength(static_cast<std::size_t>(state.range(0))));
    const wf::VarWatterson w{kModels[state.range(1)], 10, 42};
    const wf::VarShapping s{0.35, 6, 5};
    wf::OctaveStreamHost host(1);
    wf::ChannelScratch scratch;
    wf::CVec signal;
    signal.reserve(x.size() + 480);
    for (auto _ : state) {
        state.PauseTiming();
        signal.assign(x.begin(), x.end());
        state.ResumeTiming();
        wf::wfFadingAwgnOutInPlace(host, signal, w, s, scratch);
        benchmark::DoNotOptimize(signal.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * signal.size()));
    state.SetLabel(kModels[state.range(1)]);
}

// A host that hands out draws made beforehand, so that the channel's own work is measured
// without the generator's.
class PredrawnHost : public wf::Host {
  public:
    explicit PredrawnHost(std::size_t M) {
        wf::TwisterHost t(5);
        row_ = t.randn(1, 20);
        column_ = t.randn(M, 1);
    }
    void seedTwister(double) override {}
    void restore() noexcept override {}
    wf::RVec rand(std::size_t n) override { return wf::RVec(n, 0.5); }
    wf::RVec randn(std::size_t rows, std::size_t) override {
        if (rows == 1) return row_;
        return wf::RVec(column_.begin(), column_.begin() + static_cast<std::ptrdiff_t>(rows));
    }

  private:
    wf::RVec row_, column_;
};

void BM_wfFadingPredrawn(benchmark::State& state) {
    const wf::CVec x = testSignal(shapedLength(static_cast<std::size_t>(state.range(0))));
    const wf::VarWatterson w{kModels[state.range(1)], 10, 42};
    PredrawnHost host(x.size() + 480);
    std::size_t samples = 0;
    for (auto _ : state) {
        auto r = wf::wfFading(host, x, w, {0.35, 6, 5});
        samples = r.AwgnOut.size();
        benchmark::DoNotOptimize(r.AwgnOut.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * samples));
    state.SetLabel(kModels[state.range(1)]);
}

// The host generator's share: the 2(N + D) normal draws of the noise alone.
void BM_NoiseDraws(benchmark::State& state) {
    const std::size_t M = shapedLength(static_cast<std::size_t>(state.range(0))) + 480;
    wf::TwisterHost host(1);
    for (auto _ : state) {
        auto u = host.randn(M, 1);
        auto v = host.randn(M, 1);
        benchmark::DoNotOptimize(u.data());
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * M));
}

// One path's tap gains over the long-mode stream, by instruction-set level (cpu::Isa: 0 generic,
// 2 AVX2, 3 AVX-512; one the processor lacks runs the best it has). Items are gain samples.
void BM_PathGain(benchmark::State& state) {
    const std::size_t n = shapedLength(2560);
    std::array<wf::cplx, wf::detail::kSinusoids> g;
    std::array<double, wf::detail::kSinusoids> f;
    for (std::size_t s = 0; s < g.size(); ++s) {
        g[s] = {std::cos(1.3 * s), std::sin(0.7 * s + 0.2)};
        f[s] = 2.5 * std::sin(2.1 * s + 1);
    }
    const wf::cpu::ScopedIsa level(static_cast<wf::cpu::Isa>(state.range(0)));
    state.SetLabel(std::string(wf::cpu::name(wf::cpu::active())));
    wf::CVec gain(n);
    for (auto _ : state) {
        wf::detail::pathGain(g, f, 1 / 96000.0, gain.data(), n);
        benchmark::DoNotOptimize(gain.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

}  // namespace

BENCHMARK(BM_wfFading)
    ->ArgsProduct({{2560}, {0, 1, 2, 3}})
    ->Args({212736, 3})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AwgnOutInPlace)->ArgsProduct({{2560}, {1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_wfFadingPredrawn)->ArgsProduct({{2560}, {0, 3}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoiseDraws)->Arg(2560)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathGain)->Arg(0)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
