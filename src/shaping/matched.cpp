#include "core/numeric.hpp"
#include "shaping/convolution.hpp"
#include "shaping/shaping.hpp"

namespace wf {

MatchedResult wfMatched(const CVec& MatchedFilterIn, const VarShapping& varShapping) {
    // Checked before the pulse is designed, so that an absurd tap count is never built.
    const std::size_t length =
        detail::fullConvLength(MatchedFilterIn.size(),
                               rrcTapCount(varShapping.pulseDelay, varShapping.oversamplingFactor));
    MatchedResult res;
    // The pulse is symmetric, so it serves as its own time reverse.
    res.filter = unitEnergyPulse(varShapping);
    res.filterDelay = varShapping.pulseDelay;
    res.out.resize(length);
    detail::convolveFull(MatchedFilterIn, res.filter, res.out);
    return res;
}

}  // namespace wf
