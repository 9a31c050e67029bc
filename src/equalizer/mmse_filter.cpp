#include "equalizer/mmse_filter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/cpu.hpp"

#if WF_CPU_X86
#include <immintrin.h>
#endif

namespace wf::eq {

const RVec& Transform::phasorsOf(std::size_t shift) {
    RVec& e = phasors[shift];
    if (e.empty()) {
        const std::size_t n = work.size();
        // Every delay's phasors are among the n roots of unity: formed once.
        if (roots.empty()) {
            roots.resize(n);
            for (std::size_t m = 0; m < n; ++m)
                roots[m] = std::polar(
                    1.0, -2 * std::numbers::pi * static_cast<double>(m) / static_cast<double>(n));
        }
        e.resize(2 * n);
        // Bin k's root is k shift mod n, stepped without a division.
        const std::size_t step = shift % n;
        for (std::size_t k = 0, m = 0; k < n; ++k, m = m + step >= n ? m + step - n : m + step) {
            e[k] = roots[m].real();
            e[n + k] = roots[m].imag();
        }
    }
    return e;
}

namespace {

// acc[i] -= c x[i] for i < count, on the values' real and imaginary parts (no aliasing).
__attribute__((always_inline)) inline void subtractScaled(cplx c, const cplx* x, std::size_t count,
                                                          cplx* acc) {
    const double cr = c.real(), ci = c.imag();
    // std::complex guarantees the layout of real part followed by imaginary part, which allows
    // this view as doubles. With __restrict the compiler may vectorise the loop, so overlapping
    // ranges would give wrong results.
    const double* __restrict in = reinterpret_cast<const double*>(x);
    double* __restrict out = reinterpret_cast<double*>(acc);
    for (std::size_t i = 0; i < 2 * count; i += 2) {
        const double xr = in[i], xi = in[i + 1];
        out[i] -= cr * xr - ci * xi;
        out[i + 1] -= cr * xi + ci * xr;
    }
}

// acc[i] -= g[i] x[i] for i < count (no aliasing).
__attribute__((always_inline)) inline void subtractProduct(const cplx* g, const cplx* x,
                                                           std::size_t count, cplx* acc) {
    const double* __restrict gain = reinterpret_cast<const double*>(g);
    const double* __restrict in = reinterpret_cast<const double*>(x);
    double* __restrict out = reinterpret_cast<double*>(acc);
    // The index steps over doubles, two per complex value, so the bound is 2 * count.
    for (std::size_t i = 0; i < 2 * count; i += 2) {
        const double gr = gain[i], gi = gain[i + 1], xr = in[i], xi = in[i + 1];
        out[i] -= gr * xr - gi * xi;
        out[i + 1] -= gr * xi + gi * xr;
    }
}

// Up to this many taps their spectrum is summed from the phasors, beyond through the plan.
constexpr std::size_t kPhasorTaps = 32;

// H_p += sum_t taps_p[t] e_t over the n bins for each of `spectra` sets of taps at the same
// delays, e_t holding its phasors' real parts and then their imaginary ones: each tap's term
// taken off as -taps[t] e_t.
void sumPhasorsGeneric(const cplx* const* taps, std::size_t spectra, const double* const* e,
                       std::size_t count, std::size_t n, cplx* const* H) {
    for (std::size_t p = 0; p < spectra; ++p) {
        std::fill(H[p], H[p] + n, cplx{});
        double* out = reinterpret_cast<double*>(H[p]);
        for (std::size_t t = 0; t < count; ++t) {
            const cplx c = -taps[p][t];
            const double cr = c.real(), ci = c.imag();
            const double* __restrict er = e[t];
            const double* __restrict ei = e[t] + n;
            for (std::size_t k = 0; k < n; ++k) {
                out[2 * k] -= cr * er[k] - ci * ei[k];
                out[2 * k + 1] -= cr * ei[k] + ci * er[k];
            }
        }
    }
}

#if WF_CPU_X86
// sumPhasorsGeneric with every tap's term taken off a bin before the next bin, in the order of
// the taps, and the product's first term fused (real cr er - (ci ei), imaginary cr ei + (ci er),
// as the residual forms it): the sums stay in registers, and the phasors are read once for P
// spectra (fixed, so that the sums are registers).
template <std::size_t P>
__attribute__((target("avx2,fma"), always_inline)) inline void sumPhasorsFused(
    const cplx* const* taps, const double* const* e, std::size_t count, std::size_t n,
    cplx* const* H) {
    double cr[P][kPhasorTaps], ci[P][kPhasorTaps];
    for (std::size_t p = 0; p < P; ++p)
        for (std::size_t t = 0; t < count; ++t) {
            cr[p][t] = (-taps[p][t]).real();
            ci[p][t] = (-taps[p][t]).imag();
        }
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        __m256d re[P], im[P];
        for (std::size_t p = 0; p < P; ++p) re[p] = im[p] = _mm256_setzero_pd();
        for (std::size_t t = 0; t < count; ++t) {
            const __m256d er = _mm256_loadu_pd(e[t] + k), ei = _mm256_loadu_pd(e[t] + n + k);
            for (std::size_t p = 0; p < P; ++p) {
                const __m256d a = _mm256_broadcast_sd(&cr[p][t]),
                              b = _mm256_broadcast_sd(&ci[p][t]);
                re[p] = _mm256_sub_pd(re[p], _mm256_fmsub_pd(a, er, _mm256_mul_pd(b, ei)));
                im[p] = _mm256_sub_pd(im[p], _mm256_fmadd_pd(a, ei, _mm256_mul_pd(b, er)));
            }
        }
        for (std::size_t p = 0; p < P; ++p) {
            // (r0 r1 r2 r3), (i0 i1 i2 i3) -> (r0 i0 r1 i1), (r2 i2 r3 i3).
            const __m256d lo = _mm256_unpacklo_pd(re[p], im[p]),
                          hi = _mm256_unpackhi_pd(re[p], im[p]);
            double* out = reinterpret_cast<double*>(H[p] + k);
            _mm256_storeu_pd(out, _mm256_permute2f128_pd(lo, hi, 0x20));
            _mm256_storeu_pd(out + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
        }
    }
    for (; k < n; ++k)
        for (std::size_t p = 0; p < P; ++p) {
            double re = 0, im = 0;
            for (std::size_t t = 0; t < count; ++t) {
                const double er = e[t][k], ei = e[t][n + k];
                re -= std::fma(cr[p][t], er, -(ci[p][t] * ei));
                im -= std::fma(cr[p][t], ei, ci[p][t] * er);
            }
            H[p][k] = {re, im};
        }
}

__attribute__((target("avx2,fma"))) void sumPhasorsAvx2(const cplx* const* taps,
                                                        std::size_t spectra, const double* const* e,
                                                        std::size_t count, std::size_t n,
                                                        cplx* const* H) {
    if (count > kPhasorTaps) {
        sumPhasorsGeneric(taps, spectra, e, count, n, H);
        return;
    }
    // Four at a time, then what is left.
    std::size_t p = 0;
    for (; p + 4 <= spectra; p += 4) sumPhasorsFused<4>(taps + p, e, count, n, H + p);
    if (spectra - p == 3) sumPhasorsFused<3>(taps + p, e, count, n, H + p);
    if (spectra - p == 2) sumPhasorsFused<2>(taps + p, e, count, n, H + p);
    if (spectra - p == 1) sumPhasorsFused<1>(taps + p, e, count, n, H + p);
}
#endif

using SumPhasorsFn = void (*)(const cplx* const*, std::size_t, const double* const*, std::size_t,
                              std::size_t, cplx* const*);
constexpr cpu::Variant<SumPhasorsFn> kSumPhasorsVariants[] = {
    {cpu::Isa::generic, sumPhasorsGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, sumPhasorsAvx2},
#endif
};

// res = y - (channel applied to x) over the positions from .. to - 1 of the block, circularly:
// through the taps' gains as they change (`gains`, from tapGains), or, when there are none,
// through the mean taps.
__attribute__((always_inline)) inline void residualBody(const BlockChannel& bc, const CVec& mean,
                                                        const CVec& gains, const cplx* y,
                                                        const CVec& x, std::size_t from,
                                                        std::size_t to, CVec& res) {
    const std::size_t n = x.size();
    std::copy(y + from, y + to, res.begin() + static_cast<std::ptrdiff_t>(from));
    for (std::size_t t = 0; t < bc.delays.size(); ++t) {
        // res(i) -= h_t(i) x(i - d_t mod n), in the two runs that need no reduction: positions
        // i0 .. i1 - 1 reading x from i0 + offset, within from .. to - 1.
        const std::size_t shift = circular(bc.delays[t], n);
        auto run = [&](std::size_t i0, std::size_t i1, std::size_t offset) {
            i0 = std::max(i0, from);
            i1 = std::min(i1, to);
            if (i0 >= i1) return;
            const cplx* xs = x.data() + (i0 + offset) % n;
            if (gains.empty())
                subtractScaled(mean[t], xs, i1 - i0, res.data() + i0);
            else
                subtractProduct(gains.data() + t * n + i0, xs, i1 - i0, res.data() + i0);
        };
        run(0, shift, n - shift);
        run(shift, n, n - shift);
    }
}

#if WF_CPU_X86
// acc - g x for one or two complex values (W = 1, 2), as the compiler forms residualBody's
// product with FMA: real g_r x_r - (g_i x_i), imaginary g_r x_i + (g_i x_r), each fused once.
__attribute__((target("avx2,fma"), always_inline)) inline __m256d lessProduct(__m256d acc,
                                                                              __m256d g,
                                                                              __m256d x) {
    const __m256d cross = _mm256_permute_pd(_mm256_mul_pd(_mm256_permute_pd(g, 0xF), x), 0x5);
    return _mm256_sub_pd(acc, _mm256_fmaddsub_pd(_mm256_movedup_pd(g), x, cross));
}
__attribute__((target("avx2,fma"), always_inline)) inline __m128d lessProduct(__m128d acc,
                                                                              __m128d g,
                                                                              __m128d x) {
    const __m128d cross = _mm_permute_pd(_mm_mul_pd(_mm_permute_pd(g, 0x3), x), 0x1);
    return _mm_sub_pd(acc, _mm_fmaddsub_pd(_mm_movedup_pd(g), x, cross));
}

// residualBody with every tap's product subtracted from a position before the next position,
// in the order of the taps, so that each value goes through the same operations as there (to
// the bit) while it stays in a register: the block is cut where some tap's run wraps, and
// within a piece each tap reads x at a fixed offset.
__attribute__((target("avx2,fma"))) void residualAvx2(const BlockChannel& bc, const CVec& mean,
                                                      const CVec& gains, const cplx* y,
                                                      const CVec& x, std::size_t from,
                                                      std::size_t to, CVec& res) {
    const std::size_t n = x.size(), T = bc.delays.size();
    constexpr std::size_t kMaxFused = 64;
    if (T > kMaxFused) {
        residualBody(bc, mean, gains, y, x, from, to, res);
        return;
    }
    std::size_t shift[kMaxFused], cuts[kMaxFused + 2];
    for (std::size_t t = 0; t < T; ++t) cuts[t] = shift[t] = circular(bc.delays[t], n);
    cuts[T] = 0;
    cuts[T + 1] = n;
    std::sort(cuts, cuts + T + 2);
    const double* xs[kMaxFused];
    const double* gs[kMaxFused];
    alignas(32) double taps[kMaxFused][4];
    const bool varying = !gains.empty();
    for (std::size_t t = 0; t < T && !varying; ++t)
        for (std::size_t l = 0; l < 4; l += 2) {
            taps[t][l] = mean[t].real();
            taps[t][l + 1] = mean[t].imag();
        }
    const double* in = reinterpret_cast<const double*>(y);
    double* out = reinterpret_cast<double*>(res.data());
    for (std::size_t c = 0; c + 1 < T + 2; ++c) {
        const std::size_t i0 = std::max(cuts[c], from), i1 = std::min(cuts[c + 1], to);
        if (i0 >= i1) continue;
        for (std::size_t t = 0; t < T; ++t) {
            // Over the piece x(i - shift mod n) runs on from x(i0 - shift mod n).
            const std::size_t from = i0 >= shift[t] ? i0 - shift[t] : i0 + n - shift[t];
            xs[t] = reinterpret_cast<const double*>(x.data() + from);
            gs[t] = varying ? reinterpret_cast<const double*>(gains.data() + t * n + i0) : nullptr;
        }
        const double* yi = in + 2 * i0;
        double* ri = out + 2 * i0;
        const std::size_t len = i1 - i0;
        std::size_t k = 0;
        for (; k + 2 <= len; k += 2) {
            __m256d acc = _mm256_loadu_pd(yi + 2 * k);
            for (std::size_t t = 0; t < T; ++t) {
                const __m256d g =
                    varying ? _mm256_loadu_pd(gs[t] + 2 * k) : _mm256_load_pd(taps[t]);
                acc = lessProduct(acc, g, _mm256_loadu_pd(xs[t] + 2 * k));
            }
            _mm256_storeu_pd(ri + 2 * k, acc);
        }
        if (k < len) {
            __m128d acc = _mm_loadu_pd(yi + 2 * k);
            for (std::size_t t = 0; t < T; ++t) {
                const __m128d g = varying ? _mm_loadu_pd(gs[t] + 2 * k) : _mm_load_pd(taps[t]);
                acc = lessProduct(acc, g, _mm_loadu_pd(xs[t] + 2 * k));
            }
            _mm_storeu_pd(ri + 2 * k, acc);
        }
    }
}
#endif

void residualGeneric(const BlockChannel& bc, const CVec& mean, const CVec& gains, const cplx* y,
                     const CVec& x, std::size_t from, std::size_t to, CVec& res) {
    residualBody(bc, mean, gains, y, x, from, to, res);
}

using ResidualFn = void (*)(const BlockChannel&, const CVec&, const CVec&, const cplx*, const CVec&,
                            std::size_t, std::size_t, CVec&);
constexpr cpu::Variant<ResidualFn> kResidualVariants[] = {
    {cpu::Isa::generic, residualGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, residualAvx2},
#endif
};

// inv[k] = 1 / (nu |H(k)|^2 + q), 0 where that is not positive.
__attribute__((always_inline)) inline void reciprocals(const cplx* H, std::size_t n, double nu,
                                                       double q, double* inv) {
    const double* h = reinterpret_cast<const double*>(H);
    for (std::size_t k = 0; k < n; ++k) {
        const double den = nu * (h[2 * k] * h[2 * k] + h[2 * k + 1] * h[2 * k + 1]) + q;
        inv[k] = den > 0 ? 1.0 / den : 0.0;
    }
}

#if WF_CPU_X86
// reciprocals four bins at a time, with the operations the compiler formed for the scalar loop
// there: den = fma(fma(re, re, im im), nu, q), to the bit.
__attribute__((target("avx2,fma"))) void reciprocalsAvx2(const cplx* H, std::size_t n, double nu,
                                                         double q, double* inv) {
    const double* h = reinterpret_cast<const double*>(H);
    const __m256d vnu = _mm256_set1_pd(nu), vq = _mm256_set1_pd(q), one = _mm256_set1_pd(1.0);
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256d lo = _mm256_loadu_pd(h + 2 * k), hi = _mm256_loadu_pd(h + 2 * k + 4);
        // Bins in the order 0, 2, 1, 3.
        const __m256d re = _mm256_unpacklo_pd(lo, hi), im = _mm256_unpackhi_pd(lo, hi);
        const __m256d den =
            _mm256_fmadd_pd(_mm256_fmadd_pd(re, re, _mm256_mul_pd(im, im)), vnu, vq);
        const __m256d r = _mm256_and_pd(_mm256_div_pd(one, den),
                                        _mm256_cmp_pd(den, _mm256_setzero_pd(), _CMP_GT_OQ));
        _mm256_storeu_pd(inv + k, _mm256_permute4x64_pd(r, 0xD8));
    }
    for (; k < n; ++k) {
        const double den =
            std::fma(std::fma(h[2 * k], h[2 * k], h[2 * k + 1] * h[2 * k + 1]), nu, q);
        inv[k] = den > 0 ? 1.0 / den : 0.0;
    }
}
#endif

void reciprocalsGeneric(const cplx* H, std::size_t n, double nu, double q, double* inv) {
    reciprocals(H, n, nu, q, inv);
}

using ReciprocalsFn = void (*)(const cplx*, std::size_t, double, double, double*);
constexpr cpu::Variant<ReciprocalsFn> kReciprocalsVariants[] = {
    {cpu::Isa::generic, reciprocalsGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, reciprocalsAvx2},
#endif
};

void reciprocalsOf(const CVec& H, double nu, double q, RVec& inv) {
    inv.resize(H.size());
    cpu::select(kReciprocalsVariants)(H.data(), H.size(), nu, q, inv.data());
}

// out = (z + gain xbar) / gain over count complex values, part by part (no FMA, so that every
// level rounds alike; the AVX2 form divides four parts at a time).
__attribute__((always_inline)) inline void unbiasedBody(const cplx* z, const cplx* xbar,
                                                        double gain, std::size_t count, cplx* out) {
    const double* __restrict zs = reinterpret_cast<const double*>(z);
    const double* __restrict xs = reinterpret_cast<const double*>(xbar);
    double* __restrict os = reinterpret_cast<double*>(out);
    for (std::size_t k = 0; k < 2 * count; ++k) os[k] = (zs[k] + gain * xs[k]) / gain;
}

#if WF_CPU_X86
__attribute__((target("avx2"))) void unbiasedAvx2(const cplx* z, const cplx* xbar, double gain,
                                                  std::size_t count, cplx* out) {
    unbiasedBody(z, xbar, gain, count, out);
}
#endif

void unbiasedGeneric(const cplx* z, const cplx* xbar, double gain, std::size_t count, cplx* out) {
    unbiasedBody(z, xbar, gain, count, out);
}

using UnbiasedFn = void (*)(const cplx*, const cplx*, double, std::size_t, cplx*);
constexpr cpu::Variant<UnbiasedFn> kUnbiasedVariants[] = {
    {cpu::Isa::generic, unbiasedGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, unbiasedAvx2},
#endif
};

// The filter's sums over the bins for the reciprocals inv: sum |H|^2 inv, sum (|H|^2 inv)^2,
// sum |H|^2 inv^2 and the circular sum of |W(k) - W(k - 1)|^2, W = conj(H) inv.
struct FilterSums {
    double g = 0, g2 = 0, w2 = 0, spread = 0;
};

// The sums for each of `count` filters on n bins, bin after bin in this order; every faster form
// keeps each filter's additions in it.
void filterSumsGeneric(const cplx* const* H, const double* const* invs, std::size_t count,
                       std::size_t n, FilterSums* sums) {
    for (std::size_t p = 0; p < count; ++p) {
        const cplx* h = H[p];
        const double* invp = invs[p];
        double g = 0, g2 = 0, w2 = 0, spread = 0;
        cplx first{}, previous{};
        for (std::size_t k = 0; k < n; ++k) {
            const double h2 = std::norm(h[k]);
            const double inv = invp[k];
            const cplx W(h[k].real() * inv, -h[k].imag() * inv);
            const double wh = h2 * inv;
            g += wh;
            g2 += wh * wh;
            w2 += h2 * inv * inv;
            if (k == 0)
                first = W;
            else
                spread += std::norm(W - previous);
            previous = W;
        }
        spread += std::norm(first - previous);
        sums[p] = {g, g2, w2, spread};
    }
}

#if WF_CPU_X86
// Bins k .. k + 3 of H (h its parts) as real and imaginary parts, their reciprocals and
// W = conj(H) inv, in the order 0, 2, 1, 3.
__attribute__((target("avx2"), always_inline)) inline void binsAt(const double* h,
                                                                  const double* invs, std::size_t k,
                                                                  __m256d& re, __m256d& im,
                                                                  __m256d& inv, __m256d& wr,
                                                                  __m256d& wi) {
    const __m256d a = _mm256_loadu_pd(h + 2 * k), b = _mm256_loadu_pd(h + 2 * k + 4);
    re = _mm256_unpacklo_pd(a, b);
    im = _mm256_unpackhi_pd(a, b);
    inv = _mm256_permute4x64_pd(_mm256_loadu_pd(invs + k), 0xD8);
    wr = _mm256_mul_pd(re, inv);
    wi = _mm256_mul_pd(_mm256_xor_pd(im, _mm256_set1_pd(-0.0)), inv);
}

// filterSumsGeneric for one filter: each bin's terms formed four bins at a time in vector lanes
// (no FMA, as there), then added one after another in the order of the bins.
__attribute__((target("avx2"))) void filterSumsOne(const cplx* H, const double* invs, std::size_t n,
                                                   FilterSums& sums) {
    const double* h = reinterpret_cast<const double*>(H);
    const double re0 = H[0].real(), im0 = H[0].imag(), inv0 = invs[0];
    const double h20 = re0 * re0 + im0 * im0, wh0 = h20 * inv0;
    const cplx first(re0 * inv0, -im0 * inv0);
    double g = 0, g2 = 0, w2 = 0, spread = 0;
    g += wh0;
    g2 += wh0 * wh0;
    w2 += h20 * inv0 * inv0;
    cplx previous;
    std::size_t k = 1;
    alignas(32) double tg[4], tg2[4], tw2[4], ts[4];
    for (; k + 4 <= n; k += 4) {
        __m256d re, im, inv, wr, wi, pre, pim, pinv, pr, pi;
        binsAt(h, invs, k, re, im, inv, wr, wi);
        binsAt(h, invs, k - 1, pre, pim, pinv, pr, pi);
        const __m256d h2 = _mm256_add_pd(_mm256_mul_pd(re, re), _mm256_mul_pd(im, im));
        const __m256d wh = _mm256_mul_pd(h2, inv);
        const __m256d dr = _mm256_sub_pd(wr, pr), di = _mm256_sub_pd(wi, pi);
        _mm256_store_pd(tg, wh);
        _mm256_store_pd(tg2, _mm256_mul_pd(wh, wh));
        _mm256_store_pd(tw2, _mm256_mul_pd(wh, inv));
        _mm256_store_pd(ts, _mm256_add_pd(_mm256_mul_pd(dr, dr), _mm256_mul_pd(di, di)));
        for (const std::size_t l : {0, 2, 1, 3}) {
            g += tg[l];
            g2 += tg2[l];
            w2 += tw2[l];
            spread += ts[l];
        }
    }
    // W of the last bin summed.
    previous = cplx(h[2 * (k - 1)] * invs[k - 1], -h[2 * (k - 1) + 1] * invs[k - 1]);
    for (; k < n; ++k) {
        const double h2 = std::norm(H[k]);
        const double inv = invs[k];
        const cplx W(H[k].real() * inv, -H[k].imag() * inv);
        const double wh = h2 * inv;
        g += wh;
        g2 += wh * wh;
        w2 += h2 * inv * inv;
        spread += std::norm(W - previous);
        previous = W;
    }
    spread += std::norm(first - previous);
    sums = {g, g2, w2, spread};
}

// filterSumsGeneric for up to four filters side by side, one a vector lane, each lane's
// operations those of the generic form in its order (no FMA, so that nothing is fused): the sums
// of one filter are bound by their additions' latency, four of them cost little more.
__attribute__((target("avx2"))) void filterSumsAvx2(const cplx* const* H, const double* const* invs,
                                                    std::size_t count, std::size_t n,
                                                    FilterSums* sums) {
    for (std::size_t p0 = 0; p0 < count; p0 += 4) {
        const std::size_t m = std::min<std::size_t>(4, count - p0);
        if (n == 0) {
            filterSumsGeneric(H + p0, invs + p0, m, n, sums + p0);
            continue;
        }
        if (m == 1) {
            filterSumsOne(H[p0], invs[p0], n, sums[p0]);
            continue;
        }
        // Lanes past the filters given repeat the first; their sums are dropped. Lane order
        // 0, 2, 1, 3 (as the unpacking below leaves the values).
        const double* h[4];
        const double* v[4];
        for (std::size_t l = 0; l < 4; ++l) {
            const std::size_t p = p0 + (l < m ? l : 0);
            h[l] = reinterpret_cast<const double*>(H[p]);
            v[l] = invs[p];
        }
        __m256d g = _mm256_setzero_pd(), g2 = g, w2 = g, spread = g;
        __m256d firstR = g, firstI = g, prevR = g, prevI = g;
        const __m256d sign = _mm256_set1_pd(-0.0);
        for (std::size_t k = 0; k < n; ++k) {
            const __m256d a01 = _mm256_insertf128_pd(
                _mm256_castpd128_pd256(_mm_loadu_pd(h[0] + 2 * k)), _mm_loadu_pd(h[1] + 2 * k), 1);
            const __m256d a23 = _mm256_insertf128_pd(
                _mm256_castpd128_pd256(_mm_loadu_pd(h[2] + 2 * k)), _mm_loadu_pd(h[3] + 2 * k), 1);
            const __m256d re = _mm256_unpacklo_pd(a01, a23), im = _mm256_unpackhi_pd(a01, a23);
            const __m256d inv = _mm256_set_pd(v[3][k], v[1][k], v[2][k], v[0][k]);
            const __m256d h2 = _mm256_add_pd(_mm256_mul_pd(re, re), _mm256_mul_pd(im, im));
            const __m256d wr = _mm256_mul_pd(re, inv);
            const __m256d wi = _mm256_mul_pd(_mm256_xor_pd(im, sign), inv);
            const __m256d wh = _mm256_mul_pd(h2, inv);
            g = _mm256_add_pd(g, wh);
            g2 = _mm256_add_pd(g2, _mm256_mul_pd(wh, wh));
            w2 = _mm256_add_pd(w2, _mm256_mul_pd(wh, inv));
            if (k == 0) {
                firstR = wr;
                firstI = wi;
            } else {
                const __m256d dr = _mm256_sub_pd(wr, prevR), di = _mm256_sub_pd(wi, prevI);
                spread = _mm256_add_pd(spread,
                                       _mm256_add_pd(_mm256_mul_pd(dr, dr), _mm256_mul_pd(di, di)));
            }
            prevR = wr;
            prevI = wi;
        }
        const __m256d dr = _mm256_sub_pd(firstR, prevR), di = _mm256_sub_pd(firstI, prevI);
        spread = _mm256_add_pd(spread, _mm256_add_pd(_mm256_mul_pd(dr, dr), _mm256_mul_pd(di, di)));
        alignas(32) double lg[4], lg2[4], lw2[4], ls[4];
        _mm256_store_pd(lg, g);
        _mm256_store_pd(lg2, g2);
        _mm256_store_pd(lw2, w2);
        _mm256_store_pd(ls, spread);
        constexpr std::size_t kLane[4] = {0, 2, 1, 3};  // filter l's lane
        for (std::size_t l = 0; l < m; ++l) {
            const std::size_t i = kLane[l];
            sums[p0 + l] = {lg[i], lg2[i], lw2[i], ls[i]};
        }
    }
}
#endif

using FilterSumsFn = void (*)(const cplx* const*, const double* const*, std::size_t, std::size_t,
                              FilterSums*);
constexpr cpu::Variant<FilterSumsFn> kFilterSumsVariants[] = {
    {cpu::Isa::generic, filterSumsGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, filterSumsAvx2},
#endif
};

// The figures of a filter on n bins from its sums.
Pass figuresOf(const FilterSums& s, std::size_t n, double nu, double white, double slope) {
    const double inv = 1.0 / static_cast<double>(n);
    const double g = s.g * inv;
    return {g, nu * std::max(s.g2 * inv - g * g, 0.0) + (white * s.w2 + slope * s.spread) * inv,
            slope * s.spread * inv};
}

Pass filterStats(const CVec& H, double nu, double q, double white, double slope, RVec& invs) {
    reciprocalsOf(H, nu, q, invs);
    const cplx* h = H.data();
    const double* v = invs.data();
    FilterSums s;
    filterSumsGeneric(&h, &v, 1, H.size(), &s);
    return figuresOf(s, H.size(), nu, white, slope);
}

double costOf(const Pass& p) {
    return p.gain > 1e-6 ? p.error / (p.gain * p.gain) : INFINITY;
}

// Z = conj(conj(H) R inv) over n bins, written out: real (hr rr + hi ri) inv, imaginary
// -((hr ri - hi rr) inv).
void filterProductsGeneric(const cplx* H, const cplx* R, const double* invs, std::size_t n,
                           cplx* Z) {
    for (std::size_t k = 0; k < n; ++k) {
        const double inv = invs[k];
        const double hr = H[k].real(), hi = H[k].imag(), rr = R[k].real(), ri = R[k].imag();
        Z[k] = {(hr * rr + hi * ri) * inv, -((hr * ri - hi * rr) * inv)};
    }
}

// z = conj(z) scale over count values.
void conjScaledGeneric(cplx* z, std::size_t count, double scale) {
    for (std::size_t k = 0; k < count; ++k) z[k] = std::conj(z[k]) * scale;
}

// R = Y - H X over n bins, written out: real yr - (hr xr - hi xi), imaginary
// yi - (hr xi + hi xr).
void lessProductsGeneric(const cplx* Y, const cplx* H, const cplx* X, std::size_t n, cplx* R) {
    for (std::size_t k = 0; k < n; ++k) {
        const double hr = H[k].real(), hi = H[k].imag(), xr = X[k].real(), xi = X[k].imag();
        R[k] = {Y[k].real() - (hr * xr - hi * xi), Y[k].imag() - (hr * xi + hi * xr)};
    }
}

#if WF_CPU_X86
// The three above two bins at a time (no FMA, the sums' and differences' terms paired as
// there): each value to the bit as the generic form gives it.
__attribute__((target("avx2"))) void filterProductsAvx2(const cplx* H, const cplx* R,
                                                        const double* invs, std::size_t n,
                                                        cplx* Z) {
    const double* h = reinterpret_cast<const double*>(H);
    const double* r = reinterpret_cast<const double*>(R);
    double* out = reinterpret_cast<double*>(Z);
    std::size_t k = 0;
    for (; k + 2 <= n; k += 2) {
        const __m256d hv = _mm256_loadu_pd(h + 2 * k), rv = _mm256_loadu_pd(r + 2 * k);
        const __m256d inv =
            _mm256_permute4x64_pd(_mm256_castpd128_pd256(_mm_loadu_pd(invs + k)), 0x50);
        const __m256d a = _mm256_mul_pd(hv, rv);  // hr rr, hi ri
        const __m256d b =
            _mm256_permute_pd(_mm256_mul_pd(_mm256_permute_pd(hv, 0x5), rv), 0x5);  // hr ri, hi rr
        // (hr rr + hi ri) inv, and -((hr ri - hi rr) inv) with its sign flipped last, as there.
        const __m256d v =
            _mm256_mul_pd(_mm256_blend_pd(_mm256_hadd_pd(a, a), _mm256_hsub_pd(b, b), 0xA), inv);
        _mm256_storeu_pd(out + 2 * k, _mm256_xor_pd(v, _mm256_setr_pd(0.0, -0.0, 0.0, -0.0)));
    }
    filterProductsGeneric(H + k, R + k, invs + k, n - k, Z + k);
}

__attribute__((target("avx2"))) void conjScaledAvx2(cplx* z, std::size_t count, double scale) {
    double* d = reinterpret_cast<double*>(z);
    const __m256d sign = _mm256_setr_pd(0.0, -0.0, 0.0, -0.0), s = _mm256_set1_pd(scale);
    std::size_t k = 0;
    for (; k + 2 <= count; k += 2)
        _mm256_storeu_pd(d + 2 * k,
                         _mm256_mul_pd(_mm256_xor_pd(_mm256_loadu_pd(d + 2 * k), sign), s));
    conjScaledGeneric(z + k, count - k, scale);
}

__attribute__((target("avx2"))) void lessProductsAvx2(const cplx* Y, const cplx* H, const cplx* X,
                                                      std::size_t n, cplx* R) {
    const double* y = reinterpret_cast<const double*>(Y);
    const double* h = reinterpret_cast<const double*>(H);
    const double* x = reinterpret_cast<const double*>(X);
    double* out = reinterpret_cast<double*>(R);
    std::size_t k = 0;
    for (; k + 2 <= n; k += 2) {
        const __m256d hv = _mm256_loadu_pd(h + 2 * k), xv = _mm256_loadu_pd(x + 2 * k);
        const __m256d a = _mm256_mul_pd(hv, xv);                          // hr xr, hi xi
        const __m256d b = _mm256_mul_pd(_mm256_permute_pd(hv, 0x5), xv);  // hi xr, hr xi
        const __m256d v = _mm256_blend_pd(_mm256_hsub_pd(a, a), _mm256_hadd_pd(b, b), 0xA);
        _mm256_storeu_pd(out + 2 * k, _mm256_sub_pd(_mm256_loadu_pd(y + 2 * k), v));
    }
    lessProductsGeneric(Y + k, H + k, X + k, n - k, R + k);
}
#endif

using FilterProductsFn = void (*)(const cplx*, const cplx*, const double*, std::size_t, cplx*);
constexpr cpu::Variant<FilterProductsFn> kFilterProductsVariants[] = {
    {cpu::Isa::generic, filterProductsGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, filterProductsAvx2},
#endif
};
using ConjScaledFn = void (*)(cplx*, std::size_t, double);
constexpr cpu::Variant<ConjScaledFn> kConjScaledVariants[] = {
    {cpu::Isa::generic, conjScaledGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, conjScaledAvx2},
#endif
};
using LessProductsFn = void (*)(const cplx*, const cplx*, const cplx*, std::size_t, cplx*);
constexpr cpu::Variant<LessProductsFn> kLessProductsVariants[] = {
    {cpu::Isa::generic, lessProductsGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, lessProductsAvx2},
#endif
};

}  // namespace

