#include <cmath>
#include <cstddef>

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

RVec unitEnergyPulse(const VarShapping& s) {
    RVec h = rrc_fir(s.rolloffFactor, s.pulseDelay, s.oversamplingFactor);
    double energy = 0;
    for (double v : h) energy += v * v;
    const double norm = std::sqrt(energy);
    for (double& v : h) v /= norm;
    return h;
}

}  // namespace wf
