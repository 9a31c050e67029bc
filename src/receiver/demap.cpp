// Descrambler and demapper: hard decisions, symbol numbers, bits.
#include <algorithm>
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
void decidePsk(const CVec& y, const Milstd& milstd, RVec& k) {
    const std::size_t rows = blockRows(y.size(), milstd.dataLength);
    checkScrambler(milstd.scrambler, rows, ids::kDimensionsMustMatch);
    const CVec points = pskPoints(milstd.bitsToSym);
    checkPoints(points.size(), y.size(), "the reference set 2^bitsToSym");
    const CVec turn = descramblingTurns(milstd.scrambler);
    k.resize(y.size());  // every symbol's number is written
    const detail::TurnedSymbols in{y.data(), y.size(), turn.data(), rows};
    if (points.size() == 4)
        detail::decideFourFast(in, points, k.data());
    else
        detail::decideReference(in, points, k.data());
}

// Larger constellations: decide on the received symbol, then undo the xor scrambling on
// unsigned 16-bit numbers.
void decideXor(const CVec& y, const Milstd& milstd, RVec& k) {
    checkPoints(milstd.constellation.size(), y.size(), "milstd.constellation");
    k.resize(y.size());  // every symbol's number is written
    detail::decideReference({y.data(), y.size(), nullptr, 1}, milstd.constellation, k.data());
    const std::size_t rows = blockRows(y.size(), milstd.dataLength);
    checkScrambler(milstd.scrambler, rows, ids::kXorSizeMismatch);
    for (std::size_t i = 0; i < y.size(); ++i)
        k[i] = static_cast<double>(toUint16(k[i]) ^ toUint16(milstd.scrambler[i % rows]));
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

// DemapOut straight from the symbol numbers when every number is a whole index of the
// demapper and every entry they name has bits that wholeBits takes by shifts (a positive-signed
// whole number below 2^n, n a whole 1..52): each entry's bits are made once and copied per
// symbol. Returns false, writing nothing, in every other case, which takes the general path and
// its errors.
bool bitsByTable(const RVec& k, const Milstd& milstd, RVec& out) {
    constexpr double kMaxShiftBits = 52;
    const double n = milstd.bitsToSym;
    const RVec& demapper = milstd.demapper;
    if (!(n >= 1 && n <= kMaxShiftBits && std::floor(n) == n)) return false;
    // Larger tables (the exclusive-or path's) are left to the general loop.
    constexpr std::size_t kMaxEntries = 256;
    if (demapper.empty() || demapper.size() > kMaxEntries) return false;
    // The numbers are whole by construction (point indices, or 16-bit exclusive ors); they must
    // also name entries of the table.
    const double last = static_cast<double>(demapper.size() - 1);
    bool inside = true;
    for (double m : k) inside &= (m >= 0) & (m <= last);
    if (!inside) return false;
    const auto bits = static_cast<std::size_t>(n);
    const double limit = std::ldexp(1.0, static_cast<int>(bits)) - 1;
    const auto usable = [limit](double v) {
        return v >= 0 && std::floor(v) == v && !std::signbit(v) && v <= limit;
    };
    // Usually every entry is usable; otherwise only the entries the numbers name must be.
    if (!std::all_of(demapper.begin(), demapper.end(), usable)) {
        std::vector<unsigned char> named(demapper.size(), 0);
        for (double m : k) named[static_cast<std::size_t>(m)] = 1;
        for (std::size_t e = 0; e < demapper.size(); ++e)
            if (named[e] && !usable(demapper[e])) return false;
    }
    std::vector<double> table(demapper.size() * bits, 0.0);
    for (std::size_t e = 0; e < demapper.size(); ++e) {
        if (!usable(demapper[e])) continue;  // never named
        const auto w = static_cast<std::uint64_t>(demapper[e]);
        for (std::size_t j = 0; j < bits; ++j)
            table[e * bits + j] = static_cast<double>((w >> (bits - 1 - j)) & 1u);
    }
    out.resize(checkedProduct(k.size(), bits, "numel(x)*n of int2bin"));
    double* o = out.data();
    const double* t = table.data();
    if (bits == 2) {
        for (double m : k) {
            const double* from = t + 2 * static_cast<std::size_t>(m);
            o[0] = from[0], o[1] = from[1];
            o += 2;
        }
        return true;
    }
    for (double m : k) {
        const double* from = t + bits * static_cast<std::size_t>(m);
        std::copy(from, from + bits, o);
        o += bits;
    }
    return true;
}

}  // namespace

DemapResult wfDemap(const CVec& DemodulatorIn, const Milstd& milstd) {
    DemapResult r;
    wfDemapInto(DemodulatorIn, milstd, r);
    return r;
}

void wfDemapInto(const CVec& DemodulatorIn, const Milstd& milstd, DemapResult& r) {
    if (milstd.bitsToSym <= kMaxPskBits)
        decidePsk(DemodulatorIn, milstd, r.DemodOutDemapIn);
    else
        decideXor(DemodulatorIn, milstd, r.DemodOutDemapIn);
    if (bitsByTable(r.DemodOutDemapIn, milstd, r.DemapOut)) return;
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
}

}  // namespace wf