void spectra(const BlockChannel& bc, const CVec* const* taps, std::size_t count, Transform& tr,
             CVec* const* H) {
    const std::size_t n = bc.length, T = bc.delays.size();
    // Every bin is written below: the sums start from zero there.
    for (std::size_t p = 0; p < count; ++p) H[p]->resize(n);
    if (T > kPhasorTaps) {
        for (std::size_t p = 0; p < count; ++p) {
            std::fill(tr.work.begin(), tr.work.end(), cplx{});
            for (std::size_t t = 0; t < T; ++t) tr.work[circular(bc.delays[t], n)] += (*taps[p])[t];
            tr.plan.forward(tr.work.data(), H[p]->data());
        }
        return;
    }
    const double* e[kPhasorTaps];
    for (std::size_t t = 0; t < T; ++t) e[t] = tr.phasorsOf(circular(bc.delays[t], n)).data();
    // At most the parts of a data frame and the whole block's.
    constexpr std::size_t kMost = 8;
    for (std::size_t p0 = 0; p0 < count; p0 += kMost) {
        const std::size_t m = std::min(kMost, count - p0);
        const cplx* t[kMost];
        cplx* out[kMost];
        for (std::size_t p = 0; p < m; ++p) {
            t[p] = taps[p0 + p]->data();
            out[p] = H[p0 + p]->data();
        }
        cpu::select(kSumPhasorsVariants)(t, m, e, T, n, out);
    }
}

