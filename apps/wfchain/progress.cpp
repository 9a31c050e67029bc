/*
 * Turns the state of a running sweep into one status line on standard error and, as points end,
 * into rows of a table. pointDone feeds finished points into the estimate; update asks that
 * estimate for the time left, has progressText fit the text to the terminal and redraws the line
 * in place. A flag remembers whether a line is on screen, so clear writes its escape codes just
 * when there is something to remove.
 */
#include "progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace wfcli {

// Cuts to whole units with floor instead of rounding, so the smaller unit can't show 60: 179.8 s
// gives "2 min 59 s". The last limit keeps the number of digits well inside buf.
std::string duration(double seconds) {
    char buf[48];
    if (!std::isfinite(seconds) || seconds < 0) return "?";
    if (seconds < 120)
        std::snprintf(buf, sizeof buf, "%.1f s", seconds);
    else if (seconds < 7200)
        std::snprintf(buf, sizeof buf, "%.0f min %02.0f s", std::floor(seconds / 60),
                      std::floor(std::fmod(seconds, 60)));
    else if (seconds < 172800)
        std::snprintf(buf, sizeof buf, "%.0f h %02.0f min", std::floor(seconds / 3600),
                      std::floor(std::fmod(seconds, 3600) / 60));
    else if (seconds < 86400.0 * 1e6)
        std::snprintf(buf, sizeof buf, "%.0f days", std::floor(seconds / 86400));
    else
        return "over a million days";
    return buf;
}

double SweepEstimate::remaining(const SweepProgress& p) const {
    if (!p.current) return NAN;
    const double doneTotal = std::accumulate(doneSeconds.begin(), doneSeconds.end(), 0.0);
    // p.elapsed covers the whole sweep, so the finished points come off to leave the current one.
    const double pointElapsed = std::max(0.0, p.elapsed - doneTotal);
    const std::size_t runs = doneRuns + p.current->runs;
    const double perRun = runs ? (doneTotal + pointElapsed) / static_cast<double>(runs) : NAN;

    // The current point: its own estimate, or the mean of the points done while it has none.
    double current = p.remaining;
    const double meanDone =
        doneSeconds.empty() ? NAN : doneTotal / static_cast<double>(doneSeconds.size());
    if (!std::isfinite(current)) current = std::max(0.0, meanDone - pointElapsed);
    if (!std::isfinite(current)) return NAN;

    // p.point counts from 0, and the test keeps the unsigned subtraction from wrapping: point 1 of
    // 5 leaves 3 later points.
    const std::size_t later = p.points > p.point + 1 ? p.points - p.point - 1 : 0;
    if (later == 0) return current;
    // Points done in 10 s and 20 s with a current one projected at 30 s give 20 s for each later
    // point.
    double perPoint =
        (doneTotal + pointElapsed + current) / static_cast<double>(doneSeconds.size() + 1);
    // A point can't go past its run limit, so at 0.1 s a run and a limit of 100 runs it counts for
    // at most 10 s.
    if (std::isfinite(perRun))
        perPoint = std::min(perPoint, perRun * static_cast<double>(p.maxRuns));
    return current + perPoint * static_cast<double>(later);
}

// Needs p.current to be set; update tests that before it calls.
std::string progressText(const SweepProgress& p, double remaining, std::size_t width) {
    const PointResult& r = *p.current;
    char buf[160];
    // Parts in the order shown; dropped from the least needed (highest rank) until it fits.
    struct Part {
        std::string text;
        int rank;
    };
    std::vector<Part> parts;
    std::snprintf(buf, sizeof buf, "point %zu/%zu", p.point + 1, p.points);
    parts.push_back({buf, 0});
    std::snprintf(buf, sizeof buf, "%s %g dB", r.channel.c_str(), r.EsNodB);
    parts.push_back({buf, 2});
    std::snprintf(buf, sizeof buf, "runs %zu/%zu", r.runs, p.maxRuns);
    parts.push_back({buf, 3});
    std::snprintf(buf, sizeof buf, "%s %s errors %zu/%zu", stopPathName(r.stopPath),
                  stopMetricName(r.stopMetric), r.stopCount().errors, p.targetErrors);
    parts.push_back({buf, 4});
    parts.push_back({"elapsed " + duration(p.elapsed), 5});
    parts.push_back({"remaining " + duration(remaining), 1});

    // One column stays free, so that a full line doesn't wrap and leave the carriage return on the
    // wrong row.
    const std::size_t room = width > 1 ? width - 1 : 0;
    // Elapsed time goes first, then errors, runs, channel and time left. The point number has rank
    // 0 and stays, cut short if even that is too wide.
    for (;;) {
        std::string line;
        for (const auto& part : parts) line += (line.empty() ? "" : "  ") + part.text;
        if (line.size() <= room || parts.size() == 1) return line.substr(0, room);
        auto worst = std::max_element(parts.begin(), parts.end(),
                                      [](const Part& a, const Part& b) { return a.rank < b.rank; });
        parts.erase(worst);
    }
}

std::size_t terminalWidth() {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    if (const char* c = std::getenv("COLUMNS")) {
        char* end = nullptr;
        const long n = std::strtol(c, &end, 10);
        // Takes COLUMNS just when its whole text is a number from 1 to 9999; "80x" fails the test
        // on end and gives the default.
        if (end != c && *end == '\0' && n > 0 && n < 10000) return static_cast<std::size_t>(n);
    }
    return 80;
}

void ProgressLine::update(const SweepProgress& p) {
    if (!enabled_ || !p.current) return;
    const std::string text = progressText(p, estimate_.remaining(p), terminalWidth());
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressLine::clear() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

// The estimate learns from the point even when drawing is off or no row is wanted, so this comes
// before both early returns.
void ProgressLine::pointDone(const PointResult& p, bool summary) {
    estimate_.doneSeconds.push_back(p.seconds);
    estimate_.doneRuns += p.runs;
    if (!enabled_) return;
    clear();
    if (!summary) return;
    // A table that fits 80 columns: the header once, then one row per point.
    if (!headerShown_)
        std::fprintf(stderr,
                     "symbol error rates and bit error rates after soft decoding, per point\n"
                     "%-16s %6s %10s %10s %10s %10s  %s\n",
                     "point", "runs", "SER plain", "SER eq.", "BER plain", "BER eq.", "time");
    headerShown_ = true;
    char point[64];
    std::snprintf(point, sizeof point, "%s %g dB", p.channel.c_str(), p.EsNodB);
    std::fprintf(stderr, "%-16s %6zu %10.3e %10.3e %10.3e %10.3e  %s\n", point, p.runs,
                 p.plain.symbols.rate(), p.equalized.symbols.rate(), p.plain.soft.rate(),
                 p.equalized.soft.rate(), duration(p.seconds).c_str());
    std::fflush(stderr);
}

}  // namespace wfcli
