// Pieces of the waveform tables shared by the setup's own builders (not used outside setup/).
#pragma once

#include "core/types.hpp"

namespace wf {

// The mapping copied into the record: QPSK data symbols drawn on the 8-PSK points.
struct Modulation {
    double bitsToSym = 0;
    RVec mapper;    // symbol value s -> 0-based constellation index
    RVec demapper;  // used point 2q -> symbol value
    CVec constellation;
};
Modulation qpskOn8psk();

// The three 256-chip spreading tables of the preamble, each entry an exact 8-PSK point.
enum class Spread { Fixed, Count, Mode };
CVec spreadingTable(Spread which);

// Appends, for every dibit (0..3, checked), the 256-chip Walsh symbol spread by `table`.
void appendWalsh(CVec& out, const RVec& dibits, const CVec& table);

// Dibits of the three superframe subsections.
RVec fixedDibits(int N_fixa);                      // 1 or 9 dibits
RVec countDibits(double count);                    // 4 dibits; count 0..31
RVec modeDibits(int modeIndex, double codLength);  // 5 dibits; modeIndex 1..4

}  // namespace wf
