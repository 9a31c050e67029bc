/*
 * Reads sweep files back into counts and joins them into one sweep. A file's text goes through the
 * sweep parser, then each row's fields are turned back into text and handed to the reader of the
 * column table, which fills a PointResult. The merge first compares every file's identity settings
 * with those of the first file, then groups the rows by channel and Es/N0 and adds up those whose
 * run ranges follow each other exactly. Errors name a file and, where one is known, a line, so
 * line numbers travel beside the settings and points. The grouping holds pointers into the input
 * pieces, which must stay unchanged until the merge returns.
 */
#include "merge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

#include "core/error.hpp"

namespace wfcli {

namespace {

constexpr const char* kMismatch = wf::ids::kMergeMismatch;

// Being noreturn, this lets bitsPerSymbolOf end in its catch block without a return value.
[[noreturn]] void bad(const std::string& path, std::size_t line, const std::string& why) {
    wf::raise(kBadSweepFile, path + ":" + std::to_string(line) + ": " + why);
}

// The first match wins. The pointer leads into `s`, so it must not be kept across an insertion
// into the settings.
const std::string* setting(const Settings& s, const std::string& key) {
    for (const auto& [k, v] : s)
        if (k == key) return &v;
    return nullptr;
}

// The waveform a file's settings describe, for its Eb/N0.
double bitsPerSymbolOf(const SweepPiece& f) {
    // A key the file does not name leaves the default of ChainSettings in place.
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

// The 1-based line of the first "# key: ..." line of `key` (the parser keeps no lines); 1
// when it cannot be found.
std::size_t settingLine(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    // The colon and space after the key are part of the match, so "seed" does not stop at a "#
    // seed_rule: " line.
    for (std::size_t n = 1; std::getline(in, line); ++n)
        if (line.rfind("# " + key + ": ", 0) == 0) return n;
    return 1;
}

// The 1-based line of the column names: the first line that is not a comment.
std::size_t columnLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::size_t n = 1;
    for (; std::getline(in, line); ++n)
        if (!line.empty() && line[0] != '#') return n;
    return n;
}

// A field as the column table writes it, from the parsed number or text.
std::string fieldText(const SweepColumn& c, std::size_t row) {
    if (c.text) return c.texts[row];
    const double x = c.numbers[row];
    if (std::isnan(x)) return "";  // missing, or nan: neither is a count
    // Whole values below 2^53 are written as plain digits, so a count of 1500000 returns as
    // "1500000" with no exponent.
    if (x == std::floor(x) && std::fabs(x) < 9007199254740992.0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", x);
        return buf;
    }
    return formatNumber(x);
}

}  // namespace

SweepPiece readSweepPiece(const std::string& path) {
    const SweepFile file = readSweepCsv(path);
    SweepPiece f;
    f.path = path;
    // The completion line is kept out of the settings and goes into its own fields. It tells about
    // one file, not about the campaign.
    for (const auto& kv : file.settings)
        if (kv.first != "complete") f.settings.push_back(kv);
    f.complete = file.complete;
    const auto genie = file.setting("genie");
    if (!file.setting("seed_rule") || !genie)
        bad(path, 1, "not a sweep of this program (no seed_rule and genie settings)");
    // Files from before these settings ran the sinusoid generator, no untracked path and no
    // decoder-aided pass.
    for (auto [key, value] :
         {std::pair{"fading", "sinusoids"}, {"untracked", "no"}, {"aided", "off"}})
        if (!file.setting(key)) f.settings.emplace_back(key, value);
    // The untracked setting can be dereferenced here because the loop above has added it where the
    // file had none.
    const auto paths = pathSetOf(*genie, *setting(f.settings, "untracked"));
    if (!paths) bad(path, settingLine(path, "genie"), "malformed genie or untracked setting");
    f.paths = *paths;
    for (const auto& kv : f.settings)
        f.settingLines.push_back(isIdentitySetting(kv.first) ? settingLine(path, kv.first) : 0);
    if (f.complete) {
        const auto done = file.setting("complete");
        unsigned long long runs = 0;
        double seconds = 0;
        // Both numbers must be read: "runs 2000, seconds 12.5" gives 2000 and 12.5, while a line
        // cut off after the runs is refused.
        if (!done || std::sscanf(done->c_str(), "runs %llu, seconds %lf", &runs, &seconds) != 2)
            bad(path, file.rowLines.empty() ? 1 : file.rowLines.back() + 1,
                "malformed \"# complete\" line");
        f.runs = runs;
        f.seconds = seconds;
    }
    const std::size_t headerLine = columnLine(path);
    const auto columns = csvColumns(f.paths);
    std::vector<const SweepColumn*> found;
    for (const auto& c : columns) {
        // Columns are found by name, so their order in the file does not matter. The pointers lead
        // into `file`, which lives until the return.
        const SweepColumn* col = file.column(c.name);
        if (!col) bad(path, headerLine, "no column " + c.name + " (made by another version?)");
        found.push_back(col);
    }
    for (std::size_t r = 0; r < file.rows(); ++r) {
        PointResult p;
        p.paths = f.paths;
        // The status first: it says whether empty counts are allowed.
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t i = 0; i < columns.size(); ++i) {
                // Pass 0 takes the status column and pass 1 the others.
                if ((columns[i].role == ColumnRole::status) != (pass == 0)) continue;
                const std::string text = fieldText(*found[i], r);
                if (!readCsvField(columns[i], text, p))
                    bad(path, file.rowLines[r], "column " + columns[i].name + ": '" + text + "'");
            }
        f.points.push_back(std::move(p));
        f.pointLines.push_back(file.rowLines[r]);
    }
    // This figure comes from the waveform settings and not from a row, so every point of the file
    // gets the same one.
    const double b = bitsPerSymbolOf(f);
    for (auto& p : f.points) p.dataBitsPerSymbol = b;
    return f;
}

