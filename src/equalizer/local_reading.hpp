// The sums of a maximal-ratio reading of each data symbol through taps known at every position:
// one tap's share, over a run of consecutive positions.
#pragma once

#include <cstddef>

#include "core/types.hpp"

namespace wf::eq {

// For k < count: G[k] += |h[k]|^2, G2[k] += |h[k]|^4, num[k] += h[k]* r[k]. Every variant adds
// exactly as the generic one does (no fused multiply-adds).
void addTapReading(const cplx* h, const cplx* r, std::size_t count, double* G, double* G2,
                   cplx* num);

}  // namespace wf::eq
