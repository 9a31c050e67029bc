#include <functional>
#include <span>

#include "core/numeric.hpp"
#include "shaping/convolution.hpp"
#include "shaping/pieces.hpp"
#include "shaping/shaping.hpp"

namespace wf {

namespace {

// The output's length, checked before the pulse is designed, so that an absurd tap count is
// never built.
std::size_t matchedLength(std::size_t M, const VarShapping& varShapping) {
    return detail::fullConvLength(
        M, rrcTapCount(varShapping.pulseDelay, varShapping.oversamplingFactor));
}

// Every output, a piece at a time (the host may stop the call between two). The pulse is
// symmetric, so it serves as its own time reverse.
void filterInto(std::span<const cplx> in, const RVec& filter, std::span<cplx> out, Host* host) {
    detail::inPieces(out.size(), filter.size(), 64, host, [&](std::size_t begin, std::size_t end) {
        detail::convolveFullRange(in, filter, out, begin, end);
    });
}

}  // namespace

MatchedResult wfMatched(const CVec& MatchedFilterIn, const VarShapping& varShapping, Host* host) {
    const std::size_t length = matchedLength(MatchedFilterIn.size(), varShapping);
    MatchedResult res;
    res.filter = unitEnergyPulse(varShapping);
    res.filterDelay = varShapping.pulseDelay;
    res.out.resize(length);
    filterInto(MatchedFilterIn, res.filter, res.out, host);
    return res;
}

RVec wfMatchedTo(std::span<const cplx> MatchedFilterIn, const VarShapping& varShapping,
                 const std::function<cplx*(std::size_t)>& room, Host* host) {
    const std::size_t length = matchedLength(MatchedFilterIn.size(), varShapping);
    RVec filter = unitEnergyPulse(varShapping);
    filterInto(MatchedFilterIn, filter, {room(length), length}, host);
    return filter;
}

}  // namespace wf
