/*
 * Runs a sweep or joins finished sweep files, and writes the result as CSV, JSON or both. A sweep
 * checks its plan, opens the output and writes the header; each point's row then goes out from a
 * callback as the point ends, while the JSON is built from the returned points at the end. SIGINT
 * and SIGTERM only set a flag handed to the engine, so an interrupted sweep still returns its
 * points and gets its own exit code. A merge joins everything in memory before it opens a CSV
 * file.
 */
#include "sweep_command.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <sstream>

#include "core/error.hpp"
#include "csv.hpp"
#include "json.hpp"
#include "merge.hpp"
#include "output.hpp"
#include "progress.hpp"

namespace wfcli {

namespace {

// Global because a signal handler gets no context of its own; the running sweep reads it through
// the pointer in SweepHooks.
std::atomic<bool> gInterrupted{false};
// A handler may touch an atomic only if it is lock-free; with a hidden lock, a signal landing
// during another access could deadlock.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onSignal(int) {
    gInterrupted.store(true);
}

// SIGINT and SIGTERM end the sweep cleanly for as long as this lives.
class SignalGuard {
  public:
    // sa_flags stays zero: without SA_RESETHAND a second signal again just sets the flag, and
    // without SA_RESTART a blocking system call can return early with EINTR.
    SignalGuard() {
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &oldInt_);
        sigaction(SIGTERM, &sa, &oldTerm_);
    }
    ~SignalGuard() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }

  private:
    struct sigaction oldInt_ {
    }, oldTerm_{};
};

// One JSON document of the same settings and columns as the CSV (numbers as the other
// reports write them: NaN and infinities as strings; an empty field, missing, as null).
Json sweepJson(const Settings& settings, const PathSet& paths,
               const std::vector<PointResult>& points, bool complete, std::size_t runs,
               double seconds) {
    Json j;
    auto& s = j["settings"] = Json::object();
    for (const auto& [k, v] : settings) s[k] = v;
    auto& rows = j["points"] = Json::array();
    const auto columns = csvColumns(paths);
    for (const auto& p : points) {
        Json row;
        for (const auto& c : columns) {
            // Numbers go through the CSV text and back, so both outputs carry the same rounding: a
            // field printed as 0.0012 becomes 0.0012 in the JSON too.
            const std::string f = csvField(c, p);
            if (c.text())
                row[c.name] = f;
            else if (f.empty())
                row[c.name] = nullptr;
            else
                row[c.name] = jsonNumber(std::strtod(f.c_str(), nullptr));
        }
        rows.push_back(std::move(row));
    }
    if (complete) j["complete"] = {{"runs", runs}, {"seconds", seconds}};
    return j;
}

}  // namespace

int sweepCommand(const Options& o, MpiSession& mpi) {
    const auto seed = static_cast<std::uint64_t>(o.chain.seed);  // checked by the parser
    if (std::string why = checkPlan(o.sweep); !why.empty()) throw UsageError(why);

    SweepInfo info{o.commandLine, utcNow(), hostName(), "", static_cast<unsigned>(mpi.size()),
                   seed,          o.chain,  o.sweep};
    const Settings settings = sweepSettings(info);

    // With --json and no --csv, standard output carries the JSON alone. The file is opened
    // only now that every setting has passed, and the header goes out at once.
    const bool csvOut = !o.csvPath.empty() || !o.json;
    std::optional<Output> csv;
    if (csvOut) o.csvPath.empty() ? csv.emplace() : csv.emplace(o.csvPath);
    // Formats into memory first, so the output receives each piece of text in one write; without a
    // CSV output it does nothing.
    auto put = [&](auto write) {
        if (!csv) return;
        std::ostringstream text;
        write(text);
        csv->write(text.str());
    };
    put([&](std::ostream& os) { writeCsvHeader(os, settings, o.sweep.pathSet()); });

    ProgressLine line(o.progress && isatty(STDERR_FILENO));
    // False only when the rows themselves go to a terminal on standard output, where a summary
    // would repeat them.
    const bool summaries = !(o.csvPath.empty() && csv && csv->terminal());
    ProgressFn progress;
    if (line.enabled()) progress = [&line](const SweepProgress& p) { line.update(p); };

    // Cleared before the handlers go in: the other order could wipe out a signal that arrived in
    // between.
    gInterrupted.store(false);
    SignalGuard guard;
    const auto start = std::chrono::steady_clock::now();
    std::size_t runs = 0;
    auto onPoint = [&](const PointResult& p) {
        runs += p.runs;
        line.clear();
        put([&](std::ostream& os) { writeCsvRow(os, p); });
        line.pointDone(p, summaries);
    };
    SweepHooks hooks{mpi.workers(), &gInterrupted};
    std::vector<PointResult> points = runSweep(o.chain, o.sweep, seed, progress, onPoint, hooks);
    mpi.release();
    line.clear();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // An interrupt ends the sweep after the current point, so the last entry tells. The empty test
    // keeps back() valid, and an empty list counts as not interrupted.
    const bool interrupted = !points.empty() && points.back().status == PointStatus::partial;
    // Left out after an interrupt, which is how a later merge recognises the file as unfinished.
    if (!interrupted) put([&](std::ostream& os) { writeCsvComplete(os, runs, seconds); });
    if (csv) csv->close();
    if (o.json) {
        Output out;
        out.write(
            jsonText(sweepJson(settings, o.sweep.pathSet(), points, !interrupted, runs, seconds)));
    }
    if (interrupted) {
        const PointResult& p = points.back();
        std::fprintf(stderr,
                     "wfchain: interrupted: %s %s dB written as partial after %zu run(s); the "
                     "file has no \"# complete\" line\n",
                     p.channel.c_str(), formatNumber(p.EsNodB).c_str(), p.runs);
        return kInterruptedExit;
    }
    return 0;
}

int mergeCommand(const Options& o) {
    if (o.files.size() < 1) throw UsageError("merge needs the sweep files to join");
    std::vector<SweepPiece> files;
    for (const auto& path : o.files) files.push_back(readSweepPiece(path));
    for (const auto& f : files)
        if (!f.complete)
            std::fprintf(stderr,
                         "wfchain: note: %s has no \"# complete\" line (an interrupted or "
                         "unfinished sweep): its %zu written point(s) are merged as they are\n",
                         f.path.c_str(), f.points.size());
    MergedSweep m = mergeSweeps(files);
    Settings settings = m.settings;
    std::string sources;
    for (const auto& path : o.files) sources += (sources.empty() ? "" : " ") + path;
    // Both entries are inserted at the front, so the header reads merge_date, merged, then the
    // joined settings.
    settings.insert(settings.begin(), {"merged", sources});
    settings.insert(settings.begin(), {"merge_date", utcNow()});

    // Everything is read and checked before the output is opened: a refusal overwrites nothing.
    std::ostringstream text;
    writeCsvHeader(text, settings, m.paths);
    for (const auto& p : m.points) writeCsvRow(text, p);
    if (m.complete) writeCsvComplete(text, m.runs, m.seconds);
    if (o.json) {
        Output out;
        out.write(jsonText(sweepJson(settings, m.paths, m.points, m.complete, m.runs, m.seconds)));
        if (o.csvPath.empty()) return 0;
    }
    Output out = o.csvPath.empty() ? Output() : Output(o.csvPath);
    out.write(text.str());
    out.close();
    return 0;
}

}  // namespace wfcli
