/*
 * Turns the results of a sweep into the text of its file and takes fields of that text back into a
 * result. The column list made by csvColumns drives this: the header prints its names, a row asks
 * csvField for one field per column, and readCsvField does the reverse for a single field, with
 * the column's role choosing the member and its path and metric the count. Header and rows each
 * build the list from a PathSet, so they line up only when both are given the same paths. A file
 * is written as header, then rows, then the completion line, each flushed as it is made.
 */
#include "csv.hpp"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <optional>
#include <ostream>

#include "seeds.hpp"

#ifndef WF_VERSION
// Stands in when the build defines no version; the text still lands in the "version" setting,
// which is one of the identity settings.
#define WF_VERSION "unknown"
#endif
#include "revision.hpp"  // WF_REVISION, written at build time

namespace wfcli {

namespace {

// The count families: the column of their totals and, per metric, the stem of its error and
// rate columns ("<errors>_<path>", "<rate>_<path>").
struct MetricNames {
    // Index given to metricCount and the second index of PointResult::squares.
    std::size_t metric;
    // Null for the soft metrics 3 and 5, which share the total of the hard metric before them.
    // csvColumns reads it only for the first metric of a family, so a family must start with an
    // entry that has one.
    const char* total;  // written before the first metric of the family
    const char* errors;
    const char* rate;
};

// Looked up by position as kMetricNames[m], so entry m must describe metric m: reordering the
// entries would put the wrong names over the counts.
constexpr MetricNames kMetricNames[] = {
    {0, "symbols", "symbol_errors", "SER"},          {1, "coded_bits", "coded_errors", "coded_BER"},
    {2, "decoded_bits", "hard_errors", "hard_BER"},  {3, nullptr, "soft_errors", "soft_BER"},
    {4, "blocks", "block_errors_hard", "BLER_hard"}, {5, nullptr, "block_errors_soft", "BLER_soft"},
};

// Families: metrics written path by path together (decoded bits: hard and soft per path).
constexpr std::size_t kFamilies[][2] = {{0, 0}, {1, 1}, {2, 3}, {4, 5}};

std::string join(const std::vector<std::string>& parts, const char* sep) {
    std::string s;
    for (const auto& p : parts) s += (s.empty() ? "" : sep) + p;
    return s;
}

std::string whole(std::uint64_t x) {
    return std::to_string(x);
}

// The whole text must be digits: a sign, a space, trailing characters, an empty field or a value
// beyond 64 bits gives false. With trailing characters x is already overwritten, as "12x" leaves
// 12 in it, so x counts only when the result is true.
bool parseWhole(const std::string& t, std::uint64_t& x) {
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
    return !t.empty() && ec == std::errc() && p == t.data() + t.size();
}

// Reads back what formatNumber writes, including its three words for values that are not finite.
// As in parseWhole, text left over after the number makes it fail.
bool parseNumber(const std::string& t, double& x) {
    if (t == "nan") return x = NAN, true;
    if (t == "inf") return x = INFINITY, true;
    if (t == "-inf") return x = -INFINITY, true;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
    return !t.empty() && ec == std::errc() && p == t.data() + t.size();
}

// Rates are rounded to six decimals of the mantissa, 0.00125 becoming "1.250000e-03". That loses
// nothing on a merge, as rates are made again from the counts. NaN is spelled out here because
// printf may give it a sign.
std::string rateText(double x) {
    if (std::isnan(x)) return "nan";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6e", x);
    return buf;
}

}  // namespace

std::string formatNumber(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    // The shortest form that reads back to the same double takes at most 24 characters, so the
    // buffer suffices. to_chars writes no terminator, hence the string made from the two pointers.
    char buf[32];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, p);
}

std::string utcNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // UTC, which the literal Z in the format below promises; the reentrant call fills a local tm
    // and not a shared one.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string hostName() {
    char buf[256] = {};
    // The size passed leaves the last zero of buf untouched, so a name cut to fit still ends in a
    // terminator.
    if (gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "unknown";
    return buf;
}

