// Frame search and symbol timing on realistic sizes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "embedded/twister.hpp"
#include "sync/sync.hpp"

namespace {

using wf::cplx;
using wf::CVec;

// A preamble of the shortest length the setup builds, in random 8-PSK symbols.
wf::Milstd record() {
    wf::TwisterHost h(1);
    wf::Milstd ms;
    ms.preambleFrame.resize(2560);
    for (cplx& p : ms.preambleFrame)
        p = std::polar(1.0, std::numbers::pi / 4 * std::floor(8 * h.uniform()));
    return ms;
}

// Noise with the preamble at S samples per symbol from sample `start` on.
CVec received(const wf::Milstd& ms, std::size_t S, std::size_t symbols, std::size_t start) {
    wf::TwisterHost h(2);
    CVec x(symbols * S);
    for (cplx& v : x) v = {0.3 * h.normal(), 0.3 * h.normal()};
    for (std::size_t m = 0; m < ms.preambleFrame.size() && start + m * S < x.size(); ++m)
        x[start + m * S] += ms.preambleFrame[m];
    return x;
}

// The whole search: 512 * S candidates of 512 symbols each.
void BM_wfFrameAlign(benchmark::State& st) {
    const auto S = static_cast<std::size_t>(st.range(0));
    const wf::Milstd ms = record();
    const CVec x = received(ms, S, 3000, 2 * 6 * S);
    wf::VarShapping v;
    v.oversamplingFactor = static_cast<double>(S);
    for (auto _ : st) benchmark::DoNotOptimize(wf::wfFrameAlign(x, ms, v));
    st.counters["candidates"] = static_cast<double>(512 * S);
}
BENCHMARK(BM_wfFrameAlign)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);

// Long mode: preamble, probe, 64 data frames with their probes, at S samples per symbol.
void BM_wfSymbolTiming(benchmark::State& st) {
    const auto S = static_cast<std::size_t>(st.range(0));
    const std::size_t symbols = 2560 + 272 + 64 * (2176 + 272) + 2 * 6;
    const CVec x = received(record(), S, symbols, 0);
    wf::VarShapping v;
    v.oversamplingFactor = static_cast<double>(S);
    for (auto _ : st) benchmark::DoNotOptimize(wf::wfSymbolTiming(x, 49, v));
}
BENCHMARK(BM_wfSymbolTiming)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace
