/*
 * Rescores a frame start against neighbouring candidates and returns the best as a 1-based sample.
 * checkFrameStart first validates the settings and record lengths, because the loops then index
 * the sequences by those lengths. For each candidate inside the input it passes preamble pieces
 * and probes through addPart into one Score, and the candidates' ratios are compared.
 */
#include "sync/frame_check.hpp"

#include <cmath>
#include <string>

#include "core/error.hpp"
#include "core/numeric.hpp"

namespace wf {

namespace {

std::size_t lengthOf(double v, std::size_t actual, const char* field) {
    const std::size_t n = toSize(v, std::string("milstd.") + field);
    if (n != actual)
        raise(ids::kBadRecord, std::string("checkFrameStart: milstd.") + field + " is " +
                                   std::to_string(n) + " but its sequence holds " +
                                   std::to_string(actual) + " symbols.");
    return n;
}

// The parts' sums at one start (0-based sample `at`): numerator and denominator of the score.
struct Score {
    double num = 0, den = 0;
    bool any = false;
    // Zero energy gives 0 instead of a NaN from 0/0, so such a candidate still compares normally.
    double value() const { return den > 0 ? num / den : 0; }
};

void addPart(const CVec& x, std::size_t at, std::size_t S, std::size_t first, const cplx* s,
             std::size_t length, Score& sc) {
    // With S = 4, first = 256 and length = 256 the last sample is at + 2044. A zero length can
    // wrap this unsigned sum, hence the length test before it is used.
    const std::size_t last = at + (first + length - 1) * S;
    if (length == 0 || last >= x.size()) return;
    cplx c{};
    double ey = 0, es = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const cplx y = x[at + (first + i) * S];
        c += y * std::conj(s[i]);
        ey += std::norm(y);
        es += std::norm(s[i]);
    }
    // A part with NaN or overflowing sums is dropped whole, before it can spoil the candidate's
    // totals.
    if (!std::isfinite(ey) || !std::isfinite(std::norm(c))) return;
    sc.num += std::norm(c);
    sc.den += ey * es;
    sc.any = true;
}

}  // namespace

RVec checkFrameStart(const CVec& SincroFrameIn, const Milstd& milstd,
                     const VarShapping& varShapping, const RVec& start) {
    if (start.empty()) return {};
    const double Sd = varShapping.oversamplingFactor;
    // The negated comparisons also refuse NaN, which fails every ordered comparison.
    if (!(Sd >= 1) || !isWhole(Sd) || !(Sd <= 1e6))
        raise(ids::kBadArgument,
              "checkFrameStart: oversamplingFactor must be a whole number of at least 1.");
    if (start.size() != 1 || !isWhole(start[0]) || !(start[0] >= 1) ||
        !(start[0] <= static_cast<double>(SincroFrameIn.size())))
        raise(ids::kBadArgument,
              "checkFrameStart: the frame start must be one whole sample index of the input.");
    const auto S = static_cast<std::size_t>(Sd);
    const std::size_t P =
        lengthOf(milstd.preambleLength, milstd.preambleFrame.size(), "preambleLength");
    const std::size_t K = lengthOf(milstd.probeLength, milstd.probeFrame.size(), "probeLength");
    lengthOf(milstd.probeLength, milstd.probeShiftFrame.size(), "probeLength");
    const std::size_t U = toSize(milstd.dataLength, "milstd.dataLength");
    const std::size_t period = U + K;

    const auto found = static_cast<std::size_t>(start[0]) - 1;  // 0-based
    // Stays the answer if no candidate has a usable part.
    std::size_t best = found;
    // Below any real score, so even a candidate scoring 0 replaces it.
    double bestScore = -1;
    for (int k = -kCheckSteps; k <= kCheckSteps; ++k) {
        // Signed arithmetic, since k is negative for earlier starts: S = 4 gives shifts from -3072
        // to 3072 in steps of 1024.
        const std::ptrdiff_t shift = k * static_cast<std::ptrdiff_t>(kCheckLag * S);
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(found) + shift;
        if (at < 0 || static_cast<std::size_t>(at) >= SincroFrameIn.size()) continue;
        const auto a = static_cast<std::size_t>(at);
        Score sc;
        for (std::size_t p = 0; p < P; p += kCheckLag)
            addPart(SincroFrameIn, a, S, p, milstd.preambleFrame.data() + p,
                    std::min(kCheckLag, P - p), sc);
        // Probe 0 follows the preamble, probe f data frame f; stop at the input's end.
        for (std::size_t f = 0;; ++f) {
            const std::size_t first = P + f * period;
            if (K == 0 || a + (first + K - 1) * S >= SincroFrameIn.size()) break;
            const CVec& probe = f % 64 == 63 ? milstd.probeShiftFrame : milstd.probeFrame;
            addPart(SincroFrameIn, a, S, first, probe.data(), K, sc);
            if (period == 0) break;
        }
        if (!sc.any) continue;
        // The start found wins ties; another must score strictly higher.
        const double v = sc.value();
        // Candidates run from earliest to latest, so k = 0 needs >= to displace an equal earlier
        // score.
        if (v > bestScore || (k == 0 && v >= bestScore)) {
            bestScore = v;
            best = a;
        }
    }
    return {static_cast<double>(best + 1)};
}

}  // namespace wf
