/*
 * Turns a sweep CSV into a PNG or SVG chart of error rates by generating a gnuplot script with its
 * data and running gnuplot on them. drawPlot checks the options, reads the sweep, has
 * makePlotScript build both texts in memory, writes them to a temporary folder, runs gnuplot and
 * publishes the picture once it passes a check. Static tables tie each command-line name to a
 * column, a legend text and a style; the option checkers and the script builder look names up in
 * the same tables. The script quotes the data path it is given, so the data must be written at
 * exactly that path.
 */
#include "plot.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>

#include "core/error.hpp"
#include "options.hpp"

// POSIX leaves this declaration to the program; runGnuplot hands it on so that gnuplot inherits
// the environment.
extern char** environ;

namespace wfcli {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPlotFailed = wf::ids::kPlotFailed;

// One table per choice serves the parsing, the help, the column names and the drawing.
struct MetricDef {
    const char* name;
    const char* prefix;  // the column is prefix + path
    const char* key;     // legend entry
    const char* axis;    // y label when it is the only metric
    const char* dash;    // gnuplot dash type
};
const MetricDef kMetrics[] = {
    {"ser", "SER_", "SER", "symbol error rate", "1"},
    {"coded", "coded_BER_", "coded BER", "coded bit error rate", "3"},
    {"hard", "hard_BER_", "decoded BER, hard", "decoded bit error rate (hard decisions)", "4"},
    {"soft", "soft_BER_", "decoded BER, soft", "decoded bit error rate (soft decisions)", "2"},
    {"bler", "BLER_soft_", "BLER, soft", "block error rate (soft decisions)", "5"},
    {"bler-hard", "BLER_hard_", "BLER, hard", "block error rate (hard decisions)", "(8,3,2,3,2,3)"},
};

// The name is both the word typed after --paths and the end of the column name: prefix "SER_" with
// path "eq" reads column "SER_eq".
struct PathDef {
    const char* name;
    const char* key;
    int point;  // gnuplot point type
};
constexpr PathDef kPathStyles[] = {{"plain", "plain path", 6},
                                   {"eq", "equalized path", 7},
                                   {"genie", "probe genie", 13},
                                   {"genie_symbol", "per-symbol genie", 5},
                                   {"eq_untracked", "untracked equalizer", 9}};
// One style per receive path of the sweep, named by its column suffix.
constexpr bool stylesFollowPaths() {
    // Comes first because the loop indexes both tables up to kPathCount. The order must match as
    // well as the names, so a path added or moved in the sweep stops the build here until its
    // style follows.
    if (std::size(kPathStyles) != kPathCount) return false;
    for (std::size_t i = 0; i < kPathCount; ++i)
        if (std::string_view(kPathStyles[i].name) != kPaths[i].suffix) return false;
    return true;
}
static_assert(stylesFollowPaths());

// The labels rely on gnuplot's enhanced text, where "_" makes a subscript; texts that come from
// the file are printed with noenhanced instead.
struct AxisDef {
    const char* name;
    const char* column;
    const char* label;
};
const AxisDef kAxes[] = {{"esno", "EsNodB", "E_s/N_0 (dB)"}, {"ebno", "EbNodB", "E_b/N_0 (dB)"}};

// Colour-blind-safe colours, one per channel.
const char* const kColours[] = {"#0072b2", "#d55e00", "#009e73", "#cc79a7",
                                "#e69f00", "#56b4e9", "#8c564b", "#7f7f7f"};

constexpr int kBoundPoint = 10;  // open downward triangle
constexpr const char* kTheoryStyle = "lc rgb '#000000' lw 1.2 dt 1";
constexpr const char* kKeyGrey = "'#555555'";

// Linear lookup in one of the tables above. The result points into the static table, so it stays
// valid for the whole run; nullptr means that the name is unknown.
template <class T, std::size_t N>
const T* find(const T (&table)[N], std::string_view name) {
    for (const auto& d : table)
        if (name == d.name) return &d;
    return nullptr;
}

template <class T, std::size_t N>
std::string names(const T (&table)[N]) {
    std::string s;
    for (const auto& d : table) s += (s.empty() ? "" : ", ") + std::string(d.name);
    return s;
}

// Keeps empty parts: "ser," gives "ser" and an empty string, which checkedList then refuses as an
// unknown name. A text without commas comes back as one part.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        std::size_t next = text.find(',', at);
        parts.push_back(text.substr(at, next - at));
        if (next == std::string::npos) return parts;
        at = next + 1;
    }
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// With its dot and in lower case: "out/Plot.PNG" gives ".png".
std::string extensionOf(const std::string& path) {
    return lower(fs::path(path).extension());
}

