// Frame synchronisation by Pearson correlation, and symbol timing.
#pragma once

#include <cstddef>
#include <span>

#include "core/types.hpp"
#include "setup/records.hpp"
#include "shaping/shaping.hpp"

namespace wf {

// The columns of the frame search's window matrix, described instead of copied: window i
// (0-based, i < count) holds x[i + m * stride] for m = 0 .. length - 1.
struct StridedWindows {
    std::span<const cplx> x;
    std::size_t stride = 1;  // at least 1 when count > 0
    std::size_t count = 0;   // number of windows (columns)
    std::size_t length = 0;  // samples per window (rows)
};

// Pearson coefficient of every window of X with the column y (y.size() == X.length), one
// complex value per window (see corrPearson in sync/pearson.hpp). Checks the sizes first: window
// length against y ("Coder:MATLAB:innerdim"), stride 0 (wf:sizeMismatch), a window reaching past
// the end of X.x (wf:indexOutOfRange).
CVec corr(const StridedWindows& X, const CVec& y);

// Frame start: a column of one 1-based sample index, or empty when no score is defined.
// Searches the 512 * oversamplingFactor candidate starts; SincroFrameIn must hold at least
// 1023 * oversamplingFactor samples and preambleFrame at least 512 symbols.
RVec wfFrameAlign(std::span<const cplx> SincroFrameIn, const Milstd& milstd,
                  const VarShapping& varShapping);

struct SymbolTimingResult {
    CVec out;
};

// One sample per symbol from FrameStartSample on (1-based, whole, at least 1), as many as the
// input holds symbols once 2 * pulseDelay * oversamplingFactor samples are set aside at both
// ends; picks past the end of the input read zeros.
SymbolTimingResult wfSymbolTiming(std::span<const cplx> SyncSymbolIn, double FrameStartSample,
                                  const VarShapping& varShapping);

// The picks of wfSymbolTiming on an input of n samples, checked as it checks them: `count`
// outputs, the first `inside` of them the input's samples first, first + step, ... (0-based),
// the rest zeros. Lets a caller pick straight from its own buffers.
struct SymbolPicks {
    std::size_t first, step, count, inside;
};
SymbolPicks symbolTimingPicks(std::size_t n, double FrameStartSample,
                              const VarShapping& varShapping);

}  // namespace wf
