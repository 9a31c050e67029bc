// Sender: data source, tail-biting punctured encoder, sender chain and frame multiplexer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/host.hpp"
#include "core/types.hpp"
#include "sender/encoder.hpp"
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
    RVec rotated;                    // a data block turned by codLength - 1
    std::vector<std::size_t> from;   // 0-based coded position of every interleaved bit
    RVec numbers;                    // the symbol numbers
    RVec bits;                       // the data bits wfSendTo draws before it has its room
    std::vector<std::uint8_t> code;  // senderSymbolsInto: one block's code bits
};

// The stages from data bits to data symbols planned once for a record, for a receiver that
// re-encodes its decisions many times with it: the coding plan, the interleaver's positions and
// the symbol of every symbol number in every frame row. Never raises: a record the plan does not
// cover (or that the stages refuse) is left to the stages themselves, call by call.
class SymbolPlan {
  public:
    explicit SymbolPlan(const Milstd& milstd);
    SymbolPlan() = default;  // plans nothing: every call takes the stages' own way
    // Planned again for `milstd`, the tables keeping their room.
    void replan(const Milstd& milstd);

    struct Layout {
        bool planned = false;
        bool coded = false;
        std::size_t bits = 0;  // per symbol
        std::size_t rows = 0;  // symbols per data frame
        std::size_t N = 0;     // data bits a block (coded), a frame's bits (uncoded)
        std::size_t shift = 0, interLength = 0;
        std::optional<PuncturedEncoder> encoder;
        std::vector<std::uint32_t> from;  // 0-based coded position of every interleaved bit
        CVec symbol;                      // per frame row, the symbol of every symbol number
    };
    const Layout& layout() const { return p_; }

  private:
    Layout p_;
};

// senderSymbols(milstd, bits).ComplexPSKSymbols into `symbols`, keeping its room, without the
// other stages' columns: one block's code bits at a time, each symbol written straight from
// them. The same symbols and the same errors (after an error `symbols` is unspecified). `plan`
// must have been made from milstd.
void senderSymbolsInto(const Milstd& milstd, const SymbolPlan& plan, const RVec& bits,
                       CVec& symbols, SendScratch& scratch);
// The same, planned for this call.
void senderSymbolsInto(const Milstd& milstd, const RVec& bits, CVec& symbols, SendScratch& scratch);

// senderChain into `out`, each of its first six members keeping its room; the other three are
// left as they were.
void senderChainInto(Host& host, const Milstd& milstd, double nframe, double seed,
                     SenderResult& out, SendScratch& scratch);

// The checks of multiplexFrames for `symbols` data symbols, in its order; returns the length of
// MultiplexOut.
std::size_t multiplexLength(const Milstd& milstd, std::size_t symbols);
// The multiplexer's columns for `count` symbols that multiplexLength has passed, written whole
// into multiplexLength(milstd, count) values at out and at ProbeInfo.
void writeMultiplex(const Milstd& milstd, const cplx* symbols, std::size_t count, cplx* out,
                    double* ProbeInfo);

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

// The lengths of wfSend's columns: ComplexPSKSymbols, MapOutScrambIn and ScrambOutMultiplexIn
// hold `symbols` values, ProbeInfo as many as MultiplexOut.
struct SendLengths {
    std::size_t BitInCodIn = 0;
    std::size_t CodOutInterIn = 0;
    std::size_t InterOutMapIn = 0;
    std::size_t symbols = 0;
    std::size_t ModConstellation = 0;
    std::size_t MultiplexOut = 0;
};

// Where wfSendTo writes each column, every one of the length SendLengths gives it.
struct SendRoom {
    double* BitInCodIn = nullptr;
    double* CodOutInterIn = nullptr;
    double* InterOutMapIn = nullptr;
    double* MapOutScrambIn = nullptr;
    double* ScrambOutMultiplexIn = nullptr;
    cplx* ComplexPSKSymbols = nullptr;
    cplx* ModConstellation = nullptr;
    double* ProbeInfo = nullptr;
    cplx* MultiplexOut = nullptr;
};
using SendRoomFn = std::function<SendRoom(const SendLengths&)>;

// wfSend (bit for bit: the same draws, the same result and the same errors in the same order)
// writing its columns into room the caller makes when their lengths are known: room(lengths) is
// called once, after the draw (the host generator already restored) and after every check has
// passed, so a refused call asks for none; each column is then written whole. room may throw.
// Where the tables leave a look-up in doubt (bits other than 0/1, a mapper shorter than
// 2^bitsToSym, a scrambled value outside the constellation), the stages run into columns of
// their own first and are copied into the room.
void wfSendTo(Host& host, const Milstd& milstd, double nframe, double seed, const SendRoomFn& room,
              SendScratch& scratch);

}  // namespace wf
