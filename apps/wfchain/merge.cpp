#include "merge.hpp"

#include <algorithm>
#include <fstream>
#include <map>

#include "core/error.hpp"

namespace wfcli {

namespace {

constexpr const char* kBadFile = kBadSweepFileId;
constexpr const char* kMismatch = kMergeMismatchId;

[[noreturn]] void bad(const std::string& path, std::size_t line, const std::string& why) {
    wf::raise(kBadFile, path + " line " + std::to_string(line) + ": " + why + ".");
}

std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> f;
    std::size_t at = 0;
    for (;;) {
        std::size_t next = line.find(',', at);
        f.push_back(line.substr(at, next - at));
        if (next == std::string::npos) return f;
        at = next + 1;
    }
}

const std::string* setting(const Settings& s, const std::string& key) {
    for (const auto& [k, v] : s)
        if (k == key) return &v;
    return nullptr;
}

// The waveform a file's settings describe, for its Eb/N0.
double bitsPerSymbolOf(const SweepFile& f) {
    ChainSettings base;
    auto num = [&](const char* key, double& into) {
        if (const std::string* v = setting(f.settings, key)) into = std::atof(v->c_str());
    };
    if (const std::string* m = setting(f.settings, "mode")) base.waveform.modointer = *m;
    num("K", base.waveform.codLength);
    num("M", base.waveform.M);
    num("ntlc", base.waveform.N_tlc);
    num("nfixa", base.waveform.N_fixa);
    try {
        return dataBitsPerSymbol(base);
    } catch (const wf::Error& e) {
        bad(f.path, 1, "its waveform settings are refused (" + e.message() + ")");
    }
}

}  // namespace

SweepFile readSweepFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) wf::raise(kBadFile, "Cannot read \"" + path + "\".");
    SweepFile f;
    f.path = path;
    std::vector<CsvColumn> columns;
    std::string line;
    std::size_t n = 0;
    bool markerSeen = false;
    while (std::getline(in, line)) {
        ++n;
        if (markerSeen) bad(path, n, "text after the \"# complete\" line");
        if (line.rfind("# ", 0) == 0 || line == "#") {
            const std::size_t colon = line.find(": ");
            if (colon == std::string::npos) continue;  // free text
            std::string key = line.substr(2, colon - 2), value = line.substr(colon + 2);
            if (key.empty() ||
                key.find_first_not_of("abcdefghijklmnopqrstuvwxyzKM_- ") != std::string::npos)
                continue;
            if (key == "complete") {
                if (columns.empty()) bad(path, n, "\"# complete\" before the column names");
                unsigned long long runs = 0;
                double seconds = 0;
                if (std::sscanf(value.c_str(), "runs %llu, seconds %lf", &runs, &seconds) != 2)
                    bad(path, n, "malformed \"# complete\" line");
                f.complete = markerSeen = true;
                f.runs = runs;
                f.seconds = seconds;
                continue;
            }
            if (!columns.empty()) bad(path, n, "a setting after the column names");
            f.settings.emplace_back(key, value);
            f.settingLines.push_back(n);
            continue;
        }
        if (columns.empty()) {
            const std::string* genie = setting(f.settings, "genie");
            if (!setting(f.settings, "seed_rule") || !genie)
                bad(path, n,
                    "not a wfchain sweep file (no seed_rule and genie settings before "
                    "the column names)");
            f.genie = *genie == "yes";
            columns = csvColumns(f.genie);
            std::string expected;
            for (const auto& c : columns) expected += (expected.empty() ? "" : ",") + c.name;
            if (line != expected) bad(path, n, "the column names are not those of this version");
            continue;
        }
        const auto fields = splitFields(line);
        if (fields.size() != columns.size())
            bad(path, n,
                "row of " + std::to_string(fields.size()) + " fields, not " +
                    std::to_string(columns.size()) + " (truncated?)");
        PointResult p;
        p.hasGenie = f.genie;
        // The status first: it says whether empty counts are allowed.
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i].role == ColumnRole::status && !readCsvField(columns[i], fields[i], p))
                bad(path, n, "column " + columns[i].name + ": '" + fields[i] + "'");
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (!readCsvField(columns[i], fields[i], p))
                bad(path, n, "column " + columns[i].name + ": '" + fields[i] + "'");
        f.points.push_back(std::move(p));
        f.pointLines.push_back(n);
    }
    if (columns.empty()) bad(path, n + 1, "no column names: empty, foreign or truncated");
    const double b = bitsPerSymbolOf(f);
    for (auto& p : f.points) p.dataBitsPerSymbol = b;
    return f;
}

