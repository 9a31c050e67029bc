// Error-rate sweep: the chain over Es/N0 values and channels, each point until a target
// number of symbol errors or a run limit, reproducible from one seed whatever the thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "chain.hpp"

namespace wfcli {

// The path whose symbol errors stop a point. Automatic: the plain path for noise only or no
// channel, the equalized path through a fading condition (where the plain path stays near 1/2).
enum class StopPath { automatic, plain, equalized };

struct SweepPlan {
    std::vector<std::string> channels;  // empty: the chain settings' channel
    std::vector<double> esno;           // empty: the chain settings' Es/N0
    std::size_t targetErrors = 100;     // symbol errors on the stop path
    std::size_t maxRuns = 100;          // chain runs per point at most
    unsigned threads = 1;
    StopPath stopPath = StopPath::automatic;
};

struct PointResult {
    std::string channel;
    double EsNodB = 0;
    StopPath stopPath = StopPath::plain;  // resolved: plain or equalized
    std::size_t runs = 0;
    std::size_t syncOff = 0;  // runs whose frame start was neither expected sample
    PathCounts plain, equalized;
    double seconds = 0;

    // The counts of the stop path.
    const PathCounts& stopCounts() const {
        return stopPath == StopPath::equalized ? equalized : plain;
    }
    // Equal in everything but the elapsed time.
    bool sameCounts(const PointResult& o) const;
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

StopPath resolveStopPath(StopPath path, const std::string& channel);
const char* stopPathName(StopPath path);  // "auto", "plain" or "equalized"

// The seed of one run: a mix of the global seed, the point and run index and the stream
// (0 for the sender, 1 for the channel), in 0 .. 2^32 - 1.
std::uint32_t runSeed(std::uint64_t seed, std::size_t point, std::size_t run, unsigned stream);

// Runs the points (channels outer, Es/N0 inner) one after another; each point's runs are
// shared by plan.threads threads. onPoint is called as each point ends, progress about every
// quarter of a second from the calling thread. A wf::Error in any run ends the sweep.
std::vector<PointResult> runSweep(const ChainSettings& base, const SweepPlan& plan,
                                  std::uint64_t seed, const ProgressFn& progress = {},
                                  const PointFn& onPoint = {});

// CSV: '#' comment lines (command line, version, seed, settings, stop rule), the column
// names, then one row per point.
void writeCsvHeader(std::ostream& os, const std::string& commandLine, const ChainSettings& base,
                    const SweepPlan& plan, std::uint64_t seed);
void writeCsvRow(std::ostream& os, const PointResult& p);

}  // namespace wfcli
