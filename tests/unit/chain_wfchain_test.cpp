// End-to-end checks of the whole chain as wfchain runs it.
#include "chain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/noise.hpp"
#include "csv.hpp"
#include "embedded/octave_stream.hpp"
#include "front_end.hpp"
#include "options.hpp"
#include "sender/sender.hpp"
#include "setup/setup.hpp"
#include "shaping/shaping.hpp"
#include "sweep.hpp"
#include "sync/frame_check.hpp"
#include "sync/sync.hpp"

using namespace wfcli;

namespace {

ChainSettings settingsFor(const std::string& mode, double K, const std::string& channel) {
    ChainSettings s;
    s.waveform.modointer = mode;
    s.waveform.codLength = K;
    s.nframe = 1;
    s.channel = channel;
    return s;
}

void expectExact(const PathCounts& p, const char* path) {
    SCOPED_TRACE(path);
    EXPECT_EQ(p.symbols.errors, 0u);
    EXPECT_EQ(p.coded.errors, 0u);
    EXPECT_EQ(p.hard.errors, 0u);
    EXPECT_EQ(p.soft.errors, 0u);
    EXPECT_EQ(p.hardBlocks.errors, 0u);
    EXPECT_EQ(p.softBlocks.errors, 0u);
}

}  // namespace

// With nothing between the filters every mode and both constraint lengths give back the coded
// bits and the data bits exactly, on both receive paths, and the frame starts where the two
// filters put the first symbol's peak.
TEST(WfchainEndToEnd, NoChannelIsExactForEveryModeAndConstraintLength) {
    struct Mode {
        const char* name;
        std::size_t frames;
    };
    for (Mode mode :
         {Mode{"ultrashort", 1}, Mode{"short", 4}, Mode{"medium", 16}, Mode{"long", 64}}) {
        for (double K : {7.0, 9.0}) {
            SCOPED_TRACE(std::string(mode.name) + " K " + std::to_string(int(K)));
            ChainSettings s = settingsFor(mode.name, K, "none");
            s.shaping.oversamplingFactor = 3;  // any factor will do without the fading channel
            ChainResult r = runChain(s);
            ASSERT_TRUE(r.frameStart);
            EXPECT_EQ(*r.frameStart, 2 * 3 * 6 + 1);
            EXPECT_EQ(r.send.dataFrames, mode.frames);
            const std::size_t coded = mode.frames * 2176 * 2;
            EXPECT_EQ(r.plain.symbols.total, coded / 2);
            EXPECT_EQ(r.plain.coded.total, coded);
            EXPECT_EQ(r.plain.hard.total, coded * 3 / 4);
            EXPECT_EQ(r.equalized.soft.total, coded * 3 / 4);
            EXPECT_EQ(r.plain.softBlocks.total, 1u);  // one interleaver block a run
            EXPECT_EQ(r.equalized.hardBlocks.total, 1u);
            expectExact(r.plain, "plain");
            expectExact(r.equalized, "equalized");
        }
    }
}

