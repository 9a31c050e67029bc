// The sweep file: "# key: value" settings, the column names, one row per point and a
// "# complete" marker; one table of columns serves the writer, the reader (merge) and JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stats.hpp"
#include "sweep.hpp"

namespace wfcli {

// What a sweep file says about how it was made.
struct SweepInfo {
    std::string commandLine;
    std::string date;  // UTC, ISO 8601
    std::string host;
    std::string revision;  // git describe at build time, "unknown" outside a checkout
    unsigned ranks = 1;
    std::uint64_t seed = 1;
    ChainSettings base;
    SweepPlan plan;
};

using Settings = std::vector<std::pair<std::string, std::string>>;

// The header's settings in order; the keys that decide what a run counts (isIdentitySetting)
// must agree between files that are merged.
Settings sweepSettings(const SweepInfo& info);
bool isIdentitySetting(const std::string& key);
std::string utcNow();    // e.g. 2026-12-18T20:30:00Z
std::string hostName();  // "unknown" when the system does not say

enum class ColumnRole {
    channel,
    EsNodB,
    EbNodB,
    stopPath,
    stopMetric,
    total,
    errors,
    rate,
    rateLo,
    rateHi,
    serTheory,
    syncOff,
    syncExact,
    syncNear,
    syncLost,
    firstRun,
    runs,
    elapsed,
    status,
    statusReason,
    squares
};

struct CsvColumn {
    std::string name;
    ColumnRole role;
    std::size_t path = 0;    // for counts, rates and squares
    std::size_t metric = 0;  // index into PathCounts (metricCount)
    bool text() const;
};

// The columns of a sweep with the paths it ran.
std::vector<CsvColumn> csvColumns(const PathSet& paths);

// The header's "genie" setting: "no", "yes" (the probe genie alone, as older files have it) or
// "probe,symbol"; pathSetOf reads it back with the "untracked" setting (none when malformed).
std::string genieSetting(const PathSet& paths);
std::optional<PathSet> pathSetOf(const std::string& genie, const std::string& untracked);
std::string csvField(const CsvColumn& c, const PointResult& p);
// Takes a field into `p` (rates and intervals are derived, not read; a total goes to the paths
// of `p.paths`); false when malformed.
bool readCsvField(const CsvColumn& c, const std::string& text, PointResult& p);

// 95 % interval of a rate: Wilson on the element counts where elements err independently
// (symbols and coded bits, and blocks, without fading), else from the run-to-run spread,
// widened to at least the Wilson interval.
Interval rateInterval(const PointResult& p, std::size_t path, std::size_t metric);

// Numbers as written: shortest exact form, "nan", "inf", "-inf".
std::string formatNumber(double x);

void writeCsvHeader(std::ostream& os, const Settings& settings, const PathSet& paths);
void writeCsvRow(std::ostream& os, const PointResult& p);
void writeCsvComplete(std::ostream& os, std::size_t runs, double seconds);

}  // namespace wfcli
