// The genie equalizer of the measurements: wfEqualize's equalizer given the true channel, built
// from the channel block's tap gains, its path delay and the two filters, instead of the probes.
#pragma once

#include <algorithm>
#include <cstddef>

#include "core/types.hpp"
#include "equalizer/equalizer.hpp"
#include "receiver/receiver.hpp"
#include "setup/records.hpp"
#include "shaping/shaping.hpp"

namespace wf::test {

// Symbols decided differently from those sent (the decided point number k stands for the
// constellation point 2k, the mapped value sent); symbols missing from `symbols` count as errors.
inline std::size_t symbolErrors(const CVec& symbols, const Milstd& m, const RVec& sent) {
    const RVec k = wfDemap(symbols, m).DemodOutDemapIn;
    const std::size_t n = std::min(sent.size(), k.size());
    std::size_t e = sent.size() - n;
    for (std::size_t i = 0; i < n; ++i) e += 2 * k[i] != sent[i];
    return e;
}

// The symbol-spaced channel seen after symbol timing at stream position t: each path's tap
// gain at the symbol's transmit sample times the raised-cosine pulse (the two filters in
// cascade) at the delay of that path relative to the frame start.
inline CVec trueChannel(const CMat& raios, std::size_t pathDelay, const RVec& cascade,
                        double frameStart, double S, double t, std::ptrdiff_t L) {
    CVec h(static_cast<std::size_t>(2 * L + 1));
    const auto sample = static_cast<std::size_t>(std::clamp(t * S, 0.0, raios.rows - 1.0));
    for (std::ptrdiff_t d = -L; d <= L; ++d) {
        for (std::size_t p = 0; p < 2; ++p) {
            double at = frameStart - 1 + static_cast<double>(d) * S - (p ? pathDelay : 0.0);
            if (at < 0 || at >= static_cast<double>(cascade.size())) continue;
            h[static_cast<std::size_t>(d + L)] +=
                raios(sample, p) * cascade[static_cast<std::size_t>(at)];
        }
    }
    return h;
}

// equalizeWithChannel on the symbol-timing output `symbols` (from frame start `frameStart`),
// given the channel at the centre of every probe and the true noise variance.
inline EqualizeResult genieEqualize(const CVec& symbols, const Milstd& m, const CMat& raios,
                                    std::size_t pathDelay, const VarShapping& shaping,
                                    double frameStart, double noiseVariance) {
    const RVec g = unitEnergyPulse(shaping);
    RVec cascade(2 * g.size() - 1, 0.0);
    for (std::size_t i = 0; i < g.size(); ++i)
        for (std::size_t j = 0; j < g.size(); ++j) cascade[i + j] += g[i] * g[j];
    const auto K = static_cast<std::size_t>(m.probeLength);
    const auto P = static_cast<std::size_t>(m.preambleLength);
    const std::size_t period = K + static_cast<std::size_t>(m.dataLength);
    const std::size_t frames = (symbols.size() - P - K) / period;
    const std::ptrdiff_t L = 128;  // probe length less the period of its base
    CMat h(static_cast<std::size_t>(2 * L + 1), frames + 1);
    RVec times(frames + 1);
    for (std::size_t k = 0; k <= frames; ++k) {
        times[k] = static_cast<double>(P + k * period) + 0.5 * (static_cast<double>(K) - 1.0);
        const CVec col = trueChannel(raios, pathDelay, cascade, frameStart,
                                     shaping.oversamplingFactor, times[k], L);
        std::copy(col.begin(), col.end(), h.data.begin() + static_cast<std::ptrdiff_t>(k * h.rows));
    }
    return equalizeWithChannel(symbols, m, h, times, noiseVariance);
}

}  // namespace wf::test
