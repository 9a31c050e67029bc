/*
 * Measures error rates point by point: runSweep walks channels and Es/N0 values, and for each
 * point a PointWork hands run numbers to a pool of threads. Each thread loops through claim,
 * runOnce and record, and record passes outcomes to PointFold in run order, whatever order they
 * arrive in. Unless a time limit or an interrupt ends the point, its counts therefore do not
 * depend on the thread count. The PointResult belongs to runSweep and is updated under PointWork's
 * mutex, so it is read through snapshot until the threads are joined.
 */
#include "sweep.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/error.hpp"
#include "seeds.hpp"
#include "setup/setup.hpp"

namespace wfcli {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Seconds still needed by a point, from its run rate and how far it is from either limit.
double remainingSeconds(const PointResult& p, const SweepPlan& plan, std::size_t minRuns,
                        double pointElapsed) {
    // No counted run means no rate to project from; NaN stands for unknown.
    if (p.runs == 0) return NAN;
    // Wall time per counted run, so the gain from parallel threads is already in it.
    double perRun = pointElapsed / static_cast<double>(p.runs);
    double needed = static_cast<double>(plan.maxRuns);
    std::size_t errors = p.stopCount().errors;
    // Projects the runs to the error target: 20 errors in 40 runs with a target of 100 give 200
    // runs, so 160 remain. The minimum raises this figure and maxRuns caps it; without errors only
    // maxRuns is known.
    if (errors > 0)
        needed = std::min(
            needed,
            std::max<double>(minRuns, std::ceil(static_cast<double>(p.runs) * plan.targetErrors /
                                                static_cast<double>(errors))));
    return std::max(0.0, needed - static_cast<double>(p.runs)) * perRun;
}

// A name not in the table gives kChannels.size(), one past the last index.
std::size_t channelIndex(const std::string& name) {
    for (std::size_t i = 0; i < kChannels.size(); ++i)
        if (name == kChannels[i].name) return i;
    return kChannels.size();
}

// A sweep's runs share their waveform settings: its workspaces keep the record.
ChainWorkspace sweepWorkspace() {
    ChainWorkspace ws;
    ws.keepRecord = true;
    return ws;
}

std::string shortest(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

}  // namespace

// The numbering is shared with metricIndex and the second index of PointResult::squares, so all
// must change together. An index above 4 gives softBlocks rather than an error.
const Count& metricCount(const PathCounts& p, std::size_t metric) {
    switch (metric) {
        case 0:
            return p.symbols;
        case 1:
            return p.coded;
        case 2:
            return p.hard;
        case 3:
            return p.soft;
        case 4:
            return p.hardBlocks;
        default:
            return p.softBlocks;
    }
}

// The cast is legal because the caller's object is not const; it keeps the numbering in one
// switch.
Count& metricCount(PathCounts& p, std::size_t metric) {
    return const_cast<Count&>(metricCount(static_cast<const PathCounts&>(p), metric));
}

// Blocks means the soft decoder's blocks, index 5; no stop metric selects index 4, hardBlocks.
std::size_t metricIndex(StopMetric m) {
    switch (m) {
        case StopMetric::symbols:
            return 0;
        case StopMetric::coded:
            return 1;
        case StopMetric::hard:
            return 2;
        case StopMetric::soft:
            return 3;
        case StopMetric::blocks:
            break;
    }
    return 5;
}

// The order must match RunOutcome::paths as runOnce fills it, since PointFold::add uses one index
// for both. Index 0 and unknown ones give plain.
const PathCounts& PointResult::path(std::size_t index) const {
    switch (index) {
        case 1:
            return equalized;
        case 2:
            return genie;
        case 3:
            return genieSymbol;
        case 4:
            return untracked;
        default:
            return plain;
    }
}
PathCounts& PointResult::path(std::size_t index) {
    return const_cast<PathCounts&>(static_cast<const PointResult&>(*this).path(index));
}

// Leaves out seconds, which differs between repeats of the same work, and dataBitsPerSymbol. Es/N0
// is compared exactly, without a tolerance.
bool PointResult::sameCounts(const PointResult& o) const {
    return channel == o.channel && EsNodB == o.EsNodB && stopPath == o.stopPath &&
           stopMetric == o.stopMetric && firstRun == o.firstRun && runs == o.runs &&
           syncOff == o.syncOff && syncExact == o.syncExact && syncNear == o.syncNear &&
           syncLost == o.syncLost && paths == o.paths && plain == o.plain &&
           equalized == o.equalized && genie == o.genie && genieSymbol == o.genieSymbol &&
           untracked == o.untracked && squares == o.squares && status == o.status &&
           statusReason == o.statusReason;
}

// Returns the first conflict found, or an empty text for a usable plan. The text has no final full
// stop because runSweep adds it.
std::string checkPlan(const SweepPlan& plan) {
    if (plan.minRuns > plan.maxRuns)
        return "--min-runs " + std::to_string(plan.minRuns) + " is above --max-runs " +
               std::to_string(plan.maxRuns);
    if ((plan.stopPath == StopPath::genie || plan.stopPath == StopPath::genieSymbol) && !plan.genie)
        return std::string("--stop-path ") + stopPathName(plan.stopPath) +
               " needs the genie paths: add --genie";
    if (plan.stopPath == StopPath::untracked && !plan.untracked)
        return "--stop-path untracked needs that path: add --untracked";
    // Written as !(x >= 0) so that NaN is refused too; x < 0 would let it through.
    if (!(plan.maxSeconds >= 0) || !(plan.stopBelow >= 0) || plan.stopBelow >= 1)
        return !(plan.maxSeconds >= 0) ? "--max-seconds must be 0 or more"
                                       : "--stop-below must be a rate from 0 to below 1";
    return {};
}

// A minRuns of 0 means not set. Fading channels then get a larger default, since one deep fade can
// supply the whole error target in a single run; the cap keeps it within maxRuns.
std::size_t minRunsFor(const SweepPlan& plan, const std::string& channel) {
    if (plan.minRuns) return plan.minRuns;
    if (channelKind(channel) == ChannelKind::fading)
        return std::min(kDefaultFadingMinRuns, plan.maxRuns);
    return 1;
}

StopPath resolveStopPath(StopPath path, const std::string& channel) {
    if (path != StopPath::automatic) return path;
    return channelKind(channel) == ChannelKind::fading ? StopPath::equalized : StopPath::plain;
}

// A path without a table entry gives "auto", the word parseStopPath compares with before it
// searches the table.
const char* stopPathName(StopPath path) {
    for (const auto& p : kPaths)
        if (p.path == path) return p.stopName;
    return "auto";
}

const char* stopMetricName(StopMetric m) {
    switch (m) {
        case StopMetric::symbols:
            return "symbols";
        case StopMetric::coded:
            return "coded";
        case StopMetric::hard:
            return "hard";
        case StopMetric::soft:
            return "soft";
        case StopMetric::blocks:
            break;
    }
    return "blocks";
}

const char* pointStatusName(PointStatus s) {
    return s == PointStatus::partial   ? "partial"
           : s == PointStatus::skipped ? "skipped"
                                       : "complete";
}

std::optional<StopPath> parseStopPath(const std::string& name) {
    if (name == stopPathName(StopPath::automatic)) return StopPath::automatic;
    for (const auto& p : kPaths)
        if (name == p.stopName) return p.path;
    return std::nullopt;
}

// Compares with stopMetricName's own spellings, so the two cannot drift apart; a new metric must
// also join this list.
std::optional<StopMetric> parseStopMetric(const std::string& name) {
    for (StopMetric m : {StopMetric::symbols, StopMetric::coded, StopMetric::hard, StopMetric::soft,
                         StopMetric::blocks})
        if (name == stopMetricName(m)) return m;
    return std::nullopt;
}

// Only a ratio of three setup fields is needed, so one frame is enough. For example, 720 input
// bits, an interLength of 1440 and bitsToSym 3 give 1.5. An interLength that is not positive gives
// NaN instead of a division by zero.
double dataBitsPerSymbol(const ChainSettings& base) {
    wf::VarMilstd v = base.waveform;
    v.nFrames = 1;
    v.seed = 1;
    const wf::Milstd m = wf::wfSetup(v);
    if (!(m.interLength > 0)) return NAN;
    return m.inputBitsPerInter * m.bitsToSym / m.interLength;
}

// Keeps one workspace per calling thread for as long as that thread lives. The sweep's pool
// threads last only one point, so they pass in workspaces that outlive them.
RunOutcome runOnce(const ChainSettings& base, const std::string& channel, double EsNodB,
                   std::uint64_t seed, std::uint64_t run, const PathSet& paths) {
    thread_local ChainWorkspace workspace = sweepWorkspace();
    return runOnce(base, channel, EsNodB, seed, run, paths, workspace);
}

RunOutcome runOnce(const ChainSettings& base, const std::string& channel, double EsNodB,
                   std::uint64_t seed, std::uint64_t run, const PathSet& paths,
                   ChainWorkspace& workspace) {
    ChainSettings s = base;
    s.channel = channel;
    s.EsNodB = EsNodB;
    s.genie = paths.genie;
    s.genieSymbol = paths.genieSymbol;
    s.untracked = paths.untracked;
    // Both seeds replace those in base and depend on the absolute run number, not on the thread or
    // the claim order, so a run can be repeated alone or elsewhere.
    s.seed = runSeed(seed, channel, EsNodB, run, SeedStream::sender);
    s.channelSeed = runSeed(seed, channel, EsNodB, run, SeedStream::channel);
    ChainResult r = runChain(s, workspace);
    RunOutcome o;
    o.syncOff = r.syncOff();
    o.lock = r.lock();
    o.paths[0] = r.plain;
    o.paths[1] = r.equalized;
    // Paths the chain did not compute keep their default counts; PointFold::add skips paths that
    // were not requested.
    if (r.genie) o.paths[2] = *r.genie;
    if (r.genieSymbol) o.paths[3] = *r.genieSymbol;
    if (r.untracked) o.paths[4] = *r.untracked;
    return o;
}

// Once the point is done, further outcomes are ignored, so the counts stay as they were at the
// stopping run.
bool PointFold::add(const RunOutcome& o) {
    if (done_) return true;
    for (std::size_t p = 0; p < kPathCount; ++p) {
        if (!r_.paths.has(p)) continue;
        r_.path(p) += o.paths[p];
        for (std::size_t m = 0; m < kMetricCount; ++m) {
            const std::uint64_t e = metricCount(o.paths[p], m).errors;
            // The sum of squared errors per run feeds the run-to-run interval: runs with 3, 0 and
            // 5 errors give 8 errors and a square sum of 34.
            r_.squares[p][m] += e * e;
        }
    }
    r_.syncOff += o.syncOff;
    (o.lock == wf::LockClass::exact    ? r_.syncExact
     : o.lock == wf::LockClass::nearby ? r_.syncNear
                                       : r_.syncLost)++;
    ++r_.runs;
    // The error target counts only from minRuns on: with a minimum of 10 and a target of 100, 120
    // errors after 4 runs still lead to 10 runs. maxRuns ends the point regardless.
    done_ = r_.runs >= maxRuns_ || (r_.runs >= minRuns_ && r_.stopCount().errors >= target_);
    return done_;
}

// The result's channel must be set beforehand, because the minimum run count is derived from it
// here. The clock for maxSeconds also starts here, so that limit applies to each point separately.
PointWork::PointWork(const ChainSettings& base, const SweepPlan& plan, std::uint64_t seed,
                     PointResult& result, const std::atomic<bool>* interrupt)
    : base_(base),
      plan_(plan),
      seed_(seed),
      result_(result),
      fold_(result, plan.targetErrors, minRunsFor(plan, result.channel), plan.maxRuns),
      interrupt_(interrupt),
      start_(Clock::now()) {}

// Call with mutex_ held. An interrupt marks the point partial, which ends the sweep; running out
// of time leaves the status alone, so the sweep goes on. A maxSeconds of 0 means no limit.
void PointWork::checkLimits() {
    if (stop_) return;
    if (interrupt_ && interrupt_->load()) {
        stop_ = true;
        result_.status = PointStatus::partial;
        result_.statusReason = "interrupted";
    } else if (plan_.maxSeconds > 0 && secondsSince(start_) >= plan_.maxSeconds) {
        stop_ = true;
    }
    if (stop_) changed_.notify_all();
}

// Hands out each run number once, as an absolute number: firstRun 1000 with 3 already claimed
// gives 1003. An empty result tells the worker to leave.
std::optional<std::uint64_t> PointWork::claim() {
    std::lock_guard lock(mutex_);
    checkLimits();
    if (over() || claimed_ >= plan_.maxRuns) return std::nullopt;
    return plan_.firstRun + claimed_++;
}

void PointWork::record(std::uint64_t run, const RunOutcome& outcome) {
    std::lock_guard lock(mutex_);
    // Drops runs that were never claimed and those that arrive after the end. The comparison with
    // firstRun comes first because the unsigned subtraction would wrap.
    if (run < plan_.firstRun || run - plan_.firstRun >= claimed_ || over()) return;
    waiting_.emplace(run - plan_.firstRun, outcome);
    // Folds only the unbroken sequence from counted_ on: with 2 counted and offsets 3 and 4
    // waiting, the arrival of 2 folds all three. Folding on arrival would make the stopping run
    // depend on thread timing.
    for (auto next = waiting_.begin(); !over() && next != waiting_.end() && next->first == counted_;
         next = waiting_.erase(next)) {
        fold_.add(next->second);
        ++counted_;
    }
    changed_.notify_all();
}

// Keeps the first exception and stops the point; later ones are dropped.
void PointWork::fail(std::exception_ptr e) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = e;
    stop_ = true;
    changed_.notify_all();
}

