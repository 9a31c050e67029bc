// Sender: data source, tail-biting punctured encoder, sender chain and frame multiplexer.
#pragma once

#include "core/host.hpp"
#include "core/types.hpp"
#include "setup/records.hpp"

namespace wf {

// `count` data bits (0/1) drawn under `seed`; the host generator is restored on every way out.
RVec drawDataBits(Host& host, double count, double seed);

// Tail-biting convolutional encoder with puncturing. genPolinomials is P x K (0/1 taps,
// column 1 the current bit); the mask length must be a multiple of P.
RVec convcoder_puncturing(const RVec& inputBits, const RMat& genPolinomials,
                          const RVec& puncturingMask);

// Octal polynomials (decimal digits read as octal) to the 0/1 tap matrix, MSB first.
RMat octalToTaps(const RVec& genPolinomials);

// The nine-field result of wfSend, members in the host's field order (setup/schema.hpp).
struct SenderResult {
    RVec BitInCodIn;
    RVec CodOutInterIn;
    RVec InterOutMapIn;
    RVec MapOutScrambIn;
    RVec ScrambOutMultiplexIn;
    CVec ComplexPSKSymbols;
    CVec ModConstellation;
    RVec ProbeInfo;
    CVec MultiplexOut;
};

// The sender chain: the first six members of the result, its stage arrays (BitInCodIn ..
// ComplexPSKSymbols); the other three are left empty.
SenderResult senderChain(Host& host, const Milstd& milstd, double nframe, double seed);

// The same stages from given data bits (a whole number of interleaver blocks of 0/1 values):
// what the sender makes of them, for a receiver that re-encodes its decisions.
SenderResult senderSymbols(const Milstd& milstd, RVec bits);

struct Multiplexed {
    CVec MultiplexOut;
    RVec ProbeInfo;
};

Multiplexed multiplexFrames(const Milstd& milstd, const CVec& ComplexPSKSymbols);

// wfSend(host, milstd, nframe, seed): data bits through the encoder, interleaver, mapper and
// scrambler, then the multiplexer.
//   milstd  the waveform record as wfSetup makes it. Its sizes and tables are checked where they
//           are used: a look-up outside its table is wf:indexOutOfRange, lengths that disagree
//           wf:sizeMismatch or wf:badRecord, a length that does not divide the stream
//           Coder:MATLAB:getReshapeDims_notSameNumel.
//   nframe  interleaver blocks of data: a whole number >= 0 (0 sends only the preamble and
//           probe 0). nframe*inputBitsPerInter is a host size: Coder:MATLAB:NonIntegerInput
//           when fractional, wf:negativeSize below 0, Coder:MATLAB:pmaxsize above 2147483647.
//   seed    seed of the data bits, a whole number 0 .. 4294967295 (wf:badSeed); the host's
//           generator is seeded for the call and restored on every way out, errors included.
// Returns nframe*inputBitsPerInter bits BitInCodIn; CodOutInterIn and InterOutMapIn
// (nframe*interLength coded bits, copies of the data bits when codeRate is 1);
// MapOutScrambIn, ScrambOutMultiplexIn and ComplexPSKSymbols (one per symbol); ModConstellation
// (milstd.constellation); MultiplexOut: preamble, probe 0, then every data frame followed by
// its probe (probeShiftFrame after every 64th frame), with ProbeInfo 0 on the data symbols and
// 1 elsewhere.
SenderResult wfSend(Host& host, const Milstd& milstd, double nframe, double seed);

}  // namespace wf