// Noise only: the symbol error rate of the plain path is that of QPSK,
// SER = 2Q(sqrt(g)) - Q(sqrt(g))^2 with g = 10^(EsNodB/10). The unit-energy pulse gives a
// symbol of energy 1 a peak of 1 after the matched filter, and white noise of variance
// 10^(-EsNodB/10) per complex sample keeps that variance through a unit-energy filter, so the
// decision sees Es/N0 = g; each QPSK point lies 1/sqrt(2) from its two decision boundaries and
// the noise has variance 1/(2g) per dimension.
TEST(WfchainEndToEnd, NoiseOnlySymbolErrorRateIsQpskTheory) {
    ChainSettings s = settingsFor("short", 7, "awgn");
    SweepPlan plan;
    plan.channels = {"awgn"};
    plan.esno = {0, 4, 8};
    plan.targetErrors = 4000;
    plan.maxRuns = 60;
    plan.stopMetric = StopMetric::symbols;
    plan.threads = 4;
    plan.stopPath = StopPath::plain;
    auto points = runSweep(s, plan, 7);
    ASSERT_EQ(points.size(), 3u);
    for (const auto& p : points) {
        SCOPED_TRACE("Es/N0 " + std::to_string(p.EsNodB) + " dB");
        double q = 0.5 * std::erfc(std::sqrt(std::pow(10.0, p.EsNodB / 10) / 2));
        double ser = 2 * q - q * q;
        double n = static_cast<double>(p.plain.symbols.total);
        ASSERT_GE(p.plain.symbols.errors, plan.targetErrors);  // the point stopped on errors
        EXPECT_EQ(p.plain.softBlocks.total, p.runs);
        // At 0 dB no block decodes cleanly; at 8 dB soft decoding clears most of them.
        if (p.EsNodB == 0) {
            EXPECT_EQ(p.plain.softBlocks.errors, p.runs);
        }
        if (p.EsNodB == 8) {
            EXPECT_LT(p.plain.softBlocks.errors, p.plain.hardBlocks.errors);
        }
        EXPECT_NEAR(p.plain.symbols.rate(), ser, 4 * std::sqrt(ser * (1 - ser) / n));
        EXPECT_EQ(p.syncOff, 0u);
    }
}

// A sweep is the same whatever the thread count, and run again under the same seed; another
// seed gives other counts. The CSV has its comment header and one row per point.
TEST(WfchainEndToEnd, SweepRepeatsUnderASeedWithAnyThreadCount) {
    ChainSettings s = settingsFor("ultrashort", 7, "moderado");
    SweepPlan plan;
    plan.channels = {"moderado", "awgn"};
    plan.esno = {3, 9};
    plan.targetErrors = 60;
    plan.maxRuns = 6;
    plan.minRuns = 1;
    plan.stopMetric = StopMetric::symbols;
    plan.threads = 1;
    auto one = runSweep(s, plan, 11);
    plan.threads = 3;
    auto three = runSweep(s, plan, 11);
    auto again = runSweep(s, plan, 11);
    auto other = runSweep(s, plan, 12);
    ASSERT_EQ(one.size(), 4u);
    ASSERT_EQ(three.size(), 4u);
    bool differs = false;
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_TRUE(one[i].sameCounts(three[i])) << i;
        EXPECT_TRUE(three[i].sameCounts(again[i])) << i;
        differs |= !one[i].sameCounts(other[i]);
        EXPECT_GE(one[i].runs, 1u);
        EXPECT_TRUE(one[i].runs == plan.maxRuns ||
                    one[i].stopCounts().symbols.errors >= plan.targetErrors);
    }
    EXPECT_TRUE(differs);
    EXPECT_EQ(one[0].stopPath, StopPath::equalized);
    EXPECT_EQ(one[2].stopPath, StopPath::plain);

    std::ostringstream csv;
    SweepInfo info{"wfchain sweep --seed 11", utcNow(), hostName(), "", 1, 11, s, plan};
    writeCsvHeader(csv, sweepSettings(info), plan.pathSet());
    for (const auto& p : one) writeCsvRow(csv, p);
    std::istringstream lines(csv.str());
    std::string line, columns;
    std::size_t comments = 0, rows = 0, fields = 0;
    bool version = false, seed = false;
    while (std::getline(lines, line)) {
        if (line[0] == '#') {
            ++comments;
            version |= line == std::string("# version: ") + WF_VERSION;
            seed |= line == "# seed: 11";
        } else if (columns.empty()) {
            columns = line;
            fields = std::count(line.begin(), line.end(), ',');
        } else {
            ++rows;
            EXPECT_EQ(std::count(line.begin(), line.end(), ','), fields) << line;
        }
    }
    EXPECT_GE(comments, 3u);
    EXPECT_TRUE(version);
    EXPECT_TRUE(seed);
    EXPECT_EQ(columns.rfind("channel,EsNodB,", 0), 0u);
    EXPECT_EQ(rows, one.size());
}

