// Four lanes of doubles in GCC's vector types, for kernels written once for every instruction
// set (the compiler picks the instructions; the operations, and so the bits, stay the same).
// Helpers that take lanes by value must be inlined, so that no vector crosses a call.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/types.hpp"

namespace wf::lanes {

using V = double __attribute__((vector_size(32)));
using I = std::int64_t __attribute__((vector_size(32)));

// Four consecutive complex values from memory, split into their real and imaginary parts.
[[gnu::always_inline]] inline void loadFour(const cplx* p, V& re, V& im) {
    V a, b;
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, p + 2, sizeof b);
    re = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    im = __builtin_shufflevector(a, b, 1, 3, 5, 7);
}

}  // namespace wf::lanes
