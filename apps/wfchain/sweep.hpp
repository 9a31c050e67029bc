// Error-rate sweep: the chain over Es/N0 values and channels, each point until its stop rule
// is met. Every run's seeds come from the point's identity (seeds.hpp) and runs are counted in
// run-index order, so a point gives the same counts alone or in any list, with any number of
// threads or MPI ranks, and a sweep extended by more runs repeats its first runs.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chain.hpp"
#include "sync/lock_class.hpp"

namespace wfcli {

// The receive paths a sweep counts, in column order.
enum class StopPath { automatic, plain, equalized, genie, genieSymbol, untracked };

struct PathInfo {
    StopPath path;
    const char* suffix;    // column suffix after '_'
    const char* stopName;  // the name --stop-path takes
};

// plain and equalized always run; the probe genie (the true channel at every probe) and the
// per-symbol genie (at every symbol) with --genie; the equalizer without tap tracking with
// --untracked.
inline constexpr std::array<PathInfo, 5> kPaths{
    {{StopPath::plain, "plain", "plain"},
     {StopPath::equalized, "eq", "equalized"},
     {StopPath::genie, "genie", "genie"},
     {StopPath::genieSymbol, "genie_symbol", "genie_symbol"},
     {StopPath::untracked, "eq_untracked", "untracked"}}};
inline constexpr std::size_t kPathCount = kPaths.size();

// 0-based path index of a resolved path.
inline std::size_t pathIndex(StopPath p) {
    for (std::size_t i = 0; i < kPathCount; ++i)
        if (kPaths[i].path == p) return i;
    return 0;
}

// The optional paths a sweep runs besides plain and equalized.
struct PathSet {
    bool genie = false;        // probe genie
    bool genieSymbol = false;  // per-symbol genie
    bool untracked = false;    // equalizer without tap tracking
    bool has(std::size_t path) const {
        return path < 2 || (path == 2 && genie) || (path == 3 && genieSymbol) ||
               (path == 4 && untracked);
    }
    bool operator==(const PathSet&) const = default;
};

// What --target-errors counts. `blocks`: interleaver blocks with a soft-decoded bit error.
enum class StopMetric { symbols, coded, hard, soft, blocks };

// The six counts of a path, by index, in PathCounts member order.
inline constexpr std::size_t kMetricCount = 6;
const Count& metricCount(const PathCounts& p, std::size_t metric);
Count& metricCount(PathCounts& p, std::size_t metric);
std::size_t metricIndex(StopMetric m);  // blocks -> softBlocks

// Fading points run at least this many independent channel draws by default (see README).
inline constexpr std::size_t kDefaultFadingMinRuns = 100;

struct SweepPlan {
    std::vector<std::string> channels;  // empty: the chain settings' channel
    std::vector<double> esno;           // empty: the chain settings' Es/N0
    std::size_t targetErrors = 100;     // errors of the stop metric on the stop path
    std::size_t maxRuns = 1000;         // chain runs per point at most
    std::size_t minRuns = 0;            // 0: 100 through fading (at most maxRuns), 1 otherwise
    std::uint64_t firstRun = 0;         // run indices firstRun .. firstRun + maxRuns - 1
    double maxSeconds = 0;              // wall seconds per point; 0: no limit
    double stopBelow = 0;               // skip a channel's later points below this rate; 0: off
    unsigned threads = 1;
    StopPath stopPath = StopPath::automatic;
    StopMetric stopMetric = StopMetric::soft;
    bool genie = false;      // run and count both genie paths
    bool untracked = false;  // run and count the equalizer without tap tracking
    PathSet pathSet() const { return {genie, genie, untracked}; }
};

// Empty when the plan can be run, else a message naming the option at fault.
std::string checkPlan(const SweepPlan& plan);
std::size_t minRunsFor(const SweepPlan& plan, const std::string& channel);

enum class PointStatus { complete, partial, skipped };

// Per-run squared error counts of each path and metric, for the run-to-run spread.
using SquareSums = std::array<std::uint64_t, kMetricCount>;

struct PointResult {
    std::string channel;
    double EsNodB = 0;
    double dataBitsPerSymbol = 0;         // data bits a data symbol carries (for Eb/N0)
    StopPath stopPath = StopPath::plain;  // resolved
    StopMetric stopMetric = StopMetric::soft;
    std::uint64_t firstRun = 0;
    std::size_t runs = 0;
    std::size_t syncOff = 0;  // runs whose frame start was neither expected sample
    // Runs whose checked frame start was on a path's start, one sample from one, or neither.
    std::size_t syncExact = 0, syncNear = 0, syncLost = 0;
    PathSet paths;
    PathCounts plain, equalized, genie, genieSymbol, untracked;
    std::array<SquareSums, kPathCount> squares{};
    PointStatus status = PointStatus::complete;
    std::string statusReason;
    double seconds = 0;