// Text from the file made safe and short enough to show: printable ASCII only.
std::string printable(std::string_view s, std::size_t most = 120) {
    std::string out;
    for (char c : s.substr(0, most)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    if (s.size() > most) out += "...";
    return out;
}

// A gnuplot single-quoted string: nothing is interpreted inside but '' for one quote.
std::string gpString(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

std::string num(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", x);
    return buf;
}

// Symbol error rate of QPSK in white noise. With g the linear Es/N0, one bit fails with q =
// Q(sqrt(g)), written through erfc, and a symbol is right only when both bits are: 1 - (1 - q)^2 =
// 2q - q^2. At 0 dB, g = 1 and q = 0.1587, so the result is about 0.292.
double qpskSer(double esnoDb) {
    double q = 0.5 * std::erfc(std::sqrt(std::pow(10.0, esnoDb / 10) / 2));
    return 2 * q - q * q;
}

// A missing interval end is NaN in a measured point, and the code tests it with isfinite. In a
// bound, y holds the upper limit itself.
struct Point {
    double x, y, lo, hi;
};

// One channel, metric and path together. The channel is an index into the list of drawn channels
// and also picks the colour; metric and path point into the static tables.
struct Curve {
    std::size_t channel;
    const MetricDef* metric;
    const PathDef* path;
    std::vector<Point> points;  // with errors
    std::vector<Point> bounds;  // no error: drawn at the upper bound
    // Set once at least one point has a finite interval end; the whole data block then gets four
    // columns.
    bool bars = false;
};

}  // namespace

namespace {

template <class T, std::size_t N>
std::vector<std::string> checkedList(const std::string& value, const std::string& option,
                                     const T (&table)[N]) {
    std::vector<std::string> out;
    for (const auto& v : split(value)) {
        if (!find(table, v))
            throw UsageError("--" + option + ": unknown name '" + v + "' (one of " + names(table) +
                             ")");
        // Drops repeats and keeps the order of first mention, so "ser,bler,ser" gives ser and bler
        // and no curve is drawn twice.
        if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    }
    return out;
}

}  // namespace

std::string plotOutput(const std::string& value, const std::string& option) {
    std::string ext = extensionOf(value);
    if (ext != ".png" && ext != ".svg")
        throw UsageError("--" + option + ": '" + value + "' must end in .png or .svg");
    if (fs::path(value).filename().string() == ext)
        throw UsageError("--" + option + ": '" + value + "' names no file");
    return value;
}

std::string plotAxis(const std::string& value, const std::string& option) {
    if (!find(kAxes, value))
        throw UsageError("--" + option + ": '" + value + "' is not one of " + names(kAxes));
    return value;
}

std::vector<std::string> plotMetrics(const std::string& value, const std::string& option) {
    return checkedList(value, option, kMetrics);
}

std::vector<std::string> plotPaths(const std::string& value, const std::string& option) {
    return checkedList(value, option, kPathStyles);
}

void checkPlotOptions(const PlotOptions& o) {
    if (o.input.empty())
        throw UsageError("plot needs a sweep CSV: wfchain plot FILE.csv --output FILE.png");
    if (o.output.empty()) throw UsageError("plot needs --output FILE.png or FILE.svg");
}

std::string plotNote() {
    return "  One colour per channel, one dash per metric, one mark per receive path; 95 %\n"
           "  confidence bars from the columns X_lo and X_hi when the file has them; the QPSK\n"
           "  symbol error rate of theory when awgn and ser are drawn. A point with no errors is\n"
           "  drawn at its upper bound (open triangle) when the file has one, else left out; the\n"
           "  caption says which. A file that is not a sweep CSV or was cut short is refused\n"
           "  with \"file:line: reason\" (exit 1). gnuplot comes from Debian's gnuplot-nox.\n";
}

// Collects the curves and their ranges first, since the axis limits are needed to write the data;
// then lays out numbered data blocks with a plot clause for each, and last composes the script. An
// unknown name in the options throws UsageError, while a column or channel the file lacks throws
// kBadSweepFile with the file's path.
PlotScript makePlotScript(const SweepFile& f, const PlotOptions& o, const std::string& dataPath,
                          const std::string& outputPath) {
    auto missing = [&](const std::string& what) -> wf::Error {
        return wf::Error(kBadSweepFile, f.path + ": " + what);
    };
    const AxisDef* axis = find(kAxes, o.x);
    if (!axis) throw UsageError("--x: unknown axis '" + o.x + "'");
    const SweepColumn* xs = f.column(axis->column);
    // A column of text counts as missing, because positions are read from the column's numbers.
    if (!xs || xs->text)
        throw missing("no column " + std::string(axis->column) + " for --x " + o.x);
    const SweepColumn* channel = f.column("channel");
    const SweepColumn* status = f.column("status");
    if (!channel || !channel->text) throw missing("no text column channel");

    // Channels in the order they first appear, or as asked.
    std::vector<std::string> channels;
    for (const auto& c : channel->texts)
        if (std::find(channels.begin(), channels.end(), c) == channels.end()) channels.push_back(c);
    if (!o.channels.empty()) {
        // Asking for a channel without rows is an error rather than an empty curve. The order
        // asked for then sets the colours and the order of the key.
        for (const auto& c : o.channels)
            if (std::find(channels.begin(), channels.end(), c) == channels.end())
                throw missing("no rows of channel '" + printable(c) + "'");
        channels = o.channels;
    }

    // The counts have different units: leftOut grows once per curve, so a row without errors in
    // three drawn metrics can add three, while skipped and partial count rows of the drawn
    // channels once each.
    std::size_t leftOut = 0, skipped = 0, partial = 0;
    if (status)
        for (std::size_t r = 0; r < f.rows(); ++r) {
            bool drawn =
                std::find(channels.begin(), channels.end(), channel->texts[r]) != channels.end();
            if (!drawn) continue;
            if (status->texts[r] == "skipped") ++skipped;
            if (status->texts[r] == "partial") ++partial;
        }

    std::vector<Curve> curves;
    // The infinities mark "nothing seen yet". If no curve accepts a point, lowest stays infinite
    // and the check after the loops refuses the plot.
    double lowest = std::numeric_limits<double>::infinity(), highest = 0;
    double xlo = lowest, xhi = -lowest;
    for (std::size_t ci = 0; ci < channels.size(); ++ci) {
        for (const auto& pn : o.paths) {
            for (const auto& mn : o.metrics) {
                Curve c{ci, find(kMetrics, mn), find(kPathStyles, pn), {}, {}, false};
                if (!c.metric || !c.path) throw UsageError("plot: unknown metric or path");
                std::string name = std::string(c.metric->prefix) + c.path->name;
                const SweepColumn* ys = f.column(name);
                if (!ys || ys->text)
                    throw missing("no column " + name + " (--metrics " + mn + " on --paths " + pn +
                                  ")");
                const SweepColumn* los = f.column(name + "_lo");
                const SweepColumn* his = f.column(name + "_hi");
                if (los && los->text) los = nullptr;
                if (his && his->text) his = nullptr;
                for (std::size_t r = 0; r < f.rows(); ++r) {
                    if (channel->texts[r] != channels[ci]) continue;
                    // Only skipped rows are passed over; partial ones are still drawn and just
                    // mentioned in the caption.
                    if (status && status->texts[r] == "skipped") continue;
                    double x = xs->numbers[r], y = ys->numbers[r];
                    // Non-numbers and negative rates are dropped without being counted in leftOut,
                    // which is kept for rates of exactly zero.
                    if (!std::isfinite(x) || !std::isfinite(y) || y < 0) continue;
                    const double nan = std::numeric_limits<double>::quiet_NaN();
                    double lo = los ? los->numbers[r] : nan, hi = his ? his->numbers[r] : nan;
                    // A logarithmic axis has no place for zero, so the rate decides the case: a
                    // positive one joins the curve, a zero with a positive upper limit becomes a
                    // bound, and another zero is counted as left out. With y = 0 and hi = 3e-5,
                    // the triangle stands at 3e-5.
                    if (y > 0) {
                        c.points.push_back({x, y, lo, hi});
                        if (std::isfinite(lo) || std::isfinite(hi)) c.bars = true;
                        lowest = std::min(lowest, y);
                        // A lower limit of 0 must not reach lowest, whose logarithm sets the
                        // bottom of the axis.
                        if (std::isfinite(lo) && lo > 0) lowest = std::min(lowest, lo);
                        highest = std::max(highest, std::isfinite(hi) ? std::max(hi, y) : y);
                    } else if (std::isfinite(hi) && hi > 0) {
                        c.bounds.push_back({x, hi, nan, nan});
                        lowest = std::min(lowest, hi);
                        highest = std::max(highest, hi);
                    } else {
                        ++leftOut;
                        continue;
                    }
                    xlo = std::min(xlo, x);
                    xhi = std::max(xhi, x);
                }
                auto byX = [](const Point& a, const Point& b) { return a.x < b.x; };
                // gnuplot joins points in file order, so rows that are not sorted by x would make
                // the line run back and forth.
                std::sort(c.points.begin(), c.points.end(), byX);
                std::sort(c.bounds.begin(), c.bounds.end(), byX);
                // Stored even when empty; the drawing loop below tests the points and the bounds
                // separately.
                curves.push_back(std::move(c));
            }
        }
    }
    if (!std::isfinite(lowest))
        throw missing(
            "nothing to draw: no point with errors (or an upper bound) for these channels, paths "
            "and metrics");

    // The bottom edge is the power of ten below the lowest value, with a margin of 0.05 decades so
    // that no value sits on the edge: 2e-4 gives 1e-4, but exactly 1e-3 also gives 1e-4, since
    // floor(-3.05) is -4. It is held at 1e-15 or above.
    const double ymin = std::pow(10.0, std::max(-15.0, std::floor(std::log10(lowest) - 0.05)));
    // The top is 1 unless an upper limit or a rate exceeds it; 1.3 would give 10.
    const double ymax = highest > 1 ? std::pow(10.0, std::ceil(std::log10(highest))) : 1.0;
    // With a single x the range would have no width. One value of 5 becomes 4 to 6, and the
    // padding makes it 3.96 to 6.04.
    if (xhi - xlo < 1e-9) {
        xlo -= 1;
        xhi += 1;
    }
    const double pad = 0.02 * (xhi - xlo);

    // The data: one block per drawn set, blocks apart by two blank lines.
    std::ostringstream data;
    std::size_t blocks = 0;
    // Appends one block and returns its number, counted from 0, which is what gnuplot's "index"
    // selects. The clauses refer to blocks by that number, so they may be reordered freely, but
    // blocks must be written only through this function to keep the count right.
    auto block = [&](const std::vector<Point>& pts, bool bars) {
        for (const auto& p : pts) {
            data << num(p.x) << ' ' << num(p.y);
            if (bars) {
                // A missing end falls back to y, giving a bar of no length on that side. A low end
                // under the axis is raised to ymin, so lo = 0 draws a bar down to the bottom edge
                // instead of a value the log scale cannot place.
                double lo = std::isfinite(p.lo) ? std::max(p.lo, ymin) : p.y;
                double hi = std::isfinite(p.hi) ? std::max(p.hi, p.y) : p.y;
                // The limits are forced around y, so the bar includes its own point even if the
                // file's interval does not.
                data << ' ' << num(std::min(lo, p.y)) << ' ' << num(hi);
            }
            data << '\n';
        }
        data << "\n\n";
        return blocks++;
    };

    std::vector<std::string> plots;
    bool anyBars = false, anyBounds = false, anyZeroLow = false;
    for (const auto& c : curves)
        for (const auto& p : c.points)
            if (std::isfinite(p.lo) && p.lo <= 0) anyZeroLow = true;
    for (const auto& c : curves) {
        // The colours repeat after eight channels, here and in the key, so both must use the same
        // remainder.
        const std::string colour =
            "lc rgb '" + std::string(kColours[c.channel % std::size(kColours)]) + "'";
        if (!c.points.empty()) {
            std::size_t b = block(c.points, c.bars);
            const std::string from = gpString(dataPath) + " index " + std::to_string(b);
            // Thin bars under a thick curve: the curves stay readable where intervals are wide.
            if (c.bars)
                plots.push_back(from + " using 1:2:3:4 with yerrorbars " + colour +
                                " lw 1 pt 7 ps 0 notitle");
            plots.push_back(from + " using 1:2 with lp " + colour + " dt " + c.metric->dash +
                            " lw 2 pt " + std::to_string(c.path->point) + " ps 1.1 notitle");
            anyBars = anyBars || c.bars;
        }
        if (!c.bounds.empty()) {
            // Bounds have a block of their own and are drawn as points only, so the curve's line
            // does not run through limits that are not measured rates.
            std::size_t b = block(c.bounds, false);
            plots.push_back(gpString(dataPath) + " index " + std::to_string(b) +
                            " using 1:2 with points lc rgb '" +
                            kColours[c.channel % std::size(kColours)] + "' pt " +
                            std::to_string(kBoundPoint) + " ps 1.6 notitle");
            anyBounds = true;
        }
    }

    // QPSK of theory, smooth, wherever awgn is drawn with its symbol error rate.
    bool theory = std::find(o.metrics.begin(), o.metrics.end(), "ser") != o.metrics.end() &&
                  std::find(channels.begin(), channels.end(), "awgn") != channels.end();
    // The theory formula takes Es/N0, so with Eb/N0 on the axis the distance between the two must
    // be added. It is read from the first row where both are finite and used for the whole line:
    // Es/N0 10 beside Eb/N0 7 gives 3, and x = 4 is evaluated at 7 dB. Without such a row the line
    // is left out.
    double offset = 0;  // Es/N0 - x
    if (theory && o.x == "ebno") {
        theory = false;
        const SweepColumn* es = f.column("EsNodB");
        for (std::size_t r = 0; es && !es->text && r < f.rows(); ++r)
            if (std::isfinite(es->numbers[r]) && std::isfinite(xs->numbers[r])) {
                offset = es->numbers[r] - xs->numbers[r];
                theory = true;
                break;
            }
    }
    if (theory) {
        std::vector<Point> line;
        const int n = 240;
        for (int i = 0; i <= n; ++i) {
            // Samples the padded range, from edge to edge of the picture, in 240 equal steps.
            double x = xlo - pad + (xhi - xlo + 2 * pad) * i / n;
            double y = qpskSer(x + offset);
            // The rate falls as x grows, so all later samples would lie under the axis too.
            if (y < ymin) break;
            line.push_back({x, y, 0, 0});
        }
        if (line.size() > 1) {
            std::size_t b = block(line, false);
            // First, so that the measured points lie over it.
            plots.insert(plots.begin(), gpString(dataPath) + " index " + std::to_string(b) +
                                            " using 1:2 with lines " + kTheoryStyle + " notitle");
        }
    }

    // The key by attribute: colours name channels, dashes metrics, marks paths.
    for (std::size_t ci = 0; ci < channels.size(); ++ci)
        plots.push_back("keyentry with lines lc rgb '" +
                        std::string(kColours[ci % std::size(kColours)]) + "' lw 4 title " +
                        gpString(printable(channels[ci], 40)) + " noenhanced");
    for (const auto& mn : o.metrics) {
        const MetricDef* m = find(kMetrics, mn);
        // Grey, since colour stands for the channel alone. The curves themselves carry notitle:
        // two channels, two metrics and three paths make 12 curves but only 7 entries here.
        plots.push_back("keyentry with lines lc rgb " + std::string(kKeyGrey) + " lw 2 dt " +
                        std::string(m->dash) + " title " + gpString(m->key));
    }
    for (const auto& pn : o.paths) {
        const PathDef* p = find(kPathStyles, pn);
        plots.push_back("keyentry with points lc rgb " + std::string(kKeyGrey) + " pt " +
                        std::to_string(p->point) + " title " + gpString(p->key));
    }
    if (theory)
        plots.push_back("keyentry with lines " + std::string(kTheoryStyle) +
                        " title 'awgn, QPSK theory: 2Q(√(E_s/N_0)) − Q^2'");
    if (anyBounds)
        plots.push_back("keyentry with points lc rgb " + std::string(kKeyGrey) + " pt " +
                        std::to_string(kBoundPoint) + " ps 1.6 title 'no error: 95 % upper bound'");

    // The caption: what the picture leaves out or cannot show.
    std::vector<std::string> notes;
    notes.push_back(anyBars ? "Bars: 95 % confidence intervals." +
                                  std::string(anyZeroLow ? " A bar down to the bottom edge "
                                                           "reaches 0."
                                                         : "")
                            : "No confidence intervals in the file: no bars.");
    if (leftOut)
        notes.push_back(std::to_string(leftOut) +
                        " point(s) with no error left out (no upper bound in the file).");
    if (skipped) notes.push_back(std::to_string(skipped) + " point(s) skipped by the sweep.");
    if (partial) notes.push_back(std::to_string(partial) + " point(s) interrupted (partial).");
    if (!f.complete) notes.push_back("No \"# complete\" line: the sweep may have been cut short.");
    std::vector<std::string> caption(1);
    for (const auto& n : notes) {
        // A note stays in one piece and opens a new line when it would take the current one past
        // 110 characters. The 73 characters of the longer bar note and 32 of "3 point(s) skipped
        // by the sweep." fit together; the next note moves down.
        if (caption.back().size() + n.size() > 110) caption.emplace_back();
        caption.back() += (caption.back().empty() ? "" : "  ") + n;
    }

    std::string title = o.title;
    if (title.empty()) title = "Error rates: " + fs::path(f.path).filename().string();
    std::string subtitle;
    for (const char* key : {"waveform", "mode", "K", "seed", "revision", "date"}) {
        // Settings absent from the file are passed over, so the subtitle may be shorter or
        // missing.
        if (auto v = f.setting(key))
            subtitle += (subtitle.empty() ? "" : "; ") + std::string(key) + " " + *v;
    }

    // The terminal follows the extension of the path gnuplot writes to, so drawPlot gives its
    // temporary picture the same extension as the destination.
    const bool svg = extensionOf(outputPath) == ".svg";
    std::ostringstream s;
    s << (svg ? "set terminal svg size 1200,780 dynamic enhanced font 'DejaVu Sans,13' "
                "background '#ffffff'\n"
              : "set terminal pngcairo size 1200,780 enhanced font 'DejaVu Sans,13' "
                "background '#ffffff'\n")
      << "set encoding utf8\n"
      << "set output " << gpString(outputPath) << '\n'
      << "set title " << gpString(printable(title)) << " noenhanced font ',15'\n"
      << "set logscale y\nset format y '10^{%L}'\nset mytics 10\n"
      << "set yrange [" << num(ymin) << ':' << num(ymax) << "]\n"
      << "set xrange [" << num(xlo - pad) << ':' << num(xhi + pad) << "]\n"
      << "set grid xtics ytics mytics back lt 1 lc rgb '#c8c8c8' lw 1, lt 1 lc rgb '#ececec' lw "
         "1\n"
      << "set xlabel " << gpString(axis->label) << '\n'
      << "set ylabel "
      << gpString(o.metrics.size() == 1 ? find(kMetrics, o.metrics[0])->axis : "error rate") << '\n'
      << "set key outside right top vertical Left reverse samplen 3 spacing 1.15 box\n"
      << "set bars front\n"
      << "set bmargin " << 3.5 + 1.2 * (caption.size() + !subtitle.empty()) << '\n';
    int label = 1;
    // Labels are stacked from the top down so that the last one ends at 0.012. A subtitle with two
    // caption lines starts at 0.060 and goes on to 0.036 and 0.012; the bottom margin above grows
    // with the same line count. The caption has at least one entry, so the subtraction cannot wrap
    // around.
    double yPos = 0.012 + 0.024 * (caption.size() + !subtitle.empty() - 1);
    if (!subtitle.empty()) {
        s << "set label " << label++ << ' ' << gpString(printable(subtitle))
          << " at screen 0.01, screen " << num(yPos) << " left font ',10' noenhanced\n";
        yPos -= 0.024;
    }
    for (const auto& line : caption) {
        s << "set label " << label++ << ' ' << gpString(line) << " at screen 0.01, screen "
          << num(yPos) << " left font ',11' noenhanced\n";
        yPos -= 0.024;
    }
    s << "plot ";
    // All clauses form one plot command, continued over lines by backslashes; a second plot
    // command would start a new picture.
    for (std::size_t i = 0; i < plots.size(); ++i) s << (i ? ", \\\n     " : "") << plots[i];
    // The empty "set output" makes gnuplot finish and close the picture file.
    s << "\nset output\n";
    return {s.str(), data.str()};
}

namespace {

// A folder of our own for the script, the data and gnuplot's output; removed on every way out.
class TempDir {
  public:
    TempDir() {
        const char* env = std::getenv("TMPDIR");
        // A relative or unset TMPDIR gives way to /tmp.
        std::string base = env && *env == '/' ? env : "/tmp";
        for (char c : base)
            if (c < 0x20 || c == 0x7f) base = "/tmp";
        std::string templ = base + "/wfchain-plot-XXXXXX";
        // mkdtemp replaces the X's in the string itself and makes a folder only this user can
        // enter. When TMPDIR names a place that cannot be used, /tmp gets a second try before the
        // plot fails.
        if (!mkdtemp(templ.data())) {
            templ = "/tmp/wfchain-plot-XXXXXX";
            if (!mkdtemp(templ.data()))
                wf::raise(kPlotFailed,
                          std::string("cannot make a temporary folder: ") + std::strerror(errno));
        }
        path_ = templ;
    }
    ~TempDir() {
        // The error code form keeps a failed removal quiet, since this may run while another
        // exception is on its way out.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // A copy would remove the folder while the first object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const char* name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closed before the test, because buffered text may reach the disk only now and a full disk
    // would otherwise go unnoticed.
    out.close();
    if (!out) wf::raise(kPlotFailed, "cannot write the temporary file " + path);
}

// A file that cannot be opened gives an empty string; drawPlot then reports a missing picture, and
// runGnuplot an empty log.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// gnuplot on the script, with no shell: its arguments are passed as they are.
void runGnuplot(const std::string& script, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Standard output goes to the log first, then standard error is joined to it; the actions run
    // in the order they are added.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // --default-settings keeps gnuplot from loading start-up files, which could change the look of
    // the plot.
    std::string arg0 = "gnuplot", arg1 = "--default-settings", arg2 = script;
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    pid_t pid = 0;
    // The reason for a failed start is the return value, not errno.
    int rc = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        wf::raise(kPlotFailed, std::string("cannot run gnuplot (") + std::strerror(rc) +
                                   "); install Debian's gnuplot-nox (scripts/deps)");
    int status = 0;
    // A signal can interrupt the wait while gnuplot still runs, so the wait is repeated.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) wf::raise(kPlotFailed, "lost the gnuplot process");
    }
    // A child killed by a signal has no exit code and counts as failed too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string said = readFile(log);
        // Keeps the end of a long log.
        if (said.size() > 2000) said = said.substr(said.size() - 2000);
        wf::raise(kPlotFailed, "gnuplot failed" + (said.empty() ? "" : ":\n" + said));
    }
}

// Puts `content` at `dest` in one step: a temporary file beside it, renamed over it.
void publish(const std::string& content, const std::string& dest) {
    fs::path target(dest);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    // In the destination's own folder, because a rename replaces a file in one step only within
    // one file system. "out/a.png" is first written as "out/.a.png." plus six random characters.
    std::string templ = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = mkstemp(templ.data());
    if (fd < 0) wf::raise(kPlotFailed, "cannot write \"" + dest + "\": " + std::strerror(errno));
    // The mask can be read only by setting it, so it is set and put back at once. mkstemp gives
    // the file mode 0600; a mask of 022 widens it to 0644, as an ordinary new file would have.
    mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0;
    for (std::size_t at = 0; ok && at < content.size();) {
        // A write may take only part of the data, so the loop goes on from what was accepted.
        ssize_t n = write(fd, content.data() + at, content.size() - at);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) at += static_cast<std::size_t>(n);
    }
    int err = errno;
    ok = (close(fd) == 0) && ok;
    if (ok && std::rename(templ.c_str(), dest.c_str()) == 0) return;
    if (!ok) errno = err;
    // Saved before unlink, which may change errno, so the message gives the cause of the failure.
    err = errno;
    unlink(templ.c_str());
    wf::raise(kPlotFailed, "cannot write \"" + dest + "\": " + std::strerror(err));
}

}  // namespace

