// The data source: random bits from the host generator under the caller's seed.
#include <cmath>

#include "core/error.hpp"
#include "core/numeric.hpp"
#include "sender/sender.hpp"

namespace wf {

RVec drawDataBits(Host& host, double count, double seed) {
    RVec bits;
    drawDataBitsInto(host, count, seed, bits);
    return bits;
}

void drawDataBitsInto(Host& host, double count, double seed, RVec& bits) {
    // Seeding comes first, so a refused seed is reported before any size check; from here on
    // the lease puts the caller's generator back whatever happens.
    GeneratorLease lease(host, seed);
    const std::size_t n = toSize(count, "count of drawDataBits");
    host.randInto(bits, n);
    if (bits.size() != n)
        raise(ids::kHostCallback, "The host's rand returned " + std::to_string(bits.size()) +
                                      " values instead of " + std::to_string(n) + ".");
    // floor(u + u): 0 below one half, 1 from one half up. For draws in (0, 1), as the host's
    // are, that is a comparison (no branch on the random bits); floor takes any others.
    bool open = true;
    for (double u : bits) open &= (u > 0) & (u < 1);
    if (open)
        for (double& u : bits) u = static_cast<double>(u + u >= 1);
    else
        for (double& u : bits) u = std::floor(u + u);
}

}  // namespace wf
