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
#include "receiver/nearest.hpp"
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
    const detail::TurnedSymbols in{y.data(), y.size(), turn.data(), rows};
    if (points.size() == 4)
        detail::decideFourFast(in, points, k.data());
    else
        detail::decideReference(in, points, k.data());
    return k;
}

// Larger constellations: decide on the received symbol, then undo the xor scrambling on
// unsigned 16-bit numbers.
RVec decideXor(const CVec& y, const Milstd& milstd) {
    checkPoints(milstd.constellation.size(), y.size(), "milstd.constellation");
    RVec k(y.size());
    detail::decideReference({y.data(), y.size(), nullptr, 1}, milstd.constellation, k.data());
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
