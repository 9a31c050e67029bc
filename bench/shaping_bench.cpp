// Transmit and matched filters on the "long" interleaver mode: one interleaver block of 64 data
// frames of 2176 symbols, each followed by a probe of 272, after the preamble and its probe.
// Arguments: the preamble length (shortest 2560, longest 212736); 5 samples per symbol, pulse
// delay 6 (61 taps). Items are output samples.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "shaping/convolution.hpp"
#include "shaping/shaping.hpp"

namespace {

std::size_t longModeSymbols(std::size_t preamble) {
    return preamble + 272 + 64 * (2176 + 272);
}

// Random QPSK points on the unit circle.
wf::CVec qpsk(std::size_t n) {
    std::mt19937 gen(1);
    const double a = std::sqrt(0.5);
    wf::CVec x(n);
    for (auto& v : x) {
        const unsigned bits = gen();
        v = {bits & 1 ? a : -a, bits & 2 ? a : -a};
    }
    return x;
}

const wf::VarShapping kShaping{0.35, 6, 5};

void BM_wfPulseShape(benchmark::State& state) {
    const wf::CVec x = qpsk(longModeSymbols(static_cast<std::size_t>(state.range(0))));
    std::size_t samples = 0;
    for (auto _ : state) {
        auto r = wf::wfPulseShape(x, kShaping);
        samples = r.out.size();
        benchmark::DoNotOptimize(r.out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * samples));
    state.counters["symbols"] = static_cast<double>(x.size());
}

// The matched filter on a received stream: the shaped signal plus the longest path delay (480).
void BM_wfMatched(benchmark::State& state) {
    const auto shaped =
        wf::wfPulseShape(qpsk(longModeSymbols(static_cast<std::size_t>(state.range(0)))), kShaping);
    wf::CVec rx = shaped.out;
    rx.resize(rx.size() + 480);
    std::size_t samples = 0;
    for (auto _ : state) {
        auto r = wf::wfMatched(rx, kShaping);
        samples = r.out.size();
        benchmark::DoNotOptimize(r.out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * samples));
}

// wfchain's forms: the pulse shape into a column kept from call to call, and the matched
// filter's outputs of one phase only (every 5th, from output 3), which is what its receiver
// filters past the frame search. Items are output samples.
void BM_PulseShapeInto(benchmark::State& state) {
    const wf::CVec x = qpsk(longModeSymbols(static_cast<std::size_t>(state.range(0))));
    wf::CVec out;
    for (auto _ : state) {
        wf::wfPulseShapeInto(x, kShaping, out, nullptr, 480);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

void BM_MatchedOnePhase(benchmark::State& state) {
    const auto shaped =
        wf::wfPulseShape(qpsk(longModeSymbols(static_cast<std::size_t>(state.range(0)))), kShaping);
    wf::CVec rx = shaped.out;
    rx.resize(rx.size() + 480);
    const wf::RVec h = wf::unitEnergyPulse(kShaping);
    wf::CVec out((rx.size() + h.size() - 1 - 3 + 4) / 5);
    for (auto _ : state) {
        wf::detail::convolveFullStrided(rx, h, 3, 5, out, 0, out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

}  // namespace

BENCHMARK(BM_PulseShapeInto)->Arg(2560)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchedOnePhase)->Arg(2560)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_wfPulseShape)->Arg(2560)->Arg(212736)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_wfMatched)->Arg(2560)->Arg(212736)->Unit(benchmark::kMillisecond);
