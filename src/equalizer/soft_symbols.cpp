#include "equalizer/soft_symbols.hpp"

#include "core/avx512_rounding.hpp"
#include "core/cpu.hpp"

#if WF_CPU_X86
#include <immintrin.h>
#endif

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

#include "core/error.hpp"
#include "core/numeric.hpp"
#include "receiver/alphabet.hpp"

namespace wf {

namespace {

// Complex products written out: the library's operator checks every product for NaN.
cplx mul(cplx a, cplx b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// tanh, +-1 where it is so to double precision (|x| > 19.1), else from one exponential (half
// the cost of std::tanh; near 0 the error stays below 1e-16 absolute, all a soft mean needs).
double saturatedTanh(double x) {
    if (x > 20) return 1.0;
    if (x < -20) return -1.0;
    const double e = std::exp(-2 * std::abs(x));
    return std::copysign((1 - e) / (1 + e), x);
}

// e[k] = exp(-(e[k] - offset) inv) for k < count, every argument <= 0.
void expWeightsGeneric(double* e, std::size_t count, double offset, double inv) {
    for (std::size_t k = 0; k < count; ++k) e[k] = std::exp(-(e[k] - offset) * inv);
}

// The generic soft means are the per-symbol ones: this does none of them.
std::size_t quadratureGeneric(const cplx*, const double*, const cplx*, std::size_t, cplx*,
                              double*) {
    return 0;
}

// sum plus missPower of the four points 1, i, -1, -i over positions whose turns are at `turn`: of
// them the nearest lies along the larger component of z conj(turn), and the squares are the same as
// the distance to it, without the search. The sum runs in order, term by term; a term left out
// adds nothing.
double addQuadratureMiss(double sum, const cplx* z, const double* variance, double lost,
                         const cplx* turn, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        if (variance && !(variance[k] < lost)) continue;
        const cplx w = mul(z[k], std::conj(turn[k]));
        const double r = std::abs(w.real()), i = std::abs(w.imag());
        sum += r >= i ? (r - 1) * (r - 1) + i * i : r * r + (i - 1) * (i - 1);
    }
    return sum;
}

double quadratureMissGeneric(const cplx* z, const double* variance, double lost, const cplx* turn,
                             std::size_t count) {
    return addQuadratureMiss(0, z, variance, lost, turn, count);
}

// The nearest of the P points pts to z conj(turn), turned back, for count values: one
// distance a point, selected rather than branched (on noisy data the comparison is
// unpredictable), the first of equals kept.
cplx nearestOne(cplx z, cplx turn, const cplx* pts, std::size_t P) {
    const cplx w = mul(z, std::conj(turn));
    std::size_t best = 0;
    double nearest = std::norm(w - pts[0]);
    for (std::size_t k = 1; k < P; ++k) {
        const double dr = w.real() - pts[k].real(), di = w.imag() - pts[k].imag();
        const double d = dr * dr + di * di;
        const bool closer = d < nearest;
        best = closer ? k : best;
        nearest = closer ? d : nearest;
    }
    return mul(pts[best], turn);
}

void nearestPointsGeneric(const cplx* z, const cplx* turn, const cplx* pts, std::size_t P,
                          std::size_t count, cplx* out) {
    for (std::size_t k = 0; k < count; ++k) out[k] = nearestOne(z[k], turn[k], pts, P);
}

void adoptSoftGeneric(const cplx* soft, const double* softVariance, const double* variance,
                      double lost, bool all, std::size_t count, cplx* xbar, double* prior,
                      double& moved, double& sum) {
    for (std::size_t k = 0; k < count; ++k) {
        if (all || variance[k] < lost) {
            moved += std::norm(soft[k] - xbar[k]);
            xbar[k] = soft[k];
            prior[k] = softVariance[k];
        }
        sum += prior[k];
    }
}

#if WF_CPU_X86
// exp(x) for x <= 0, four at a time: 2^m exp(r) with m = round(x / ln 2) and |r| <= ln 2 / 2,
// exp(r) from its Taylor series to r^13 (relative error below 2e-16), 2^m from the exponent
// bits; below -708 it gives 0 (under 1e-307, nothing next to the terms of 1 it is summed with).
// N vectors x[0 .. N) in place, step by step across them: independent chains of operations
// side by side, which the processor overlaps better than one exponential after the other.
template <int N>
__attribute__((target("avx2,fma"), always_inline)) inline void expNonPositive(__m256d* x) {
    const __m256d log2e = _mm256_set1_pd(1.4426950408889634074);
    const __m256d ln2hi = _mm256_set1_pd(6.93145751953125e-1);
    const __m256d ln2lo = _mm256_set1_pd(1.42860682030941723212e-6);
    const __m256d lowest = _mm256_set1_pd(-708.0);
    __m256d keep[N], m[N], r[N], poly[N];
    for (int i = 0; i < N; ++i) {
        x[i] = _mm256_min_pd(x[i], _mm256_setzero_pd());
        keep[i] = _mm256_cmp_pd(x[i], lowest, _CMP_GE_OQ);
        x[i] = _mm256_max_pd(x[i], lowest);
        m[i] = _mm256_round_pd(_mm256_mul_pd(x[i], log2e),
                               _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        r[i] = _mm256_fnmadd_pd(m[i], ln2lo, _mm256_fnmadd_pd(m[i], ln2hi, x[i]));
    }
    // Horner from 1/13! down to 1.
    double c = 1.0 / 6227020800.0;
    for (int i = 0; i < N; ++i) poly[i] = _mm256_set1_pd(c);
    for (int j = 13; j >= 1; --j) {
        c *= j;
        for (int i = 0; i < N; ++i) poly[i] = _mm256_fmadd_pd(poly[i], r[i], _mm256_set1_pd(c));
    }
    // 2^m for m in -1022 .. 0: the biased exponent m + 1023 in bits 52 and up.
    for (int i = 0; i < N; ++i) {
        const __m256i bits =
            _mm256_slli_epi64(_mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(m[i])),
                                               _mm256_set1_epi64x(1023)),
                              52);
        x[i] = _mm256_and_pd(_mm256_mul_pd(poly[i], _mm256_castsi256_pd(bits)), keep[i]);
    }
}

__attribute__((target("avx2,fma"), always_inline)) inline __m256d expNonPositive(__m256d x) {
    expNonPositive<1>(&x);
    return x;
}

// e[k] = exp(-(e[k] - offset) inv) for k < count (a multiple of 4), every argument <= 0.
__attribute__((target("avx2,fma"))) void expWeightsAvx2(double* e, std::size_t count, double offset,
                                                        double inv) {
    const __m256d off = _mm256_set1_pd(offset), scale = _mm256_set1_pd(-inv);
    for (std::size_t k = 0; k < count; k += 4)
        _mm256_storeu_pd(e + k, expNonPositive(_mm256_mul_pd(
                                    _mm256_sub_pd(_mm256_loadu_pd(e + k), off), scale)));
}

// tanh(x) = sign(x) (1 - e) / (1 + e), e = exp(-2 |x|), four at a time, N vectors in place
// side by side.
template <int N>
__attribute__((target("avx2,fma"), always_inline)) inline void tanhAvx2(__m256d* x) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d one = _mm256_set1_pd(1.0);
    __m256d e[N];
    for (int i = 0; i < N; ++i)
        e[i] = _mm256_mul_pd(_mm256_andnot_pd(sign, x[i]), _mm256_set1_pd(-2.0));
    expNonPositive<N>(e);
    for (int i = 0; i < N; ++i) {
        const __m256d t = _mm256_div_pd(_mm256_sub_pd(one, e[i]), _mm256_add_pd(one, e[i]));
        x[i] = _mm256_or_pd(t, _mm256_and_pd(sign, x[i]));
    }
}

