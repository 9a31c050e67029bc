#include "sweep.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace wfcli {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t splitmix64(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

struct RunOutcome {
    bool done = false;
    bool syncOff = false;
    PathCounts plain, equalized;
};

// The shared state of one point. Runs are claimed in index order by any thread, but they are
// counted strictly in index order, and counting stops at the first run that brings the stop
// path to the target: the result is the same whichever thread ran which run.
class PointWork {
  public:
    PointWork(const ChainSettings& base, const SweepPlan& plan, std::uint64_t seed,
              std::size_t pointIndex, PointResult& result)
        : base_(base), plan_(plan), seed_(seed), index_(pointIndex), result_(result) {}

    void worker() {
        for (;;) {
            std::size_t run;
            {
                std::lock_guard lock(mutex_);
                if (stop_ || claimed_ >= plan_.maxRuns) return;
                run = claimed_++;
                if (outcomes_.size() < claimed_) outcomes_.resize(claimed_);
            }
            RunOutcome out;
            try {
                ChainSettings s = base_;
                s.channel = result_.channel;
                s.EsNodB = result_.EsNodB;
                s.seed = runSeed(seed_, index_, run, 0);
                s.channelSeed = runSeed(seed_, index_, run, 1);
                ChainResult r = runChain(s);
                out = {true, r.syncOff(), r.plain, r.equalized};
            } catch (...) {
                std::lock_guard lock(mutex_);
                if (!failure_) failure_ = std::current_exception();
                stop_ = true;
                changed_.notify_all();
                return;
            }
            std::lock_guard lock(mutex_);
            outcomes_[run] = out;
            countReadyRuns();
            changed_.notify_all();
        }
    }

    // Waits up to `wait` for news; true once every thread can stop.
    bool waitFor(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, wait, [&] { return finished(); });
        return finished();
    }

    // A copy of the counts so far, taken under the lock.
    PointResult snapshot() {
        std::lock_guard lock(mutex_);
        return result_;
    }

    void rethrow() {
        if (failure_) std::rethrow_exception(failure_);
    }

  private:
    bool finished() const { return stop_ || counted_ >= plan_.maxRuns; }

    void countReadyRuns() {
        while (!stop_ && counted_ < outcomes_.size() && outcomes_[counted_].done) {
            const RunOutcome& o = outcomes_[counted_++];
            result_.plain += o.plain;
            result_.equalized += o.equalized;
            result_.syncOff += o.syncOff;
            result_.runs = counted_;
            if (result_.stopCounts().symbols.errors >= plan_.targetErrors) stop_ = true;
        }
    }

    const ChainSettings& base_;
    const SweepPlan& plan_;
    const std::uint64_t seed_;
    const std::size_t index_;
    PointResult& result_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RunOutcome> outcomes_;
    std::size_t claimed_ = 0;
    std::size_t counted_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
};

// Seconds still needed by a point, from its run rate and how far it is from either limit.
double remainingSeconds(const PointResult& p, const SweepPlan& plan, double pointElapsed) {
    if (p.runs == 0) return NAN;
    double perRun = pointElapsed / static_cast<double>(p.runs);
    double needed = static_cast<double>(plan.maxRuns);
    std::size_t errors = p.stopCounts().symbols.errors;
    if (errors > 0)
        needed = std::min(needed, std::ceil(static_cast<double>(p.runs) * plan.targetErrors /
                                            static_cast<double>(errors)));
    return std::max(0.0, needed - static_cast<double>(p.runs)) * perRun;
}

}  // namespace

bool PointResult::sameCounts(const PointResult& o) const {
    return channel == o.channel && EsNodB == o.EsNodB && stopPath == o.stopPath && runs == o.runs &&
           syncOff == o.syncOff && plain == o.plain && equalized == o.equalized;
}

StopPath resolveStopPath(StopPath path, const std::string& channel) {
    if (path != StopPath::automatic) return path;
    return channelKind(channel) == ChannelKind::fading ? StopPath::equalized : StopPath::plain;
}

const char* stopPathName(StopPath path) {
    switch (path) {
        case StopPath::plain:
            return "plain";
        case StopPath::equalized:
            return "equalized";
        case StopPath::automatic:
            break;
    }
    return "auto";
}

std::uint32_t runSeed(std::uint64_t seed, std::size_t point, std::size_t run, unsigned stream) {
    std::uint64_t h = splitmix64(seed);
    h = splitmix64(h ^ point);
    h = splitmix64(h ^ run);
    h = splitmix64(h ^ stream);
    return static_cast<std::uint32_t>(h >> 32);
}

std::vector<PointResult> runSweep(const ChainSettings& base, const SweepPlan& plan,
                                  std::uint64_t seed, const ProgressFn& progress,
                                  const PointFn& onPoint) {
    std::vector<std::string> channels = plan.channels;
    if (channels.empty()) channels.push_back(base.channel);
    std::vector<double> esno = plan.esno;
    if (esno.empty()) esno.push_back(base.EsNodB);

    const std::size_t points = channels.size() * esno.size();
    const auto threads = static_cast<unsigned>(
        std::clamp<std::size_t>(plan.threads, 1, std::max<std::size_t>(plan.maxRuns, 1)));
    const auto sweepStart = Clock::now();
    std::vector<PointResult> results;
    results.reserve(points);

    for (const auto& channel : channels) {
        for (double e : esno) {
            PointResult result;
            result.channel = channel;
            result.EsNodB = e;
            result.stopPath = resolveStopPath(plan.stopPath, channel);
            const auto pointStart = Clock::now();
            PointWork work(base, plan, seed, results.size(), result);

            std::vector<std::thread> pool;
            for (unsigned t = 0; t < threads; ++t) pool.emplace_back([&work] { work.worker(); });
            while (!work.waitFor(std::chrono::milliseconds(250))) {
                if (!progress) continue;
                PointResult now = work.snapshot();
                double pointElapsed =
                    std::chrono::duration<double>(Clock::now() - pointStart).count();
                progress({results.size(), points, &now, plan.maxRuns, plan.targetErrors,
                          std::chrono::duration<double>(Clock::now() - sweepStart).count(),
                          remainingSeconds(now, plan, pointElapsed)});
            }
            for (auto& t : pool) t.join();
            work.rethrow();

            result.seconds = std::chrono::duration<double>(Clock::now() - pointStart).count();
            if (progress)
                progress({results.size(), points, &result, plan.maxRuns, plan.targetErrors,
                          std::chrono::duration<double>(Clock::now() - sweepStart).count(), 0});
            if (onPoint) onPoint(result);
            results.push_back(std::move(result));
        }
    }
    return results;
}

}  // namespace wfcli
