// Descrambler and demapper: hard decisions, symbol numbers, bits.
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>

#include "core/error.hpp"
#include "core/numeric.hpp"
#include "core/reshape.hpp"
#include "receiver/alphabet.hpp"
#include "receiver/receiver.hpp"
#include "setup/bits.hpp"

namespace wf {
namespace {

std::string valueText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The decision needs at least one point, and a single point only for a single symbol.
void checkPoints(std::size_t points, std::size_t symbols, const char* what) {
    if (points == 0)
        raise(ids::kMinMaxEmpty,
              std::string("wfDemap: ") + what + " is empty, so no nearest point exists.");
    if (points == 1 && symbols > 1)
        raise(ids::kAutoDimIncompatibility,
              std::string("wfDemap: ") + what +
                  " holds a single point, which cannot be decided among for " +
                  std::to_string(symbols) + " symbols.");
}

// Index of the point nearest y by the correctly rounded distance |y - p|: ties to the lowest
// index, NaN distances skipped, 0 when every distance is NaN.
std::size_t nearestByHypot(cplx y, const CVec& points) {
    std::size_t best = 0;
    double dBest = 0;
    bool found = false;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const double d = std::hypot(y.real() - points[k].real(), y.imag() - points[k].imag());
        if (std::isnan(d)) continue;
        if (!found || d < dBest) {
            found = true;
            dBest = d;
            best = k;
        }
    }
    return best;
}

// The same decision, from squared distances when they settle it: when every other one is a
// normal number exceeding the smallest by more than a relative 1e-9, the rounded distances order
// the points the same way (hypot is within an ulp of the true value; an underflowed smallest one
// is off by far less than the gap), so no hypot is needed. Near ties, overflow and non-finite
// values take the exact path.
std::size_t nearest(cplx y, const CVec& points) {
    constexpr double kGap = 1 + 1e-9;
    std::size_t best = 0;
    double first = std::numeric_limits<double>::infinity(), second = first;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const double dr = y.real() - points[k].real(), di = y.imag() - points[k].imag();
        const double d2 = dr * dr + di * di;
        if (std::isnan(d2)) return nearestByHypot(y, points);
        if (d2 < first) {
            second = first;
            first = d2;
            best = k;
        } else if (d2 < second) {
            second = d2;
        }
    }
    const bool settled = second >= std::numeric_limits<double>::min() &&
                         second <= std::numeric_limits<double>::max() && second > first * kGap;
    return settled || points.size() == 1 ? best : nearestByHypot(y, points);
}

// The scrambler must match the data block element for element; it is never expanded.
void checkScrambler(const RVec& scrambler, std::size_t rows, const char* id) {
    if (scrambler.size() != rows)
        raise(id, "wfDemap: milstd.scrambler has " + std::to_string(scrambler.size()) +
                      " values but a data block has " + std::to_string(rows) + " symbols.");
}

// Rows of the arrangement in data blocks: dataLength rows, numel / dataLength columns.
std::size_t blockRows(std::size_t n, double U) {
    const std::size_t rows = toSize(U, "(rows of the data blocks, milstd.dataLength)");
    reshapeColumns(n, rows, roundHalfAway(static_cast<double>(n) / U), "DemodulatorIn");
    return rows;
}

// Phase-shift keying: undo the rotation by scrambler(r) eighths of a turn, then decide.
RVec decidePsk(const CVec& y, const Milstd& milstd) {
    const std::size_t rows = blockRows(y.size(), milstd.dataLength);
    checkScrambler(milstd.scrambler, rows, ids::kDimensionsMustMatch);
    const CVec points = pskPoints(milstd.bitsToSym);
    checkPoints(points.size(), y.size(), "the reference set 2^bitsToSym");
    const CVec turn = descramblingTurns(milstd.scrambler);
    RVec k(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
        const cplx f = turn[i % rows];
        const cplx v{y[i].real() * f.real() - y[i].imag() * f.imag(),
                     y[i].real() * f.imag() + y[i].imag() * f.real()};
        k[i] = static_cast<double>(nearest(v, points));
    }
    return k;
}

// Larger constellations: decide on the received symbol, then undo the xor scrambling on
// unsigned 16-bit numbers.
RVec decideXor(const CVec& y, const Milstd& milstd) {
    checkPoints(milstd.constellation.size(), y.size(), "milstd.constellation");
    RVec k(y.size());
    for (std::size_t i = 0; i < y.size(); ++i)
        k[i] = static_cast<double>(nearest(y[i], milstd.constellation));
    const std::size_t rows = blockRows(y.size(), milstd.dataLength);
    checkScrambler(milstd.scrambler, rows, ids::kXorSizeMismatch);
    for (std::size_t i = 0; i < y.size(); ++i)
        k[i] = static_cast<double>(toUint16(k[i]) ^ toUint16(milstd.scrambler[i % rows]));
    return k;
}

}  // namespace

DemapResult wfDemap(const CVec& DemodulatorIn, const Milstd& milstd) {
    DemapResult r;
    r.DemodOutDemapIn = milstd.bitsToSym <= kMaxPskBits ? decidePsk(DemodulatorIn, milstd)
                                                        : decideXor(DemodulatorIn, milstd);
    // The value whose bits symbol number m carries: demapper(m + 1).
    // A value that is not a whole number from 0 has no bits: the record's tables disagree.
    // (One above 2^bitsToSym - 1 is int2bin's to refuse, with the authors' message.)
    const std::string what = "milstd.demapper";
    RVec v(r.DemodOutDemapIn.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double m = r.DemodOutDemapIn[i];
        v[i] = at1(milstd.demapper, m + 1, what);
        if (!(v[i] >= 0) || std::floor(v[i]) != v[i])
            raise(ids::kBadRecord, "wfDemap: milstd.demapper(" + wholeText(m + 1) + ") is " +
                                       valueText(v[i]) +
                                       ", not a whole number from 0: the symbol number " +
                                       wholeText(m) + " has no bits.");
    }
    r.DemapOut = int2binColumn(v, milstd.bitsToSym);
    return r;
}

}  // namespace wf
