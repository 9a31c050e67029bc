// The Pearson kernel behind corr, for the sync family only.
#pragma once

#include "sync/sync.hpp"

namespace wf {

// The coefficients: windows and y centred on their means, a = sum conj(window) * reference,
// c = (a / n_window) / n_reference with part-wise division, and |c| > 1 pulled back to 1.
// A constant window gives 0/0, a NaN coefficient. Expects the sizes checked by corr.
CVec corrPearson(const StridedWindows& X, const CVec& y);

}  // namespace wf