// Real and imaginary parts of the four values at p, in the order 0, 2, 1, 3.
__attribute__((target("avx2"), always_inline)) inline void split(const cplx* p, __m256d& re,
                                                                 __m256d& im) {
    const __m256d lo = _mm256_loadu_pd(reinterpret_cast<const double*>(p));
    const __m256d hi = _mm256_loadu_pd(reinterpret_cast<const double*>(p + 2));
    re = _mm256_unpacklo_pd(lo, hi);
    im = _mm256_unpackhi_pd(lo, hi);
}

// w = z conj(turn) for four values, as std::complex's mul forms it, with no FMA:
// (zr cr - zi (-ci), zr (-ci) + zi cr), in split's lane order; the turn's parts in cr, ci.
__attribute__((target("avx2"), always_inline)) inline void turnBack(const cplx* z, const cplx* turn,
                                                                    __m256d& wr, __m256d& wi,
                                                                    __m256d& cr, __m256d& ci) {
    __m256d zr, zi;
    split(z, zr, zi);
    split(turn, cr, ci);
    const __m256d nci = _mm256_xor_pd(ci, _mm256_set1_pd(-0.0));
    wr = _mm256_sub_pd(_mm256_mul_pd(zr, cr), _mm256_mul_pd(zi, nci));
    wi = _mm256_add_pd(_mm256_mul_pd(zr, nci), _mm256_mul_pd(zi, cr));
}