    const PathCounts& path(std::size_t index) const;
    PathCounts& path(std::size_t index);
    const PathCounts& stopCounts() const { return path(pathIndex(stopPath)); }
    const Count& stopCount() const { return metricCount(stopCounts(), metricIndex(stopMetric)); }
    // Equal in everything but the elapsed time.
    bool sameCounts(const PointResult& o) const;
};

// One run's counts as the fold takes them.
struct RunOutcome {
    bool syncOff = false;
    wf::LockClass lock = wf::LockClass::lost;
    std::array<PathCounts, kPathCount> paths{};
};

// One run of a point: the chain with the run's seeds from the point's identity, in the
// caller's workspace (one per thread, kept from run to run) or in one the calling thread keeps.
RunOutcome runOnce(const ChainSettings& base, const std::string& channel, double EsNodB,
                   std::uint64_t seed, std::uint64_t run, const PathSet& paths,
                   ChainWorkspace& workspace);
RunOutcome runOnce(const ChainSettings& base, const std::string& channel, double EsNodB,
                   std::uint64_t seed, std::uint64_t run, const PathSet& paths);

// Adds runs to a point strictly in run-index order and says when its stop rule is met: after
// at least minRuns runs once the stop count reaches targetErrors, or after maxRuns runs.
class PointFold {
  public:
    PointFold(PointResult& result, std::size_t targetErrors, std::size_t minRuns,
              std::size_t maxRuns)
        : r_(result), target_(targetErrors), minRuns_(minRuns), maxRuns_(maxRuns) {}
    // Counts the next run; true once the point is done (further runs are not counted).
    bool add(const RunOutcome& o);
    bool done() const { return done_; }

  private:
    PointResult& r_;
    std::size_t target_, minRuns_, maxRuns_;
    bool done_ = false;
};

// The shared state of the point being swept: runs are claimed by index by any worker (a local
// thread or a remote rank), their outcomes counted in index order; outcomes of runs beyond the
// stopping index are dropped (at most one run in flight per worker is wasted).
class PointWork {
  public:
    PointWork(const ChainSettings& base, const SweepPlan& plan, std::uint64_t seed,
              PointResult& result, const std::atomic<bool>* interrupt);

    std::optional<std::uint64_t> claim();  // the next run index, or none: the point is over
    void record(std::uint64_t run, const RunOutcome& outcome);
    void fail(std::exception_ptr e);
    // A local thread: claim, run, record until the point is over, in the thread's workspace
    // (kept by the sweep from point to point).
    void worker(ChainWorkspace& workspace);
    // Waits up to `wait` for news; true once the point is over.
    bool waitFor(std::chrono::milliseconds wait);
    bool finished();
    PointResult snapshot();
    void rethrow();
    const PointResult& result() const { return result_; }

  private:
    bool over() const { return stop_ || fold_.done(); }
    void checkLimits();

    const ChainSettings& base_;
    const SweepPlan& plan_;
    const std::uint64_t seed_;
    PointResult& result_;
    PointFold fold_;
    const std::atomic<bool>* interrupt_;
    const std::chrono::steady_clock::time_point start_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, RunOutcome> waiting_;  // finished ahead of the next run to count
    std::uint64_t claimed_ = 0, counted_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
};

// Other processes that take runs (MPI ranks): served by the sweep's own thread while local
// threads work on the same point.
class RemoteWorkers {
  public:
    virtual ~RemoteWorkers() = default;
    virtual unsigned ranks() const = 0;  // processes including this one
    // Hands out runs of `work` and takes in their outcomes for about `wait`.
    virtual void serve(PointWork& work, std::size_t pointSequence, std::size_t channelIndex,
                       double EsNodB, std::chrono::milliseconds wait) = 0;
};

struct SweepProgress {
    std::size_t point = 0;  // 0-based
    std::size_t points = 0;
    const PointResult* current = nullptr;  // the runs counted so far
    std::size_t maxRuns = 0;
    std::size_t targetErrors = 0;
    double elapsed = 0;    // seconds since the sweep began
    double remaining = 0;  // estimate for the current point, seconds
};

using ProgressFn = std::function<void(const SweepProgress&)>;
using PointFn = std::function<void(const PointResult&)>;

struct SweepHooks {
    RemoteWorkers* remote = nullptr;
    const std::atomic<bool>* interrupt = nullptr;  // set: the current point ends partial
};

StopPath resolveStopPath(StopPath path, const std::string& channel);
const char* stopPathName(StopPath path);        // "auto" or the path's stopName
const char* stopMetricName(StopMetric metric);  // "symbols", "coded", "hard", "soft", "blocks"
const char* pointStatusName(PointStatus s);     // "complete", "partial", "skipped"
std::optional<StopPath> parseStopPath(const std::string& name);
std::optional<StopMetric> parseStopMetric(const std::string& name);

// Data bits per data symbol of the waveform (input bits of an interleaver block over its
// symbols): Eb/N0 = Es/N0 - 10 log10 of it.
double dataBitsPerSymbol(const ChainSettings& base);

// Runs the points (channels outer, Es/N0 inner) one after another; each point's runs are
// shared by plan.threads threads (and remote ranks). onPoint is called as each point ends
// (skipped points included), progress about every quarter of a second. A wf::Error in any run
// ends the sweep; an interrupt ends it after writing the current point as partial.
std::vector<PointResult> runSweep(const ChainSettings& base, const SweepPlan& plan,
                                  std::uint64_t seed, const ProgressFn& progress = {},
                                  const PointFn& onPoint = {}, const SweepHooks& hooks = {});

}  // namespace wfcli
