#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

#include "core/numeric.hpp"
#include "shaping/shaping.hpp"

namespace wf {

namespace {
constexpr double kPi = 3.141592653589793;
}

std::size_t rrcTapCount(double pulseDelay, double oversamplingFactor) {
    return toSize(2 * oversamplingFactor * pulseDelay + 1,
                  "of the pulse (2*oversamplingFactor*pulseDelay + 1)");
}

// The three tap formulas are kept in the authors' operation order so that the taps come out
// bit for bit the same as theirs.
RVec rrc_fir(double rolloffFactor, double pulseDelay, double oversamplingFactor) {
    const double b = rolloffFactor;
    const double D = pulseDelay;
    const double S = oversamplingFactor;
    const std::size_t L = rrcTapCount(D, S);

    RVec h(L);
    const double centre = S * D;
    for (std::size_t k = 0; k < L; ++k) {
        const double kd = static_cast<double>(k);
        const double t = kd / S - D;
        if (kd == centre) {
            h[k] = (kPi * (1 - b) / (4 * b) + 1) * (4 * b / ((1 - 16 * (b * b) * (t * t)) * kPi));
            continue;
        }
        const double d = 1 - b * 16 * b * t * t;
        if (d * d < 1e-6) {
            // Limit at t = +-1/(4*beta), used for every tap that close to either zero.
            h[k] = (kPi * (1 + b) * std::sin(kPi * (1 + b) / (4 * b)) -
                    kPi * (1 - b) * std::cos(kPi * (1 - b) / (4 * b)) +
                    4 * b * std::sin(kPi * (1 - b) / (4 * b))) /
                   (2 * kPi);
        } else {
            h[k] = (std::cos(kPi * (1 + b) * t) + std::sin(kPi * (1 - b) * t) * (1 / (4 * b * t))) *
                   (4 * b / (kPi * d));
        }
    }
    return h;
}

std::string settingText(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

namespace {
bool allFinite(const RVec& h) {
    for (double v : h)
        if (!std::isfinite(v)) return false;
    return true;
}
}  // namespace

// A pulse that is not finite would make every output sample NaN; it comes from settings that
// can only give that (a roll-off of 0, a denormal, one so large that its square overflows, NaN,
// or no oversampling at all), so they are refused naming the field.
RVec unitEnergyPulse(const VarShapping& s) {
    RVec h = rrc_fir(s.rolloffFactor, s.pulseDelay, s.oversamplingFactor);
    double energy = 0;
    for (double v : h) energy += v * v;
    const double norm = std::sqrt(energy);
    const bool finite = allFinite(h) && norm > 0 && std::isfinite(norm);
    if (finite)
        for (double& v : h) v /= norm;
    if (!finite || !allFinite(h)) {
        if (s.oversamplingFactor == 0)
            raise(ids::kBadArgument,
                  "varShapping.oversamplingFactor is 0: the pulse has no sample period. Expected "
                  "a positive number of samples per symbol.");
        raise(ids::kBadArgument, "varShapping.rolloffFactor " + settingText(s.rolloffFactor) +
                                     " gives a root-raised-cosine pulse that is not finite. "
                                     "Expected a roll-off factor such as 0.35 (not 0, NaN or "
                                     "too small or large to design with).");
    }
    return h;
}

}  // namespace wf