// G groups of four symbols from k of quadratureAvx2, their tanh side by side. The noise is
// mostly one value over long runs (a filter's segment): its quotient is kept while the four
// lanes repeat the last ones (the same quotient to the bit).
template <int G>
__attribute__((target("avx2,fma"), always_inline)) inline void quadratureGroups(
    const cplx* zs, const double* noise, const cplx* turns, std::size_t k, cplx* means,
    double* variance, __m256d& lastNoise, __m256d& kk) {
    constexpr double A = std::numbers::sqrt2 / 2;
    const __m256d half = _mm256_set1_pd(0.5), two = _mm256_set1_pd(2.0);
    const __m256d tiny = _mm256_set1_pd(1e-300), a = _mm256_set1_pd(A);
    __m256d cr[G], ci[G], t[2 * G];
    for (int u = 0; u < G; ++u) {
        const std::size_t at = k + 4 * static_cast<std::size_t>(u);
        __m256d zr, zi;
        split(zs + at, zr, zi);
        split(turns + at, cr[u], ci[u]);
        // The noise in the same 0, 2, 1, 3 order.
        const __m256d nv = _mm256_permute4x64_pd(_mm256_loadu_pd(noise + at), 0xD8);
        // w = z conj(turn); u = w (A + i A).
        const __m256d wr = _mm256_fmadd_pd(zr, cr[u], _mm256_mul_pd(zi, ci[u]));
        const __m256d wi = _mm256_fmsub_pd(zi, cr[u], _mm256_mul_pd(zr, ci[u]));
        const __m256d ur = _mm256_mul_pd(_mm256_sub_pd(wr, wi), a);
        const __m256d ui = _mm256_mul_pd(_mm256_add_pd(wr, wi), a);
        if (_mm256_movemask_pd(_mm256_cmp_pd(nv, lastNoise, _CMP_EQ_OQ)) != 0xF) {
            kk = _mm256_div_pd(_mm256_set1_pd(2 * A), _mm256_max_pd(nv, tiny));
            lastNoise = nv;
        }
        t[2 * u] = _mm256_mul_pd(kk, ur);
        t[2 * u + 1] = _mm256_mul_pd(kk, ui);
    }
    tanhAvx2<2 * G>(t);
    for (int u = 0; u < G; ++u) {
        const std::size_t at = k + 4 * static_cast<std::size_t>(u);
        const __m256d tr = t[2 * u], ti = t[2 * u + 1];
        const __m256d var = _mm256_mul_pd(
            half, _mm256_sub_pd(_mm256_fnmadd_pd(tr, tr, two), _mm256_mul_pd(ti, ti)));
        // (0.5 (tr + ti) + i 0.5 (ti - tr)) turn.
        const __m256d mr = _mm256_mul_pd(half, _mm256_add_pd(tr, ti));
        const __m256d mi = _mm256_mul_pd(half, _mm256_sub_pd(ti, tr));
        const __m256d outr = _mm256_fmsub_pd(mr, cr[u], _mm256_mul_pd(mi, ci[u]));
        const __m256d outi = _mm256_fmadd_pd(mr, ci[u], _mm256_mul_pd(mi, cr[u]));
        _mm256_storeu_pd(reinterpret_cast<double*>(means + at), _mm256_unpacklo_pd(outr, outi));
        _mm256_storeu_pd(reinterpret_cast<double*>(means + at + 2), _mm256_unpackhi_pd(outr, outi));
        _mm256_storeu_pd(variance + at, _mm256_permute4x64_pd(var, 0xD8));
    }
}

// The four-point soft means of softMeans, four symbols at a time (eight where it can): z, turn
// and mean as interleaved complex values. Returns how many it did (count rounded down to a
// multiple of 4).
__attribute__((target("avx2,fma"))) std::size_t quadratureAvx2(const cplx* zs, const double* noise,
                                                               const cplx* turns, std::size_t count,
                                                               cplx* means, double* variance) {
    __m256d lastNoise = _mm256_set1_pd(NAN), kk = _mm256_setzero_pd();
    std::size_t k = 0;
    for (; k + 8 <= count; k += 8)
        quadratureGroups<2>(zs, noise, turns, k, means, variance, lastNoise, kk);
    if (k + 4 <= count) {
        quadratureGroups<1>(zs, noise, turns, k, means, variance, lastNoise, kk);
        k += 4;
    }
    return k;
}

// Lane l of v, from the register.
template <int l>
__attribute__((target("avx2"), always_inline)) inline double lane(__m256d v) {
    const __m128d half = l < 2 ? _mm256_castpd256_pd128(v) : _mm256_extractf128_pd(v, 1);
    return _mm_cvtsd_f64(l % 2 ? _mm_unpackhi_pd(half, half) : half);
}

