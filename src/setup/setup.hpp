// Waveform setup: checks the settings and builds every table of the waveform record.
#pragma once

#include "core/types.hpp"
#include "setup/records.hpp"

namespace wf {

// Checks `v` (six checks, fixed order, authors' messages) and returns the complete record.
Milstd wfSetup(const VarMilstd& v);

// Table builders, each a pure function of its arguments.
CVec constellation8psk();                                   // the 8 points, rounding residues kept
RVec buildScrambler(double bitsToSym, std::size_t length);  // data scrambler values 0..7
RVec buildInterTable(double interLength, double interIncrement);  // 1-based permutation
// Preamble: TLC section then M superframes. modeIndex is 1..4 (ultrashort..long).
CVec buildPreamble(int N_tlc, int N_fixa, int M, int modeIndex, double codLength);
CVec probeBaseSequence();     // 144 values with the stored rounding of the long phase argument
CVec buildProbeFrame();       // 272 symbols
CVec buildProbeShiftFrame();  // 272 symbols, started 72 entries later

}  // namespace wf