// genieSymbol shows only together with genie; without genie the setting is "no" whatever
// genieSymbol holds.
std::string genieSetting(const PathSet& paths) {
    if (paths.genie && paths.genieSymbol) return "probe,symbol";
    return paths.genie ? "yes" : "no";
}

// Accepts exactly the words genieSetting and the "untracked" setting use. Case, spaces or the
// order "symbol,probe" make it malformed, and no partly filled set is returned.
std::optional<PathSet> pathSetOf(const std::string& genie, const std::string& untracked) {
    PathSet p;
    if (genie == "probe,symbol")
        p.genie = p.genieSymbol = true;
    else if (genie == "yes")
        p.genie = true;
    else if (genie != "no")
        return std::nullopt;
    if (untracked != "yes" && untracked != "no") return std::nullopt;
    p.untracked = untracked == "yes";
    return p;
}

Settings sweepSettings(const SweepInfo& i) {
    const auto& w = i.base.waveform;
    const auto& sh = i.base.shaping;
    const auto& p = i.plan;
    std::vector<std::string> channels = p.channels, esno;
    // An empty list in the plan means the single channel or Es/N0 of the base settings, so the
    // header names a value in either case.
    if (channels.empty()) channels.push_back(i.base.channel);
    for (double e : p.esno.empty() ? std::vector<double>{i.base.EsNodB} : p.esno)
        esno.push_back(formatNumber(e));
    // Limits left at zero are written as words: min_runs as the automatic rule, max_seconds and
    // stop_below as "none". An empty revision falls back to the one built in.
    return {
        {"date", i.date},
        {"host", i.host},
        {"version", WF_VERSION},
        {"revision", i.revision.empty() ? WF_REVISION : i.revision},
        {"command", i.commandLine},
        {"seed", whole(i.seed)},
        {"seed_rule", kSeedRule},
        {"threads", whole(p.threads)},
        {"ranks", whole(i.ranks)},
        {"mode", w.modointer},
        {"K", formatNumber(w.codLength)},
        {"M", formatNumber(w.M)},
        {"ntlc", formatNumber(w.N_tlc)},
        {"nfixa", formatNumber(w.N_fixa)},
        {"nframe", formatNumber(i.base.nframe)},
        {"rolloff", formatNumber(sh.rolloffFactor)},
        {"pulse_delay", formatNumber(sh.pulseDelay)},
        {"oversampling", formatNumber(sh.oversamplingFactor)},
        {"genie", genieSetting(p.pathSet())},
        {"untracked", p.untracked ? "yes" : "no"},
        {"fading", i.base.fading},
        {"aided", i.base.aided},
        {"channels", join(channels, ",")},
        {"esno", join(esno, ",")},
        {"stop_metric", stopMetricName(p.stopMetric)},
        {"stop_path", stopPathName(p.stopPath)},
        {"target_errors", whole(p.targetErrors)},
        {"min_runs", p.minRuns ? whole(p.minRuns)
                               : "auto (" + whole(kDefaultFadingMinRuns) +
                                     " through fading, at most max_runs; 1 otherwise)"},
        {"max_runs", whole(p.maxRuns)},
        {"first_run", whole(p.firstRun)},
        {"max_seconds", p.maxSeconds > 0 ? formatNumber(p.maxSeconds) : "none"},
        {"stop_below", p.stopBelow > 0 ? formatNumber(p.stopBelow) : "none"},
        {"intervals",
         "95 %; Wilson for symbols, coded bits and blocks on awgn and none; otherwise Student t "
         "from the run-to-run spread, at least as wide as Wilson"},
    };
}

// The keys must be spelled as in sweepSettings; one renamed there alone would silently stop
// counting as identity. Channels, Es/N0 list, run range, stopping rule, threads and host are left
// out, so files may differ in them.
bool isIdentitySetting(const std::string& key) {
    for (const char* k :
         {"version", "seed", "seed_rule", "mode", "K", "M", "ntlc", "nfixa", "nframe", "rolloff",
          "pulse_delay", "oversampling", "genie", "untracked", "fading", "aided"})
        if (key == k) return true;
    return false;
}

