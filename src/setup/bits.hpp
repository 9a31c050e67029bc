// Bit-group packing, most significant bit first.
#pragma once

#include "core/types.hpp"

namespace wf {

// Packs consecutive groups of n bits into numbers; n must be whole and divide numel(x).
RVec bin2int(const RVec& x, double n);
// The same into `y`, keeping its room; x and y must be different vectors.
void bin2intInto(const RVec& x, double n, RVec& y);

// Unpacks numbers into n bits each: an x.size() x n matrix, row i the bits of x(i).
// A value above 2^n - 1 raises the authors' "insufficient bits" message.
RMat int2bin(const RVec& x, double n);

// Column form used by the demapper: the n bits of every number, number after number.
RVec int2binColumn(const RVec& x, double n);

}  // namespace wf
