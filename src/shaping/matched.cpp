#include "core/numeric.hpp"
#include "shaping/convolution.hpp"
#include "shaping/pieces.hpp"
#include "shaping/shaping.hpp"

namespace wf {

MatchedResult wfMatched(const CVec& MatchedFilterIn, const VarShapping& varShapping, Host* host) {
    // Checked before the pulse is designed, so that an absurd tap count is never built.
    const std::size_t length =
        detail::fullConvLength(MatchedFilterIn.size(),
                               rrcTapCount(varShapping.pulseDelay, varShapping.oversamplingFactor));
    MatchedResult res;
    // The pulse is symmetric, so it serves as its own time reverse.
    res.filter = unitEnergyPulse(varShapping);
    res.filterDelay = varShapping.pulseDelay;
    res.out.resize(length);
    detail::inPieces(length, res.filter.size(), 64, host, [&](std::size_t begin, std::size_t end) {
        detail::convolveFullRange(MatchedFilterIn, res.filter, res.out, begin, end);
    });
    return res;
}

}  // namespace wf
