// SIMD add-compare-select kernels (SSSE3, AVX2 and AVX-512, chosen through core/cpu), int16
// metrics.
//
// One butterfly joins old states i and i + S/2 to new states 2i and 2i + 1. With the
// symmetric polynomials (see symmetricButterfly) its four branch metrics are +b, -b, -b, +b,
// b being the metric of old state i with input 0, so a vector of butterflies needs one vector b
// built from the step's soft values and constant sign patterns. The new metrics come out as the
// even states and the odd states of the group and are interleaved back into state order; the
// decisions are interleaved by a byte blend, so every kernel stores them in state order.
#include <cstring>
#include <type_traits>
#include <utility>

#include "decoder/viterbi_kernels.hpp"

#if WF_CPU_X86
#include <immintrin.h>
#endif

namespace wf::viterbi {

#if WF_CPU_X86

namespace {

using StepsFn = void (*)(const Code&, const std::int16_t*, std::size_t, std::uint8_t*,
                         std::int16_t*);

// Sign of polynomial p's code bit on the branch from old state i with input 0 (register 2i):
// +1 for a code bit 0, -1 for a code bit 1.
std::int16_t branchSign(const Code& code, int p, std::size_t i) {
    const auto reg = static_cast<unsigned>(2 * i);
    return __builtin_parity(reg & code.poly[static_cast<std::size_t>(p)]) ? -1 : 1;
}

#define WF_AVX2 __attribute__((target("avx2")))
#define WF_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#define WF_AVX512 __attribute__((target("avx512f,avx512bw,bmi2")))
#define WF_AVX512_INLINE __attribute__((target("avx512f,avx512bw,bmi2"), always_inline)) inline
#define WF_SSSE3 __attribute__((target("ssse3")))
#define WF_SSSE3_INLINE __attribute__((target("ssse3"), always_inline)) inline

// One AVX2 step over S states (S / 32 groups of 16 butterflies) from metrics `in` to `out`.
template <int S, int P>
WF_AVX2_INLINE void avx2Step(const __m256i* in, __m256i* out, const __m256i (*sign)[S / 32],
                             const std::int16_t* q, std::uint8_t* row, bool renorm) {
    constexpr int G = S / 32;
    const __m256i oddBytes = _mm256_set1_epi16(static_cast<short>(0xFF00));
    const __m256i q0 = _mm256_set1_epi16(q[0]);
    const __m256i q1 = _mm256_set1_epi16(q[P - 1]);
#pragma GCC unroll 64
    for (int g = 0; g < G; ++g) {
        const __m256i a = in[g];
        const __m256i b = in[G + g];
        __m256i bm = _mm256_sign_epi16(q0, sign[0][g]);
        if constexpr (P == 2) bm = _mm256_add_epi16(bm, _mm256_sign_epi16(q1, sign[P - 1][g]));
        const __m256i m0a = _mm256_adds_epi16(a, bm);
        const __m256i m0b = _mm256_subs_epi16(b, bm);
        const __m256i m1a = _mm256_subs_epi16(a, bm);
        const __m256i m1b = _mm256_adds_epi16(b, bm);
        const __m256i d0 = _mm256_cmpgt_epi16(m0b, m0a);
        const __m256i d1 = _mm256_cmpgt_epi16(m1b, m1a);
        const __m256i n0 = _mm256_max_epi16(m0a, m0b);
        const __m256i n1 = _mm256_max_epi16(m1a, m1b);
        // Bytes 2k and 2k + 1 of the blend are the decisions of states 2k and 2k + 1.
        const int mask = _mm256_movemask_epi8(_mm256_blendv_epi8(d0, d1, oddBytes));
        _mm_storeu_si32(row + 4 * g, _mm_cvtsi32_si128(mask));
        const __m256i lo = _mm256_unpacklo_epi16(n0, n1);
        const __m256i hi = _mm256_unpackhi_epi16(n0, n1);
        out[2 * g] = _mm256_permute2x128_si256(lo, hi, 0x20);
        out[2 * g + 1] = _mm256_permute2x128_si256(lo, hi, 0x31);
    }
    if (renorm) {
        const __m256i ref = _mm256_broadcastw_epi16(_mm256_castsi256_si128(out[0]));
#pragma GCC unroll 64
        for (int v = 0; v < 2 * G; ++v) out[v] = _mm256_subs_epi16(out[v], ref);
    }
}

template <int W, int P>
WF_AVX2 void avx2Steps(const Code& code, const std::int16_t* q, std::size_t steps,
                       std::uint8_t* dec, std::int16_t* metrics) {
    constexpr int S = 1 << (W - 1);
    constexpr int V = S / 16;  // vectors of metrics
    constexpr int G = V / 2;   // groups of 16 butterflies
    constexpr std::size_t R = kRenormPeriod;
    static_assert(R % 2 == 0, "steps are taken in pairs");
    __m256i sign[P][G];
    for (int p = 0; p < P; ++p)
        for (int g = 0; g < G; ++g) {
            alignas(32) std::int16_t lanes[16];
            for (int k = 0; k < 16; ++k)
                lanes[k] = branchSign(code, p, static_cast<std::size_t>(16 * g + k));
            sign[p][g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
        }
    __m256i m[V], other[V];
    for (int v = 0; v < V; ++v)
        m[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(metrics + 16 * v));
    // Steps alternate between the two arrays, two at a time.
    std::size_t t = 0;
    for (; t + 1 < steps; t += 2) {
        avx2Step<S, P>(m, other, sign, q + t * P, dec + t * (S / 8), false);
        avx2Step<S, P>(other, m, sign, q + (t + 1) * P, dec + (t + 1) * (S / 8), (t + 2) % R == 0);
    }
    if (t < steps) {
        avx2Step<S, P>(m, other, sign, q + t * P, dec + t * (S / 8), (t + 1) % R == 0);
        for (int v = 0; v < V; ++v) m[v] = other[v];
    }
    for (int v = 0; v < V; ++v)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(metrics + 16 * v), m[v]);
}

// One AVX-512 step over S states (S / 64 groups of 32 butterflies) from metrics `in` to `out`.
// AVX-512 has no sign instruction: the branch metric takes its signs from masks. The decisions
// come out as masks of the even and the odd new states, spread to their bits in state order.
template <int S, int P>
WF_AVX512_INLINE void avx512Step(const __m512i* in, __m512i* out, const __mmask32 (*neg)[S / 64],
                                 const std::int16_t* q, std::uint8_t* row, bool renorm) {
    constexpr int G = S / 64;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i q0 = _mm512_set1_epi16(q[0]);
    const __m512i q1 = _mm512_set1_epi16(q[P - 1]);
    // Lanes 0..15 of the even and the odd states, then lanes 16..31.
    const __m512i lowHalves =
        _mm512_set_epi16(47, 15, 46, 14, 45, 13, 44, 12, 43, 11, 42, 10, 41, 9, 40, 8, 39, 7, 38, 6,
                         37, 5, 36, 4, 35, 3, 34, 2, 33, 1, 32, 0);
    const __m512i highHalves = _mm512_add_epi16(lowHalves, _mm512_set1_epi16(16));
#pragma GCC unroll 32
    for (int g = 0; g < G; ++g) {
        const __m512i a = in[g];
        const __m512i b = in[G + g];
        __m512i bm = _mm512_mask_sub_epi16(q0, neg[0][g], zero, q0);
        if constexpr (P == 2)
            bm = _mm512_add_epi16(bm, _mm512_mask_sub_epi16(q1, neg[P - 1][g], zero, q1));
        const __m512i m0a = _mm512_adds_epi16(a, bm);
        const __m512i m0b = _mm512_subs_epi16(b, bm);
        const __m512i m1a = _mm512_subs_epi16(a, bm);
        const __m512i m1b = _mm512_adds_epi16(b, bm);
        const std::uint64_t d0 = _cvtmask32_u32(_mm512_cmpgt_epi16_mask(m0b, m0a));
        const std::uint64_t d1 = _cvtmask32_u32(_mm512_cmpgt_epi16_mask(m1b, m1a));
        const std::uint64_t bits =
            _pdep_u64(d0, 0x5555555555555555ull) | _pdep_u64(d1, 0xAAAAAAAAAAAAAAAAull);
        std::memcpy(row + 8 * g, &bits, 8);
        const __m512i n0 = _mm512_max_epi16(m0a, m0b);
        const __m512i n1 = _mm512_max_epi16(m1a, m1b);
        out[2 * g] = _mm512_permutex2var_epi16(n0, lowHalves, n1);
        out[2 * g + 1] = _mm512_permutex2var_epi16(n0, highHalves, n1);
    }
    if (renorm) {
        const __m512i ref = _mm512_permutexvar_epi16(zero, out[0]);  // lane 0 everywhere
#pragma GCC unroll 64
        for (int v = 0; v < 2 * G; ++v) out[v] = _mm512_subs_epi16(out[v], ref);
    }
}

template <int W, int P>
WF_AVX512 void avx512Steps(const Code& code, const std::int16_t* q, std::size_t steps,
                           std::uint8_t* dec, std::int16_t* metrics) {
    constexpr int S = 1 << (W - 1);
    constexpr int V = S / 32;  // vectors of metrics
    constexpr int G = V / 2;   // groups of 32 butterflies
    constexpr std::size_t R = kRenormPeriod;
    static_assert(R % 2 == 0, "steps are taken in pairs");
    __mmask32 neg[P][G];
    for (int p = 0; p < P; ++p)
        for (int g = 0; g < G; ++g) {
            std::uint32_t lanes = 0;
            for (int k = 0; k < 32; ++k)
                if (branchSign(code, p, static_cast<std::size_t>(32 * g + k)) < 0) lanes |= 1u << k;
            neg[p][g] = _cvtu32_mask32(lanes);
        }
    __m512i m[V], other[V];
    for (int v = 0; v < V; ++v) m[v] = _mm512_loadu_si512(metrics + 32 * v);
    std::size_t t = 0;
    for (; t + 1 < steps; t += 2) {
        avx512Step<S, P>(m, other, neg, q + t * P, dec + t * (S / 8), false);
        avx512Step<S, P>(other, m, neg, q + (t + 1) * P, dec + (t + 1) * (S / 8), (t + 2) % R == 0);
    }
    if (t < steps) {
        avx512Step<S, P>(m, other, neg, q + t * P, dec + t * (S / 8), (t + 1) % R == 0);
        for (int v = 0; v < V; ++v) m[v] = other[v];
    }
    for (int v = 0; v < V; ++v) _mm512_storeu_si512(metrics + 32 * v, m[v]);
}

// One SSSE3 step over S states (S / 16 groups of 8 butterflies) from metrics `in` to `out`.
template <int S, int P>
WF_SSSE3_INLINE void ssse3Step(const __m128i* in, __m128i* out, const __m128i (*sign)[S / 16],
                               const std::int16_t* q, std::uint8_t* row, bool renorm) {
    constexpr int G = S / 16;
    const __m128i evenBytes = _mm_set1_epi16(0x00FF);
    const __m128i q0 = _mm_set1_epi16(q[0]);
    const __m128i q1 = _mm_set1_epi16(q[P - 1]);
#pragma GCC unroll 128
    for (int g = 0; g < G; ++g) {
        const __m128i a = in[g];
        const __m128i b = in[G + g];
        __m128i bm = _mm_sign_epi16(q0, sign[0][g]);
        if constexpr (P == 2) bm = _mm_add_epi16(bm, _mm_sign_epi16(q1, sign[P - 1][g]));
        const __m128i m0a = _mm_adds_epi16(a, bm);
        const __m128i m0b = _mm_subs_epi16(b, bm);
        const __m128i m1a = _mm_subs_epi16(a, bm);
        const __m128i m1b = _mm_adds_epi16(b, bm);
        const __m128i d0 = _mm_cmpgt_epi16(m0b, m0a);
        const __m128i d1 = _mm_cmpgt_epi16(m1b, m1a);
        const __m128i n0 = _mm_max_epi16(m0a, m0b);
        const __m128i n1 = _mm_max_epi16(m1a, m1b);
        // Bytes 2k and 2k + 1 of the blend are the decisions of states 2k and 2k + 1.
        const int mask = _mm_movemask_epi8(
            _mm_or_si128(_mm_and_si128(d0, evenBytes), _mm_andnot_si128(evenBytes, d1)));
        _mm_storeu_si16(row + 2 * g, _mm_cvtsi32_si128(mask));
        out[2 * g] = _mm_unpacklo_epi16(n0, n1);
        out[2 * g + 1] = _mm_unpackhi_epi16(n0, n1);
    }
    if (renorm) {
        const __m128i ref = _mm_set1_epi16(static_cast<short>(_mm_extract_epi16(out[0], 0)));
#pragma GCC unroll 128
        for (int v = 0; v < 2 * G; ++v) out[v] = _mm_subs_epi16(out[v], ref);
    }
}

template <int W, int P>
WF_SSSE3 void ssse3Steps(const Code& code, const std::int16_t* q, std::size_t steps,
                         std::uint8_t* dec, std::int16_t* metrics) {
    constexpr int S = 1 << (W - 1);
    constexpr int V = S / 8;  // vectors of metrics
    constexpr int G = V / 2;  // groups of 8 butterflies
    constexpr std::size_t R = kRenormPeriod;
    __m128i sign[P][G];
    for (int p = 0; p < P; ++p)
        for (int g = 0; g < G; ++g) {
            alignas(16) std::int16_t lanes[8];
            for (int k = 0; k < 8; ++k)
                lanes[k] = branchSign(code, p, static_cast<std::size_t>(8 * g + k));
            sign[p][g] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
        }
    __m128i m[V], other[V];
    for (int v = 0; v < V; ++v)
        m[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(metrics + 8 * v));
    std::size_t t = 0;
    for (; t + 1 < steps; t += 2) {
        ssse3Step<S, P>(m, other, sign, q + t * P, dec + t * (S / 8), false);
        ssse3Step<S, P>(other, m, sign, q + (t + 1) * P, dec + (t + 1) * (S / 8), (t + 2) % R == 0);
    }
    if (t < steps) {
        ssse3Step<S, P>(m, other, sign, q + t * P, dec + t * (S / 8), (t + 1) % R == 0);
        for (int v = 0; v < V; ++v) m[v] = other[v];
    }
    for (int v = 0; v < V; ++v) _mm_storeu_si128(reinterpret_cast<__m128i*>(metrics + 8 * v), m[v]);
}

// The kernel for code.W from Lo up to kMaxTaps, forWidth(std::integral_constant<int, W>, P)
// naming it; the generic one for other codes and when `kernel` is not available.
template <int Lo, class ForWidth>
void runSteps(Kernel kernel, ForWidth forWidth, const Code& code, const std::int16_t* q,
              std::size_t steps, std::uint8_t* dec, std::int16_t* metrics) {
    StepsFn f = nullptr;
    [&]<int... Ws>(std::integer_sequence<int, Ws...>) {
        ((code.W == Lo + Ws ? void(f = forWidth(std::integral_constant<int, Lo + Ws>{}, code.P))
                            : void()),
         ...);
    }
    (std::make_integer_sequence<int, kMaxTaps - Lo + 1>{});
    if (f == nullptr || !kernelAvailable(kernel, code))
        return acsGeneric(code, q, steps, dec, metrics);
    f(code, q, steps, dec, metrics);
}

}  // namespace

void acsAvx2(const Code& code, const std::int16_t* q, std::size_t steps, std::uint8_t* dec,
             std::int16_t* metrics) {
    const auto forWidth = [](auto w, int P) -> StepsFn {
        constexpr int W = decltype(w)::value;
        return P == 1 ? avx2Steps<W, 1> : avx2Steps<W, 2>;
    };
    runSteps<6>(Kernel::Avx2, forWidth, code, q, steps, dec, metrics);
}

void acsAvx512(const Code& code, const std::int16_t* q, std::size_t steps, std::uint8_t* dec,
               std::int16_t* metrics) {
    const auto forWidth = [](auto w, int P) -> StepsFn {
        constexpr int W = decltype(w)::value;
        return P == 1 ? avx512Steps<W, 1> : avx512Steps<W, 2>;
    };
    runSteps<7>(Kernel::Avx512, forWidth, code, q, steps, dec, metrics);
}

void acsSsse3(const Code& code, const std::int16_t* q, std::size_t steps, std::uint8_t* dec,
              std::int16_t* metrics) {
    const auto forWidth = [](auto w, int P) -> StepsFn {
        constexpr int W = decltype(w)::value;
        return P == 1 ? ssse3Steps<W, 1> : ssse3Steps<W, 2>;
    };
    runSteps<5>(Kernel::Ssse3, forWidth, code, q, steps, dec, metrics);
}

#else  // no x86: the generic kernel serves every request

void acsAvx512(const Code& code, const std::int16_t* q, std::size_t steps, std::uint8_t* dec,
               std::int16_t* metrics) {
    acsGeneric(code, q, steps, dec, metrics);
}
void acsAvx2(const Code& code, const std::int16_t* q, std::size_t steps, std::uint8_t* dec,
             std::int16_t* metrics) {
    acsGeneric(code, q, steps, dec, metrics);
}
void acsSsse3(const Code& code, const std::int16_t* q, std::size_t steps, std::uint8_t* dec,
              std::int16_t* metrics) {
    acsGeneric(code, q, steps, dec, metrics);
}

#endif

}  // namespace wf::viterbi
