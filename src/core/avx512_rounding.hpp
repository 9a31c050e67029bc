// A product rounded on its own in the AVX-512 kernels: that target brings FMA with it, and the
// compiler would otherwise fuse the product into the sum that takes it, where the generic forms
// round both. The value passes through an empty asm, which the compiler cannot see into.
#pragma once

#include "core/cpu.hpp"

#if WF_CPU_X86
#include <immintrin.h>

namespace wf::simd {

__attribute__((target("avx512f"), always_inline)) inline __m512d rounded(__m512d x) {
#if !defined(__clang__)
    asm("" : "+v"(x));
#endif
    return x;
}

}  // namespace wf::simd
#endif
