// Least-squares channel estimation at the probes.
#pragma once

#include <cstddef>

#include "core/types.hpp"
#include "equalizer/probe_layout.hpp"
#include "setup/records.hpp"

namespace wf {

// The channel at every probe, on the delays -maxDelay .. maxDelay (maxDelay = K - N).
struct ProbeChannel {
    std::ptrdiff_t maxDelay = 0;
    CMat taps;   // 2 maxDelay + 1 rows (row r: delay r - maxDelay), one column per probe
    RVec times;  // stream position (0-based symbol, fractional) each column refers to
    std::ptrdiff_t firstDelay = 0;  // span of the taps kept: firstDelay .. lastDelay
    std::ptrdiff_t lastDelay = 0;
    std::size_t tapCount = 1;  // taps kept inside that span
    double noiseVariance = 0;  // per received symbol
    double tapNoise = 0;       // error variance of one estimated tap (0 for a given channel)
};

// Estimates the channel at probes 0 .. F from the received stream r.
ProbeChannel estimateChannel(const CVec& r, const StreamLayout& layout,
                             const ProbeStructure& probes);

}  // namespace wf
