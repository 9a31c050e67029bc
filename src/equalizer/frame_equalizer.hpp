// Frequency-domain MMSE equalization of the data frames, given the channel at the probes.
#pragma once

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
};

// Equalizes data frames 1 .. F of the received stream r. `channel` holds the taps at every
// probe on the delays channel.firstDelay .. channel.lastDelay, which must satisfy
// max(lastDelay, 0) + max(-firstDelay, 0) <= maxDelay. The result's channelEstimate is
// channel.taps. `alphabet` gives the soft decisions of the cancelling passes.
EqualizeResult equalizeFrames(const CVec& r, const StreamLayout& layout,
                              const ProbeStructure& probes, const ProbeChannel& channel,
                              DataAlphabet& alphabet, const FrameOptions& options = {});

}  // namespace wf