// quadratureMissGeneric four positions at a time, to the bit: both squares formed and one
// selected (on noisy data the comparison is unpredictable, and a branch on it costs more than
// the sums), the terms then added in order; a term left out adds +0, which leaves the sum
// (never -0) as it is. No FMA, so that every product rounds as the generic one's.
__attribute__((target("avx2"))) double quadratureMissAvx2(const cplx* z, const double* variance,
                                                          double lost, const cplx* turn,
                                                          std::size_t count) {
    const __m256d one = _mm256_set1_pd(1.0), sign = _mm256_set1_pd(-0.0);
    const __m256d limit = _mm256_set1_pd(lost);
    double sum = 0;
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        __m256d wr, wi, cr, ci;
        turnBack(z + k, turn + k, wr, wi, cr, ci);
        const __m256d r = _mm256_andnot_pd(sign, wr), i = _mm256_andnot_pd(sign, wi);
        const __m256d r1 = _mm256_sub_pd(r, one), i1 = _mm256_sub_pd(i, one);
        const __m256d alongReal = _mm256_add_pd(_mm256_mul_pd(r1, r1), _mm256_mul_pd(i, i));
        const __m256d alongImag = _mm256_add_pd(_mm256_mul_pd(r, r), _mm256_mul_pd(i1, i1));
        __m256d t = _mm256_blendv_pd(alongImag, alongReal, _mm256_cmp_pd(r, i, _CMP_GE_OQ));
        if (variance) {
            // In split's order 0, 2, 1, 3.
            const __m256d v = _mm256_permute4x64_pd(_mm256_loadu_pd(variance + k), 0xD8);
            t = _mm256_and_pd(t, _mm256_cmp_pd(v, limit, _CMP_LT_OQ));
        }
        sum += lane<0>(t);
        sum += lane<2>(t);
        sum += lane<1>(t);
        sum += lane<3>(t);
    }
    return addQuadratureMiss(sum, z + k, variance ? variance + k : nullptr, lost, turn + k,
                             count - k);
}

// nearestPointsGeneric four values at a time, to the bit: the same distances (no FMA) and
// the same strict comparisons in the same order, lane by lane; the nearest point's parts are
// selected along with its distance and turned in the lanes, as mul forms the product.
__attribute__((target("avx2"))) void nearestPointsAvx2(const cplx* z, const cplx* turn,
                                                       const cplx* pts, std::size_t P,
                                                       std::size_t count, cplx* out) {
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        __m256d wr, wi, cr, ci;
        turnBack(z + k, turn + k, wr, wi, cr, ci);
        auto distanceTo = [&](__m256d pr, __m256d pi) __attribute__((target("avx2"))) {
            const __m256d dr = _mm256_sub_pd(wr, pr), di = _mm256_sub_pd(wi, pi);
            return _mm256_add_pd(_mm256_mul_pd(dr, dr), _mm256_mul_pd(di, di));
        };
        __m256d bestR = _mm256_set1_pd(pts[0].real()), bestI = _mm256_set1_pd(pts[0].imag());
        __m256d nearest = distanceTo(bestR, bestI);
        for (std::size_t q = 1; q < P; ++q) {
            const __m256d pr = _mm256_set1_pd(pts[q].real()), pi = _mm256_set1_pd(pts[q].imag());
            const __m256d d = distanceTo(pr, pi);
            const __m256d closer = _mm256_cmp_pd(d, nearest, _CMP_LT_OQ);
            bestR = _mm256_blendv_pd(bestR, pr, closer);
            bestI = _mm256_blendv_pd(bestI, pi, closer);
            nearest = _mm256_blendv_pd(nearest, d, closer);
        }
        const __m256d outr = _mm256_sub_pd(_mm256_mul_pd(bestR, cr), _mm256_mul_pd(bestI, ci));
        const __m256d outi = _mm256_add_pd(_mm256_mul_pd(bestR, ci), _mm256_mul_pd(bestI, cr));
        // Back from split's order 0, 2, 1, 3 to interleaved values.
        _mm256_storeu_pd(reinterpret_cast<double*>(out + k), _mm256_unpacklo_pd(outr, outi));
        _mm256_storeu_pd(reinterpret_cast<double*>(out + k + 2), _mm256_unpackhi_pd(outr, outi));
    }
    nearestPointsGeneric(z + k, turn + k, pts, P, count - k, out + k);
}

// adoptSoftGeneric four positions at a time, to the bit: the squares formed as std::norm forms
// them (no FMA), a position left alone adding +0 (moved is never -0), then both sums taken
// term by term in order, as two chains of additions that overlap.
__attribute__((target("avx2"))) void adoptSoftAvx2(const cplx* soft, const double* softVariance,
                                                   const double* variance, double lost, bool all,
                                                   std::size_t count, cplx* xbar, double* prior,
                                                   double& moved, double& sum) {
    const __m256d limit = _mm256_set1_pd(lost);
    double m = moved, t = sum;
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m256d keep = all ? _mm256_castsi256_pd(_mm256_set1_epi64x(-1))
                                 : _mm256_cmp_pd(_mm256_loadu_pd(variance + k), limit, _CMP_LT_OQ);
        double* x = reinterpret_cast<double*>(xbar + k);
        const double* s = reinterpret_cast<const double*>(soft + k);
        const __m256d x01 = _mm256_loadu_pd(x), x23 = _mm256_loadu_pd(x + 4);
        const __m256d s01 = _mm256_loadu_pd(s), s23 = _mm256_loadu_pd(s + 4);
        const __m256d d01 = _mm256_sub_pd(s01, x01), d23 = _mm256_sub_pd(s23, x23);
        // (re^2 + im^2) of positions 0, 2, 1, 3.
        const __m256d norms =
            _mm256_and_pd(_mm256_hadd_pd(_mm256_mul_pd(d01, d01), _mm256_mul_pd(d23, d23)),
                          _mm256_permute4x64_pd(keep, 0xD8));
        _mm256_storeu_pd(x, _mm256_blendv_pd(x01, s01, _mm256_permute4x64_pd(keep, 0x50)));
        _mm256_storeu_pd(x + 4, _mm256_blendv_pd(x23, s23, _mm256_permute4x64_pd(keep, 0xFA)));
        const __m256d p =
            _mm256_blendv_pd(_mm256_loadu_pd(prior + k), _mm256_loadu_pd(softVariance + k), keep);
        _mm256_storeu_pd(prior + k, p);
        m += lane<0>(norms);
        t += lane<0>(p);
        m += lane<2>(norms);
        t += lane<1>(p);
        m += lane<1>(norms);
        t += lane<2>(p);
        m += lane<3>(norms);
        t += lane<3>(p);
    }
    moved = m;
    sum = t;
    adoptSoftGeneric(soft + k, softVariance + k, variance ? variance + k : nullptr, lost, all,
                     count - k, xbar + k, prior + k, moved, sum);
}