// Es/N0 lists and ranges: the last value of a range is kept despite rounding of the steps;
// malformed values are usage errors, not a crash or a silent default.
TEST(WfchainOptions, EsNoListsAndRanges) {
    EXPECT_EQ(parseRange("0:1:0.1", "r").size(), 11u);
    EXPECT_EQ(parseRange("10:0:-5", "r"), (std::vector<double>{10, 5, 0}));
    EXPECT_EQ(parseList("-2,0.5,inf", "l"), (std::vector<double>{-2, 0.5, INFINITY}));
    for (const char* bad : {"0:4", "0:4:0", "0:4:-1", "a:4:1", "0:1e9:1e-3", "0:4:1:1"})
        EXPECT_THROW(parseRange(bad, "r"), UsageError) << bad;
    for (const char* bad : {"", "1,", "1,,2", "1;2", "x"})
        EXPECT_THROW(parseList(bad, "l"), UsageError) << bad;

    const char* argv[] = {"wfchain",   "sweep", "--channels", "awgn,none", "--esno-range=0:2:1",
                          "--threads", "2"};
    Options o = parseOptions(7, argv);
    EXPECT_EQ(o.command, Command::sweep);
    EXPECT_EQ(o.sweep.channels, (std::vector<std::string>{"awgn", "none"}));
    EXPECT_EQ(o.sweep.esno, (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(o.sweep.threads, 2u);
    for (auto args : std::vector<std::vector<const char*>>{{"wfchain", "--esno"},
                                                           {"wfchain", "--esno", "high"},
                                                           {"wfchain", "--channel", "Bom"},
                                                           {"wfchain", "--unknown"},
                                                           {"wfchain", "walk"},
                                                           {"wfchain", "--json=1"},
                                                           {"wfchain", "--threads", "0"}})
        EXPECT_THROW(parseOptions(static_cast<int>(args.size()), args.data()), UsageError)
            << args.back();
}

namespace {

// The receiver as the blocks run it on the whole filter output.
struct WholeFront {
    wf::RVec start;
    wf::CVec symbols;
};

WholeFront wholeFront(const wf::CVec& received, const wf::Milstd& m, const wf::VarShapping& sh) {
    WholeFront w;
    const wf::CVec filtered = wf::wfMatched(received, sh).out;
    w.start = wf::checkFrameStart(filtered, m, sh, wf::wfFrameAlign(filtered, m, sh));
    if (!w.start.empty()) w.symbols = wf::wfSymbolTiming(filtered, w.start[0], sh).out;
    return w;
}

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const wf::Error& e) {
        return e.id() + " " + e.what();
    }
    return "";
}

}  // namespace

// The front end filters only the outputs that the frame search and the symbol picks read, and
// gives the start and the symbols of the whole filter output: with the frame at either path, off
// by a sample, a lock that the check moves, no lock, and signals too short to search. Its
// columns are reused from case to case.
TEST(WfchainFrontEnd, GivesTheWholeFilterOutputsStartAndSymbols) {
    struct Case {
        const char* mode;
        double S;
        std::size_t lead;  // samples of noise before the stream
        double EsNodB;     // of the noise added everywhere
        std::size_t keep;  // samples of the received signal kept (0: all)
    };
    // Among them: a search locked 256 symbols off that the check moves (lead 2600), noise alone,
    // and silence (no score defined: no lock).
    const Case cases[] = {
        {"short", 5, 0, 30, 0},         {"short", 4, 3, 10, 0},
        {"ultrashort", 5, 1, 0, 0},     {"long", 5, 7, 15, 0},
        {"short", 5, 0, -10, 0},        {"short", 5, 0, 30, 4000},
        {"short", 1, 2, 20, 0},         {"ultrashort", 3, 0, 20, 1600},
        {"short", 5, 1500, 20, 0},      {"short", 5, 2600, 20, 0},
        {"short", 5, 20000, 20, 20000}, {"short", 5, 20000, INFINITY, 20000},
    };
    FrontEndBuffers buffers;
    wf::CVec symbols;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " S " + std::to_string(c.S) + " lead " +
                     std::to_string(c.lead) + " EsNo " + std::to_string(c.EsNodB));
        wf::VarMilstd v;
        v.modointer = c.mode;
        const wf::Milstd m = wf::wfSetup(v);
        wf::OctaveStreamHost host(4);
        const wf::SenderResult tx = wf::wfSend(host, m, 1, 3);
        const wf::VarShapping sh{0.35, 6, c.S};
        wf::CVec rx(c.lead, wf::cplx{});
        const wf::CVec shaped = wf::wfPulseShape(tx.MultiplexOut, sh).out;
        rx.insert(rx.end(), shaped.begin(), shaped.end());
        if (c.keep) rx.resize(c.keep);
        const wf::RVec u = host.randn(rx.size(), 1), w = host.randn(rx.size(), 1);
        const double sigma = wf::noiseSigma(c.EsNodB);
        for (std::size_t k = 0; k < rx.size(); ++k) rx[k] += sigma * wf::cplx(u[k], w[k]);

        WholeFront want;
        const std::string wantError = errorOf([&] { want = wholeFront(rx, m, sh); });
        FrontEndTimes times;
        FrontEnd got;
        const std::string gotError =
            errorOf([&] { got = receiveFront(rx, m, sh, buffers, symbols, times); });
        EXPECT_EQ(gotError, wantError);
        if (!wantError.empty()) continue;
        EXPECT_EQ(got.filteredLength, rx.size() + 12 * static_cast<std::size_t>(c.S));
        ASSERT_EQ(got.start.has_value(), !want.start.empty());
        if (!got.start) continue;
        EXPECT_EQ(*got.start, want.start[0]);
        EXPECT_EQ(symbols, want.symbols);
    }
}

