// Frequency-domain MMSE equalization of the data frames, given the channel at the probes.
#pragma once

#include <vector>

#include "core/types.hpp"
#include "equalizer/channel_estimate.hpp"
#include "equalizer/equalizer.hpp"
#include "equalizer/probe_layout.hpp"
#include "equalizer/soft_symbols.hpp"

namespace wf {

// How the channel is followed between the probes: by the polynomial through the probes alone,
// by decision-directed tracking where that polynomial cannot follow it, or given at every
// symbol (`truth`, a genie: the tap at a delay for a 0-based symbol of r).
struct FrameOptions {
    bool track = true;
    const SymbolChannel* truth = nullptr;
    // Priors of the data symbols (mean and variance of each, laid out as wfUnpack's out: the
    // decoder's decisions re-encoded, say) for the frames f whose redo[f - 1] is set; the other
    // frames are left out (zeros). A tracked frame re-estimates its taps from the priors, every
    // symbol whose prior variance is below dataTrust Es taken as known, and has its
    // fromPriors[f - 1] set (when given, F flags); a frame that is not tracked would come out as
    // without priors and is left at its first pass.
    const CVec* dataMean = nullptr;
    const RVec* dataVariance = nullptr;
    const std::vector<char>* redo = nullptr;
    double dataTrust = 0.5;
    std::vector<char>* fromPriors = nullptr;
};

// Equalizes data frames 1 .. F of the received stream r. `channel` holds the taps at every
// probe on the delays channel.firstDelay .. channel.lastDelay, which must satisfy
// max(lastDelay, 0) + max(-firstDelay, 0) <= maxDelay. The result's channelEstimate is
// channel.taps. `alphabet` gives the soft decisions of the cancelling passes.
EqualizeResult equalizeFrames(const CVec& r, const StreamLayout& layout,
                              const ProbeStructure& probes, const ProbeChannel& channel,
                              DataAlphabet& alphabet, const FrameOptions& options = {});
// The same into `result`, whose columns keep their room (after an error its contents are
// unspecified).
void equalizeFramesInto(const CVec& r, const StreamLayout& layout, const ProbeStructure& probes,
                        const ProbeChannel& channel, DataAlphabet& alphabet,
                        const FrameOptions& options, EqualizeResult& result);

}  // namespace wf