using simd::rounded;

// nearestPointsAvx2 eight values at a time, to the bit: the same operations lane by lane, each
// product rounded on its own, in the values' own order; two vectors side by side where they can,
// independent chains of operations the processor overlaps.
template <int G>
__attribute__((target("avx512f"), always_inline)) inline void nearestGroups(
    const cplx* z, const cplx* turn, const cplx* pts, std::size_t P, cplx* out) {
    const __m512i even = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
    const __m512i odd = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
    const __m512i first = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
    const __m512i second = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
    auto parts = [&](const cplx* v, __m512d& re, __m512d& im) __attribute__((target("avx512f"))) {
        const double* d = reinterpret_cast<const double*>(v);
        const __m512d lo = _mm512_loadu_pd(d), hi = _mm512_loadu_pd(d + 8);
        re = _mm512_permutex2var_pd(lo, even, hi);
        im = _mm512_permutex2var_pd(lo, odd, hi);
    };
    __m512d cr[G], ci[G], wr[G], wi[G], bestR[G], bestI[G], nearest[G];
    auto distance = [&](int u, __m512d pr, __m512d pi) __attribute__((target("avx512f"))) {
        const __m512d dr = _mm512_sub_pd(wr[u], pr), di = _mm512_sub_pd(wi[u], pi);
        return _mm512_add_pd(rounded(_mm512_mul_pd(dr, dr)), rounded(_mm512_mul_pd(di, di)));
    };
    for (int u = 0; u < G; ++u) {
        __m512d zr, zi;
        parts(z + 8 * u, zr, zi);
        parts(turn + 8 * u, cr[u], ci[u]);
        // w = z conj(turn), as turnBack forms it.
        const __m512d nci = _mm512_castsi512_pd(
            _mm512_xor_si512(_mm512_castpd_si512(ci[u]), _mm512_set1_epi64(INT64_MIN)));
        wr[u] = _mm512_sub_pd(rounded(_mm512_mul_pd(zr, cr[u])), rounded(_mm512_mul_pd(zi, nci)));
        wi[u] = _mm512_add_pd(rounded(_mm512_mul_pd(zr, nci)), rounded(_mm512_mul_pd(zi, cr[u])));
        bestR[u] = _mm512_set1_pd(pts[0].real());
        bestI[u] = _mm512_set1_pd(pts[0].imag());
        nearest[u] = distance(u, bestR[u], bestI[u]);
    }
    for (std::size_t q = 1; q < P; ++q) {
        const __m512d pr = _mm512_set1_pd(pts[q].real()), pi = _mm512_set1_pd(pts[q].imag());
        for (int u = 0; u < G; ++u) {
            const __m512d d = distance(u, pr, pi);
            const __mmask8 closer = _mm512_cmp_pd_mask(d, nearest[u], _CMP_LT_OQ);
            bestR[u] = _mm512_mask_blend_pd(closer, bestR[u], pr);
            bestI[u] = _mm512_mask_blend_pd(closer, bestI[u], pi);
            nearest[u] = _mm512_mask_blend_pd(closer, nearest[u], d);
        }
    }
    for (int u = 0; u < G; ++u) {
        const __m512d outr = _mm512_sub_pd(rounded(_mm512_mul_pd(bestR[u], cr[u])),
                                           rounded(_mm512_mul_pd(bestI[u], ci[u])));
        const __m512d outi = _mm512_add_pd(rounded(_mm512_mul_pd(bestR[u], ci[u])),
                                           rounded(_mm512_mul_pd(bestI[u], cr[u])));
        double* o = reinterpret_cast<double*>(out + 8 * u);
        _mm512_storeu_pd(o, _mm512_permutex2var_pd(outr, first, outi));
        _mm512_storeu_pd(o + 8, _mm512_permutex2var_pd(outr, second, outi));
    }
}

