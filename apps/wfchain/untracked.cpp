/*
 * Runs the equalizer stages one by one on a symbol stream: record lengths, probe structure, frame
 * count and channel estimate, then the frame equalizer with tracking switched off.
 */
#include "untracked.hpp"

#include "equalizer/channel_estimate.hpp"
#include "equalizer/frame_equalizer.hpp"
#include "equalizer/probe_layout.hpp"
#include "equalizer/soft_symbols.hpp"

namespace wfcli {

wf::EqualizeResult untrackedEqualize(const wf::CVec& symbols, const wf::Milstd& m) {
    wf::StreamLayout layout = wf::recordLengths(m);
    const wf::ProbeStructure probes = wf::probeStructure(m, layout);
    // Both fields must be filled in before estimateChannel and equalizeFrames receive the layout.
    layout.shiftPhase = probes.shiftPhase;
    layout.frames = wf::countFrames(symbols.size(), layout);
    wf::DataAlphabet alphabet(m, layout.data);
    const wf::ProbeChannel channel = wf::estimateChannel(symbols, layout, probes);
    wf::FrameOptions options;
    options.track = false;
    return wf::equalizeFrames(symbols, layout, probes, channel, alphabet, options);
}

}  // namespace wfcli
