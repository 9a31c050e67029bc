// The frame start checked against every known symbol of the stream, after wfFrameAlign.
//
// wfFrameAlign scores each candidate on the first 512 symbols of the preamble only, and that
// reference repeats itself: it correlates with itself at 0.479 at lags of 256, 512 and 768
// symbols. Fading can lift such a candidate over the true start, and the whole run is then
// lost. The check reads the stream at the start found and at starts whole multiples of
// kCheckLag symbols away, over the whole preamble in parts of kCheckLag symbols and over every
// probe (whose symbols under a wrong start are data), and keeps the start whose parts correlate
// best: sum |<y, s>|^2 / sum |y|^2 |s|^2 over the parts, non-coherent from part to part so that
// a fading channel's turn between them costs nothing.
#pragma once

#include "core/types.hpp"
#include "setup/records.hpp"
#include "shaping/shaping.hpp"

namespace wf {

inline constexpr std::size_t kCheckLag = 256;  // symbols
inline constexpr int kCheckSteps = 3;          // starts checked on each side

// SincroFrameIn and varShapping as for wfFrameAlign, `start` its result (one 1-based sample or
// empty). Returns the start kept (empty stays empty). Reads preambleLength, probeLength,
// dataLength, preambleFrame, probeFrame and probeShiftFrame (sent after data frames 63, 127,
// ...), whose lengths must agree (wf:badRecord); oversamplingFactor must be whole and >= 1 and
// the start a whole number within the input (wf:badArgument).
RVec checkFrameStart(const CVec& SincroFrameIn, const Milstd& milstd,
                     const VarShapping& varShapping, const RVec& start);

}  // namespace wf