// A role not listed counts as a number, so a new role that holds words has to be added here. A
// number's field can still read "nan" or "inf", or be empty for a skipped point.
bool CsvColumn::text() const {
    return role == ColumnRole::channel || role == ColumnRole::stopPath ||
           role == ColumnRole::stopMetric || role == ColumnRole::status ||
           role == ColumnRole::statusReason;
}

// A path that did not run gets no columns at all. Each one that did adds an error count, a rate
// and two bounds for each of the six metrics, 24 columns, besides its sums of squares.
std::vector<CsvColumn> csvColumns(const PathSet& paths) {
    std::vector<CsvColumn> c{{"channel", ColumnRole::channel},
                             {"EsNodB", ColumnRole::EsNodB},
                             {"EbNodB", ColumnRole::EbNodB},
                             {"stop_path", ColumnRole::stopPath},
                             {"stop_metric", ColumnRole::stopMetric}};
    for (const auto& family : kFamilies) {
        // The total has one column per family and carries path 0, so csvField prints the total of
        // path 0 for the family; readCsvField spreads it over the paths again.
        c.push_back({kMetricNames[family[0]].total, ColumnRole::total, 0, family[0]});
        for (std::size_t p = 0; p < kPathCount; ++p) {
            if (!paths.has(p)) continue;
            for (std::size_t m = family[0]; m <= family[1]; ++m) {
                const std::string suffix = std::string("_") + kPaths[p].suffix;
                const std::string rate = kMetricNames[m].rate + suffix;
                c.push_back({kMetricNames[m].errors + suffix, ColumnRole::errors, p, m});
                c.push_back({rate, ColumnRole::rate, p, m});
                c.push_back({rate + "_lo", ColumnRole::rateLo, p, m});
                c.push_back({rate + "_hi", ColumnRole::rateHi, p, m});
            }
        }
        // The theory column closes the symbol family, next to the measured symbol error rates.
        if (family[0] == 0) c.push_back({"SER_theory", ColumnRole::serTheory});
    }
    for (auto [name, role] : {std::pair{"sync_off", ColumnRole::syncOff},
                              {"sync_exact", ColumnRole::syncExact},
                              {"sync_near", ColumnRole::syncNear},
                              {"sync_lost", ColumnRole::syncLost},
                              {"first_run", ColumnRole::firstRun},
                              {"runs", ColumnRole::runs},
                              {"elapsed_s", ColumnRole::elapsed},
                              {"status", ColumnRole::status},
                              {"status_reason", ColumnRole::statusReason}})
        c.push_back({name, role});
    // Sums of squared per-run error counts: what a merge needs for the run-to-run spread.
    for (std::size_t p = 0; p < kPathCount; ++p)
        for (std::size_t m = 0; m < kMetricCount && paths.has(p); ++m)
            c.push_back({std::string(kMetricNames[m].errors) + "_" + kPaths[p].suffix + "_sumsq",
                         ColumnRole::squares, p, m});
    return c;
}

Interval rateInterval(const PointResult& p, std::size_t path, std::size_t metric) {
    const Count& c = metricCount(p.path(path), metric);
    const Interval w = wilsonInterval(c.errors, c.total);
    // Decoded bits, metrics 2 and 3, are left out whatever the channel: a decoder's errors come in
    // bursts, so counting the bits as independent would make the interval too narrow.
    const bool independent = channelKind(p.channel) != ChannelKind::fading &&
                             (metric == 0 || metric == 1 || metric >= 4);
    if (independent) return w;
    // Elements per run, in whole numbers: 3000 symbols over 3 runs give 1000. With no runs it is
    // 0, which avoids a division by zero.
    const std::uint64_t perRun = p.runs ? c.total / p.runs : 0;
    const Interval s = runSpreadInterval(c.errors, p.squares[path][metric], p.runs, perRun);
    // Where the spread yields no interval, NaN is reported and the Wilson interval does not stand
    // in for it.
    if (std::isnan(s.lo)) return s;
    // Each bound is widened on its own: a spread of 0.012 to 0.018 and a Wilson interval of 0.010
    // to 0.017 give 0.010 to 0.018.
    return {std::min(s.lo, w.lo), std::max(s.hi, w.hi)};
}

