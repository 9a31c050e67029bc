// Descrambler and demapper: hard decisions, symbol numbers, bits.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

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
// values take the exact path. The points come split into real and imaginary parts (pr, pi), and
// the symbol as two doubles: no complex value goes through memory on the way.
std::size_t nearest(double yr, double yi, const double* pr, const double* pi, const CVec& points) {
    constexpr double kGap = 1 + 1e-9;
    std::size_t best = 0;
    double first = std::numeric_limits<double>::infinity(), second = first;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const double dr = yr - pr[k], di = yi - pi[k];
        const double d2 = dr * dr + di * di;
        if (std::isnan(d2)) return nearestByHypot({yr, yi}, points);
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
    return settled || points.size() == 1 ? best : nearestByHypot({yr, yi}, points);
}

// nearest for exactly P points, unrolled, with selections in place of branches (which point is
// nearest follows the noise); the same result.
template <std::size_t P>
std::size_t nearestOf(double yr, double yi, const double* pr, const double* pi,
                      const CVec& points) {
    constexpr double kGap = 1 + 1e-9;
    double d[P];
    for (std::size_t k = 0; k < P; ++k) {
        const double dr = yr - pr[k], di = yi - pi[k];
        d[k] = dr * dr + di * di;
    }
    bool nan = false;
    for (std::size_t k = 0; k < P; ++k) nan |= d[k] != d[k];
    if (nan) return nearestByHypot({yr, yi}, points);
    std::size_t best = 0;
    double first = d[0], second = std::numeric_limits<double>::infinity();
    for (std::size_t k = 1; k < P; ++k) {
        const bool nearer = d[k] < first;
        const double other = std::min(d[k], second);
        second = nearer ? first : other;
        first = nearer ? d[k] : first;
        best = nearer ? k : best;
    }
    const bool settled = second >= std::numeric_limits<double>::min() &&
                         second <= std::numeric_limits<double>::max() && second > first * kGap;
    return settled ? best : nearestByHypot({yr, yi}, points);
}

// The points' real and imaginary parts, apart.
struct SplitPoints {
    std::vector<double> re, im;
    explicit SplitPoints(const CVec& points) : re(points.size()), im(points.size()) {
        for (std::size_t k = 0; k < points.size(); ++k)
            re[k] = points[k].real(), im[k] = points[k].imag();
    }
};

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
    const SplitPoints p(points);
    RVec k(y.size());
    for (std::size_t i = 0, r = 0; i < y.size(); ++i) {
        const double fr = turn[r].real(), fi = turn[r].imag();
        if (++r == rows) r = 0;
        const double yr = y[i].real(), yi = y[i].imag();
        const double vr = yr * fr - yi * fi, vi = yr * fi + yi * fr;
        k[i] = static_cast<double>(points.size() == 4
                                       ? nearestOf<4>(vr, vi, p.re.data(), p.im.data(), points)
                                       : nearest(vr, vi, p.re.data(), p.im.data(), points));
    }
    return k;
}

// Larger constellations: decide on the received symbol, then undo the xor scrambling on
// unsigned 16-bit numbers.
RVec decideXor(const CVec& y, const Milstd& milstd) {
    checkPoints(milstd.constellation.size(), y.size(), "milstd.constellation");
    const SplitPoints p(milstd.constellation);
    RVec k(y.size());
    for (std::size_t i = 0; i < y.size(); ++i)
        k[i] = static_cast<double>(
            nearest(y[i].real(), y[i].imag(), p.re.data(), p.im.data(), milstd.constellation));
    const std::size_t rows = blockRows(y.size(), milstd.dataLength);
    checkScrambler(milstd.scrambler, rows, ids::kXorSizeMismatch);
    for (std::size_t i = 0; i < y.size(); ++i)
        k[i] = static_cast<double>(toUint16(k[i]) ^ toUint16(milstd.scrambler[i % rows]));
    return k;
}

// int2bin(v, n) as a column, for whole values from 0 (the caller's check): when n is a whole
// 1..52 and every value is a positive-signed number below 2^n, bit j of v is its integer bit
// n - j, exactly what the host's rem(floor(v * 2^(j - n)), 2) gives. Anything else (a negative
// zero, whose bits are -0, a value int2bin refuses, an odd n) takes int2binColumn.
RVec wholeBits(const RVec& v, double n) {
    constexpr double kMaxShiftBits = 52;
    if (!(n >= 1 && n <= kMaxShiftBits && std::floor(n) == n)) return int2binColumn(v, n);
    const auto bits = static_cast<std::size_t>(n);
    const double limit = std::ldexp(1.0, static_cast<int>(bits)) - 1;
    for (double x : v)
        if (std::signbit(x) || !(x <= limit)) return int2binColumn(v, n);
    RVec y(checkedProduct(v.size(), bits, "numel(x)*n of int2bin"));
    double* out = y.data();
    for (double x : v) {
        const auto w = static_cast<std::uint64_t>(x);
        for (std::size_t j = 0; j < bits; ++j)
            *out++ = static_cast<double>((w >> (bits - 1 - j)) & 1u);
    }
    return y;
}

}  // namespace

DemapResult wfDemap(const CVec& DemodulatorIn, const Milstd& milstd) {
    DemapResult r;
    r.DemodOutDemapIn = milstd.bitsToSym <= kMaxPskBits ? decidePsk(DemodulatorIn, milstd)
                                                        : decideXor(DemodulatorIn, milstd);
    // The value whose bits symbol number m carries: demapper(m + 1).
    // A value that is not a whole number from 0 has no bits: the record's tables disagree.
    // (One above 2^bitsToSym - 1 is int2bin's to refuse, with the authors' message.)
    // Each entry is checked once, at the first symbol number that names it: the same error, for
    // the same first symbol, as checking every symbol.
    const std::string what = "milstd.demapper";
    std::vector<unsigned char> checked(milstd.demapper.size(), 0);
    RVec v(r.DemodOutDemapIn.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double m = r.DemodOutDemapIn[i];
        if (m >= 0 && m < static_cast<double>(checked.size())) {
            const auto e = static_cast<std::size_t>(m);
            if (static_cast<double>(e) == m && checked[e]) {
                v[i] = milstd.demapper[e];
                continue;
            }
        }
        v[i] = at1(milstd.demapper, m + 1, what);
        if (!(v[i] >= 0) || std::floor(v[i]) != v[i])
            raise(ids::kBadRecord, "wfDemap: milstd.demapper(" + wholeText(m + 1) + ") is " +
                                       valueText(v[i]) +
                                       ", not a whole number from 0: the symbol number " +
                                       wholeText(m) + " has no bits.");
        checked[static_cast<std::size_t>(m)] = 1;
    }
    r.DemapOut = wholeBits(v, milstd.bitsToSym);
    return r;
}

}  // namespace wf