__attribute__((target("avx512f"))) void nearestPointsAvx512(const cplx* z, const cplx* turn,
                                                            const cplx* pts, std::size_t P,
                                                            std::size_t count, cplx* out) {
    std::size_t k = 0;
    for (; k + 16 <= count; k += 16) nearestGroups<2>(z + k, turn + k, pts, P, out + k);
    for (; k + 8 <= count; k += 8) nearestGroups<1>(z + k, turn + k, pts, P, out + k);
    nearestPointsAvx2(z + k, turn + k, pts, P, count - k, out + k);
}

// expNonPositive eight at a time, to the bit: the same operations lane by lane.
template <int N>
__attribute__((target("avx512f"), always_inline)) inline void expNonPositive512(__m512d* x) {
    const __m512d log2e = _mm512_set1_pd(1.4426950408889634074);
    const __m512d ln2hi = _mm512_set1_pd(6.93145751953125e-1);
    const __m512d ln2lo = _mm512_set1_pd(1.42860682030941723212e-6);
    const __m512d lowest = _mm512_set1_pd(-708.0);
    __mmask8 keep[N];
    __m512d m[N], r[N], poly[N];
    for (int i = 0; i < N; ++i) {
        // The masked forms: the plain ones start from an undefined value the compiler warns of.
        x[i] = _mm512_mask_min_pd(x[i], 0xFF, x[i], _mm512_setzero_pd());
        keep[i] = _mm512_cmp_pd_mask(x[i], lowest, _CMP_GE_OQ);
        x[i] = _mm512_mask_max_pd(x[i], 0xFF, x[i], lowest);
        const __m512d scaled = _mm512_mul_pd(x[i], log2e);
        m[i] = _mm512_mask_roundscale_pd(scaled, 0xFF, scaled,
                                         _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        r[i] = _mm512_fnmadd_pd(m[i], ln2lo, _mm512_fnmadd_pd(m[i], ln2hi, x[i]));
    }
    double c = 1.0 / 6227020800.0;
    for (int i = 0; i < N; ++i) poly[i] = _mm512_set1_pd(c);
    for (int j = 13; j >= 1; --j) {
        c *= j;
        for (int i = 0; i < N; ++i) poly[i] = _mm512_fmadd_pd(poly[i], r[i], _mm512_set1_pd(c));
    }
    for (int i = 0; i < N; ++i) {
        const __m512i none = _mm512_setzero_si512();
        const __m512i whole = _mm512_mask_cvtepi32_epi64(
            none, 0xFF, _mm512_mask_cvtpd_epi32(_mm256_setzero_si256(), 0xFF, m[i]));
        const __m512i bits = _mm512_mask_slli_epi64(
            none, 0xFF, _mm512_add_epi64(whole, _mm512_set1_epi64(1023)), 52);
        x[i] = _mm512_maskz_mul_pd(keep[i], poly[i], _mm512_castsi512_pd(bits));
    }
}

// tanhAvx2 eight at a time, to the bit.
template <int N>
__attribute__((target("avx512f"), always_inline)) inline void tanh512(__m512d* x) {
    const __m512i sign = _mm512_set1_epi64(INT64_MIN), magnitude = _mm512_set1_epi64(INT64_MAX);
    const __m512d one = _mm512_set1_pd(1.0);
    __m512d e[N];
    for (int i = 0; i < N; ++i)
        e[i] = _mm512_mul_pd(
            _mm512_castsi512_pd(_mm512_and_si512(magnitude, _mm512_castpd_si512(x[i]))),
            _mm512_set1_pd(-2.0));
    expNonPositive512<N>(e);
    for (int i = 0; i < N; ++i) {
        const __m512d t = _mm512_div_pd(_mm512_sub_pd(one, e[i]), _mm512_add_pd(one, e[i]));
        x[i] = _mm512_castsi512_pd(_mm512_or_si512(
            _mm512_castpd_si512(t), _mm512_and_si512(sign, _mm512_castpd_si512(x[i]))));
    }
}

// quadratureGroups eight symbols a group, to the bit: the same operations lane by lane, in the
// values' own order.
template <int G>
__attribute__((target("avx512f"), always_inline)) inline void quadratureGroups512(
    const cplx* zs, const double* noise, const cplx* turns, std::size_t k, cplx* means,
    double* variance, __m512d& lastNoise, __m512d& kk) {
    constexpr double A = std::numbers::sqrt2 / 2;
    const __m512d half = _mm512_set1_pd(0.5), two = _mm512_set1_pd(2.0);
    const __m512d tiny = _mm512_set1_pd(1e-300), a = _mm512_set1_pd(A);
    const __m512i even = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
    const __m512i odd = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
    const __m512i first = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
    const __m512i second = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
    auto parts = [&](const cplx* v, __m512d& re, __m512d& im) __attribute__((target("avx512f"))) {
        const double* d = reinterpret_cast<const double*>(v);
        const __m512d lo = _mm512_loadu_pd(d), hi = _mm512_loadu_pd(d + 8);
        re = _mm512_permutex2var_pd(lo, even, hi);
        im = _mm512_permutex2var_pd(lo, odd, hi);
    };
    __m512d cr[G], ci[G], t[2 * G];
    for (int u = 0; u < G; ++u) {
        const std::size_t at = k + 8 * static_cast<std::size_t>(u);
        __m512d zr, zi;
        parts(zs + at, zr, zi);
        parts(turns + at, cr[u], ci[u]);
        const __m512d nv = _mm512_loadu_pd(noise + at);
        const __m512d wr = _mm512_fmadd_pd(zr, cr[u], _mm512_mul_pd(zi, ci[u]));
        const __m512d wi = _mm512_fmsub_pd(zi, cr[u], _mm512_mul_pd(zr, ci[u]));
        const __m512d ur = _mm512_mul_pd(_mm512_sub_pd(wr, wi), a);
        const __m512d ui = _mm512_mul_pd(_mm512_add_pd(wr, wi), a);
        if (_mm512_cmp_pd_mask(nv, lastNoise, _CMP_EQ_OQ) != 0xFF) {
            kk = _mm512_div_pd(_mm512_set1_pd(2 * A), _mm512_mask_max_pd(nv, 0xFF, nv, tiny));
            lastNoise = nv;
        }
        t[2 * u] = _mm512_mul_pd(kk, ur);
        t[2 * u + 1] = _mm512_mul_pd(kk, ui);
    }
    tanh512<2 * G>(t);
    for (int u = 0; u < G; ++u) {
        const std::size_t at = k + 8 * static_cast<std::size_t>(u);
        const __m512d tr = t[2 * u], ti = t[2 * u + 1];
        const __m512d var = _mm512_mul_pd(
            half, _mm512_sub_pd(_mm512_fnmadd_pd(tr, tr, two), _mm512_mul_pd(ti, ti)));
        const __m512d mr = _mm512_mul_pd(half, _mm512_add_pd(tr, ti));
        const __m512d mi = _mm512_mul_pd(half, _mm512_sub_pd(ti, tr));
        const __m512d outr = _mm512_fmsub_pd(mr, cr[u], _mm512_mul_pd(mi, ci[u]));
        const __m512d outi = _mm512_fmadd_pd(mr, ci[u], _mm512_mul_pd(mi, cr[u]));
        double* o = reinterpret_cast<double*>(means + at);
        _mm512_storeu_pd(o, _mm512_permutex2var_pd(outr, first, outi));
        _mm512_storeu_pd(o + 8, _mm512_permutex2var_pd(outr, second, outi));
        _mm512_storeu_pd(variance + at, var);
    }
}

// quadratureAvx2 sixteen symbols at a time (eight, then four, at the end), to the bit.
__attribute__((target("avx512f"))) std::size_t quadratureAvx512(const cplx* zs, const double* noise,
                                                                const cplx* turns,
                                                                std::size_t count, cplx* means,
                                                                double* variance) {
    __m512d lastNoise = _mm512_set1_pd(NAN), kk = _mm512_setzero_pd();
    std::size_t k = 0;
    for (; k + 16 <= count; k += 16)
        quadratureGroups512<2>(zs, noise, turns, k, means, variance, lastNoise, kk);
    if (k + 8 <= count) {
        quadratureGroups512<1>(zs, noise, turns, k, means, variance, lastNoise, kk);
        k += 8;
    }
    return k + quadratureAvx2(zs + k, noise + k, turns + k, count - k, means + k, variance + k);
}

#endif

using AdoptSoftFn = void (*)(const cplx*, const double*, const double*, double, bool, std::size_t,
                             cplx*, double*, double&, double&);
constexpr cpu::Variant<AdoptSoftFn> kAdoptSoftVariants[] = {
    {cpu::Isa::generic, adoptSoftGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, adoptSoftAvx2},
#endif
};

using ExpWeightsFn = void (*)(double*, std::size_t, double, double);
constexpr cpu::Variant<ExpWeightsFn> kExpWeightsVariants[] = {
    {cpu::Isa::generic, expWeightsGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, expWeightsAvx2},
#endif
};

using QuadratureFn = std::size_t (*)(const cplx*, const double*, const cplx*, std::size_t, cplx*,
                                     double*);
constexpr cpu::Variant<QuadratureFn> kQuadratureVariants[] = {
    {cpu::Isa::generic, quadratureGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, quadratureAvx2},
    {cpu::Isa::avx512, quadratureAvx512},
#endif
};

using QuadratureMissFn = double (*)(const cplx*, const double*, double, const cplx*, std::size_t);
constexpr cpu::Variant<QuadratureMissFn> kQuadratureMissVariants[] = {
    {cpu::Isa::generic, quadratureMissGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, quadratureMissAvx2},
#endif
};

using NearestPointsFn = void (*)(const cplx*, const cplx*, const cplx*, std::size_t, std::size_t,
                                 cplx*);
constexpr cpu::Variant<NearestPointsFn> kNearestPointsVariants[] = {
    {cpu::Isa::generic, nearestPointsGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, nearestPointsAvx2},
    {cpu::Isa::avx512, nearestPointsAvx512},
#endif
};

}  // namespace

