// Where things sit in the transmitted stream: the sections of the preamble and the probe
// schedule. Read by the setup's preamble builder, the multiplexer, the equalizer and wfchain's
// reports.
#pragma once

#include <cstddef>
#include <vector>

namespace wf {

// Chips of one Walsh symbol of the preamble, and of one TLC block.
inline constexpr std::size_t kWalshChips = 256;

// The preamble: N_tlc TLC blocks, then M superframes, each a fixed subsection (N_fixa Walsh
// symbols), a count subsection (4, carrying M - k for superframe k) and a mode subsection (5).
struct PreambleSection {
    enum class Kind { tlc, fixed, count, mode };
    Kind kind;
    std::size_t superframe = 0;  // 1..M; 0 for the TLC section
    std::size_t count = 0;       // what the count subsection carries
    std::size_t symbols = 0;     // chips in the stream
};

inline constexpr std::size_t kCountWalshSymbols = 4;
inline constexpr std::size_t kModeWalshSymbols = 5;

// The sections in stream order; the TLC section is left out when N_tlc is 0. N_fixa is the
// number of Walsh symbols of the fixed subsection (1 or 9).
std::vector<PreambleSection> preambleSections(std::size_t N_tlc, std::size_t N_fixa, std::size_t M);

// Probe 0 follows the preamble and probe f data frame f. The probe after every 64th data frame,
// counted from frame 63 (63, 127, 191, ...), carries probeShiftFrame; the others probeFrame.
inline constexpr std::size_t kShiftedProbeEvery = 64;
inline constexpr bool isShiftedProbe(std::size_t probe) {
    return probe % kShiftedProbeEvery == kShiftedProbeEvery - 1;
}

}  // namespace wf