// An exception leaving a thread's function would terminate the program, so it is stored for
// rethrow. The simulation runs without the lock; channel and EsNodB can be read freely because
// nothing changes them while workers run.
void PointWork::worker(ChainWorkspace& workspace) {
    while (auto run = claim()) {
        try {
            record(*run, runOnce(base_, result_.channel, result_.EsNodB, seed_, *run,
                                 plan_.pathSet(), workspace));
        } catch (...) {
            fail(std::current_exception());
            return;
        }
    }
}

// The limits are checked again after the wait, so an interrupt or the time limit is noticed even
// while every worker is inside a long run.
bool PointWork::waitFor(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return over(); });
    checkLimits();
    return over();
}

bool PointWork::finished() {
    std::lock_guard lock(mutex_);
    checkLimits();
    return over();
}

// Copies under the lock, since workers may be folding into the result at that moment.
PointResult PointWork::snapshot() {
    std::lock_guard lock(mutex_);
    return result_;
}

// Reads failure_ without the lock, so call it only after the workers are joined.
void PointWork::rethrow() {
    if (failure_) std::rethrow_exception(failure_);
}

std::vector<PointResult> runSweep(const ChainSettings& base, const SweepPlan& plan,
                                  std::uint64_t seed, const ProgressFn& progress,
                                  const PointFn& onPoint, const SweepHooks& hooks) {
    if (std::string why = checkPlan(plan); !why.empty()) wf::raise(wf::ids::kBadSweep, why + ".");
    std::vector<std::string> channels = plan.channels;
    if (channels.empty()) channels.push_back(base.channel);
    std::vector<double> esno = plan.esno;
    if (esno.empty()) esno.push_back(base.EsNodB);

    const std::size_t points = channels.size() * esno.size();
    // At least one thread, and no more than there are runs to claim: 8 threads with maxRuns 3
    // become 3.
    const auto threads = static_cast<unsigned>(
        std::clamp<std::size_t>(plan.threads, 1, std::max<std::size_t>(plan.maxRuns, 1)));
    const double bitsPerSymbol = dataBitsPerSymbol(base);
    // One workspace a thread, for every point: each thread's columns are made once.
    std::vector<ChainWorkspace> workspaces(threads);
    for (ChainWorkspace& ws : workspaces) ws = sweepWorkspace();
    const auto sweepStart = Clock::now();
    std::vector<PointResult> results;
    results.reserve(points);

    for (const auto& channel : channels) {
        // Starts empty for each channel, so skipping never carries over to the next one. Skipping
        // follows the order of the Es/N0 list, whatever that order is.
        std::string skipReason;
        for (double e : esno) {
            PointResult result;
            result.channel = channel;
            result.EsNodB = e;
            result.dataBitsPerSymbol = bitsPerSymbol;
            result.stopPath = resolveStopPath(plan.stopPath, channel);
            result.stopMetric = plan.stopMetric;
            result.firstRun = plan.firstRun;
            result.paths = plan.pathSet();
            if (!skipReason.empty()) {
                result.status = PointStatus::skipped;
                result.statusReason = skipReason;
                if (onPoint) onPoint(result);
                results.push_back(std::move(result));
                continue;
            }
            const std::size_t minRuns = minRunsFor(plan, channel);
            const auto pointStart = Clock::now();
            PointWork work(base, plan, seed, result, hooks.interrupt);

            std::vector<std::thread> pool;
            // Each thread is bound to its own workspace by reference; the vector must not be
            // resized while the pool runs.
            for (unsigned t = 0; t < threads; ++t)
                pool.emplace_back([&work, &ws = workspaces[t]] { work.worker(ws); });
            for (;;) {
                bool over;
                // With a remote hook this thread spends its waiting time in serve, and finished
                // then checks the limits without blocking.
                if (hooks.remote) {
                    hooks.remote->serve(work, results.size(), channelIndex(channel), e,
                                        std::chrono::milliseconds(250));
                    over = work.finished();
                } else {
                    over = work.waitFor(std::chrono::milliseconds(250));
                }
                if (over) break;
                if (!progress) continue;
                PointResult now = work.snapshot();
                const double pointElapsed = secondsSince(pointStart);
                progress({results.size(), points, &now, plan.maxRuns, plan.targetErrors,
                          secondsSince(sweepStart),
                          remainingSeconds(now, plan, minRuns, pointElapsed)});
            }
            // Joining comes first: rethrow and the plain reads of result below need all workers
            // gone, and destroying a joinable thread would terminate the program.
            for (auto& t : pool) t.join();
            work.rethrow();

            result.seconds = secondsSince(pointStart);
            if (progress)
                progress({results.size(), points, &result, plan.maxRuns, plan.targetErrors,
                          secondsSince(sweepStart), 0});
            if (onPoint) onPoint(result);
            const bool partial = result.status == PointStatus::partial;
            const Count& c = result.stopCount();
            // A point without errors counts as below the limit. With stopBelow 0.001, a rate of
            // 0.0004 at 8 dB makes the channel's later points skipped with "below 0.001 at 8 dB".
            // A partial point proves too little to skip others.
            if (!partial && plan.stopBelow > 0 && (c.errors == 0 || c.rate() < plan.stopBelow))
                skipReason = "below " + shortest(plan.stopBelow) + " at " + shortest(e) + " dB";
            results.push_back(std::move(result));
            // An interrupted point is kept as the last result, and no further point is started.
            if (partial) return results;
        }
    }
    return results;
}

}  // namespace wfcli