DataAlphabet::DataAlphabet(const Milstd& milstd, std::size_t dataLength) {
    ReceiveAlphabet a = receiveAlphabet(milstd, dataLength, "wfEqualize");
    points_ = std::move(a.points);
    quadrature_ = a.psk && points_.size() == 4;
    // turn_ is the scrambling itself, the conjugate of the descrambling factor.
    turn_.assign(dataLength, cplx{1, 0});
    for (std::size_t j = 0; j < a.turn.size(); ++j) turn_[j] = std::conj(a.turn[j]);
    // Room for whole groups of four weights, the spare ones 0.
    weight_.assign((points_.size() + 3) / 4 * 4, 0.0);
}

cplx DataAlphabet::softMean(cplx z, double noise, std::size_t j, double& variance) {
    const cplx turn = turn_[j];
    const cplx w = mul(z, std::conj(turn));
    if (quadrature_) {
        // Points 1, i, -1, -i: turned by 45 degrees they are (+-1 +- i)/sqrt(2), two independent
        // antipodal components of amplitude A, each with noise of variance noise/2, whose
        // posterior means are A tanh(2 A r / noise).
        constexpr double A = std::numbers::sqrt2 / 2;
        const cplx u = mul(w, cplx(A, A));
        const double k = 2 * A / std::max(noise, 1e-300);
        const double tr = saturatedTanh(k * u.real()), ti = saturatedTanh(k * u.imag());
        variance = 0.5 * (2 - tr * tr - ti * ti);
        // (A tr + i A ti) turned back by 45 degrees: A^2 (tr + ti) + i A^2 (ti - tr).
        return mul(cplx(0.5 * (tr + ti), 0.5 * (ti - tr)), turn);
    }
    // Weights exp(-|w - p|^2 / noise), relative to the nearest point so that none overflows.
    double nearest = INFINITY;
    for (std::size_t k = 0; k < points_.size(); ++k) {
        weight_[k] = std::norm(w - points_[k]);
        nearest = std::min(nearest, weight_[k]);
    }
    const double inv = 1.0 / std::max(noise, 1e-300);
    cpu::select(kExpWeightsVariants)(weight_.data(), weight_.size(), nearest, inv);
    double sum = 0, power = 0;
    cplx mean{};
    for (std::size_t k = 0; k < points_.size(); ++k) {
        const double e = weight_[k];
        sum += e;
        mean += e * points_[k];
        power += e * std::norm(points_[k]);
    }
    mean /= sum;
    variance = std::max(power / sum - std::norm(mean), 0.0);
    return mul(mean, turn);
}

