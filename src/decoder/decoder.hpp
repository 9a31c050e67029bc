// Soft demapping and the tail-biting Viterbi decoder.
#pragma once

#include <cstdint>
#include <vector>

#include "core/types.hpp"
#include "decoder/viterbi.hpp"
#include "setup/records.hpp"

namespace wf {

struct SoftDemapResult {
    RVec out;  // one log-likelihood ratio per bit (positive: 0 more likely), DemapOut's order
};

// Descrambles as wfDemap does and returns, for every symbol of DemodulatorIn, bitsToSym
// log-likelihood ratios ln P(bit = 0 | y) / P(bit = 1 | y), the bits of the symbol's label in
// DemapOut's order (most significant first). Log-sum-exp over the reference points, with
// the likelihood exp(-|y - point|^2 / noiseVariance) of circular complex Gaussian noise whose
// variance E|n|^2 is noiseVariance (10^(-EsNodB/10) for unit-energy symbols): exact through libm
// for larger alphabets, within 1e-12 * (1 + |exact|) for phase-shift keying up to 8 points
// (a vectorised kernel, decoder/soft_ratios.hpp).
//  - bitsToSym b, 1..16; the reference points, the descrambling and their checks are those of
//    receiveAlphabet (receiver/alphabet.hpp). For b <= 3 the symbol is turned by exp(-i*pi*s/4) (s
//    the symbol's scrambler value) and compared with the 2^b points exp(i*2*pi*k/2^b), point k
//    labelled demapper(k+1). For b > 3 it is compared with every point j of constellation, labelled
//    demapper(bitxor(j - 1, s) + 1) (both operands as unsigned 16-bit integers).
//  - dataLength: symbols per data block, >= 1; scrambler has exactly dataLength values, finite;
//    numel(DemodulatorIn) a multiple of dataLength.
//  - demapper: every label used is a whole number 0..2^b - 1, and the labels of the reference
//    points give every bit both values (otherwise a ratio would be infinite).
//  - noiseVariance: one value for every symbol, or a single value for all; each finite and > 0.
// A symbol that is not finite carries no information: its ratios are 0. A ratio too large for a
// double (a noise variance as small as realmin) saturates at +-realmax, which wfDecode takes as
// a certainty: the result is always finite.
SoftDemapResult wfSoftDemap(const CVec& DemodulatorIn, const Milstd& milstd,
                            const RVec& noiseVariance);
// The same into `out`, keeping its room: the same result and the same errors.
void wfSoftDemapInto(const CVec& DemodulatorIn, const Milstd& milstd, const RVec& noiseVariance,
                     RVec& out);

struct DecodeResult {
    RVec out;  // decoded data bits, in the order of the sender's BitInCodIn
};

// Decodes every interleaver block of DecoderIn (in wfReorder's order, interLength values per
// block) back to its inputBitsPerInter data bits, undoing what the sender did: the R-fold
// repetition (repFactor; the copies are summed), the puncturing (deleted positions, and those cut
// off at the end of the block, are erasures), the tail-biting code of octalToTaps(genPolinomials)
// (Viterbi over a circular window, see decoder/viterbi.hpp) and the rotation by codLength.
//  - DecoderIn is read as hard bits when every value is exactly 0 or 1 (0 a confident 0, 1 a
//    confident 1), otherwise as log-likelihood ratios, positive meaning 0 more likely; 0 is an
//    erasure, +-Inf a certainty, NaN is refused. Each block is decoded on its own, its ratios
//    scaled to their typical magnitude (the bulk around the median, so a few absurd values do
//    not matter), so a positive factor on DecoderIn changes nothing.
//  - codeRate exactly 1 (an uncoded waveform) is refused with the authors' message.
//  - genPolinomials: 1 or 2 polynomials of 2 to 12 taps; repFactor a whole number 1..16;
//    puncturingMask 1..64 entries of 0 or 1, its length a multiple of repFactor times the
//    number of polynomials, punctured rate below 1; inputBitsPerInter a whole number, at least
//    the taps minus one; codLength whole, 1..inputBitsPerInter + 1; interLength equal to the
//    encoder's output length for inputBitsPerInter bits.
DecodeResult wfDecode(const RVec& DecoderIn, const Milstd& milstd);
// The decoder's working room for a caller that decodes many times: made once, kept from call to
// call.
struct DecodeScratch {
    std::vector<std::int16_t> steps;    // a block's quantised values per encoder step
    std::vector<std::int16_t> inOrder;  // the same in the block's order (repFactor 1)
    std::vector<std::uint8_t> bits;     // the block's decided input bits
    viterbi::DecisionRoom decisions;    // the decisions of its window
};

// The same into `out`, keeping its room and working in `scratch`; `out` must be another vector
// than DecoderIn.
void wfDecodeInto(const RVec& DecoderIn, const Milstd& milstd, RVec& out, DecodeScratch& scratch);

// The a-posteriori log-likelihood ratio of every coded bit of DecoderIn given its whole block
// (max-log, decoder/bcjr.hpp), in DecoderIn's order: what the code makes of each bit, for a
// receiver that feeds it back. DecoderIn and milstd as for wfDecode, with the same checks and
// refusals; the ratios are not scaled (0/1 hard bits are read as ratios of +-1). Positions cut
// off after the last encoder step keep their input.
RVec codedBitRatios(const RVec& DecoderIn, const Milstd& milstd);

}  // namespace wf
