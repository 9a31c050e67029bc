// Codes for the decoder's tests, from octal polynomials written newest tap first, as the
// waveform record holds them.
#pragma once

#include <cstdint>

#include "decoder/viterbi.hpp"

namespace wf::test {

inline viterbi::Code octalCode(int W, std::uint32_t a, std::uint32_t b) {
    viterbi::Code c;
    c.W = W;
    c.P = 2;
    for (int j = 0; j < W; ++j) {
        c.poly[0] |= ((a >> (W - 1 - j)) & 1u) << j;
        c.poly[1] |= ((b >> (W - 1 - j)) & 1u) << j;
    }
    return c;
}

}  // namespace wf::test
