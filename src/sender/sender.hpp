// Sender: data source, tail-biting punctured encoder, sender chain and frame multiplexer.
#pragma once

#include <cstddef>
#include <vector>

#include "core/host.hpp"
#include "core/types.hpp"
#include "setup/records.hpp"

namespace wf {

// `count` data bits (0/1) drawn under `seed`; the host generator is restored on every way out.
RVec drawDataBits(Host& host, double count, double seed);
// The same into `bits`, keeping its room.
void drawDataBitsInto(Host& host, double count, double seed, RVec& bits);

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

// The sender's working columns besides its result: a caller that sends many times keeps one,
// so that they are made once.
struct SendScratch {
    RVec rotated;                   // a data block turned by codLength - 1
    std::vector<std::size_t> from;  // 0-based coded position of every interleaved bit
    RVec numbers;                   // the symbol numbers
};

// senderChain into `out`, each of its first six members keeping its room; the other three are
// left as they were.
void senderChainInto(Host& host, const Milstd& milstd, double nframe, double seed,
                     SenderResult& out, SendScratch& scratch);

struct Multiplexed {
    CVec MultiplexOut;
    RVec ProbeInfo;
};

Multiplexed multiplexFrames(const Milstd& milstd, const CVec& ComplexPSKSymbols);
// The same into the two columns, keeping their room; neither may be ComplexPSKSymbols.
void multiplexFramesInto(const Milstd& milstd, const CVec& ComplexPSKSymbols, CVec& MultiplexOut,
                         RVec& ProbeInfo);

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

// wfSend into `out`, every member written and keeping its room: the same result and the same
// errors. After an error `out` holds no result.
void wfSendInto(Host& host, const Milstd& milstd, double nframe, double seed, SenderResult& out,
                SendScratch& scratch);

}  // namespace wf
