// Decoder-aided re-equalization: the soft-decoded bits re-encoded into the data symbols as the
// sender makes them, and the equalizer run again on the frames where those symbols disagree with
// its own decisions beyond what the noise explains, with them as its priors.
#pragma once

#include <cstddef>
#include <vector>

#include "core/types.hpp"
#include "decoder/decoder.hpp"
#include "equalizer/equalizer.hpp"
#include "receiver/receiver.hpp"
#include "sender/sender.hpp"
#include "setup/records.hpp"

namespace wfcli {

struct AidedSettings {
    int rounds = 3;  // re-equalizations at most, each followed by a decode
    // A frame is equalized again where its decisions disagree with the re-encoded symbols in
    // more than `slack` symbols plus `excess` times the errors its variances predict.
    double slack = 8;
    double excess = 1.5;
    double variance = 0.01;  // of the priors, relative to the symbol energy (the least, soft)
    // The priors from the code bits' a-posteriori ratios (softPriors), rather than the decoded
    // bits re-encoded: the taps are then re-estimated only from the symbols the code is sure
    // of, those of prior variance below `trust` Es.
    bool soft = false;
    double trust = 0.03;
    // Stretches of a frame that disagrees widely are tried turned (decoder_aided.cpp,
    // turnStretch): between the frame's ends and its `fades` deepest fades (windows of `window`
    // symbols), kept where their decisions disagree with their own decoding in at most
    // `turnGain` of the symbols they did; one frame a trial, `turnTrials` trials at most.
    std::size_t window = 32;
    std::size_t fades = 6;
    double turnGain = 0.5;
    int turnTrials = 2;
    // A frame has its turns tried where its decisions disagree in more than `wide` of its
    // symbols and more than `turnExcess` times the errors its variances predict, and at least
    // `elsewhere` of the other frames disagree beyond their noise (the decoding is wrong too).
    double wide = 0.1;
    double turnExcess = 3;
    double elsewhere = 0.5;
};

// What the equalizer's decisions of a frame make of the re-encoded symbols.
struct FrameAgreement {
    std::size_t disagree = 0;  // decisions that are not the re-encoded symbol
    double expected = 0;       // decision errors the output's variances predict
};

// Per data frame of `eq` (wfEqualize's result), against the data symbols `symbols` (the sender's
// ComplexPSKSymbols, as many as eq.out); the expected errors only of the frames that disagree in
// more than `least` symbols (0 for the others). Empty where the sizes do not fit.
std::vector<FrameAgreement> frameAgreement(const wf::EqualizeResult& eq, const wf::CVec& symbols,
                                           const wf::Milstd& milstd, double least = 0);

// The data symbols' mean and variance from a-posteriori ratios of the coded bits (wfReorder's
// order, codedBitRatios): interleaved as the sender interleaves, grouped into symbols, and each
// symbol's points weighted by its bits' ratios through the labels of demapper and turned by the
// scrambler. Phase-shift keying only; false (nothing written) for other records.
bool softPriors(const wf::Milstd& milstd, const wf::RVec& coded, wf::CVec& mean,
                wf::RVec& variance);

struct AidedOutcome {
    wf::EqualizeResult eq;         // the equalizer's final result
    wf::RVec bits;                 // and the bits soft-decoded from it
    int rounds = 0;                // re-equalizations made
    int turns = 0;                 // stretches turned
    std::size_t framesRedone = 0;  // frames equalized again from priors, over all rounds
};

// The pass's working columns, kept by a caller that runs it many times (ChainWorkspace: a sweep
// thread's, the benchmark's) so that their room is made once.
struct AidedWorkspace {
    wf::SendScratch send;          // the re-encoder's
    wf::DataPriors priors;         // the re-encoded symbols (the means), variances and flags
    wf::EqualizeResult again;      // the frames equalized from their priors
    std::vector<char> fromPriors;  // which frames those are
    std::vector<FrameAgreement> agree;
    std::vector<char> agreed;           // per frame, whether agree holds it for the present columns
    std::vector<double> expected;       // per frame, the errors its variances predict, once made
    std::vector<char> known;            // whether made for the frame's present variances
    std::vector<double> boundSum;       // and a lower bound of them, made so far
    std::vector<std::size_t> boundEnd;  // over the frame's first symbols
    wf::CVec decided;                   // a frame's decisions
    wf::CVec frame;                     // a frame's outputs, variances and ratios or decisions
    wf::RVec frameVariance;             // for the demappers
    wf::RVec frameRatios;
    wf::DemapResult frameDemap;
    std::vector<std::size_t> lent;  // frames whose ratios the pass changed, in order
    wf::RVec lentRatios;            // and their ratios as they were lent
    wf::RVec bits;                  // decoded again
    wf::DecodeScratch decode;
    std::vector<char> changed;  // frames whose outputs the pass changed
};

struct AidedReport {
    int rounds = 0;                // re-equalizations made
    int turns = 0;                 // stretches turned
    std::size_t framesRedone = 0;  // frames equalized again from priors, over all rounds
};

// decoderAided in kept columns, the same outcome: `eq` and `bits` (wfEqualize's result and the
// bits soft-decoded from it) become the pass's in place. `symbols` is the re-encoding's plan of
// milstd and `state` what wfEqualizeInto kept of SymbolsIn; `llr` and `ordered` are the soft path's
// ratios of eq (wfSoftDemap's, and wfReorder's of them), which the pass updates frame by frame as
// it changes frames, and gives back as they were (after an error they are unspecified). ws.changed
// then flags the frames whose outputs changed.
AidedReport decoderAidedInto(const wf::CVec& SymbolsIn, const wf::Milstd& milstd,
                             const wf::ReorderPlan& reorder, const wf::SymbolPlan& symbols,
                             const wf::EqualizeState& state, wf::EqualizeResult& eq, wf::RVec& bits,
                             wf::RVec& llr, wf::RVec& ordered, AidedWorkspace& ws,
                             const AidedSettings& settings = {});

// The hard path's columns of eq after decoderAidedInto: wfDemap's columns of eq.out in `demap`
// and wfReorder's of its bits in `coded`, made again only for the frames the pass changed where
// they held those of the first output.
void refreshHardPath(const wf::EqualizeResult& eq, const wf::Milstd& milstd,
                     const wf::ReorderPlan& reorder, AidedWorkspace& ws, wf::DemapResult& demap,
                     wf::RVec& coded);

// Starting from wfEqualize's result `eq` on `SymbolsIn` and the bits soft-decoded from it:
// re-encode, pick the tracked frames that disagree, equalize those again with the re-encoded
// symbols as priors, decode again; repeated while frames disagree and the decoded bits change,
// at most settings.rounds times. A frame turned over most of its length is first tried turned
// back (see AidedSettings). The re-encoding is the sender's own (wf::senderSymbolsInto). Without a
// tracked frame, eq and bits come back as they were, at no cost. (decoderAidedInto with columns
// of its own: the channel estimated and the ratios made here.)
AidedOutcome decoderAided(const wf::CVec& SymbolsIn, const wf::Milstd& milstd,
                          const wf::ReorderPlan& reorder, wf::EqualizeResult eq, wf::RVec bits,
                          const AidedSettings& settings = {});

}  // namespace wfcli
