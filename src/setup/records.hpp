// The setup settings and the waveform record, members in the host's field order.
#pragma once

#include <string>

#include "core/types.hpp"

namespace wf {

// Setup settings chosen by the user.
struct VarMilstd {
    std::string modointer;  // "ultrashort", "short", "medium" or "long"
    double M = 1;           // superframe repetitions, 1..32 (1 when N_fixa is 1)
    double N_tlc = 0;       // TLC blocks, 0..255
    double N_fixa = 1;      // fixed subsection size, 1 or 9
    double codLength = 7;   // constraint length, 7 or 9
    double nFrames = 0;     // kept for the caller, not used by the setup
    double seed = 0;        // kept for the caller, not used by the setup
};

// The waveform record: every size and table the other blocks read. Built only by wfSetup.
struct Milstd {
    double symbolRate = 0;
    double bitsToSym = 0;
    RVec mapper;
    RVec demapper;
    CVec constellation;
    double dataFramesPerInter = 0;
    double interLength = 0;
    double inputBitsPerInter = 0;
    double interIncrement = 0;
    double codeRate = 0;
    double codLength = 0;
    RVec genPolinomials;  // octal notation: the decimal digits are the octal digits
    RVec puncturingMask;
    double repFactor = 0;
    double dataLength = 0;
    double probeLength = 0;
    RVec scrambler;  // 0-based values, one per data-symbol position
    CVec preambleFrame;
    double preambleLength = 0;
    CVec probeFrame;
    CVec probeShiftFrame;
    RVec interTable;  // 1-based positions
};

}  // namespace wf
