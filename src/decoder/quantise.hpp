// The decoder's quantiser: soft values (or hard bits) of a block, scaled, to the int16 values the
// Viterbi kernels take. The scalar reference and the vectorised kernel wfDecode runs, equal value
// for value on every instruction set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wf::detail {

// Rounds (halves away from zero) and clips to viterbi::kMaxSoft. Infinite values are
// certainties and clip; NaN (opposite certainties summed) is an erasure, 0.
std::int16_t quantised(float v);

// out[j] = quantised(float(x * scale)), x = 1 - 2 * in[j] for hard bits (0 a confident 0, 1 a
// confident 1) and in[j] otherwise: the reference, one value at a time.
void quantiseReference(const double* in, std::size_t n, double scale, bool hard, std::int16_t* out);

// The same values, four or eight at a time.
void quantiseFast(const double* in, std::size_t n, double scale, bool hard, std::int16_t* out);

}  // namespace wf::detail