// Runs in a kept workspace give the runs of their own columns, whatever the runs before them
// left there (longer or shorter streams, more or fewer frames, none, other channels, the
// comparison paths' columns).
TEST(WfchainEndToEnd, AKeptWorkspaceChangesNoRun) {
    struct Shape {
        const char* mode;
        double K;
        double nframe;
    };
    // The same settings twice in a row too: a workspace that keeps the record uses its own.
    constexpr Shape kShapes[] = {{"long", 7, 2},
                                 {"ultrashort", 7, 3},
                                 {"ultrashort", 9, 1},
                                 {"long", 7, 1},
                                 {"short", 9, 0}};
    ChainWorkspace ws, keeping;
    keeping.keepRecord = true;
    for (const char* channel : {"moderado", "awgn", "none", "muito_ruim", "moderado"}) {
        for (const Shape& shape : kShapes) {
            SCOPED_TRACE(std::string(channel) + " " + shape.mode + " K " + std::to_string(shape.K) +
                         " nframe " + std::to_string(shape.nframe));
            ChainSettings s = settingsFor(shape.mode, shape.K, channel);
            s.nframe = shape.nframe;
            s.EsNodB = 8;
            s.genie = std::string(channel) == "muito_ruim";
            s.untracked = std::string(channel) == "awgn";
            const ChainResult fresh = runChain(s);
            for (ChainWorkspace* w : {&ws, &keeping}) {
                const ChainResult kept = runChain(s, *w);
                EXPECT_EQ(kept.frameStart, fresh.frameStart);
                EXPECT_EQ(kept.plain, fresh.plain);
                EXPECT_EQ(kept.equalized, fresh.equalized);
                EXPECT_EQ(kept.genie, fresh.genie);
                EXPECT_EQ(kept.genieSymbol, fresh.genieSymbol);
                EXPECT_EQ(kept.untracked, fresh.untracked);
                EXPECT_EQ(kept.channelDelay, fresh.channelDelay);
                EXPECT_EQ(kept.send.dataBits, fresh.send.dataBits);
                EXPECT_EQ(kept.send.knownSymbols, fresh.send.knownSymbols);
                EXPECT_EQ(kept.waveform.record.interLength, fresh.waveform.record.interLength);
                for (std::size_t k = 0; k < kStageCount; ++k) {
                    EXPECT_EQ(kept.stages[k].ran, fresh.stages[k].ran) << kStages[k].key;
                    EXPECT_EQ(kept.stages[k].size, fresh.stages[k].size) << kStages[k].key;
                }
            }
        }
    }
}
