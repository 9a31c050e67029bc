// The passes of the mixed-radix transform: radix 2, 3 and 4 butterflies and the odd prime ones,
// generic and on AVX2 with FMA.
#include "equalizer/fft_passes.hpp"

#include "core/cpu.hpp"

#if WF_CPU_X86
#include <immintrin.h>
#endif

namespace wf::detail {

namespace {

// Complex product written out: the library's operator checks for NaN on every product.
inline cplx mul(cplx a, cplx b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// One Stockham pass of radix p over sub-transforms of length `span`: for j = b span + k,
// v_r = src[j + r T] (T = n / p) turned by exp(-2 pi i r k / (span p)), a p-point DFT of v, and
// dst[b span p + k + r span] = V_r. Loads run along j and stores along k.
__attribute__((always_inline)) inline void passBody(const PassArgs& s, const cplx* src, cplx* dst) {
    const std::size_t p = s.p, span = s.span, T = s.n / p, blocks = T / span;
    const cplx* tw = s.twiddle;
    if (p == 2) {
        for (std::size_t b = 0; b < blocks; ++b)
            for (std::size_t k = 0; k < span; ++k) {
                const std::size_t j = b * span + k;
                const cplx a = src[j], c = mul(src[j + T], tw[k]);
                cplx* o = dst + b * span * 2 + k;
                o[0] = a + c;
                o[span] = a - c;
            }
        return;
    }
    if (p == 3) {
        constexpr double s3 = 0.86602540378443864676;  // sin(2 pi / 3)
        for (std::size_t b = 0; b < blocks; ++b)
            for (std::size_t k = 0; k < span; ++k) {
                const std::size_t j = b * span + k;
                const cplx a0 = src[j];
                const cplx a1 = mul(src[j + T], tw[k]);
                const cplx a2 = mul(src[j + 2 * T], tw[span + k]);
                const cplx sum = a1 + a2, dif = a1 - a2;
                const cplx mid = a0 - 0.5 * sum;
                const cplx rot{s3 * dif.imag(), -s3 * dif.real()};  // -i sin(2 pi/3)(a1 - a2)
                cplx* o = dst + b * span * 3 + k;
                o[0] = a0 + sum;
                o[span] = mid + rot;
                o[2 * span] = mid - rot;
            }
        return;
    }
    if (p == 4) {
        for (std::size_t b = 0; b < blocks; ++b)
            for (std::size_t k = 0; k < span; ++k) {
                const std::size_t j = b * span + k;
                const cplx a0 = src[j];
                const cplx a1 = mul(src[j + T], tw[k]);
                const cplx a2 = mul(src[j + 2 * T], tw[span + k]);
                const cplx a3 = mul(src[j + 3 * T], tw[2 * span + k]);
                const cplx s02 = a0 + a2, d02 = a0 - a2, s13 = a1 + a3, d13 = a1 - a3;
                const cplx jd13{d13.imag(), -d13.real()};  // -i (a1 - a3)
                cplx* o = dst + b * span * 4 + k;
                o[0] = s02 + s13;
                o[span] = d02 + jd13;
                o[2 * span] = s02 - s13;
                o[3 * span] = d02 - jd13;
            }
        return;
    }
    // Odd prime p: W_p^(q r) and W_p^((p-q) r) are conjugates, so with a_q = v_q + v_(p-q) and
    // b_q = v_q - v_(p-q) (q = 1 .. h, h = (p-1)/2), V_r = re - i im and V_(p-r) = re + i im,
    // re = v_0 + sum_q a_q cos(2 pi q r / p), im = sum_q b_q sin(2 pi q r / p). The sums run
    // over the outputs r innermost, which the compiler turns into vector code.
    const std::size_t h = (p - 1) / 2;
    double ar[kLargestPassRadix / 2], ai[kLargestPassRadix / 2], br[kLargestPassRadix / 2],
        bi[kLargestPassRadix / 2];
    double rr[kLargestPassRadix / 2], ri[kLargestPassRadix / 2], ir[kLargestPassRadix / 2],
        ii[kLargestPassRadix / 2];
    for (std::size_t b = 0; b < blocks; ++b)
        for (std::size_t k = 0; k < span; ++k) {
            const std::size_t j = b * span + k;
            const cplx v0 = src[j];
            double sr = v0.real(), si = v0.imag();
            for (std::size_t q = 1; q <= h; ++q) {
                // The first pass (span 1) has no twiddles.
                const cplx x =
                    span == 1 ? src[j + q * T] : mul(src[j + q * T], tw[(q - 1) * span + k]);
                const cplx y = span == 1 ? src[j + (p - q) * T]
                                         : mul(src[j + (p - q) * T], tw[(p - q - 1) * span + k]);
                ar[q - 1] = x.real() + y.real();
                ai[q - 1] = x.imag() + y.imag();
                br[q - 1] = x.real() - y.real();
                bi[q - 1] = x.imag() - y.imag();
                sr += ar[q - 1];
                si += ai[q - 1];
            }
            for (std::size_t r = 0; r < h; ++r) {
                rr[r] = v0.real();
                ri[r] = v0.imag();
                ir[r] = 0;
                ii[r] = 0;
            }
            for (std::size_t q = 0; q < h; ++q) {
                const double* c = s.cos + q * h;
                const double* sn = s.sin + q * h;
                for (std::size_t r = 0; r < h; ++r) {
                    rr[r] += ar[q] * c[r];
                    ri[r] += ai[q] * c[r];
                    ir[r] += br[q] * sn[r];
                    ii[r] += bi[q] * sn[r];
                }
            }
            cplx* o = dst + b * span * p + k;
            o[0] = {sr, si};
            for (std::size_t r = 0; r < h; ++r) {
                o[(r + 1) * span] = {rr[r] + ii[r], ri[r] - ir[r]};
                o[(p - r - 1) * span] = {rr[r] - ii[r], ri[r] + ir[r]};
            }
        }
}

void passGeneric(const PassArgs& s, const cplx* src, cplx* dst) {
    passBody(s, src, dst);
}

#if WF_CPU_X86
// Two complex values (W = 2, 256 bits) or one (W = 1, 128 bits) as interleaved real and
// imaginary parts, for the short butterflies.
template <int W>
struct Lanes;

template <>
struct Lanes<2> {
    using V = __m256d;
    __attribute__((target("avx2,fma"), always_inline)) static V load(const cplx* p) {
        return _mm256_loadu_pd(reinterpret_cast<const double*>(p));
    }
    __attribute__((target("avx2,fma"), always_inline)) static void store(cplx* p, V v) {
        _mm256_storeu_pd(reinterpret_cast<double*>(p), v);
    }
    __attribute__((target("avx2,fma"), always_inline)) static V add(V a, V b) {
        return _mm256_add_pd(a, b);
    }
    __attribute__((target("avx2,fma"), always_inline)) static V sub(V a, V b) {
        return _mm256_sub_pd(a, b);
    }
    __attribute__((target("avx2,fma"), always_inline)) static V scale(V a, double c) {
        return _mm256_mul_pd(a, _mm256_set1_pd(c));
    }
    // a w.
    __attribute__((target("avx2,fma"), always_inline)) static V mul(V a, V w) {
        const V wr = _mm256_movedup_pd(w), wi = _mm256_permute_pd(w, 0xF);
        return _mm256_fmaddsub_pd(a, wr, _mm256_mul_pd(_mm256_permute_pd(a, 0x5), wi));
    }
    // -i a.
    __attribute__((target("avx2,fma"), always_inline)) static V minusI(V a) {
        return _mm256_xor_pd(_mm256_permute_pd(a, 0x5), _mm256_set_pd(-0.0, 0.0, -0.0, 0.0));
    }
    // acc + c a.
    __attribute__((target("avx2,fma"), always_inline)) static V fmaReal(V a, double c, V acc) {
        return _mm256_fmadd_pd(a, _mm256_set1_pd(c), acc);
    }
    // The first value to p, the second to p + step.
    __attribute__((target("avx2,fma"), always_inline)) static void storeApart(cplx* p,
                                                                              std::size_t step,
                                                                              V v) {
        if (step == 1) {
            store(p, v);
            return;
        }
        _mm_storeu_pd(reinterpret_cast<double*>(p), _mm256_castpd256_pd128(v));
        _mm_storeu_pd(reinterpret_cast<double*>(p + step), _mm256_extractf128_pd(v, 1));
    }
};

template <>
struct Lanes<1> {
    using V = __m128d;
    __attribute__((target("avx2,fma"), always_inline)) static V load(const cplx* p) {
        return _mm_loadu_pd(reinterpret_cast<const double*>(p));
    }
    __attribute__((target("avx2,fma"), always_inline)) static void store(cplx* p, V v) {
        _mm_storeu_pd(reinterpret_cast<double*>(p), v);
    }
    __attribute__((target("avx2,fma"), always_inline)) static V add(V a, V b) {
        return _mm_add_pd(a, b);
    }
    __attribute__((target("avx2,fma"), always_inline)) static V sub(V a, V b) {
        return _mm_sub_pd(a, b);
    }
    __attribute__((target("avx2,fma"), always_inline)) static V scale(V a, double c) {
        return _mm_mul_pd(a, _mm_set1_pd(c));
    }
    __attribute__((target("avx2,fma"), always_inline)) static V mul(V a, V w) {
        const V wr = _mm_movedup_pd(w), wi = _mm_permute_pd(w, 0x3);
        return _mm_fmaddsub_pd(a, wr, _mm_mul_pd(_mm_permute_pd(a, 0x1), wi));
    }
    __attribute__((target("avx2,fma"), always_inline)) static V minusI(V a) {
        return _mm_xor_pd(_mm_permute_pd(a, 0x1), _mm_set_pd(-0.0, 0.0));
    }
    __attribute__((target("avx2,fma"), always_inline)) static V fmaReal(V a, double c, V acc) {
        return _mm_fmadd_pd(a, _mm_set1_pd(c), acc);
    }
    __attribute__((target("avx2,fma"), always_inline)) static void storeApart(cplx* p, std::size_t,
                                                                              V v) {
        store(p, v);
    }
};

// The butterflies of radix 2, 3 and 4 at sub-transform positions k .. k + W - 1.
template <std::size_t p, int W>
__attribute__((target("avx2,fma"), always_inline)) inline void shortButterfly(
    std::size_t span, std::size_t T, const cplx* tw, const cplx* src, cplx* dst, std::size_t b,
    std::size_t k) {
    using L = Lanes<W>;
    using V = typename L::V;
    const std::size_t j = b * span + k;
    cplx* o = dst + b * span * p + k;
    const V a0 = L::load(src + j);
    const V a1 = L::mul(L::load(src + j + T), L::load(tw + k));
    if constexpr (p == 2) {
        L::store(o, L::add(a0, a1));
        L::store(o + span, L::sub(a0, a1));
        return;
    }
    const V a2 = L::mul(L::load(src + j + 2 * T), L::load(tw + span + k));
    if constexpr (p == 3) {
        constexpr double s3 = 0.86602540378443864676;  // sin(2 pi / 3)
        const V sum = L::add(a1, a2);
        const V mid = L::sub(a0, L::scale(sum, 0.5));
        const V rot = L::scale(L::minusI(L::sub(a1, a2)), s3);
        L::store(o, L::add(a0, sum));
        L::store(o + span, L::add(mid, rot));
        L::store(o + 2 * span, L::sub(mid, rot));
        return;
    }
    const V a3 = L::mul(L::load(src + j + 3 * T), L::load(tw + 2 * span + k));
    const V s02 = L::add(a0, a2), d02 = L::sub(a0, a2), s13 = L::add(a1, a3);
    const V jd13 = L::minusI(L::sub(a1, a3));
    L::store(o, L::add(s02, s13));
    L::store(o + span, L::add(d02, jd13));
    L::store(o + 2 * span, L::sub(s02, s13));
    L::store(o + 3 * span, L::sub(d02, jd13));
}

// The odd prime butterfly of passBody on W neighbouring inputs j .. j + W - 1 (positions k ..
// k + W - 1 of one block, or with span 1 blocks b .. b + W - 1, whose outputs lie p apart).
// With the radix P fixed at compile time (0: s.p) the sums stay in registers; the operations
// and their order are the same.
template <int W, std::size_t P = 0>
__attribute__((target("avx2,fma"), always_inline)) inline void oddButterfly(
    const PassArgs& s, const cplx* src, std::size_t j, std::size_t k, cplx* o) {
    using L = Lanes<W>;
    using V = typename L::V;
    constexpr std::size_t H = P ? (P - 1) / 2 : kLargestPassRadix / 2;
    const std::size_t p = P ? P : s.p, span = s.span, T = s.n / p, h = P ? H : (p - 1) / 2;
    const std::size_t step = span == 1 ? p : 1;
    const V v0 = L::load(src + j);
    V re[H], im[H];
    for (std::size_t r = 0; r < h; ++r) {
        re[r] = v0;
        im[r] = L::sub(v0, v0);
    }
    V total = v0;
    for (std::size_t q = 1; q <= h; ++q) {
        V x = L::load(src + j + q * T), y = L::load(src + j + (p - q) * T);
        if (span > 1) {
            x = L::mul(x, L::load(s.twiddle + (q - 1) * span + k));
            y = L::mul(y, L::load(s.twiddle + (p - q - 1) * span + k));
        }
        const V a = L::add(x, y), b = L::sub(x, y);
        total = L::add(total, a);
        const double* c = s.cos + (q - 1) * h;
        const double* sn = s.sin + (q - 1) * h;
        for (std::size_t r = 0; r < h; ++r) {
            re[r] = L::fmaReal(a, c[r], re[r]);
            im[r] = L::fmaReal(b, sn[r], im[r]);
        }
    }
    L::storeApart(o, step, total);
    for (std::size_t r = 0; r < h; ++r) {
        const V turned = L::minusI(im[r]);
        L::storeApart(o + (r + 1) * span, step, L::add(re[r], turned));
        L::storeApart(o + (p - r - 1) * span, step, L::sub(re[r], turned));
    }
}

template <std::size_t P = 0>
__attribute__((target("avx2,fma"), always_inline)) inline void oddPass(const PassArgs& s,
                                                                       const cplx* src, cplx* dst) {
    const std::size_t p = s.p, span = s.span, T = s.n / p, blocks = T / span;
    if (span == 1) {
        std::size_t b = 0;
        for (; b + 2 <= blocks; b += 2) oddButterfly<2, P>(s, src, b, 0, dst + b * p);
        if (b < blocks) oddButterfly<1, P>(s, src, b, 0, dst + b * p);
        return;
    }
    for (std::size_t b = 0; b < blocks; ++b) {
        std::size_t k = 0;
        for (; k + 2 <= span; k += 2)
            oddButterfly<2, P>(s, src, b * span + k, k, dst + b * span * p + k);
        if (k < span) oddButterfly<1, P>(s, src, b * span + k, k, dst + b * span * p + k);
    }
}

template <std::size_t p>
__attribute__((target("avx2,fma"), always_inline)) inline void shortPass(const PassArgs& s,
                                                                         const cplx* src,
                                                                         cplx* dst) {
    const std::size_t span = s.span, T = s.n / p, blocks = T / span;
    for (std::size_t b = 0; b < blocks; ++b) {
        std::size_t k = 0;
        for (; k + 2 <= span; k += 2) shortButterfly<p, 2>(span, T, s.twiddle, src, dst, b, k);
        if (k < span) shortButterfly<p, 1>(span, T, s.twiddle, src, dst, b, k);
    }
}

// The same pass compiled for the processor's wider vectors where it has them, the short
// butterflies two positions at a time.
__attribute__((target("avx2,fma"), always_inline)) inline void passWith(const PassArgs& s,
                                                                        const cplx* src,
                                                                        cplx* dst) {
    // The odd radices of the equalizer's block lengths (2448 = 17 * 144, 2520 = 7 * 5 * 72) and
    // the probe's period (144) have their own forms; any other runs the general one.
    switch (s.p) {
        case 5:
            oddPass<5>(s, src, dst);
            return;
        case 7:
            oddPass<7>(s, src, dst);
            return;
        case 17:
            oddPass<17>(s, src, dst);
            return;
        default:
            if (s.p > 4) {
                oddPass(s, src, dst);
                return;
            }
    }
    if (s.p == 2)
        shortPass<2>(s, src, dst);
    else if (s.p == 3)
        shortPass<3>(s, src, dst);
    else
        shortPass<4>(s, src, dst);
}

__attribute__((target("avx2,fma"))) void passAvx2(const PassArgs& s, const cplx* src, cplx* dst) {
    passWith(s, src, dst);
}

// The same operations with the sixteen more vector registers of AVX-512: the odd butterflies'
// sums (sixteen for radix 17) stay in registers instead of the stack, to the bit.
__attribute__((target("avx2,fma,avx512f,avx512vl"))) void passAvx512(const PassArgs& s,
                                                                     const cplx* src, cplx* dst) {
    passWith(s, src, dst);
}

// The avx512 level promises AVX-512F alone; the wider register file of 256-bit operations
// needs VL as well, and a processor without it runs the AVX2 pass (the same operations).
void passAvx512Level(const PassArgs& s, const cplx* src, cplx* dst) {
    static const bool vl = __builtin_cpu_supports("avx512vl");
    (vl ? passAvx512 : passAvx2)(s, src, dst);
}
#endif

using PassFn = void (*)(const PassArgs&, const cplx*, cplx*);
constexpr cpu::Variant<PassFn> kPassVariants[] = {
    {cpu::Isa::generic, passGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, passAvx2},
    {cpu::Isa::avx512, passAvx512Level},
#endif
};

}  // namespace

void fftPass(const PassArgs& s, const cplx* src, cplx* dst) {
    cpu::select(kPassVariants)(s, src, dst);
}

}  // namespace wf::detail
