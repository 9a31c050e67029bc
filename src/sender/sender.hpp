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

struct Multiplexed {
    CVec MultiplexOut;
    RVec ProbeInfo;
};

Multiplexed multiplexFrames(const Milstd& milstd, const CVec& ComplexPSKSymbols);

SenderResult wfSend(Host& host, const Milstd& milstd, double nframe, double seed);

}  // namespace wf
