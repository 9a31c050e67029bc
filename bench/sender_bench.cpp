// The sender on the largest realistic input ("long" mode) and its encoder alone.
#include <benchmark/benchmark.h>

#include <random>

#include "embedded/twister.hpp"
#include "sender/sender.hpp"
#include "setup/setup.hpp"

namespace {

wf::Milstd longRecord(double codLength) {
    wf::VarMilstd v;
    v.modointer = "long";
    v.codLength = codLength;
    return wf::wfSetup(v);
}

// wfSend for nframe interleaver blocks; items are transmitted symbols.
void BM_wfSend(benchmark::State& state) {
    const wf::Milstd milstd = longRecord(static_cast<double>(state.range(1)));
    const double nframe = static_cast<double>(state.range(0));
    wf::TwisterHost host(1);
    std::size_t symbols = 0;
    for (auto _ : state) {
        wf::SenderResult r = wf::wfSend(host, milstd, nframe, 42);
        symbols = r.MultiplexOut.size();
        benchmark::DoNotOptimize(r.MultiplexOut.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * symbols));
    state.counters["symbols"] = static_cast<double>(symbols);
}
BENCHMARK(BM_wfSend)
    ->ArgsProduct({{1, 4}, {7, 9}})
    ->ArgNames({"nframe", "K"})
    ->Unit(benchmark::kMillisecond);

// One "long" block through the encoder; the rate counter is coded bits out per second.
void BM_convcoder_puncturing(benchmark::State& state) {
    const wf::Milstd milstd = longRecord(static_cast<double>(state.range(0)));
    const wf::RMat G = wf::octalToTaps(milstd.genPolinomials);
    std::mt19937 rng(5);
    wf::RVec bits(static_cast<std::size_t>(milstd.inputBitsPerInter));
    for (auto& b : bits) b = static_cast<double>(rng() & 1u);
    std::size_t coded = 0;
    for (auto _ : state) {
        wf::RVec out = wf::convcoder_puncturing(bits, G, milstd.puncturingMask);
        coded = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["coded_bits_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * coded), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_convcoder_puncturing)->Arg(7)->Arg(9)->ArgName("K")->Unit(benchmark::kMicrosecond);

// A receiver's re-encoding of one "long" block of decoded bits: every stage's column
// (senderSymbols, the reference) or the data symbols alone in kept room, planned once
// (senderSymbolsInto).
void BM_reencode(benchmark::State& state) {
    const wf::Milstd milstd = longRecord(7);
    wf::TwisterHost host(1);
    const wf::RVec bits = wf::wfSend(host, milstd, 1, 42).BitInCodIn;
    const bool symbolsOnly = state.range(0) != 0;
    const wf::SymbolPlan plan(milstd);
    wf::SendScratch scratch;
    wf::CVec symbols;
    for (auto _ : state) {
        if (symbolsOnly)
            wf::senderSymbolsInto(milstd, plan, bits, symbols, scratch);
        else
            symbols = wf::senderSymbols(milstd, bits).ComplexPSKSymbols;
        benchmark::DoNotOptimize(symbols.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * symbols.size()));
}
BENCHMARK(BM_reencode)->Arg(0)->Arg(1)->ArgName("symbolsOnly")->Unit(benchmark::kMicrosecond);

}  // namespace
