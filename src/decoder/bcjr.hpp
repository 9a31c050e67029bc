// Max-log a-posteriori decoding of a tail-biting rate-1/P convolutional code: the ratios of the
// code bits given the whole block, for a receiver that feeds them back (the trellis as in
// viterbi.hpp).
#pragma once

#include <cstddef>
#include <vector>

#include "decoder/viterbi.hpp"

namespace wf::viterbi {

// llr holds n * P log-likelihood ratios, step after step (positive: 0 more likely; 0 an
// erasure; finite). Forward and backward recursions run over the circular window of
// wrapLength steps before and after the block, all states starting equal, and each code bit's
// a-posteriori ratio is the best path through a branch giving 0 less the best giving 1 (metrics
// of half the ratio's correlation with the branch's bits). Returns n * P ratios, the layout of
// llr. n >= 1.
std::vector<double> codeBitRatios(const Code& code, const double* llr, std::size_t n);

}  // namespace wf::viterbi