void drawPlot(const PlotOptions& o) {
    checkPlotOptions(o);
    // Called for its check alone; the returned path is not needed.
    plotOutput(o.output, "output");
    SweepFile f = readSweepCsv(o.input);
    const bool svg = extensionOf(o.output) == ".svg";
    // Lives until the end of the function, so the folder goes away on success and on a throw
    // alike.
    TempDir tmp;
    const std::string picture = tmp.file(svg ? "plot.svg" : "plot.png");
    PlotScript ps = makePlotScript(f, o, tmp.file("curves.dat"), picture);
    writeFile(tmp.file("curves.dat"), ps.data);
    writeFile(tmp.file("plot.gp"), ps.script);
    runGnuplot(tmp.file("plot.gp"), tmp.file("gnuplot.log"));
    std::string image = readFile(picture);
    // A zero exit code is not taken as proof of a picture. An SVG must contain its closing tag, a
    // PNG must begin with the eight-byte PNG signature, and a file gnuplot did not create reads as
    // empty and fails both.
    const bool whole = svg ? image.find("</svg>") != std::string::npos
                           : image.size() > 8 && image.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
    if (!whole) wf::raise(kPlotFailed, "gnuplot gave no picture");
    // The destination is touched only here, so a failure in any earlier step leaves an existing
    // picture as it was.
    publish(image, o.output);
    // Only a warning: the picture is already in place and its caption says the same.
    if (!f.complete)
        std::cerr << "wfchain plot: " << f.path
                  << " has no \"# complete\" line: the sweep may have been cut short\n";
}

}  // namespace wfcli
