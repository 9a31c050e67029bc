// wfSetup on the largest record ("long", 255 TLC blocks, 32 superframes of 9 fixed symbols)
// and on the smallest, to show what the interleaver table and the preamble cost.
#include <benchmark/benchmark.h>

#include "setup/setup.hpp"

namespace {

// Sets the four fields that differ between the two wfSetup benchmarks and fixes codLength at 9 for
// both, so that their times differ by mode, M, N_tlc and N_fixa alone. Other fields keep the
// VarMilstd defaults.
wf::VarMilstd record(const char* mode, double M, double N_tlc, double N_fixa) {
    wf::VarMilstd v;
    v.modointer = mode;
    v.M = M;
    v.N_tlc = N_tlc;
    v.N_fixa = N_fixa;
    v.codLength = 9;
    return v;
}

// The record is built before the loop, so only wfSetup is timed.
void BM_wfSetupLargest(benchmark::State& state) {
    const wf::VarMilstd v = record("long", 32, 255, 9);
    for (auto _ : state) {
        wf::Milstd r = wf::wfSetup(v);
        benchmark::DoNotOptimize(r.interTable.data());
        benchmark::DoNotOptimize(r.preambleFrame.data());
    }
}
BENCHMARK(BM_wfSetupLargest)->Unit(benchmark::kMicrosecond);

void BM_wfSetupSmallest(benchmark::State& state) {
    const wf::VarMilstd v = record("ultrashort", 1, 0, 1);
    for (auto _ : state) {
        wf::Milstd r = wf::wfSetup(v);
        benchmark::DoNotOptimize(r.interTable.data());
    }
}
BENCHMARK(BM_wfSetupSmallest)->Unit(benchmark::kMicrosecond);

// Times the table alone. The returned temporary lives until the end of the full expression, so
// data() is still valid inside DoNotOptimize.
void BM_buildInterTableLong(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(wf::buildInterTable(278528, 35361).data());
}
BENCHMARK(BM_buildInterTableLong)->Unit(benchmark::kMicrosecond);

// The first three arguments repeat the N_tlc, N_fixa and M of BM_wfSetupLargest.
void BM_buildPreambleLongest(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(wf::buildPreamble(255, 9, 32, 4, 9).data());
}
BENCHMARK(BM_buildPreambleLongest)->Unit(benchmark::kMicrosecond);

}  // namespace
