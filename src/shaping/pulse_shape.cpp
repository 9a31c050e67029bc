#include <algorithm>
#include <cmath>

#include "core/numeric.hpp"
#include "shaping/convolution.hpp"
#include "shaping/shaping.hpp"

namespace wf {

PulseShapeResult wfPulseShape(const CVec& ShappingIn, const VarShapping& varShapping) {
    // Every check runs before the pulse is designed, in the order the steps would meet them;
    // the design itself cannot fail, so an absurd tap count is refused without being built.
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

    const bool finiteTaps = std::all_of(res.filter.begin(), res.filter.end(),
                                        [](double v) { return std::isfinite(v); });
    if (N > 0 && finiteTaps) {
        detail::convolveUpsampled(ShappingIn, static_cast<std::size_t>(S), res.filter, res.out);
    } else {
        // Non-finite taps turn the inserted zeros into NaN (0*Inf), so they cannot be skipped.
        CVec dados_txfilt(nA);
        for (std::size_t i = 0; i < N; ++i)
            dados_txfilt[i * static_cast<std::size_t>(S)] = ShappingIn[i];
        detail::convolveFull(dados_txfilt, res.filter, res.out);
    }
    return res;
}

}  // namespace wf
