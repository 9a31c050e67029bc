// The sweep engine: intervals against known values, stop rules on a fixture of run outcomes,
// counts that depend only on a point's identity, and the file read back and merged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "csv.hpp"
#include "merge.hpp"
#include "seeds.hpp"
#include "stats.hpp"
#include "sweep.hpp"

using namespace wfcli;

namespace {

ChainSettings tinySettings() {
    ChainSettings s;
    s.waveform.modointer = "ultrashort";
    s.nframe = 1;
    return s;
}

// A plan whose points always run maxRuns (the error target is out of reach).
SweepPlan fixedRuns(std::vector<std::string> channels, std::vector<double> esno, std::size_t runs) {
    SweepPlan p;
    p.channels = std::move(channels);
    p.esno = std::move(esno);
    p.maxRuns = runs;
    p.minRuns = 1;
    p.targetErrors = 1u << 30;
    return p;
}

// One moderado point swept alone and inside a two-channel list on three threads (the point is
// the list's last row), with or without the comparison paths; both must count the same.
struct AloneAndInList {
    SweepPlan plan;  // the plan of the point alone
    PointResult alone, inList;
    std::vector<PointResult> list;  // every row of the list
};
AloneAndInList aloneAndInList(const ChainSettings& s, bool comparisonPaths) {
    AloneAndInList r{fixedRuns({"moderado"}, {9}, 4), {}, {}, {}};
    SweepPlan list = fixedRuns({"awgn", "moderado"}, {3, 9}, 4);
    r.plan.genie = r.plan.untracked = list.genie = list.untracked = comparisonPaths;
    list.threads = 3;
    const auto a = runSweep(s, r.plan, 5);
    const auto l = runSweep(s, list, 5);
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(l.size(), 4u);
    if (a.size() == 1 && l.size() == 4) {
        r.alone = a[0];
        r.inList = l[3];
    }
    r.list = l;
    return r;
}

std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "wfchain_sweep_" + name;
}

std::string writeFile(const std::string& name, const ChainSettings& base, const SweepPlan& plan,
                      std::uint64_t seed, const std::vector<PointResult>& points,
                      bool complete = true) {
    const std::string path = tempPath(name);
    std::ofstream f(path);
    SweepInfo info{"wfchain sweep", "2026-12-18T20:30:00Z", "test", "", 1, seed, base, plan};
    writeCsvHeader(f, sweepSettings(info), plan.pathSet());
    std::size_t runs = 0;
    for (const auto& p : points) {
        writeCsvRow(f, p);
        runs += p.runs;
    }
    if (complete) writeCsvComplete(f, runs, 1.5);
    return path;
}

void expectMergeError(const std::vector<std::string>& paths, const std::string& id,
                      const std::string& text) {
    try {
        std::vector<SweepPiece> files;
        for (const auto& p : paths) files.push_back(readSweepPiece(p));
        mergeSweeps(files);
        ADD_FAILURE() << "no error, expected " << id << ": " << text;
    } catch (const wf::Error& e) {
        EXPECT_EQ(e.id(), id) << e.message();
        EXPECT_NE(e.message().find(text), std::string::npos) << e.message();
    }
}

}  // namespace