void DataAlphabet::softMeans(const cplx* z, const double* noise, std::size_t j0, std::size_t count,
                             cplx* means, double* variance) {
    if (j0 > turn_.size() || count > turn_.size() - j0)
        raise(ids::kInternal, "DataAlphabet::softMeans: positions past the data frame.");
    std::size_t k = 0;
    if (quadrature_)
        k = cpu::select(kQuadratureVariants)(z, noise, turn_.data() + j0, count, means, variance);
    for (; k < count; ++k) means[k] = softMean(z[k], noise[k], j0 + k, variance[k]);
}

cplx DataAlphabet::point(std::size_t k, std::size_t j) const {
    return mul(points_[k], turn_[j]);
}

void DataAlphabet::nearestPoints(const cplx* z, std::size_t j0, std::size_t count,
                                 cplx* points) const {
    if (j0 > turn_.size() || count > turn_.size() - j0)
        raise(ids::kInternal, "DataAlphabet::nearestPoints: positions past the data frame.");
    cpu::select(kNearestPointsVariants)(z, turn_.data() + j0, points_.data(), points_.size(), count,
                                        points);
}

cplx DataAlphabet::nearest(cplx z, std::size_t j) const {
    return nearestOf(z, turn_[j]);
}

double DataAlphabet::missPower(const cplx* z, const double* variance, double lost, std::size_t j0,
                               std::size_t count) const {
    if (j0 > turn_.size() || count > turn_.size() - j0)
        raise(ids::kInternal, "DataAlphabet::missPower: positions past the data frame.");
    if (quadrature_)
        return cpu::select(kQuadratureMissVariants)(z, variance, lost, turn_.data() + j0, count);
    double sum = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (variance && !(variance[k] < lost)) continue;
        sum += std::norm(z[k] - nearestOf(z[k], turn_[j0 + k]));
    }
    return sum;
}

void adoptSoft(const cplx* soft, const double* softVariance, const double* variance, double lost,
               bool all, std::size_t count, cplx* xbar, double* prior, double& moved, double& sum) {
    cpu::select(kAdoptSoftVariants)(soft, softVariance, variance, lost, all, count, xbar, prior,
                                    moved, sum);
}

cplx DataAlphabet::nearestOf(cplx z, cplx turn) const {
    return nearestOne(z, turn, points_.data(), points_.size());
}

}  // namespace wf
