// The receive alphabet of the data symbols: the reference points and the per-position
// descrambling, as every receive block (wfDemap, wfSoftDemap, wfEqualize) reads them from the
// waveform record.
#pragma once

#include <cstddef>
#include <vector>

#include "core/types.hpp"
#include "setup/records.hpp"

namespace wf {

// Up to this many bits per symbol the waveform is phase-shift keying and its scrambling a
// rotation by scrambler(r) eighths of a turn; above it the scrambling is an exclusive or on the
// symbol number (16-bit).
inline constexpr double kMaxPskBits = 3;
// The bits per symbol the project's receive blocks accept: 1..16, so that every label and xor
// key fits the 16-bit descrambling.
inline constexpr std::size_t kMaxBitsToSym = 16;

// R = 2^b points on the unit circle from phase 0 counter-clockwise, point k at
// exp(i 2 pi k / R), for k = 0 .. ceil(R) - 1 (none when R < 1); b need not be whole.
CVec pskPoints(double b);

// The factor exp(-i pi s / 4), as cos(phi) + i sin(phi) with phi = (-pi s) 0.25, that undoes
// the rotation by s eighths of a turn, for every value s of the scrambler.
CVec descramblingTurns(const RVec& scrambler);

struct ReceiveAlphabet {
    std::size_t bits = 0;  // bitsToSym
    bool psk = false;      // bits <= kMaxPskBits
    // psk: pskPoints(bits); otherwise the points of milstd.constellation (point j at j).
    CVec points;
    // psk: descramblingTurns(scrambler), one per data-frame position; otherwise empty.
    CVec turn;
    // Otherwise: the 16-bit xor key of every position (the scrambler value rounded half away
    // from zero and clamped to 0..65535); psk: empty.
    std::vector<unsigned> key;
};

// The checked alphabet of a data frame of `dataLength` symbols. Refuses, naming `block` first in
// the message: bitsToSym that is not a whole number 1..16 (wf:badRecord), a scrambler whose
// length is not dataLength (wf:sizeMismatch) or that holds a value that is not finite
// (wf:badRecord) and, above three bits, an empty constellation or one with a point that is not
// finite (wf:badRecord).
ReceiveAlphabet receiveAlphabet(const Milstd& milstd, std::size_t dataLength, const char* block);

}  // namespace wf