TEST(SweepStatistics, IntervalsAndTheoryAgainstKnownValues) {
    struct Case {
        std::uint64_t errors, trials;
        double lo, hi;
    };
    for (const Case& c : {Case{0, 10, 0.0, 0.277533}, Case{5, 10, 0.236593, 0.763407},
                          Case{1, 100, 0.001767, 0.054486}, Case{10, 10, 0.722467, 1.0}}) {
        const Interval w = wilsonInterval(c.errors, c.trials);
        EXPECT_NEAR(w.lo, c.lo, 2e-6) << c.errors << "/" << c.trials;
        EXPECT_NEAR(w.hi, c.hi, 2e-6) << c.errors << "/" << c.trials;
    }
    EXPECT_TRUE(std::isnan(wilsonInterval(0, 0).lo));

    // Student t 0.975 quantiles, from the table and from the expansion beyond it.
    for (auto [df, t] : {std::pair<std::size_t, double>{1, 12.706205},
                         {3, 3.182446},
                         {30, 2.042272},
                         {31, 2.039513},
                         {60, 2.000298},
                         {1000, 1.962339}})
        EXPECT_NEAR(tQuantile975(df), t, 2e-6) << df;

    // Runs of 100 elements with 4, 6, 5 and 5 errors: mean 5, sample variance 2/3.
    const Interval s = runSpreadInterval(20, 16 + 36 + 25 + 25, 4, 100);
    const double half = 3.182446 * std::sqrt(2.0 / 3 / 4) / 100;
    EXPECT_NEAR(s.lo, 0.05 - half, 1e-8);
    EXPECT_NEAR(s.hi, 0.05 + half, 1e-8);
    // One run in four carries every error: far wider than a binomial interval would say.
    const Interval heavy = runSpreadInterval(10, 100, 4, 100);
    EXPECT_EQ(heavy.lo, 0.0);
    EXPECT_NEAR(heavy.hi, 0.025 + 3.182446 * 2.5 / 100, 1e-8);
    EXPECT_TRUE(std::isnan(runSpreadInterval(3, 9, 1, 100).hi));

    EXPECT_NEAR(qpskSymbolErrorRate(0), 0.2921392, 1e-6);
    EXPECT_NEAR(qpskSymbolErrorRate(10), 1.5654e-3, 1e-6);
}

