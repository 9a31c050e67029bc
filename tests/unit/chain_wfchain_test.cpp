// End-to-end checks of the whole chain as wfchain runs it.
#include "chain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "csv.hpp"
#include "options.hpp"
#include "sweep.hpp"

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