// Works in two steps. The first switch holds the fields that describe the point and are written
// even when it was skipped; the second holds what was measured. A new role belongs in the one that
// fits, or it comes out empty.
std::string csvField(const CsvColumn& c, const PointResult& p) {
    const bool skipped = p.status == PointStatus::skipped;
    // Taken before the role is looked at; for columns without a path and metric it is the count of
    // path 0, metric 0, and goes unused.
    const Count& count = metricCount(p.path(c.path), c.metric);
    switch (c.role) {
        case ColumnRole::channel:
            return p.channel;
        case ColumnRole::EsNodB:
            return formatNumber(p.EsNodB);
        case ColumnRole::EbNodB:
            // Eb/N0 spreads the symbol's energy over its data bits: an Es/N0 of 10 dB with 2 data
            // bits per symbol gives 10 - 3.01 = 6.99 dB.
            return formatNumber(p.EsNodB - 10 * std::log10(p.dataBitsPerSymbol));
        case ColumnRole::stopPath:
            return stopPathName(p.stopPath);
        case ColumnRole::stopMetric:
            return stopMetricName(p.stopMetric);
        case ColumnRole::firstRun:
            return whole(p.firstRun);
        case ColumnRole::runs:
            return whole(p.runs);
        case ColumnRole::status:
            return pointStatusName(p.status);
        case ColumnRole::statusReason:
            return p.statusReason;
        case ColumnRole::serTheory:
            return channelKind(p.channel) == ChannelKind::awgn
                       ? rateText(qpskSymbolErrorRate(p.EsNodB))
                       : "nan";
        default:
            break;
    }
    // Empty and not 0, so that a point never run cannot be taken for one measured without errors.
    if (skipped) return "";
    switch (c.role) {
        case ColumnRole::total:
            return whole(count.total);
        case ColumnRole::errors:
            return whole(count.errors);
        case ColumnRole::rate:
            return count.total ? rateText(count.rate()) : "nan";
        case ColumnRole::rateLo:
            return rateText(rateInterval(p, c.path, c.metric).lo);
        case ColumnRole::rateHi:
            return rateText(rateInterval(p, c.path, c.metric).hi);
        case ColumnRole::syncOff:
            return whole(p.syncOff);
        case ColumnRole::syncExact:
            return whole(p.syncExact);
        case ColumnRole::syncNear:
            return whole(p.syncNear);
        case ColumnRole::syncLost:
            return whole(p.syncLost);
        case ColumnRole::elapsed: {
            char buf[32];
            // Kept to the millisecond, so a time read back is the rounded one: 12.34567 returns as
            // 12.346.
            std::snprintf(buf, sizeof buf, "%.3f", p.seconds);
            return buf;
        }
        case ColumnRole::squares:
            return whole(p.squares[c.path][c.metric]);
        default:
            return "";
    }
}

