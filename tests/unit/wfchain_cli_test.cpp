// wfchain's command line, JSON reports and progress line, in process.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench.hpp"
#include "json.hpp"
#include "options.hpp"
#include "progress.hpp"
#include "setup/setup.hpp"
#include "validate.hpp"

using namespace wfcli;

namespace {

Options parse(std::vector<const char*> args) {
    args.insert(args.begin(), "wfchain");
    return parseOptions(static_cast<int>(args.size()), args.data());
}

ChainSettings small(const std::string& channel) {
    ChainSettings s;
    s.waveform.modointer = "ultrashort";
    s.nframe = 1;
    s.channel = channel;
    return s;
}

}  // namespace

// Every JSON report parses, and the channel and throughput figures say what they are.
TEST(WfchainJson, EveryReportParses) {
    ChainSettings s = small("moderado");
    const ChainResult run = runChain(s);
    const SendRun send = runSend(s);
    const BenchResult bench = runBench(small("awgn"), 1);
    wf::VarMilstd v = s.waveform;
    const WaveformSummary w = summarize(wf::wfSetup(v));

    for (const Json& j : {setupJson(v, w), sendJson(send), runJson(run), benchJson(bench)}) {
        const auto back = nlohmann::json::parse(jsonText(j));
        EXPECT_EQ(back.at("program"), "wfchain");
    }
    const auto r = nlohmann::json::parse(jsonText(runJson(run)));
    EXPECT_EQ(r.at("channel").at("dopplerSpreadHz"), 0.5);
    EXPECT_EQ(r.at("channel").at("pathDelaySeconds"), 0.001);
    EXPECT_NEAR(r.at("channel").at("noiseVariance").get<double>(), std::pow(10.0, -1.5), 1e-15);
    EXPECT_EQ(r.at("settings").at("oversampling"), 5);
    const auto b = nlohmann::json::parse(jsonText(benchJson(bench)));
    for (const auto& st : b.at("stages"))
        EXPECT_EQ(st.at("throughputUnit"), st.at("unit").get<std::string>() + " per second");
}

// The setup report's waveform keys, in the order scripts have always read them, with the
// record's values; the summary keeps none of the record's long tables.
TEST(WfchainJson, WaveformKeysAndValues) {
    wf::VarMilstd v = small("none").waveform;
    v.nFrames = 1;
    v.seed = 1;
    const wf::Milstd m = wf::wfSetup(v);
    const WaveformSummary w = summarize(m);
    EXPECT_TRUE(w.record.scrambler.empty() && w.record.interTable.empty() &&
                w.record.preambleFrame.empty() && w.record.constellation.empty());

    const auto j = nlohmann::ordered_json::parse(jsonText(setupJson(v, w))).at("waveform");
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) keys.push_back(key);
    const std::vector<std::string> expected{
        "symbolRate",        "bitsToSym",      "dataFramesPerInter", "interLength",
        "inputBitsPerInter", "interIncrement", "codeRate",           "codLength",
        "genPolinomials",    "puncturingMask", "repFactor",          "dataLength",
        "probeLength",       "preambleLength", "preambleLayout",     "firstScrambler",
        "firstInterTable"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(j.at("symbolRate"), m.symbolRate);
    EXPECT_EQ(j.at("interLength"), m.interLength);
    EXPECT_EQ(j.at("preambleLength"), m.preambleLength);
    EXPECT_EQ(j.at("genPolinomials").get<std::vector<double>>(), m.genPolinomials);
    EXPECT_EQ(j.at("puncturingMask").get<std::vector<double>>(), m.puncturingMask);
    EXPECT_EQ(j.at("firstScrambler").size(), 16u);
    EXPECT_EQ(j.at("firstInterTable").size(), 8u);
}

// JSON has no NaN or infinities: they are strings a reader tells apart; whole numbers stay whole.
TEST(WfchainJson, NumbersThatJsonLacks) {
    const struct {
        double x;
        const char* text;
    } cases[] = {{NAN, "\"NaN\""},
                 {INFINITY, "\"Infinity\""},
                 {-INFINITY, "\"-Infinity\""},
                 {19200, "19200"},
                 {0.35, "0.35"},
                 {-2, "-2"},
                 {1e300, "1e+300"}};
    for (const auto& c : cases) EXPECT_EQ(jsonNumber(c.x).dump(), c.text) << c.text;
}