// The fold counts runs in index order and ends at the first run that meets the rule.
TEST(SweepStopRules, FoldEndsAtTheFirstRunThatMeetsTheRule) {
    auto run = [](std::size_t symbolErrors, std::size_t softErrors, std::size_t softBlocks) {
        RunOutcome o;
        for (auto& p : o.paths) {
            p.symbols = {symbolErrors, 1000};
            p.soft = {softErrors, 1500};
            p.softBlocks = {softBlocks, 1};
        }
        return o;
    };
    struct Case {
        const char* what;
        StopMetric metric;
        std::size_t target, minRuns, maxRuns;
        std::vector<RunOutcome> runs;
        std::size_t endsAfter;
    };
    const std::vector<Case> cases{
        {"target met at once, held to min runs",
         StopMetric::soft,
         10,
         3,
         6,
         {run(0, 12, 1), run(0, 0, 0), run(0, 0, 0), run(0, 9, 1)},
         3},
        {"target met on the fifth run",
         StopMetric::soft,
         10,
         1,
         8,
         {run(0, 0, 0), run(0, 0, 0), run(0, 2, 1), run(0, 4, 1), run(0, 5, 1), run(9, 9, 1)},
         5},
        {"never met: max runs",
         StopMetric::soft,
         10,
         1,
         4,
         {run(50, 1, 1), run(50, 1, 1), run(50, 1, 1), run(50, 1, 1), run(50, 1, 1)},
         4},
        {"symbols counted, not decoded bits",
         StopMetric::symbols,
         100,
         1,
         9,
         {run(50, 0, 0), run(60, 0, 0), run(0, 99, 1)},
         2},
        {"blocks with an error",
         StopMetric::blocks,
         2,
         1,
         9,
         {run(5, 30, 1), run(0, 0, 0), run(5, 1, 1), run(5, 1, 1)},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PointResult r;
        r.channel = "awgn";
        r.stopPath = StopPath::plain;
        r.stopMetric = c.metric;
        PointFold fold(r, c.target, c.minRuns, c.maxRuns);
        std::size_t endedAt = 0;
        for (std::size_t k = 0; k < c.runs.size() && !endedAt; ++k)
            if (fold.add(c.runs[k])) endedAt = k + 1;
        EXPECT_EQ(endedAt, c.endsAfter);
        EXPECT_EQ(r.runs, c.endsAfter);
    }
}

// A point's counts depend on its identity alone: the same alone or in a list, with one or
// three threads, and a longer sweep is the shorter one followed by the runs after it.
TEST(SweepStopRules, PointCountsDependOnItsIdentityOnly) {
    const ChainSettings s = tinySettings();
    const AloneAndInList point = aloneAndInList(s, false);
    EXPECT_TRUE(point.alone.sameCounts(point.inList));
    EXPECT_GT(point.alone.equalized.symbols.errors, 0u);

    SweepPlan longer = fixedRuns({"moderado"}, {9}, 7);
    longer.threads = 2;
    SweepPlan rest = fixedRuns({"moderado"}, {9}, 3);
    rest.firstRun = 4;
    const auto whole = runSweep(s, longer, 5);
    const auto tail = runSweep(s, rest, 5);
    PathCounts sum = point.alone.equalized;
    sum += tail[0].equalized;
    EXPECT_EQ(sum, whole[0].equalized);
    EXPECT_EQ(tail[0].firstRun, 4u);

    // Another seed or another Es/N0 value is another point.
    EXPECT_NE(runSeed(5, "moderado", 9, 0, SeedStream::channel),
              runSeed(6, "moderado", 9, 0, SeedStream::channel));
    EXPECT_NE(runSeed(5, "moderado", 9, 0, SeedStream::channel),
              runSeed(5, "moderado", 9.5, 0, SeedStream::channel));
    EXPECT_EQ(runSeed(5, "bom", 0.0, 3, SeedStream::sender),
              runSeed(5, "bom", -0.0, 3, SeedStream::sender));
}

TEST(SweepStopRules, EarlyStopTimeLimitInterruptAndBadPlans) {
    const ChainSettings s = tinySettings();
    SweepPlan plan = fixedRuns({"awgn"}, {0, 12, 14}, 3);
    plan.stopBelow = 1e-3;
    const auto r = runSweep(s, plan, 1);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].status, PointStatus::complete);
    EXPECT_GT(r[0].plain.soft.rate(), 1e-3);
    EXPECT_EQ(r[1].status, PointStatus::complete);
    EXPECT_EQ(r[2].status, PointStatus::skipped);
    EXPECT_EQ(r[2].statusReason, "below 0.001 at 12 dB");
    EXPECT_EQ(r[2].runs, 0u);

    SweepPlan timed = fixedRuns({"awgn"}, {3}, 1000);
    timed.maxSeconds = 1e-9;
    EXPECT_EQ(runSweep(s, timed, 1)[0].runs, 0u);

    std::atomic<bool> interrupt{true};
    const auto cut = runSweep(s, fixedRuns({"awgn"}, {3, 6}, 5), 1, {}, {}, {nullptr, &interrupt});
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].status, PointStatus::partial);

    SweepPlan bad = fixedRuns({"awgn"}, {3}, 5);
    bad.minRuns = 6;
    EXPECT_NE(checkPlan(bad).find("--min-runs 6 is above --max-runs 5"), std::string::npos);
    bad.minRuns = 1;
    for (auto [path, option] : {std::pair{StopPath::genie, "--genie"},
                                {StopPath::genieSymbol, "--genie"},
                                {StopPath::untracked, "--untracked"}}) {
        bad.stopPath = path;
        EXPECT_NE(checkPlan(bad).find(option), std::string::npos) << stopPathName(path);
        EXPECT_EQ(parseStopPath(stopPathName(path)), path);
    }
    EXPECT_THROW(runSweep(s, bad, 1), wf::Error);
}

