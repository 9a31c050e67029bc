// The receive path on one long-mode interleaver block (64 data frames), with noisy symbols.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "embedded/twister.hpp"
#include "receiver/receiver.hpp"
#include "setup/setup.hpp"

namespace {

wf::Milstd longRecord() {
    // Only the mode is set; the other settings keep their defaults.
    wf::VarMilstd v;
    v.modointer = "long";
    return wf::wfSetup(v);
}

// `n` random 8-PSK symbols with a little noise.
wf::CVec symbols(std::size_t n) {
    // The fixed seed gives every run the same symbols.
    wf::TwisterHost h(3);
    wf::CVec x(n);
    // The floor picks one of eight phases: a draw of 0.3 gives floor(2.4) = 2, a turn of pi / 2.
    for (wf::cplx& v : x)
        v = std::polar(1.0, std::numbers::pi / 4 * std::floor(8 * h.uniform())) +
            wf::cplx{0.1 * h.normal(), 0.1 * h.normal()};
    return x;
}

void BM_wfUnpack(benchmark::State& st) {
    const wf::Milstd ms = longRecord();
    // The length covers the preamble, its probe, and a probe after each data frame, built before
    // timing starts.
    const wf::CVec x =
        symbols(static_cast<std::size_t>(ms.preambleLength + ms.probeLength +
                                         ms.dataFramesPerInter * (ms.dataLength + ms.probeLength)));
    for (auto _ : st) benchmark::DoNotOptimize(wf::wfUnpack(x, ms));
}
BENCHMARK(BM_wfUnpack)->Unit(benchmark::kMillisecond);

void BM_wfDemap(benchmark::State& st) {
    const wf::Milstd ms = longRecord();
    // Data symbols only, without preamble or probes, unlike the input of BM_wfUnpack.
    const wf::CVec x = symbols(static_cast<std::size_t>(ms.dataFramesPerInter * ms.dataLength));
    for (auto _ : st) benchmark::DoNotOptimize(wf::wfDemap(x, ms));
}
BENCHMARK(BM_wfDemap)->Unit(benchmark::kMillisecond);

void BM_wfReorder(benchmark::State& st) {
    const wf::Milstd ms = longRecord();
    wf::TwisterHost h(4);
    wf::RVec bits(static_cast<std::size_t>(ms.interLength));
    // Hard bits stored as doubles: draws below 0.5 become 0, the others 1.
    for (double& b : bits) b = std::floor(2 * h.uniform());
    for (auto _ : st) benchmark::DoNotOptimize(wf::wfReorder(bits, ms));
}
BENCHMARK(BM_wfReorder)->Unit(benchmark::kMillisecond);

}  // namespace
