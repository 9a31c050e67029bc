#include <cmath>
#include <numbers>

#include "setup/setup.hpp"

namespace wf {

namespace {

constexpr std::size_t kBaseLength = 144;
constexpr std::size_t kProbeLength = 272;
constexpr std::size_t kShift = 72;  // half the base sequence

// The probe block: the base sequence repeated, read from `start` for 272 entries.
CVec probeFrom(std::size_t start) {
    const CVec base = probeBaseSequence();
    CVec frame(kProbeLength);
    for (std::size_t p = 0; p < kProbeLength; ++p) frame[p] = base[(start + p) % kBaseLength];
    return frame;
}

}  // namespace

// Entry i = 12m + n is exp(-j*2*pi*m*i/12). The phase is formed left to right on the full index
// i, not on n, so the stored values carry its rounding (imaginary parts up to ~1e-13 where the
// ideal value is 1); the sine of the negated phase keeps entry 1 at 1 - 0j.
CVec probeBaseSequence() {
    CVec base(kBaseLength);
    for (std::size_t m = 0; m < 12; ++m)
        for (std::size_t n = 0; n < 12; ++n) {
            const std::size_t i = 12 * m + n;
            const double phase =
                ((2.0 * std::numbers::pi * static_cast<double>(m)) * static_cast<double>(i)) / 12.0;
            base[i] = cplx(std::cos(-phase), std::sin(-phase));
        }
    return base;
}

CVec buildProbeFrame() {
    return probeFrom(0);
}

CVec buildProbeShiftFrame() {
    return probeFrom(kShift);
}

}  // namespace wf