// The file keeps everything a merge needs: read back, it gives the same points; pieces split
// by points or by runs merge into the whole; mismatched, overlapping, truncated or foreign
// files are refused with the file and line named.
TEST(SweepFiles, ReadBackAndMergeEqualTheWholeSweep) {
    const ChainSettings s = tinySettings();
    SweepPlan plan = fixedRuns({"awgn", "bom"}, {6, 12}, 4);
    plan.genie = true;
    plan.untracked = true;
    const auto whole = runSweep(s, plan, 3);
    const std::string wholePath = writeFile("whole.csv", s, plan, 3, whole);
    SweepPiece back = readSweepPiece(wholePath);
    ASSERT_EQ(back.points.size(), whole.size());
    EXPECT_TRUE(back.complete);
    EXPECT_EQ(back.runs, 16u);  // "# complete: runs 16, seconds 1.500"
    for (const char* key : {"date",     "host",      "version",     "revision",    "command",
                            "seed",     "seed_rule", "threads",     "ranks",       "mode",
                            "K",        "nframe",    "stop_metric", "stop_path",   "target_errors",
                            "min_runs", "max_runs",  "first_run",   "max_seconds", "stop_below"}) {
        bool found = false;
        for (const auto& kv : back.settings) found |= kv.first == key;
        EXPECT_TRUE(found) << key;
    }
    for (std::size_t i = 0; i < whole.size(); ++i)
        EXPECT_TRUE(back.points[i].sameCounts(whole[i])) << i;

    auto rowsOf = [](const std::vector<PointResult>& points) {
        std::ostringstream os;
        for (auto p : points) {
            p.seconds = 0;
            writeCsvRow(os, p);
        }
        return os.str();
    };

    // By points: awgn in one file, bom in the other.
    SweepPlan awgn = plan, bom = plan;
    awgn.channels = {"awgn"};
    bom.channels = {"bom"};
    const std::string a = writeFile("awgn.csv", s, awgn, 3, runSweep(s, awgn, 3));
    const std::string b = writeFile("bom.csv", s, bom, 3, runSweep(s, bom, 3));
    MergedSweep byPoints = mergeSweeps({readSweepPiece(a), readSweepPiece(b)});
    EXPECT_EQ(rowsOf(byPoints.points), rowsOf(whole));
    EXPECT_TRUE(byPoints.complete);

    // By runs: 0..0 and 1..3, given in either order.
    SweepPlan first = plan, rest = plan;
    first.maxRuns = 1;
    rest.maxRuns = 3;
    rest.firstRun = 1;
    const std::string f = writeFile("first.csv", s, first, 3, runSweep(s, first, 3));
    const std::string r = writeFile("rest.csv", s, rest, 3, runSweep(s, rest, 3));
    MergedSweep byRuns = mergeSweeps({readSweepPiece(r), readSweepPiece(f)});
    EXPECT_EQ(rowsOf(byRuns.points), rowsOf(whole));

    expectMergeError({wholePath, r}, "wfchain:mergeMismatch", "overlaps");
    SweepPlan later = plan;
    later.firstRun = 9;
    later.maxRuns = 1;
    const std::string gap = writeFile("gap.csv", s, later, 3, runSweep(s, later, 3));
    expectMergeError({f, gap}, "wfchain:mergeMismatch", "leaves a gap");
    const std::string other = writeFile("seed4.csv", s, rest, 4, runSweep(s, rest, 4));
    expectMergeError({f, other}, "wfchain:mergeMismatch", "line 6: seed is 4, not 3");

    // A row cut short, a foreign CSV, a file that is not there.
    std::ifstream in(wholePath);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Another version's columns: one of this version's is missing.
    const std::string renamed = tempPath("renamed.csv");
    std::ofstream(renamed) << std::string(text).replace(text.find(",BLER_soft_eq,"), 14,
                                                        ",BLER_eq,");
    expectMergeError({renamed}, kBadSweepFile, "renamed.csv:35: no column BLER_soft_eq");
    const std::size_t cut = text.rfind("\nbom,");
    const std::string truncated = tempPath("truncated.csv");
    std::ofstream(truncated) << text.substr(0, cut + 40);
    const std::size_t line = std::count(text.begin(), text.begin() + cut + 1, '\n') + 1;
    expectMergeError({truncated}, kBadSweepFile, "truncated.csv:" + std::to_string(line) + ":");
    const std::string foreign = tempPath("foreign.csv");
    std::ofstream(foreign) << "a,b,c\n1,2,3\n";
    expectMergeError({foreign}, kBadSweepFile, "foreign.csv:1: not a sweep CSV");
    expectMergeError({tempPath("missing.csv")}, kBadSweepFile, "missing.csv: cannot read");
}