// What the command line reads from good command lines.
TEST(WfchainOptions, GoodCommandLines) {
    Options o = parse({"sweep", "--channels", "good,very_poor,awgn", "--esno-range", "0:2:1"});
    EXPECT_EQ(o.command, Command::sweep);
    EXPECT_EQ(o.sweep.channels, (std::vector<std::string>{"bom", "muito_ruim", "awgn"}));
    EXPECT_EQ(o.sweep.esno, (std::vector<double>{0, 1, 2}));

    o = parse({"--esno", "inf", "--channel", "moderate", "--nframe", "1e1", "run"});
    EXPECT_EQ(o.command, Command::run);
    EXPECT_EQ(o.chain.EsNodB, INFINITY);
    EXPECT_EQ(o.chain.channel, "moderado");
    EXPECT_EQ(o.chain.nframe, 10);
    EXPECT_EQ(o.valueOf("nframe"), "1e1");

    for (auto args : std::vector<std::vector<const char*>>{
             {"help", "sweep"}, {"sweep", "--help"}, {"-h", "sweep", "--reps", "x"}}) {
        o = parse(args);
        EXPECT_EQ(o.command, Command::help) << args[0];
        EXPECT_EQ(o.helpTopic, Command::sweep) << args[0];
    }
    EXPECT_EQ(parse({"--help"}).helpTopic, std::nullopt);
    EXPECT_EQ(parse({"bench", "--version"}).command, Command::version);
}

// A command's help lists the options it takes and no other.
TEST(WfchainOptions, HelpPerCommand) {
    const std::string sweep = usageText(Command::sweep), run = usageText(Command::run);
    EXPECT_NE(sweep.find("--max-runs"), std::string::npos);
    EXPECT_EQ(sweep.find("--reps"), std::string::npos);
    EXPECT_EQ(sweep.find("--channel-seed"), std::string::npos);
    EXPECT_NE(run.find("--channel-seed"), std::string::npos);
    EXPECT_EQ(run.find("--max-runs"), std::string::npos);
    EXPECT_EQ(usageText(Command::setup).find("Pulse shaping"), std::string::npos);
    EXPECT_NE(usageText().find("muito_ruim  very_poor   5 Hz, 5 ms"), std::string::npos);
}

// The blocks' messages name the options that set their fields, whole words only.
TEST(WfchainOptions, BlockMessagesInCommandLineTerms) {
    const struct {
        const char* block;
        const char* shown;
    } cases[] = {
        {"(varmilstd.N_fixa) for 1 ... (varmilstd.M) ...", "(--nfixa) for 1 ... (--M) ..."},
        {"(varmilstd.codLength).", "(--K)."},
        {"varmilstd.Mx stays", "varmilstd.Mx stays"},
        {"no field here", "no field here"},
    };
    for (const auto& c : cases) {
        const wf::Error e = inCommandLineTerms(wf::Error("id:x", c.block));
        EXPECT_EQ(e.message(), c.shown);
        EXPECT_EQ(e.id(), "id:x");
    }
}

// The progress line fits any width, dropping the least needed parts first.
TEST(WfchainProgress, LineFitsTheTerminal) {
    PointResult r;
    r.channel = "muito_ruim";
    r.EsNodB = 12.5;
    r.runs = 12;
    SweepProgress p{2, 48, &r, 100, 100, 75, 10};
    for (std::size_t width : {200u, 80u, 40u, 20u, 1u, 0u}) {
        const std::string t = progressText(p, 3600, width);
        EXPECT_LE(t.size(), width ? width - 1 : 0) << width;
        if (width >= 40) {
            EXPECT_NE(t.find("remaining 60 min 00 s"), std::string::npos) << t;
        }
    }
    EXPECT_NE(progressText(p, 1, 200).find("elapsed"), std::string::npos);
}

TEST(WfchainProgress, Durations) {
    const struct {
        double s;
        const char* text;
    } cases[] = {{NAN, "?"},
                 {-1, "?"},
                 {3.04, "3.0 s"},
                 {125, "2 min 05 s"},
                 {7260, "2 h 01 min"},
                 {3 * 86400.0, "3 days"},
                 {1e20, "over a million days"}};
    for (const auto& c : cases) EXPECT_EQ(duration(c.s), c.text) << c.s;
}

// The estimate covers the points not yet started, not only the current one.
TEST(WfchainProgress, RemainingCoversTheWholeSweep) {
    SweepEstimate e;
    e.doneSeconds = {10, 10};
    e.doneRuns = 20;
    PointResult r;
    r.runs = 5;
    // Point 3 of 10, 5 s into it with 5 s to go: 7 later points at the mean of 10 s.
    SweepProgress p{2, 10, &r, 100, 100, 25, 5};
    EXPECT_DOUBLE_EQ(e.remaining(p), 5 + 7 * 10);
    // A point is never longer than its run limit at the run rate seen (1 s a run).
    p.maxRuns = 4;
    EXPECT_DOUBLE_EQ(e.remaining(p), 5 + 7 * 4);
    // The last point: its own estimate.
    p.point = 9;
    EXPECT_DOUBLE_EQ(e.remaining(p), 5);
}
