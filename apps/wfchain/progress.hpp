// The sweep's progress line on a terminal: one line rewritten in place that fits the
// terminal's width, with an estimate of the time the whole sweep still needs, and a summary
// line as each point ends.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sweep.hpp"

namespace wfcli {

// "12.3 s", "4 min 05 s", "3 h 20 min", "12 days"; "?" when unknown.
std::string duration(double seconds);

// Seconds the whole sweep still needs: the current point's own estimate, then every point not
// yet started at the mean duration of the points seen so far (the current one as projected),
// none longer than its run limit at the run rate seen so far.
struct SweepEstimate {
    std::vector<double> doneSeconds;  // points finished, in order
    std::size_t doneRuns = 0;
    double remaining(const SweepProgress& p) const;
};

// The progress line's text for `p`, at most `width` - 1 columns.
std::string progressText(const SweepProgress& p, double remaining, std::size_t width);

// The columns of the terminal on standard error: TIOCGWINSZ, else $COLUMNS, else 80.
std::size_t terminalWidth();

class ProgressLine {
  public:
    // Draws nothing unless `enabled`.
    explicit ProgressLine(bool enabled) : enabled_(enabled) {}
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool enabled() const { return enabled_; }
    void update(const SweepProgress& p);
    // Clears the line and, when `summary`, prints the point's error rates as a row of a table.
    void pointDone(const PointResult& p, bool summary);
    // Removes the line, so that other output starts on a clean line.
    void clear();

  private:
    bool enabled_;
    bool drawn_ = false;
    bool headerShown_ = false;
    SweepEstimate estimate_;
};

}  // namespace wfcli