MergedSweep mergeSweeps(const std::vector<SweepFile>& files) {
    MergedSweep out;
    if (files.empty()) return out;
    const SweepFile& first = files.front();
    out.genie = first.genie;
    out.complete = true;
    for (const SweepFile& f : files) {
        if (f.genie != first.genie)
            wf::raise(kMismatch, f.path + ": the genie path is " + (f.genie ? "" : "not ") +
                                     "in it but " + (first.genie ? "is" : "is not") + " in " +
                                     first.path + ".");
        for (std::size_t i = 0; i < first.settings.size(); ++i) {
            const auto& [key, value] = first.settings[i];
            if (!isIdentitySetting(key)) continue;
            const std::string* other = setting(f.settings, key);
            if (!other || *other != value) {
                std::size_t line = 0;
                for (std::size_t j = 0; j < f.settings.size(); ++j)
                    if (f.settings[j].first == key) line = f.settingLines[j];
                wf::raise(kMismatch, f.path + (line ? " line " + std::to_string(line) : "") + ": " +
                                         key + " is " + (other ? *other : "missing") + ", not " +
                                         value + " as in " + first.path + " line " +
                                         std::to_string(first.settingLines[i]) + ".");
            }
        }
        out.complete &= f.complete;
        out.runs += f.runs;
        out.seconds += f.seconds;
    }
    for (const auto& [key, value] : first.settings) {
        std::string v = value;
        for (const SweepFile& f : files) {
            const std::string* other = setting(f.settings, key);
            if (!other || *other != value) v = "mixed";
        }
        out.settings.emplace_back(key, v);
    }

    // Pieces of each point in order of first appearance.
    struct Piece {
        const PointResult* point;
        const SweepFile* file;
        std::size_t line;
    };
    std::vector<std::vector<Piece>> pieces;
    std::map<std::pair<std::string, double>, std::size_t> index;
    for (const SweepFile& f : files)
        for (std::size_t i = 0; i < f.points.size(); ++i) {
            const PointResult& p = f.points[i];
            auto [it, fresh] = index.try_emplace({p.channel, p.EsNodB}, pieces.size());
            if (fresh) pieces.emplace_back();
            pieces[it->second].push_back({&p, &f, f.pointLines[i]});
        }

    for (auto& list : pieces) {
        // Skipped rows hold no runs: they stand only where nothing else was measured.
        std::vector<Piece> measured;
        for (const Piece& pc : list)
            if (pc.point->status != PointStatus::skipped) measured.push_back(pc);
        if (measured.empty()) {
            out.points.push_back(*list.front().point);
            continue;
        }
        std::sort(measured.begin(), measured.end(), [](const Piece& a, const Piece& b) {
            return a.point->firstRun < b.point->firstRun;
        });
        PointResult sum = *measured.front().point;
        for (std::size_t k = 1; k < measured.size(); ++k) {
            const PointResult& p = *measured[k].point;
            const Piece& prev = measured[k - 1];
            const std::uint64_t end = prev.point->firstRun + prev.point->runs;
            auto where = [](const Piece& pc) {
                return pc.file->path + " line " + std::to_string(pc.line) + " (runs " +
                       std::to_string(pc.point->firstRun) + ".." +
                       std::to_string(pc.point->firstRun + pc.point->runs) + ")";
            };
            if (p.firstRun < end)
                wf::raise(kMismatch, where(measured[k]) + " overlaps " + where(prev) +
                                         ": the same seeds would count twice.");
            if (p.firstRun > end)
                wf::raise(kMismatch, where(measured[k]) + " leaves a gap after " + where(prev) +
                                         ": merge the runs between them too.");
            for (std::size_t path = 0; path < kPaths; ++path) {
                sum.path(path) += p.path(path);
                for (std::size_t m = 0; m < kMetrics; ++m)
                    sum.squares[path][m] += p.squares[path][m];
            }
            sum.runs += p.runs;
            sum.syncOff += p.syncOff;
            sum.seconds += p.seconds;
            if (p.status == PointStatus::partial) {
                sum.status = PointStatus::partial;
                sum.statusReason = p.statusReason;
            }
        }
        out.points.push_back(std::move(sum));
    }
    return out;
}

}  // namespace wfcli
