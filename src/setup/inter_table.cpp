#include <cstdint>

#include "core/numeric.hpp"
#include "setup/setup.hpp"

namespace wf {

// interTable(i+1) = mod(i*d, L) + 1. The products reach ~1e10 in long mode, beyond 32-bit
// integers, so they are formed in double, where they are exact.
RVec buildInterTable(double interLength, double interIncrement) {
    const std::size_t L = toSize(interLength, "interLength");
    RVec table(L);
    if (L == 0) return table;
    const double d = interIncrement;
    const double largest = static_cast<double>(L - 1) * d;
    if (isWhole(d) && d >= 0 && largest < 9007199254740992.0) {
        // Every product is a whole number below 2^53: the quotient estimated through the
        // reciprocal is off by at most one, and one correction gives the exact remainder, the
        // same value as the host's mod without a division per entry.
        const double inverse = 1.0 / interLength;
        for (std::size_t i = 0; i < L; ++i) {
            const double x = static_cast<double>(i) * d;
            double r =
                x - static_cast<double>(static_cast<std::int64_t>(x * inverse)) * interLength;
            if (r < 0)
                r += interLength;
            else if (r >= interLength)
                r -= interLength;
            table[i] = r + 1.0;
        }
    } else {
        for (std::size_t i = 0; i < L; ++i)
            table[i] = modHost(static_cast<double>(i) * d, interLength) + 1.0;
    }
    return table;
}

}  // namespace wf
