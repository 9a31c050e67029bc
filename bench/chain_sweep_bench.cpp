// The sweep's own cost beside the chain's: what a run adds in hand-out, folding and the CSV
// row, against the time of one run of the chain (ultrashort, the shortest run, and short).
#include <benchmark/benchmark.h>

#include <sstream>

#include "csv.hpp"
#include "sweep.hpp"

namespace {

using namespace wfcli;

RunOutcome someRun() {
    RunOutcome o;
    for (auto& p : o.paths) {
        p.symbols = {12, 8704};
        p.coded = {20, 17408};
        p.hard = p.soft = {3, 13056};
        p.hardBlocks = p.softBlocks = {1, 2};
    }
    return o;
}

// Claim and record of one run through the shared point state, folding included.
void BM_SweepBookkeepingPerRun(benchmark::State& state) {
    const ChainSettings base;
    SweepPlan plan;
    plan.genie = true;
    plan.targetErrors = std::size_t(1) << 60;
    plan.maxRuns = std::size_t(1) << 40;
    plan.minRuns = 1;
    const RunOutcome o = someRun();
    PointResult r;
    r.channel = "moderado";
    r.paths = plan.pathSet();
    PointWork work(base, plan, 1, r, nullptr);
    for (auto _ : state) {
        auto run = work.claim();
        work.record(*run, o);
    }
}
BENCHMARK(BM_SweepBookkeepingPerRun);

void BM_SweepCsvRow(benchmark::State& state) {
    PointResult r;
    r.channel = "moderado";
    r.paths = {true, true, false};
    r.dataBitsPerSymbol = 1.5;
    PointFold fold(r, 1u << 30, 1, 1u << 30);
    for (int k = 0; k < 100; ++k) fold.add(someRun());
    for (auto _ : state) {
        std::ostringstream os;
        writeCsvRow(os, r);
        benchmark::DoNotOptimize(os.str());
    }
}
BENCHMARK(BM_SweepCsvRow);

void BM_ChainRun(benchmark::State& state, const char* mode, const char* channel) {
    ChainSettings base;
    base.waveform.modointer = mode;
    std::uint64_t run = 0;
    for (auto _ : state) benchmark::DoNotOptimize(runOnce(base, channel, 15, 1, run++, PathSet{}));
}
BENCHMARK_CAPTURE(BM_ChainRun, ultrashort_none, "ultrashort", "none")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ChainRun, short_moderado, "short", "moderado")->Unit(benchmark::kMillisecond);

}  // namespace