void spectrum(const BlockChannel& bc, const CVec& taps, Transform& tr, CVec& H) {
    const CVec* t = &taps;
    CVec* out = &H;
    spectra(bc, &t, 1, tr, &out);
}

void residual(const BlockChannel& bc, const CVec& mean, const CVec& gains, const cplx* y,
              const CVec& x, CVec& res) {
    cpu::select(kResidualVariants)(bc, mean, gains, y, x, 0, x.size(), res);
}

void residual(const BlockChannel& bc, const CVec& mean, const CVec& gains, const cplx* y,
              const CVec& x, std::size_t from, std::size_t to, CVec& res) {
    const std::size_t end = std::min(to, x.size());
    cpu::select(kResidualVariants)(bc, mean, gains, y, x, std::min(from, end), end, res);
}

// From q = white up by doubling while the change the filter's length meets is a noticeable part
// of the error (docs/equalizer.md, "Filter and regularisation").
Regularised chooseRegularisation(const CVec& H, double nu, double white, double slope, double floor,
                                 RVec& invs, RVec& spare) {
    Regularised best{std::max(white, floor), {}};
    best.figures = filterStats(H, nu, best.q, white, slope, invs);
    if (!std::isfinite(costOf(best.figures)) || !(best.figures.length > 0.01 * best.figures.error))
        return best;
    for (int step = 0; step < 40; ++step) {
        const Pass p = filterStats(H, nu, 2 * best.q, white, slope, spare);
        if (!(costOf(p) < costOf(best.figures))) break;
        best = {2 * best.q, p};
        invs.swap(spare);
    }
    return best;
}

