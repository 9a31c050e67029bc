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

}  // namespace wf