// The comparison paths (both genies, the untracked equalizer) and the lock classes: counted
// like the other paths, by the point's identity alone, without touching the draws of the
// paths that always run; every rate has its interval columns; the fading generator is an
// identity setting of the file.
TEST(SweepPaths, ComparisonPathsAndLockClasses) {
    const ChainSettings s = tinySettings();
    const AloneAndInList with = aloneAndInList(s, true);
    const PointResult& a = with.alone;
    EXPECT_TRUE(a.sameCounts(with.inList));
    EXPECT_GT(a.genieSymbol.symbols.total, 0u);
    EXPECT_EQ(a.genieSymbol.symbols.total, a.equalized.symbols.total);
    EXPECT_EQ(a.untracked.soft.total, a.equalized.soft.total);

    const PointResult without = aloneAndInList(s, false).alone;
    EXPECT_EQ(without.plain, a.plain);
    EXPECT_EQ(without.equalized, a.equalized);
    EXPECT_EQ(without.syncExact, a.syncExact);
    for (const auto& p : with.list) {
        SCOPED_TRACE(p.channel);
        EXPECT_EQ(p.syncExact + p.syncNear + p.syncLost, p.runs);
        EXPECT_EQ(p.syncOff, p.syncNear + p.syncLost);
    }

    // Every rate column X has X_lo and X_hi; the new columns are there.
    const auto columns = csvColumns(with.plan.pathSet());
    auto has = [&](const std::string& name) {
        for (const auto& c : columns)
            if (c.name == name) return true;
        return false;
    };
    for (const auto& c : columns) {
        if (c.role != ColumnRole::rate) continue;
        EXPECT_TRUE(has(c.name + "_lo") && has(c.name + "_hi")) << c.name;
    }
    for (const char* name : {"SER_genie_symbol", "soft_BER_genie_symbol", "BLER_soft_eq_untracked",
                             "sync_exact", "sync_near", "sync_lost", "sync_off"})
        EXPECT_TRUE(has(name)) << name;

    // awgn draws no fading: the same counts with either generator. Files that differ in the
    // generator are not merged.
    ChainSettings gaussian = s;
    gaussian.fading = "gaussian";
    SweepPlan first = fixedRuns({"awgn"}, {3}, 2), rest = fixedRuns({"awgn"}, {3}, 2);
    rest.firstRun = 2;
    const auto g = runSweep(gaussian, first, 5);
    const auto n = runSweep(s, first, 5);
    EXPECT_TRUE(g[0].sameCounts(n[0]));
    const std::string sinusoids = writeFile("sinusoids.csv", s, first, 5, n);
    const std::string other =
        writeFile("gaussian.csv", gaussian, rest, 5, runSweep(gaussian, rest, 5));
    SweepPiece piece = readSweepPiece(other);
    bool found = false;
    for (const auto& [k, v] : piece.settings) found |= k == "fading" && v == "gaussian";
    EXPECT_TRUE(found);
    expectMergeError({sinusoids, other}, "wfchain:mergeMismatch",
                     "fading is gaussian, not sinusoids");

    // A file from before the fading and untracked lines ran the sinusoids and no untracked path.
    std::ifstream in(sinusoids);
    std::string text, line;
    while (std::getline(in, line))
        if (line.rfind("# fading:", 0) != 0 && line.rfind("# untracked:", 0) != 0)
            text += line + "\n";
    const std::string older = tempPath("older.csv");
    std::ofstream(older) << text;
    SweepPlan restOfFirst = first;
    restOfFirst.firstRun = 2;
    const std::string more = writeFile("more.csv", s, restOfFirst, 5, runSweep(s, restOfFirst, 5));
    EXPECT_EQ(mergeSweeps({readSweepPiece(older), readSweepPiece(more)}).points[0].runs, 4u);
    expectMergeError({older, other}, "wfchain:mergeMismatch", "fading is gaussian, not sinusoids");
}
