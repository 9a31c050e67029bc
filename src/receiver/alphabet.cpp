/*
 * Turns a waveform record into the tables a receive block needs to decide and descramble symbols.
 * The record is checked first; then small alphabets get computed circle points with one rotation
 * factor per position, while larger ones get the record's own points with one integer key per
 * position. The two table builders check nothing themselves, and wfDemap calls them directly,
 * without the record checks made here.
 */
#include "receiver/alphabet.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include "core/error.hpp"
#include "core/numeric.hpp"

namespace wf {

CVec pskPoints(double b) {
    // A NaN R fails both comparisons below, so it gives an empty table and never reaches the
    // integer cast.
    const double R = std::pow(2.0, b);
    // At most 2^3 points on the phase-shift keying path; the bound only keeps a caller's
    // absurd b from asking for an absurd table.
    const std::size_t count =
        R >= 1 && R <= 65536 ? static_cast<std::size_t>(std::floor(R - 1)) + 1 : 0;
    CVec p(count);
    for (std::size_t k = 0; k < count; ++k) {
        // With b = 2, R is 4 and k = 1 gives pi / 2, the point near (0, 1).
        const double theta = 2.0 * std::numbers::pi * static_cast<double>(k) / R;
        p[k] = {std::cos(theta), std::sin(theta)};
    }
    return p;
}

CVec descramblingTurns(const RVec& scrambler) {
    CVec turn(scrambler.size());
    for (std::size_t r = 0; r < scrambler.size(); ++r) {
        // A scrambler value of 2 gives phi = -pi / 2, so multiplying by the factor turns the
        // symbol back a quarter turn.
        const double phi = (-std::numbers::pi * scrambler[r]) * 0.25;
        turn[r] = {std::cos(phi), std::sin(phi)};
    }
    return turn;
}

ReceiveAlphabet receiveAlphabet(const Milstd& milstd, std::size_t dataLength, const char* block) {
    const std::string who = std::string(block) + ": milstd.";
    const double b = milstd.bitsToSym;
    if (!isWhole(b) || b < 1 || b > static_cast<double>(kMaxBitsToSym))
        raise(ids::kBadRecord, who + "bitsToSym must be a whole number from 1 to " +
                                   std::to_string(kMaxBitsToSym) + ".");
    if (milstd.scrambler.size() != dataLength)
        raise(ids::kSizeMismatch, who + "scrambler has " + std::to_string(milstd.scrambler.size()) +
                                      " values, dataLength is " + std::to_string(dataLength) + ".");
    // An infinite or NaN value would make the cosine and sine NaN, spoiling every symbol at that
    // position.
    for (double s : milstd.scrambler)
        if (!std::isfinite(s))
            raise(ids::kBadRecord, who + "scrambler holds a value that is not finite.");

    ReceiveAlphabet a;
    a.bits = static_cast<std::size_t>(b);
    a.psk = b <= kMaxPskBits;
    if (a.psk) {
        a.points = pskPoints(b);
        a.turn = descramblingTurns(milstd.scrambler);
        return a;
    }
    if (milstd.constellation.empty()) raise(ids::kBadRecord, who + "constellation is empty.");
    for (const cplx& p : milstd.constellation)
        if (!std::isfinite(p.real()) || !std::isfinite(p.imag()))
            raise(ids::kBadRecord, who + "constellation holds a value that is not finite.");
    a.points = milstd.constellation;
    a.key.resize(dataLength);
    // The length check above keeps r within the scrambler.
    for (std::size_t r = 0; r < dataLength; ++r) a.key[r] = toUint16(milstd.scrambler[r]);
    return a;
}

}  // namespace wf