void chooseRegularisations(const CVec* const* H, std::size_t count, double nu, const double* white,
                           double slope, const double* floor, RVec* const* invs, RVec* const* spare,
                           Regularised* out) {
    constexpr std::size_t kMost = 8;
    bool alike = count <= kMost;
    for (std::size_t p = 1; p < count && alike; ++p) alike = H[p]->size() == H[0]->size();
    if (!alike) {
        for (std::size_t p = 0; p < count; ++p)
            out[p] =
                chooseRegularisation(*H[p], nu, white[p], slope, floor[p], *invs[p], *spare[p]);
        return;
    }
    const FilterSumsFn sumsOf = cpu::select(kFilterSumsVariants);
    // Each step sums the filters still searching side by side, each as chooseRegularisation
    // would alone; `next` is the q each tries while it is `searching`.
    double next[kMost];
    bool searching[kMost];
    std::size_t steps[kMost];
    const cplx* h[kMost];
    const double* v[kMost];
    FilterSums sums[kMost];
    std::size_t at[kMost];
    for (std::size_t p = 0; p < count; ++p) {
        out[p] = {std::max(white[p], floor[p]), {}};
        next[p] = out[p].q;
        searching[p] = true;
        steps[p] = 0;
    }
    for (bool firstStep = true;; firstStep = false) {
        std::size_t m = 0;
        for (std::size_t p = 0; p < count; ++p) {
            if (!searching[p]) continue;
            RVec& r = firstStep ? *invs[p] : *spare[p];
            reciprocalsOf(*H[p], nu, next[p], r);
            h[m] = H[p]->data();
            v[m] = r.data();
            at[m++] = p;
        }
        if (m == 0) return;
        sumsOf(h, v, m, H[0]->size(), sums);
        for (std::size_t i = 0; i < m; ++i) {
            const std::size_t p = at[i];
            const Pass f = figuresOf(sums[i], H[p]->size(), nu, white[p], slope);
            if (firstStep) {
                out[p].figures = f;
                searching[p] = std::isfinite(costOf(f)) && f.length > 0.01 * f.error;
                next[p] = 2 * out[p].q;
            } else if (costOf(f) < costOf(out[p].figures)) {
                out[p] = {next[p], f};
                invs[p]->swap(*spare[p]);
                next[p] = 2 * out[p].q;
                searching[p] = ++steps[p] < 40;
            } else {
                searching[p] = false;
            }
        }
    }
}

void unbiased(const cplx* z, const cplx* xbar, double gain, std::size_t count, cplx* out) {
    cpu::select(kUnbiasedVariants)(z, xbar, gain, count, out);
}

// z = IFFT(W R) for the filter whose reciprocals are invs, over from .. to - 1.
void filterPass(FftPlan& plan, const CVec& H, const CVec& R, const RVec& invs, CVec& Z, CVec& z,
                std::size_t from, std::size_t to) {
    const std::size_t n = H.size();
    Z.resize(n);
    z.resize(n);
    // conj(H) R / den, conjugated for the transform.
    cpu::select(kFilterProductsVariants)(H.data(), R.data(), invs.data(), n, Z.data());
    // The inverse transform as inverseOfConjugate forms it, scaled only where it is read.
    plan.forward(Z.data(), z.data());
    if (from < to)
        cpu::select(kConjScaledVariants)(z.data() + from, to - from, 1.0 / static_cast<double>(n));
}

void lessProducts(const CVec& Y, const CVec& H, const CVec& X, CVec& R) {
    R.resize(Y.size());
    cpu::select(kLessProductsVariants)(Y.data(), H.data(), X.data(), Y.size(), R.data());
}

}  // namespace wf::eq