// Needs p.paths set before a total is read, and p.status before an empty count, although the
// status column stands to the right of the counts. When the result is false, p may already hold
// part of the field, such as an unknown channel name.
bool readCsvField(const CsvColumn& c, const std::string& t, PointResult& p) {
    std::uint64_t n = 0;
    double x = 0;
    Count& count = metricCount(p.path(c.path), c.metric);
    switch (c.role) {
        case ColumnRole::channel:
            p.channel = t;
            return channelKind(t).has_value();
        case ColumnRole::EsNodB:
            return parseNumber(t, p.EsNodB);
        case ColumnRole::stopPath: {
            auto s = parseStopPath(t);
            if (s) p.stopPath = *s;
            // A row must name the path that decided its stop; the automatic choice is a setting of
            // the plan and is refused here.
            return s && *s != StopPath::automatic;
        }
        case ColumnRole::stopMetric: {
            auto s = parseStopMetric(t);
            if (s) p.stopMetric = *s;
            return s.has_value();
        }
        case ColumnRole::status:
            for (PointStatus s :
                 {PointStatus::complete, PointStatus::partial, PointStatus::skipped})
                if (t == pointStatusName(s)) return p.status = s, true;
            return false;
        case ColumnRole::statusReason:
            p.statusReason = t;
            return true;
        case ColumnRole::firstRun:
            return parseWhole(t, p.firstRun);
        case ColumnRole::runs:
            // Parsed into n first, so a malformed field leaves p.runs as it was; the counts below
            // do the same.
            return parseWhole(t, n) && (p.runs = n, true);
        default:
            break;
    }
    // Rates, intervals, theory and Eb/N0 are derived from the counts, never read.
    if (c.role == ColumnRole::rate || c.role == ColumnRole::rateLo ||
        c.role == ColumnRole::rateHi || c.role == ColumnRole::serTheory ||
        c.role == ColumnRole::EbNodB)
        return true;
    // The counts of a skipped point are empty.
    if (t.empty()) return p.status == PointStatus::skipped;
    switch (c.role) {
        case ColumnRole::total: {
            if (!parseWhole(t, n)) return false;
            // decoded_bits and blocks count for both decisions (the metric after them too)
            const std::size_t last = c.metric == 2 || c.metric == 4 ? c.metric + 1 : c.metric;
            // Undoes the sharing of one total column: decoded_bits of 5000 has metric 2 and last
            // 3, so 5000 goes to the hard and the soft count of each path in p.paths. Without this
            // the soft rates would have no total to divide by.
            for (std::size_t path = 0; path < kPathCount; ++path)
                for (std::size_t m = c.metric; m <= last && p.paths.has(path); ++m)
                    metricCount(p.path(path), m).total = n;
            return true;
        }
        case ColumnRole::errors:
            return parseWhole(t, n) && (count.errors = n, true);
        case ColumnRole::squares:
            return parseWhole(t, p.squares[c.path][c.metric]);
        case ColumnRole::syncOff:
            return parseWhole(t, n) && (p.syncOff = n, true);
        case ColumnRole::syncExact:
            return parseWhole(t, n) && (p.syncExact = n, true);
        case ColumnRole::syncNear:
            return parseWhole(t, n) && (p.syncNear = n, true);
        case ColumnRole::syncLost:
            return parseWhole(t, n) && (p.syncLost = n, true);
        case ColumnRole::elapsed:
            return parseNumber(t, p.seconds);
        default:
            return parseNumber(t, x);
    }
}

void writeCsvHeader(std::ostream& os, const Settings& settings, const PathSet& paths) {
    for (const auto& [k, v] : settings) os << "# " << k << ": " << v << '\n';
    os << "# Run r of point (channel, EsNodB) has the seeds of seed_rule; wfchain run "
          "--replay-of-seed replays it.\n";
    std::string line;
    for (const auto& c : csvColumns(paths)) line += (line.empty() ? "" : ",") + c.name;
    os << line << '\n';
    // Flushed at once, as each row is, so that what a sweep has finished is handed on even if it
    // is interrupted later.
    os.flush();
}

// The columns come from p.paths, which must be the set the header was written with, or the fields
// shift under the wrong names.
void writeCsvRow(std::ostream& os, const PointResult& p) {
    std::string line;
    // A flag, and not a test for an empty line as in the header, because fields may be empty: a
    // leading empty field still needs its comma.
    bool first = true;
    for (const auto& c : csvColumns(p.paths)) {
        if (!first) line += ',';
        first = false;
        std::string f = csvField(c, p);
        // The change is one way: a reason "a, b" is written "a; b" and read back so.
        for (char& ch : f)
            if (ch == ',' || ch == '\n') ch = ';';  // text fields never break the row
        line += f;
    }
    os << line << '\n';
    os.flush();
}

// Belongs after the last row, since it marks the sweep as finished; 120 runs in 3.5 s give "#
// complete: runs 120, seconds 3.500".
void writeCsvComplete(std::ostream& os, std::size_t runs, double seconds) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", seconds);
    os << "# complete: runs " << runs << ", seconds " << buf << '\n';
    os.flush();
}

}  // namespace wfcli
