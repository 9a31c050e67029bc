// What the equalizer needs to know of the stream: where the probes are, which symbols they
// carry, and what part of them sees only known symbols through the channel.
#pragma once

#include <cstddef>

#include "core/types.hpp"
#include "setup/layout.hpp"
#include "setup/records.hpp"

namespace wf {

// Positions in SymbolsIn, 0-based: preamble, probe 0, then F periods of data frame and probe.
struct StreamLayout {
    std::size_t preamble = 0;  // P
    std::size_t probe = 0;     // K
    std::size_t data = 0;      // U
    std::size_t frames = 0;    // F, complete periods, as wfUnpack counts them
    std::size_t shiftPhase = 0;

    std::size_t period() const { return data + probe; }
    std::size_t probeStart(std::size_t k) const { return preamble + k * period(); }
    // Probe k carries the base started this many entries later: the multiplexer sends
    // probeShiftFrame after data frames 63, 127, ... and probeFrame elsewhere.
    std::size_t probePhase(std::size_t k) const { return isShiftedProbe(k) ? shiftPhase : 0; }
};

// The three lengths of `milstd` (preambleLength, probeLength, dataLength), checked as sizes,
// with a data length of at least 1 and a probe of at least 2 symbols. Frames are not counted.
StreamLayout recordLengths(const Milstd& milstd);

// The probe as a periodic sequence: probeFrame is `base` repeated (period N, then its first
// K - N entries), probeShiftFrame the same sequence started `shiftPhase` entries later. The
// base has a perfect periodic autocorrelation, so a window of N received probe symbols gives the
// least-squares channel estimate by circular correlation.
struct ProbeStructure {
    CVec base;                   // N symbols
    double energy = 0;           // sum of |base|^2
    std::size_t shiftPhase = 0;  // in 0 .. N-1
    std::size_t period() const { return base.size(); }
    // Symbol i of a probe sent with phase `phase` (i may run past the probe: periodic).
    cplx symbol(std::size_t i, std::size_t phase) const { return base[(i + phase) % base.size()]; }
};

// Checks the lengths and values of preambleFrame, probeFrame and probeShiftFrame against
// `lengths` and finds the probe's structure. Throws wf::Error (wf:sizeMismatch, wf:badRecord)
// naming the field.
ProbeStructure probeStructure(const Milstd& milstd, const StreamLayout& lengths);

// The number of complete periods in a stream of n symbols, as wfUnpack cuts it. Throws
// wf:streamTooShort when there is not one.
std::size_t countFrames(std::size_t n, const StreamLayout& lengths);

}  // namespace wf
