#include <cmath>
#include <numbers>

#include "setup/setup.hpp"
#include "setup/tables.hpp"

namespace wf {

// Point k at the double phase 2*pi*k/8; the parts that are ideally zero keep their rounding
// residues (the real part of point 3 is 6.1e-17), and the points are not renormalised.
CVec constellation8psk() {
    CVec c(8);
    for (int k = 0; k < 8; ++k) {
        const double phase = 2.0 * std::numbers::pi * k / 8.0;
        c[k] = cplx(std::cos(phase), std::sin(phase));
    }
    return c;
}

// The waveform's modulation: two bits per symbol, neighbouring points one bit apart.
// Only this entry of the modulation table ever reaches the record, so it is the only one kept.
Modulation qpskOn8psk() {
    return Modulation{2.0, {0, 2, 6, 4}, {0, 1, 3, 2}, constellation8psk()};
}

}  // namespace wf