MergedSweep mergeSweeps(const std::vector<SweepPiece>& files) {
    MergedSweep out;
    if (files.empty()) return out;
    const SweepPiece& first = files.front();
    out.paths = first.paths;
    out.complete = true;
    for (const SweepPiece& f : files) {
        // The first file is compared with itself too, which cannot fail and keeps the loop simple.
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
        // A setting outside the identity keeps its value only if every file has it with the same
        // text.
        std::string v = value;
        for (const SweepPiece& f : files) {
            const std::string* other = setting(f.settings, key);
            if (!other || *other != value) v = "mixed";
        }
        out.settings.emplace_back(key, v);
    }

    // Pieces of each point in order of first appearance.
    struct Piece {
        const PointResult* point;
        const SweepPiece* file;
        std::size_t line;
    };
    std::vector<std::vector<Piece>> pieces;
    // Maps a channel and Es/N0 to a position in `pieces`. The Es/N0 values must be equal as
    // doubles to meet in one point.
    std::map<std::pair<std::string, double>, std::size_t> index;
    for (const SweepPiece& f : files)
        for (std::size_t i = 0; i < f.points.size(); ++i) {
            const PointResult& p = f.points[i];
            // The size of `pieces` is the position a new point will take; for a known point
            // try_emplace ignores it and returns the stored one.
            auto [it, fresh] = index.try_emplace({p.channel, p.EsNodB}, pieces.size());
            if (fresh) pieces.emplace_back();
            pieces[it->second].push_back({&p, &f, f.pointLines[i]});
        }

    for (auto& list : pieces) {
        // Skipped rows hold no runs: they stand only where nothing else was measured.
        std::vector<Piece> measured;
        for (const Piece& pc : list)
            if (pc.point->status != PointStatus::skipped) measured.push_back(pc);
        // A point that was skipped in every file stays in the result, as its first row.
        if (measured.empty()) {
            out.points.push_back(*list.front().point);
            continue;
        }
        // With the ranges in order of their first run, comparing neighbours is enough to find an
        // overlap or a gap.
        std::sort(measured.begin(), measured.end(), [](const Piece& a, const Piece& b) {
            return a.point->firstRun < b.point->firstRun;
        });
        // The sum starts from the lowest range and so keeps its firstRun. Runs 0..1000 followed by
        // a piece with firstRun 1000 and 500 runs give 1500 runs from 0; a firstRun of 900 would
        // overlap and 1100 would leave a gap.
        PointResult sum = *measured.front().point;
        for (std::size_t k = 1; k < measured.size(); ++k) {
            const PointResult& p = *measured[k].point;
            const Piece& prev = measured[k - 1];
            // One past the last run of the piece before. As the pieces so far are contiguous, this
            // is also the end of the sum.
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
            for (std::size_t path = 0; path < kPathCount; ++path) {
                sum.path(path) += p.path(path);
                for (std::size_t m = 0; m < kMetricCount; ++m)
                    sum.squares[path][m] += p.squares[path][m];
            }
            sum.runs += p.runs;
            sum.syncOff += p.syncOff;
            sum.syncExact += p.syncExact;
            sum.syncNear += p.syncNear;
            sum.syncLost += p.syncLost;
            sum.seconds += p.seconds;
            // One partial piece makes the joined point partial, and the reason of the last such
            // piece stands.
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
