// How a frame start found by the receive path stands against the starts the channel makes:
// one per path (the first sample of the preamble through that path, 1-based).
#pragma once

#include <vector>

#include "core/types.hpp"

namespace wf {

enum class LockClass {
    exact,   // on one of the paths' starts
    nearby,  // one sample from one (the equalizer absorbs it)
    lost     // no start, or further from every path
};

// `start` as wfFrameAlign gives it (one value or empty); `paths` the expected starts.
LockClass classifyLock(const RVec& start, const std::vector<double>& paths);

// "exact", "±1 sample" or "lost".
const char* lockClassName(LockClass c);

}  // namespace wf
