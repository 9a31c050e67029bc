#include <cmath>

#include "core/numeric.hpp"
#include "shaping/convolution.hpp"
#include "shaping/pieces.hpp"
#include "shaping/shaping.hpp"

namespace wf {

PulseShapeResult wfPulseShape(const CVec& ShappingIn, const VarShapping& varShapping, Host* host) {
    // Every size check runs before the pulse is designed, in the order the steps would meet
    // them, so an absurd tap count is refused without being built; the design then refuses
    // settings whose pulse is not finite.
    const std::size_t L = rrcTapCount(varShapping.pulseDelay, varShapping.oversamplingFactor);
    const double S = varShapping.oversamplingFactor;
    const std::size_t N = ShappingIn.size();
    const std::size_t nA =
        toSize(static_cast<double>(N) * S, "of dados_txfilt (symbols*oversamplingFactor)");
    if (N > 0) {
        if (!isWhole(S))
            raise(ids::kNonInteger, "oversamplingFactor must be a whole number to upsample.");
        // The first symbol goes to sample 1, which an empty dados_txfilt (S = 0) lacks.
        toIndex(1, nA, "dados_txfilt");
    }
    const std::size_t length = detail::fullConvLength(nA, L);

    PulseShapeResult res;
    res.filter = unitEnergyPulse(varShapping);
    res.out.assign(length, cplx{});

    // The taps are finite (unitEnergyPulse refuses any other), so the inserted zeros add exact
    // zeros and can be skipped.
    if (N > 0) {
        const std::size_t Sz = static_cast<std::size_t>(S);
        const std::size_t work = res.filter.size() / Sz + 1;
        detail::inPieces(length, work, 8 * Sz, host, [&](std::size_t begin, std::size_t end) {
            detail::convolveUpsampledRange(ShappingIn, Sz, res.filter, res.out, begin, end);
        });
    }
    return res;
}

}  // namespace wf
