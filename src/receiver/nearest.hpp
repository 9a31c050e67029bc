// Hard decisions: the index of the reference point nearest each symbol, by the scalar reference
// and by the vectorised kernel for four points that wfDemap runs.
#pragma once

#include <cstddef>

#include "core/types.hpp"

namespace wf::detail {

// n symbols y[0..n-1], symbol i turned by turn[i % rows] as the host multiplies (no turn when
// turn is null).
struct TurnedSymbols {
    const cplx* y;
    std::size_t n;
    const cplx* turn;
    std::size_t rows;
};

// out[i]: the index of the point nearest symbol i, by the correctly rounded distance (ties to
// the lowest index, NaN distances skipped, 0 when all are NaN), squared distances deciding where
// they settle it. The reference, one symbol at a time; points must not be empty.
void decideReference(const TurnedSymbols& in, const CVec& points, double* out);

// The same decisions for exactly four points, four symbols at a time; lanes the squared
// distances do not settle take the reference. Identical on every instruction set.
void decideFourFast(const TurnedSymbols& in, const CVec& points, double* out);

}  // namespace wf::detail
