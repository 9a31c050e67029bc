/*
 * Works out the symbol-spaced channel the receiver really saw and hands it to the equalizer in
 * place of an estimate. Both equalizing functions first build the cascaded filter pulse, then
 * weight each path's tap gain by the pulse at that path's delay. One does this at the probe
 * centres and passes a matrix with a column per probe; the other passes a callback that is asked
 * per symbol and delay. Frame starts are 1-based, so 1 is subtracted before they index samples.
 */
#include "genie.hpp"

#include <algorithm>

#include "receiver/receiver.hpp"

namespace wfcli {

std::size_t genieSymbolErrors(const wf::CVec& symbols, const wf::Milstd& m, const wf::RVec& sent) {
    const wf::RVec k = wf::wfDemap(symbols, m).DemodOutDemapIn;
    const std::size_t n = std::min(sent.size(), k.size());
    // Sent symbols without a decision start out as errors: 100 sent and 90 decided begin at 10.
    // Decisions beyond the sent ones are not looked at.
    std::size_t e = sent.size() - n;
    for (std::size_t i = 0; i < n; ++i) e += 2 * k[i] != sent[i];
    return e;
}

wf::CVec trueChannel(const wf::CMat& raios, std::size_t pathDelay, const wf::RVec& cascade,
                     double frameStart, double S, double t, std::ptrdiff_t L) {
    wf::CVec h(static_cast<std::size_t>(2 * L + 1));
    if (raios.rows == 0) return h;
    // Without rows the clamp's upper bound would be -1, below its lower one, hence the return
    // above. Times outside the gain record take its first or last row.
    const auto sample = static_cast<std::size_t>(std::clamp(t * S, 0.0, raios.rows - 1.0));
    const std::size_t paths = std::min<std::size_t>(raios.cols, 2);
    for (std::ptrdiff_t d = -L; d <= L; ++d) {
        for (std::size_t p = 0; p < paths; ++p) {
            // With S = 4, frameStart = 65 and pathDelay = 8, d = 0 reads pulse index 64 on the
            // first path and 56 on the second.
            double at = frameStart - 1 + static_cast<double>(d) * S - (p ? pathDelay : 0.0);
            if (at < 0 || at >= static_cast<double>(cascade.size())) continue;
            h[static_cast<std::size_t>(d + L)] +=
                raios(sample, p) * cascade[static_cast<std::size_t>(at)];
        }
    }
    return h;
}

wf::RVec filterCascade(const wf::VarShapping& shaping) {
    const wf::RVec g = wf::unitEnergyPulse(shaping);
    // An empty pulse has to leave here, since 2 * 0 - 1 would wrap to a huge unsigned length.
    if (g.empty()) return {};
    wf::RVec cascade(2 * g.size() - 1, 0.0);
    for (std::size_t i = 0; i < g.size(); ++i)
        for (std::size_t j = 0; j < g.size(); ++j) cascade[i + j] += g[i] * g[j];
    return cascade;
}

wf::EqualizeResult genieEqualize(const wf::CVec& symbols, const wf::Milstd& m,
                                 const wf::CMat& raios, std::size_t pathDelay,
                                 const wf::VarShapping& shaping, double frameStart,
                                 double noiseVariance) {
    const wf::RVec cascade = filterCascade(shaping);
    const auto K = static_cast<std::size_t>(m.probeLength);
    const auto P = static_cast<std::size_t>(m.preambleLength);
    const std::size_t period = K + static_cast<std::size_t>(m.dataLength);
    // Both tests come before the arithmetic: the unsigned subtraction would wrap and a zero period
    // would divide by zero. With P = 100, K = 32 and period 288, 708 symbols give 2 frames and so
    // 3 probes, counting the one right after the preamble.
    const std::size_t frames =
        symbols.size() >= P + K && period > 0 ? (symbols.size() - P - K) / period : 0;
    const std::ptrdiff_t L = 128;  // probe length less the period of its base
    wf::CMat h(static_cast<std::size_t>(2 * L + 1), frames + 1);
    wf::RVec times(frames + 1);
    for (std::size_t k = 0; k <= frames; ++k) {
        // The centre of an even-length probe falls between two symbols: P = 100 and K = 32 put the
        // first at 115.5.
        times[k] = static_cast<double>(P + k * period) + 0.5 * (static_cast<double>(K) - 1.0);
        const wf::CVec col = trueChannel(raios, pathDelay, cascade, frameStart,
                                         shaping.oversamplingFactor, times[k], L);
        std::copy(col.begin(), col.end(), h.data.begin() + static_cast<std::ptrdiff_t>(k * h.rows));
    }
    return wf::equalizeWithChannel(symbols, m, h, times, noiseVariance);
}

wf::EqualizeResult symbolGenieEqualize(const wf::CVec& symbols, const wf::Milstd& m,
                                       const wf::CMat& raios, std::size_t pathDelay,
                                       const wf::VarShapping& shaping, double frameStart,
                                       double noiseVariance) {
    const wf::RVec cascade = filterCascade(shaping);
    const double S = shaping.oversamplingFactor, half = shaping.pulseDelay * S;
    const std::size_t paths = std::min<std::size_t>(raios.cols, 2);
    // The callback holds references to this function's locals and arguments, so it is valid only
    // during the call below.
    const wf::SymbolChannel truth = [&](std::size_t n, std::ptrdiff_t d) {
        wf::cplx h{};
        if (raios.rows == 0) return h;
        for (std::size_t p = 0; p < paths; ++p) {
            const double pd = p ? static_cast<double>(pathDelay) : 0.0;
            const double at = frameStart - 1 + static_cast<double>(d) * S - pd;
            if (at < 0 || at >= static_cast<double>(cascade.size())) continue;
            // The sample where symbol n's pulse centre left the channel's input on this path.
            const double in = frameStart - 1 + static_cast<double>(n) * S - half - pd;
            // The gain row depends on n while the pulse index depends on d. With S = 4, half = 32
            // and frameStart = 65, symbol 10 reads row 72 on the first path.
            const auto k =
                static_cast<std::size_t>(std::clamp(in, 0.0, static_cast<double>(raios.rows) - 1));
            h += raios(k, p) * cascade[static_cast<std::size_t>(at)];
        }
        return h;
    };
    return wf::equalizeWithSymbolChannel(symbols, m, truth, noiseVariance);
}

}  // namespace wfcli
