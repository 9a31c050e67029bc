#include <algorithm>
#include <cmath>
#include <functional>
#include <span>

#include "core/numeric.hpp"
#include "shaping/convolution.hpp"
#include "shaping/pieces.hpp"
#include "shaping/shaping.hpp"

namespace wf {

namespace {

// The checks of wfPulseShape, in the order its steps would meet them, before the pulse is
// designed, so an absurd tap count is refused without being built; the design then refuses
// settings whose pulse is not finite. Returns the output length.
std::size_t checkedLength(std::size_t N, const VarShapping& varShapping) {
    const std::size_t L = rrcTapCount(varShapping.pulseDelay, varShapping.oversamplingFactor);
    const double S = varShapping.oversamplingFactor;
    const std::size_t nA =
        toSize(static_cast<double>(N) * S, "of dados_txfilt (symbols*oversamplingFactor)");
    if (N > 0) {
        if (!isWhole(S))
            raise(ids::kNonInteger, "oversamplingFactor must be a whole number to upsample.");
        // The first symbol goes to sample 1, which an empty dados_txfilt (S = 0) lacks.
        toIndex(1, nA, "dados_txfilt");
    }
    return detail::fullConvLength(nA, L);
}

// The taps are finite (unitEnergyPulse refuses any other), so the inserted zeros add exact
// zeros and can be skipped; `out` holds the output's length in zeros.
void shapeInto(std::span<const cplx> ShappingIn, const VarShapping& varShapping, const RVec& filter,
               std::span<cplx> out, Host* host) {
    if (ShappingIn.empty()) return;
    const auto Sz = static_cast<std::size_t>(varShapping.oversamplingFactor);
    const std::size_t work = filter.size() / Sz + 1;
    detail::inPieces(out.size(), work, 8 * Sz, host, [&](std::size_t begin, std::size_t end) {
        detail::convolveUpsampledRange(ShappingIn, Sz, filter, out, begin, end);
    });
}

// With at least S taps every phase has one, so every output is written: what the column held
// need not be cleared first. Otherwise the phases without a tap are exact zeros.
bool writesEvery(std::size_t N, const RVec& filter, const VarShapping& varShapping) {
    return N > 0 && filter.size() >= static_cast<std::size_t>(varShapping.oversamplingFactor);
}

}  // namespace

PulseShapeResult wfPulseShape(const CVec& ShappingIn, const VarShapping& varShapping, Host* host) {
    const std::size_t length = checkedLength(ShappingIn.size(), varShapping);
    PulseShapeResult res;
    res.filter = unitEnergyPulse(varShapping);
    res.out.assign(length, cplx{});
    shapeInto(ShappingIn, varShapping, res.filter, res.out, host);
    return res;
}

void wfPulseShapeInto(const CVec& ShappingIn, const VarShapping& varShapping, CVec& out, Host* host,
                      std::size_t extra) {
    const std::size_t length = checkedLength(ShappingIn.size(), varShapping);
    const RVec filter = unitEnergyPulse(varShapping);
    // The extra room is a hint: one that no vector could hold is not taken.
    const std::size_t room = extra <= out.max_size() - length ? length + extra : length;
    if (out.capacity() < room) {
        CVec().swap(out);
        out.reserve(room);
    }
    if (writesEvery(ShappingIn.size(), filter, varShapping))
        out.resize(length);
    else
        out.assign(length, cplx{});
    shapeInto(ShappingIn, varShapping, filter, out, host);
}

RVec wfPulseShapeTo(std::span<const cplx> ShappingIn, const VarShapping& varShapping,
                    const std::function<cplx*(std::size_t)>& room, Host* host) {
    const std::size_t length = checkedLength(ShappingIn.size(), varShapping);
    RVec filter = unitEnergyPulse(varShapping);
    const std::span<cplx> out(room(length), length);
    if (!writesEvery(ShappingIn.size(), filter, varShapping))
        std::fill(out.begin(), out.end(), cplx{});
    shapeInto(ShappingIn, varShapping, filter, out, host);
    return filter;
}

}  // namespace wf
