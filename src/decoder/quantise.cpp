#include "decoder/quantise.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/cpu.hpp"
#include "decoder/viterbi.hpp"

namespace wf::detail {

std::int16_t quantised(float v) {
    // Branch-free: the signs of soft values follow no pattern.
    const float limit = viterbi::kMaxSoft;
    const float x = std::min(std::max(v == v ? v : 0.0f, -limit), limit);
    return static_cast<std::int16_t>(x + std::copysign(0.5f, x));
}

namespace {

// The value the quantiser takes for input x.
template <bool Hard>
double mapped(double x) {
    return Hard ? 1 - 2 * x : x;
}

// L lanes; the helpers that take them are inlined, so no vector crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"
// (GCC takes vector_size only on non-dependent types: one specialisation per width.)
template <int L>
struct Lanes;
#define WF_LANES(L)                                                 \
    template <>                                                     \
    struct Lanes<L> {                                               \
        using V = double __attribute__((vector_size(8 * L)));       \
        using F = float __attribute__((vector_size(4 * L)));        \
        using I = std::int32_t __attribute__((vector_size(4 * L))); \
        using S = std::int16_t __attribute__((vector_size(2 * L))); \
    }
WF_LANES(4);
WF_LANES(8);
#undef WF_LANES

// quantised() on L lanes, step for step: the same comparisons and selections as std::max
// and std::min, copysign as the sign bit moved onto 0.5, truncation through int32 (|x| + 0.5
// is below 2^15).
template <bool Hard, int L>
[[gnu::always_inline]] inline void quantiseWith(const double* in, std::size_t n, double scale,
                                                std::int16_t* out) {
    using V = typename Lanes<L>::V;
    using F = typename Lanes<L>::F;
    using I = typename Lanes<L>::I;
    using S = typename Lanes<L>::S;
    const float limit = viterbi::kMaxSoft;
    const F hi = F{} + limit, lo = -hi, zero = F{};
    const I half = __builtin_bit_cast(I, F{} + 0.5f);
    const I signBit = (I{} + 1) << 31;
    std::size_t j = 0;
    for (; j + L <= n; j += L) {
        V x;
        std::memcpy(&x, in + j, sizeof x);
        if constexpr (Hard) x = 1 - 2 * x;
        F v = __builtin_convertvector(x * scale, F);
        v = v == v ? v : zero;
        v = v < lo ? lo : v;
        v = hi < v ? hi : v;
        const F h = __builtin_bit_cast(F, half | (__builtin_bit_cast(I, v) & signBit));
        const S q = __builtin_convertvector(__builtin_convertvector(v + h, I), S);
        std::memcpy(out + j, &q, sizeof q);
    }
    for (; j < n; ++j) out[j] = quantised(static_cast<float>(mapped<Hard>(in[j]) * scale));
}

void quantiseGeneric(const double* in, std::size_t n, double scale, bool hard, std::int16_t* out) {
    hard ? quantiseWith<true, 4>(in, n, scale, out) : quantiseWith<false, 4>(in, n, scale, out);
}

#if WF_CPU_X86
// AVX2 without FMA: the same roundings as the generic variant.
__attribute__((target("avx2"))) void quantiseAvx2(const double* in, std::size_t n, double scale,
                                                  bool hard, std::int16_t* out) {
    hard ? quantiseWith<true, 4>(in, n, scale, out) : quantiseWith<false, 4>(in, n, scale, out);
}
// Eight lanes. AVX-512F alone, all that the avx512 level promises. The only product that could
// fuse with an addition, 2 * x of a hard bit, is exact.
__attribute__((target("avx512f"))) void quantiseAvx512(const double* in, std::size_t n,
                                                       double scale, bool hard, std::int16_t* out) {
    hard ? quantiseWith<true, 8>(in, n, scale, out) : quantiseWith<false, 8>(in, n, scale, out);
}
#endif

constexpr cpu::Variant<void (*)(const double*, std::size_t, double, bool, std::int16_t*)>
    kQuantiseVariants[] = {
        {cpu::Isa::generic, quantiseGeneric},
#if WF_CPU_X86
        {cpu::Isa::avx2, quantiseAvx2},
        {cpu::Isa::avx512, quantiseAvx512},
#endif
};

}  // namespace

void quantiseReference(const double* in, std::size_t n, double scale, bool hard,
                       std::int16_t* out) {
    for (std::size_t j = 0; j < n; ++j)
        out[j] = quantised(
            static_cast<float>((hard ? mapped<true>(in[j]) : mapped<false>(in[j])) * scale));
}

void quantiseFast(const double* in, std::size_t n, double scale, bool hard, std::int16_t* out) {
    cpu::select(kQuantiseVariants)(in, n, scale, hard, out);
}

}  // namespace wf::detail
