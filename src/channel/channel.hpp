// Two-path Watterson fading channel and additive white Gaussian noise.
#pragma once

#include <string>

#include "core/host.hpp"
#include "core/types.hpp"
#include "shaping/shaping.hpp"

namespace wf {

// Channel settings, members in the host's field order.
struct VarWatterson {
    std::string model;  // "bom", "moderado", "ruim" or "muito_ruim"
    double EsNodB = 20;
    double seed = 0;
};

struct FadingResult {
    CMat raios;  // N x 2 tap gains
    double RER = 0;
    double ED = 0;
    CVec WattersonOutAwgnIn;
    CVec noise;
    CVec AwgnOut;
};

FadingResult wfFading(Host& host, const CVec& WattersonIn, const VarWatterson& varWatterson,
                      const VarShapping& varShapping);

// What a condition makes of the two paths at the given oversampling, for other fading
// generators: Doppler spread ED (Hz), delay RER (s), the sample rate, the second path's delay in
// samples and each path's mean power. Refuses an unknown model and an oversampling that does not
// make the delay a whole number of samples with wfFading's messages.
struct WattersonPaths {
    double ED = 0, RER = 0, sampleRate = 0;
    std::size_t delay = 0;
    double pathPower = 0;
};
WattersonPaths wattersonPaths(const std::string& model, const VarShapping& varShapping);

}  // namespace wf
