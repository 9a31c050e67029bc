#include "equalizer/block_channel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/avx512_rounding.hpp"
#include "core/cpu.hpp"

#if WF_CPU_X86
#include <immintrin.h>
#endif

namespace wf::eq {

// C++ remainders take the sign of i, hence the second wrap: i = -1, n = 8 gives -1, then 7. n must
// not be zero.
std::size_t circular(std::ptrdiff_t i, std::size_t n) {
    const auto m = static_cast<std::ptrdiff_t>(n);
    return static_cast<std::size_t>(((i % m) + m) % m);
}

Block alignBlock(const StreamLayout& layout, std::size_t f, std::size_t N, std::ptrdiff_t lo,
                 std::ptrdiff_t hi) {
    const auto n = static_cast<std::ptrdiff_t>(N);
    const auto phase1 = static_cast<std::ptrdiff_t>(layout.probePhase(f - 1));
    const auto phase2 = static_cast<std::ptrdiff_t>(layout.probePhase(f));
    // delta is the phase difference wrapped to the nearer side. With N = 16, phases 2 and 14 give
    // d0 = 4 and delta = 4; phases 14 and 2 give d0 = 12 and delta = -4.
    const std::ptrdiff_t d0 = (phase1 - phase2 + n) % n;
    const std::ptrdiff_t delta = d0 <= n / 2 ? d0 : d0 - n;
    // Both the start in probe f-1 and its counterpart start + delta in probe f must lie in lo..hi.
    // For lo = 3, hi = 20, delta = -4 the start may be 7..20; the midpoint 13 pairs with 9.
    const std::ptrdiff_t from = std::max(lo, lo - delta);
    const std::ptrdiff_t to = std::min(hi, hi - delta);
    Block b;
    b.start = static_cast<std::size_t>((from + to) / 2);
    b.first = layout.probeStart(f - 1) + b.start;
    b.length = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(layout.period()) + delta);
    b.dataAt = layout.probe - b.start;
    return b;
}

namespace {

// Inverse of the Vandermonde matrix V(i, p) = x_i^p of m <= kNodes distinct nodes, by
// Gauss-Jordan elimination: a = V^-1 h gives the coefficients through the values h_i.
void vandermondeInverse(const double* x, std::size_t m, double (*inv)[kNodes]) {
    double a[kNodes][2 * kNodes] = {};
    for (std::size_t i = 0; i < m; ++i) {
        double v = 1;
        for (std::size_t p = 0; p < m; ++p, v *= x[i]) a[i][p] = v;
        a[i][m + i] = 1;
    }
    for (std::size_t c = 0; c < m; ++c) {
        std::size_t piv = c;
        for (std::size_t r = c + 1; r < m; ++r)
            if (std::abs(a[r][c]) > std::abs(a[piv][c])) piv = r;
        // Whole augmented rows are swapped, so the right half still ends as the inverse for the
        // nodes in their given order. Distinct nodes guarantee a nonzero pivot.
        std::swap(a[c], a[piv]);
        const double d = a[c][c];
        for (std::size_t k = 0; k < 2 * m; ++k) a[c][k] /= d;
        for (std::size_t r = 0; r < m; ++r)
            if (r != c) {
                // Copied first, because the loop overwrites a[r][c] when k reaches c.
                const double f = a[r][c];
                for (std::size_t k = 0; k < 2 * m; ++k) a[r][k] -= f * a[c][k];
            }
    }
    for (std::size_t p = 0; p < m; ++p)
        for (std::size_t i = 0; i < m; ++i) inv[p][i] = a[p][m + i];
}

}  // namespace

namespace {

// The sums of tau^0 .. tau^(Top-1) over from .. to - 1, with Top fixed so that they stay in
// registers (each is still added in the order of the positions).
template <std::size_t Top>
void powerSums(const BlockChannel& bc, std::size_t from, std::size_t to, double* m) {
    double sum[Top] = {};
    for (std::size_t i = from; i < to; ++i) {
        const double t = bc.tau(i);
        double pw = 1;
        for (std::size_t p = 0; p < Top; ++p, pw *= t) sum[p] += pw;
    }
    std::copy_n(sum, Top, m);
}

using PowerSumsFn = void (*)(const BlockChannel&, std::size_t, std::size_t, double*);
constexpr PowerSumsFn kPowerSums[kMoments] = {powerSums<1>, powerSums<2>, powerSums<3>,
                                              powerSums<4>, powerSums<5>, powerSums<6>,
                                              powerSums<7>};

// powerSums over from .. to - 1 into m and over the inner stretch into mi, in one sweep: the
// powers of a position inside both are formed once, and each sum is still added in the order
// of its positions, so both are powerSums' to the bit.
template <std::size_t Top>
void nestedPowerSums(const BlockChannel& bc, std::size_t from, std::size_t to,
                     std::size_t innerFrom, std::size_t innerTo, double* m, double* mi) {
    double sum[Top] = {}, inner[Top] = {};
    auto outerOnly = [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) {
            const double t = bc.tau(i);
            double pw = 1;
            for (std::size_t p = 0; p < Top; ++p, pw *= t) sum[p] += pw;
        }
    };
    outerOnly(from, innerFrom);
    for (std::size_t i = innerFrom; i < innerTo; ++i) {
        const double t = bc.tau(i);
        double pw = 1;
        for (std::size_t p = 0; p < Top; ++p, pw *= t) {
            sum[p] += pw;
            inner[p] += pw;
        }
    }
    outerOnly(innerTo, to);
    std::copy_n(sum, Top, m);
    std::copy_n(inner, Top, mi);
}

using NestedPowerSumsFn = void (*)(const BlockChannel&, std::size_t, std::size_t, std::size_t,
                                   std::size_t, double*, double*);
constexpr NestedPowerSumsFn kNestedPowerSums[kMoments] = {
    nestedPowerSums<1>, nestedPowerSums<2>, nestedPowerSums<3>, nestedPowerSums<4>,
    nestedPowerSums<5>, nestedPowerSums<6>, nestedPowerSums<7>};

std::size_t topMoment(const BlockChannel& bc) {
    return std::min(2 * bc.degree + 1, kMoments);
}

void toMeans(std::size_t top, std::size_t from, std::size_t to, Moments& r) {
    const double len = static_cast<double>(to - from);
    for (std::size_t p = 0; p < top; ++p) r.m[p] /= len;
}

}  // namespace

Moments moments(const BlockChannel& bc, std::size_t from, std::size_t to) {
    Moments r;
    const std::size_t top = topMoment(bc);
    kPowerSums[top - 1](bc, from, to, r.m);
    toMeans(top, from, to, r);
    return r;
}

void nestedMoments(const BlockChannel& bc, std::size_t from, std::size_t to, std::size_t innerFrom,
                   std::size_t innerTo, Moments& outer, Moments& inner) {
    outer = {};
    inner = {};
    const std::size_t top = topMoment(bc);
    kNestedPowerSums[top - 1](bc, from, to, innerFrom, innerTo, outer.m, inner.m);
    toMeans(top, from, to, outer);
    toMeans(top, innerFrom, innerTo, inner);
}

// Mean power over the stretch of h(n) less its mean there, times Es.
double driftOver(const BlockChannel& bc, const Moments& mo, double Es) {
    // The constant term has no covariance with anything, so the sums start at 1.
    double change = 0;
    for (std::size_t p = 1; p <= bc.degree; ++p)
        for (std::size_t q = 1; q <= bc.degree; ++q)
            change += (mo.m[p + q] - mo.m[p] * mo.m[q]) * bc.gram[p][q];
    // Taking the noise share off gram can push the sum below zero, which no power can be.
    return Es * std::max(change, 0.0);
}

// Mean over the stretch of sum_d |dh(n)/dn|^2 (per symbol squared), times Es.
double rateOver(const BlockChannel& bc, const Moments& mo, double Es) {
    // The derivative of tau^p per symbol is p tau^(p-1) tauStep; multiplying two of them gives the
    // p q factor, moment p + q - 2 and tauStep squared.
    double rate = 0;
    for (std::size_t p = 1; p <= bc.degree; ++p)
        for (std::size_t q = 1; q <= bc.degree; ++q)
            rate += static_cast<double>(p * q) * mo.m[p + q - 2] * bc.gram[p][q];
    return Es * bc.tauStep * bc.tauStep * std::max(rate, 0.0);
}

// The mean taps over the stretch, one per delay of bc.delays; returns their power.
double meanTaps(const BlockChannel& bc, const Moments& mo, CVec& taps) {
    taps.assign(bc.delays.size(), cplx{});
    double gain = 0;
    for (std::size_t t = 0; t < bc.delays.size(); ++t) {
        for (std::size_t p = 0; p <= bc.degree; ++p) taps[t] += mo.m[p] * bc.coef[p][t];
        gain += std::norm(taps[t]);
    }
    return gain;
}

void blockChannel(const ProbeChannel& ch, std::size_t f, std::size_t frames, const Block& b,
                  BlockChannel& bc) {
    const std::ptrdiff_t L = ch.maxDelay;
    const std::size_t firstNode = f >= 2 ? f - 2 : 0;
    const std::size_t lastNode = std::min(f + 1, frames);
    const std::size_t m = lastNode - firstNode + 1;
    const double T = ch.times[f] - ch.times[f - 1];
    const double centre = static_cast<double>(b.first) + 0.5 * (static_cast<double>(b.length) - 1);
    double x[kNodes], inv[kNodes][kNodes];
    for (std::size_t i = 0; i < m; ++i) x[i] = (ch.times[firstNode + i] - centre) / T;
    vandermondeInverse(x, m, inv);
    bc.length = b.length;
    bc.degree = m - 1;
    bc.tauStep = 1.0 / T;
    bc.tau0 = (static_cast<double>(b.first) - centre) / T;
    // Cleared, not replaced: a block's channel is formed again over the last one's storage.
    bc.delays.clear();
    bc.coef.resize(m);
    for (CVec& c : bc.coef) c.clear();
    cplx gram[kNodes][kNodes] = {};
    for (std::ptrdiff_t d = ch.firstDelay; d <= ch.lastDelay; ++d) {
        cplx h[kNodes];
        bool any = false;
        for (std::size_t i = 0; i < m; ++i) {
            h[i] = ch.taps(static_cast<std::size_t>(d + L), firstNode + i);
            any = any || h[i] != cplx{};
        }
        if (!any) continue;
        cplx a[kNodes];
        for (std::size_t p = 0; p < m; ++p) {
            a[p] = {};
            for (std::size_t i = 0; i < m; ++i) a[p] += inv[p][i] * h[i];
            bc.coef[p].push_back(a[p]);
        }
        bc.delays.push_back(d);
        for (std::size_t p = 0; p < m; ++p)
            for (std::size_t q = 0; q < m; ++q) gram[p][q] += a[p] * std::conj(a[q]);
    }
    // Each estimated tap carries noise of variance tapNoise into the coefficients through V^-1.
    const double noise = static_cast<double>(ch.tapCount) * ch.tapNoise;
    for (std::size_t p = 0; p < m; ++p)
        for (std::size_t q = 0; q < m; ++q) {
            double w = 0;
            for (std::size_t i = 0; i < m; ++i) w += inv[p][i] * inv[q][i];
            bc.gram[p][q] = gram[p][q].real() - noise * w;
        }
}

namespace {

// Four doubles; unaligned access.
using Lanes = double __attribute__((vector_size(32), aligned(8)));

// h_t(i) = sum_p a_p(t) tau_i^p by Horner's rule, four positions at a time: each lane does the
// scalar form's operations in its order (no FMA), so every level gives the same gains.
__attribute__((always_inline)) inline void gainsBody(const BlockChannel& bc, cplx* gains) {
    const std::size_t n = bc.length, P = bc.degree;
    for (std::size_t t = 0; t < bc.delays.size(); ++t) {
        double* g = reinterpret_cast<double*>(gains + t * n);
        double cr[kNodes] = {}, ci[kNodes] = {};
        for (std::size_t p = 0; p <= P; ++p) {
            cr[p] = bc.coef[p][t].real();
            ci[p] = bc.coef[p][t].imag();
        }
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            Lanes tau;
            for (std::size_t l = 0; l < 4; ++l) tau[l] = bc.tau(i + l);
            Lanes hr = {cr[P], cr[P], cr[P], cr[P]}, hi = {ci[P], ci[P], ci[P], ci[P]};
            for (std::size_t p = P; p-- > 0;) {
                hr = hr * tau + cr[p];
                hi = hi * tau + ci[p];
            }
            for (std::size_t l = 0; l < 4; ++l) {
                g[2 * (i + l)] = hr[l];
                g[2 * (i + l) + 1] = hi[l];
            }
        }
        for (; i < n; ++i) {
            const double tau = bc.tau(i);
            double hr = cr[P], hi = ci[P];
            for (std::size_t p = P; p-- > 0;) {
                hr = hr * tau + cr[p];
                hi = hi * tau + ci[p];
            }
            g[2 * i] = hr;
            g[2 * i + 1] = hi;
        }
    }
}

void gainsGeneric(const BlockChannel& bc, cplx* gains) {
    gainsBody(bc, gains);
}

#if WF_CPU_X86
// gainsBody with each group of four positions' tau formed once for all taps and the gains
// stored as two vectors of interleaved values; the same operations on each lane (no FMA).
__attribute__((target("avx2"))) void gainsAvx2(const BlockChannel& bc, cplx* gains) {
    const std::size_t n = bc.length, P = bc.degree, T = bc.delays.size();
    const std::size_t whole = n / 4 * 4;
    if (T > 0 && whole > 0) {
        // The coefficients per tap: cr[t][p], then ci[t][p].
        std::vector<double> co(2 * T * (P + 1));
        for (std::size_t t = 0; t < T; ++t)
            for (std::size_t p = 0; p <= P; ++p) {
                co[(2 * t) * (P + 1) + p] = bc.coef[p][t].real();
                co[(2 * t + 1) * (P + 1) + p] = bc.coef[p][t].imag();
            }
        const __m256d tau0 = _mm256_set1_pd(bc.tau0), step = _mm256_set1_pd(bc.tauStep);
        const __m256d four = _mm256_set1_pd(4.0);
        __m256d index = _mm256_setr_pd(0, 1, 2, 3);  // exact integers
        for (std::size_t i = 0; i < whole; i += 4, index = _mm256_add_pd(index, four)) {
            const __m256d tau = _mm256_add_pd(tau0, _mm256_mul_pd(index, step));
            for (std::size_t t = 0; t < T; ++t) {
                const double* cr = co.data() + (2 * t) * (P + 1);
                const double* ci = cr + (P + 1);
                __m256d hr = _mm256_broadcast_sd(cr + P), hi = _mm256_broadcast_sd(ci + P);
                for (std::size_t p = P; p-- > 0;) {
                    hr = _mm256_add_pd(_mm256_mul_pd(hr, tau), _mm256_broadcast_sd(cr + p));
                    hi = _mm256_add_pd(_mm256_mul_pd(hi, tau), _mm256_broadcast_sd(ci + p));
                }
                // (r0 i0 r2 i2), (r1 i1 r3 i3) -> (r0 i0 r1 i1), (r2 i2 r3 i3).
                const __m256d lo = _mm256_unpacklo_pd(hr, hi), up = _mm256_unpackhi_pd(hr, hi);
                double* g = reinterpret_cast<double*>(gains + t * n + i);
                _mm256_storeu_pd(g, _mm256_permute2f128_pd(lo, up, 0x20));
                _mm256_storeu_pd(g + 4, _mm256_permute2f128_pd(lo, up, 0x31));
            }
        }
    }
    // The last positions as the generic form has them.
    for (std::size_t t = 0; t < T; ++t) {
        double* g = reinterpret_cast<double*>(gains + t * n);
        for (std::size_t i = whole; i < n; ++i) {
            const double tau = bc.tau(i);
            double hr = bc.coef[P][t].real(), hi = bc.coef[P][t].imag();
            for (std::size_t p = P; p-- > 0;) {
                hr = hr * tau + bc.coef[p][t].real();
                hi = hi * tau + bc.coef[p][t].imag();
            }
            g[2 * i] = hr;
            g[2 * i + 1] = hi;
        }
    }
}
#endif

#if WF_CPU_X86
using simd::rounded;

// gainsBody eight positions a vector, tap after tap with the tap's coefficients held in
// registers (the positions' tau formed once, as the generic form forms it), the last positions
// in as many lanes: each lane does the generic form's operations in its order.
__attribute__((target("avx512f"))) void gainsAvx512(const BlockChannel& bc, cplx* gains) {
    const std::size_t n = bc.length, P = bc.degree, T = bc.delays.size();
    if (T == 0 || n == 0) return;
    std::vector<double> taus((n + 7) / 8 * 8);
    const __m512d tau0 = _mm512_set1_pd(bc.tau0), step = _mm512_set1_pd(bc.tauStep);
    const __m512d eight = _mm512_set1_pd(8.0);
    __m512d index = _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7);  // exact integers
    for (std::size_t i = 0; i < taus.size(); i += 8, index = _mm512_add_pd(index, eight))
        _mm512_storeu_pd(taus.data() + i, _mm512_add_pd(tau0, rounded(_mm512_mul_pd(index, step))));
    const __m512i low = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11),
                  high = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
    for (std::size_t t = 0; t < T; ++t) {
        __m512d cr[kNodes], ci[kNodes];
        for (std::size_t p = 0; p <= P; ++p) {
            cr[p] = _mm512_set1_pd(bc.coef[p][t].real());
            ci[p] = _mm512_set1_pd(bc.coef[p][t].imag());
        }
        double* g = reinterpret_cast<double*>(gains + t * n);
        // Four steps side by side: each is a chain of Horner's steps.
        std::size_t i = 0;
        for (; i + 32 <= n; i += 32) {
            __m512d hr[4], hi[4], tau[4];
            for (std::size_t u = 0; u < 4; ++u) {
                tau[u] = _mm512_loadu_pd(taus.data() + i + 8 * u);
                hr[u] = cr[P];
                hi[u] = ci[P];
            }
            for (std::size_t p = P; p-- > 0;)
                for (std::size_t u = 0; u < 4; ++u) {
                    hr[u] = _mm512_add_pd(rounded(_mm512_mul_pd(hr[u], tau[u])), cr[p]);
                    hi[u] = _mm512_add_pd(rounded(_mm512_mul_pd(hi[u], tau[u])), ci[p]);
                }
            for (std::size_t u = 0; u < 4; ++u) {
                _mm512_storeu_pd(g + 2 * (i + 8 * u), _mm512_permutex2var_pd(hr[u], low, hi[u]));
                _mm512_storeu_pd(g + 2 * (i + 8 * u) + 8,
                                 _mm512_permutex2var_pd(hr[u], high, hi[u]));
            }
        }
        for (; i < n; i += 8) {
            const std::size_t count = std::min<std::size_t>(8, n - i);
            const __m512d tau = _mm512_loadu_pd(taus.data() + i);
            __m512d hr = cr[P], hi = ci[P];
            for (std::size_t p = P; p-- > 0;) {
                hr = _mm512_add_pd(rounded(_mm512_mul_pd(hr, tau)), cr[p]);
                hi = _mm512_add_pd(rounded(_mm512_mul_pd(hi, tau)), ci[p]);
            }
            const std::size_t first = std::min<std::size_t>(4, count);
            _mm512_mask_storeu_pd(g + 2 * i, static_cast<__mmask8>((1u << (2 * first)) - 1),
                                  _mm512_permutex2var_pd(hr, low, hi));
            _mm512_mask_storeu_pd(g + 2 * i + 8,
                                  static_cast<__mmask8>((1u << (2 * (count - first))) - 1),
                                  _mm512_permutex2var_pd(hr, high, hi));
        }
    }
}
#endif

using GainsFn = void (*)(const BlockChannel&, cplx*);
constexpr cpu::Variant<GainsFn> kGainsVariants[] = {
    {cpu::Isa::generic, gainsGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, gainsAvx2},
    {cpu::Isa::avx512, gainsAvx512},
#endif
};

}  // namespace

void tapGains(const BlockChannel& bc, CVec& gains) {
    gains.resize(bc.delays.size() * bc.length);
    cpu::select(kGainsVariants)(bc, gains.data());
}

namespace {

// The change's figures where only the means and powers are summed.
constexpr double kUnsummed = std::numeric_limits<double>::quiet_NaN();

// The sums of gainFigures, each in four interleaved partial sums (the loops are bound by the
// additions' latency, not by their number): element i of a run goes to sum i mod 4, a tail
// past the last four to sum 0, and the sums are added as (0 + 1) + (2 + 3).
struct PartialSums {
    // sum g(i).
    static cplx sum(const cplx* g, std::size_t count) {
        cplx a[4] = {};
        std::size_t i = 0;
        for (; i + 4 <= count; i += 4)
            for (std::size_t l = 0; l < 4; ++l) a[l] += g[i + l];
        for (; i < count; ++i) a[0] += g[i];
        return (a[0] + a[1]) + (a[2] + a[3]);
    }
    // sum |g(i) - m|^2.
    static double spread(const cplx* g, std::size_t count, cplx m) {
        double a[4] = {};
        std::size_t i = 0;
        for (; i + 4 <= count; i += 4)
            for (std::size_t l = 0; l < 4; ++l) a[l] += std::norm(g[i + l] - m);
        for (; i < count; ++i) a[0] += std::norm(g[i] - m);
        return (a[0] + a[1]) + (a[2] + a[3]);
    }
    // sum |g(i) - g(i - 1)|^2 over 1 <= i < count (count >= 1; with Rate, else 0), and into
    // `power` sum |g(i)|^2 over i < count (g(0) first in sum 0, then from i = 1 as the steps).
    template <bool Rate = true>
    static double steps(const cplx* g, std::size_t count, double& power) {
        double a[4] = {}, p[4] = {std::norm(g[0]), 0, 0, 0};
        std::size_t i = 1;
        for (; i + 4 <= count; i += 4)
            for (std::size_t l = 0; l < 4; ++l) {
                if constexpr (Rate) a[l] += std::norm(g[i + l] - g[i + l - 1]);
                p[l] += std::norm(g[i + l]);
            }
        for (; i < count; ++i) {
            if constexpr (Rate) a[0] += std::norm(g[i] - g[i - 1]);
            p[0] += std::norm(g[i]);
        }
        power = (p[0] + p[1]) + (p[2] + p[3]);
        return (a[0] + a[1]) + (a[2] + a[3]);
    }
};

#if WF_CPU_X86
// The same sums with the four partial sums in vector lanes: complex ones as (0, 1) and (2, 3),
// powers as (0, 2, 1, 3) from hadd; each lane adds what its scalar sum adds, in its order (no
// FMA), so the figures are the generic ones to the bit. W taps (g[0 .. W), each at the same
// offset) are summed side by side: each sum is bound by its additions' latency, and the taps'
// sums are independent.
struct LaneSums {
    template <std::size_t W>
    __attribute__((target("avx2"), always_inline)) static void sum(const cplx* const* g,
                                                                   std::size_t at,
                                                                   std::size_t count, cplx* out) {
        __m256d a01[W], a23[W];
        for (std::size_t w = 0; w < W; ++w) a01[w] = a23[w] = _mm256_setzero_pd();
        std::size_t i = 0;
        for (; i + 4 <= count; i += 4)
            for (std::size_t w = 0; w < W; ++w) {
                const double* d = reinterpret_cast<const double*>(g[w] + at + i);
                a01[w] = _mm256_add_pd(a01[w], _mm256_loadu_pd(d));
                a23[w] = _mm256_add_pd(a23[w], _mm256_loadu_pd(d + 4));
            }
        for (std::size_t w = 0; w < W; ++w) {
            alignas(32) double lo[4], hi[4];
            _mm256_store_pd(lo, a01[w]);
            _mm256_store_pd(hi, a23[w]);
            cplx a[4] = {{lo[0], lo[1]}, {lo[2], lo[3]}, {hi[0], hi[1]}, {hi[2], hi[3]}};
            for (std::size_t k = i; k < count; ++k) a[0] += g[w][at + k];
            out[w] = (a[0] + a[1]) + (a[2] + a[3]);
        }
    }
    // |u(0..1)|^2 and |u(2..3)|^2 of two pairs of complex values, as lanes (0, 2, 1, 3).
    __attribute__((target("avx2"), always_inline)) static __m256d norms(__m256d u01, __m256d u23) {
        return _mm256_hadd_pd(_mm256_mul_pd(u01, u01), _mm256_mul_pd(u23, u23));
    }
    template <std::size_t W>
    __attribute__((target("avx2"), always_inline)) static void spread(const cplx* const* g,
                                                                      std::size_t at,
                                                                      std::size_t count,
                                                                      const cplx* m, double* out) {
        __m256d a[W], mm[W];
        for (std::size_t w = 0; w < W; ++w) {
            a[w] = _mm256_setzero_pd();
            mm[w] = _mm256_setr_pd(m[w].real(), m[w].imag(), m[w].real(), m[w].imag());
        }
        std::size_t i = 0;
        for (; i + 4 <= count; i += 4)
            for (std::size_t w = 0; w < W; ++w) {
                const double* d = reinterpret_cast<const double*>(g[w] + at + i);
                a[w] = _mm256_add_pd(a[w], norms(_mm256_sub_pd(_mm256_loadu_pd(d), mm[w]),
                                                 _mm256_sub_pd(_mm256_loadu_pd(d + 4), mm[w])));
            }
        for (std::size_t w = 0; w < W; ++w) {
            alignas(32) double s[4];
            _mm256_store_pd(s, a[w]);
            double a0 = s[0];
            for (std::size_t k = i; k < count; ++k) a0 += std::norm(g[w][at + k] - m[w]);
            out[w] = (a0 + s[2]) + (s[1] + s[3]);
        }
    }
    template <std::size_t W, bool Rate>
    __attribute__((target("avx2"), always_inline)) static void steps(const cplx* const* g,
                                                                     std::size_t count,
                                                                     double* rate, double* power) {
        __m256d a[W], p[W];
        for (std::size_t w = 0; w < W; ++w) {
            a[w] = _mm256_setzero_pd();
            p[w] = _mm256_setr_pd(std::norm(g[w][0]), 0, 0, 0);
        }
        std::size_t i = 1;
        for (; i + 4 <= count; i += 4)
            for (std::size_t w = 0; w < W; ++w) {
                const double* d = reinterpret_cast<const double*>(g[w] + i);
                const __m256d g01 = _mm256_loadu_pd(d), g23 = _mm256_loadu_pd(d + 4);
                if constexpr (Rate)
                    a[w] = _mm256_add_pd(a[w], norms(_mm256_sub_pd(g01, _mm256_loadu_pd(d - 2)),
                                                     _mm256_sub_pd(g23, _mm256_loadu_pd(d + 2))));
                p[w] = _mm256_add_pd(p[w], norms(g01, g23));
            }
        for (std::size_t w = 0; w < W; ++w) {
            alignas(32) double s[4], q[4];
            _mm256_store_pd(s, a[w]);
            _mm256_store_pd(q, p[w]);
            double a0 = s[0], p0 = q[0];
            for (std::size_t k = i; k < count; ++k) {
                if constexpr (Rate) a0 += std::norm(g[w][k] - g[w][k - 1]);
                p0 += std::norm(g[w][k]);
            }
            power[w] = (p0 + q[2]) + (q[1] + q[3]);
            rate[w] = (a0 + s[2]) + (s[1] + s[3]);
        }
    }
};

// LaneSums::sum over the runs head, data and tail (into out[0 .. 3W), run-major) and
// LaneSums::steps' powers without the rate, in one pass: each step of a run's sums takes the
// powers' next step with it, so that the sums' chains of additions and the powers' run side by
// side. Each sum and each power gets the additions of its own form, in its order.
template <std::size_t W>
__attribute__((target("avx2"), always_inline)) inline void sumsAndPowers(const cplx* const* g,
                                                                         std::size_t n,
                                                                         const std::size_t* at,
                                                                         const std::size_t* count,
                                                                         cplx* out, double* power) {
    __m256d p[W];
    for (std::size_t w = 0; w < W; ++w) p[w] = _mm256_setr_pd(std::norm(g[w][0]), 0, 0, 0);
    std::size_t j = 1;  // the powers' next position
    for (std::size_t r = 0; r < 3; ++r) {
        __m256d a01[W], a23[W];
        for (std::size_t w = 0; w < W; ++w) a01[w] = a23[w] = _mm256_setzero_pd();
        std::size_t i = 0;
        for (; i + 4 <= count[r]; i += 4) {
            for (std::size_t w = 0; w < W; ++w) {
                const double* d = reinterpret_cast<const double*>(g[w] + at[r] + i);
                a01[w] = _mm256_add_pd(a01[w], _mm256_loadu_pd(d));
                a23[w] = _mm256_add_pd(a23[w], _mm256_loadu_pd(d + 4));
            }
            if (j + 4 <= n) {
                for (std::size_t w = 0; w < W; ++w) {
                    const double* d = reinterpret_cast<const double*>(g[w] + j);
                    p[w] = _mm256_add_pd(
                        p[w], LaneSums::norms(_mm256_loadu_pd(d), _mm256_loadu_pd(d + 4)));
                }
                j += 4;
            }
        }
        for (std::size_t w = 0; w < W; ++w) {
            alignas(32) double lo[4], hi[4];
            _mm256_store_pd(lo, a01[w]);
            _mm256_store_pd(hi, a23[w]);
            cplx a[4] = {{lo[0], lo[1]}, {lo[2], lo[3]}, {hi[0], hi[1]}, {hi[2], hi[3]}};
            for (std::size_t k = i; k < count[r]; ++k) a[0] += g[w][at[r] + k];
            out[r * W + w] = (a[0] + a[1]) + (a[2] + a[3]);
        }
    }
    for (; j + 4 <= n; j += 4)
        for (std::size_t w = 0; w < W; ++w) {
            const double* d = reinterpret_cast<const double*>(g[w] + j);
            p[w] = _mm256_add_pd(p[w], LaneSums::norms(_mm256_loadu_pd(d), _mm256_loadu_pd(d + 4)));
        }
    for (std::size_t w = 0; w < W; ++w) {
        alignas(32) double q[4];
        _mm256_store_pd(q, p[w]);
        double p0 = q[0];
        for (std::size_t k = j; k < n; ++k) p0 += std::norm(g[w][k]);
        power[w] = (p0 + q[2]) + (q[1] + q[3]);
    }
}

// figuresWith for W taps at once, through the lanes' sums.
template <std::size_t W, bool Change>
__attribute__((target("avx2"))) void laneFigures(const cplx* const* g, std::size_t n,
                                                 std::size_t d0, std::size_t U, GainFigures* out) {
    const std::size_t d1 = d0 + U;
    cplx head[W], data[W], tail[W], mean[W], dataMean[W];
    double drift[W], dataDrift[W], rate[W], power[W];
    if constexpr (Change) {
        LaneSums::sum<W>(g, d0, U, data);
        LaneSums::sum<W>(g, 0, d0, head);
        LaneSums::sum<W>(g, d1, n - d1, tail);
    } else {
        const std::size_t at[3] = {0, d0, d1}, count[3] = {d0, U, n - d1};
        cplx sums[3 * W];
        sumsAndPowers<W>(g, n, at, count, sums, power);
        std::copy_n(sums, W, head);
        std::copy_n(sums + W, W, data);
        std::copy_n(sums + 2 * W, W, tail);
    }
    for (std::size_t w = 0; w < W; ++w) {
        mean[w] = (head[w] + data[w] + tail[w]) / static_cast<double>(n);
        dataMean[w] = data[w] / static_cast<double>(U);
    }
    if constexpr (Change) {
        LaneSums::spread<W>(g, 0, n, mean, drift);
        LaneSums::spread<W>(g, d0, U, dataMean, dataDrift);
    } else {
        std::fill(drift, drift + W, kUnsummed);
        std::fill(dataDrift, dataDrift + W, kUnsummed);
    }
    if constexpr (Change)
        LaneSums::steps<W, true>(g, n, rate, power);
    else
        std::fill(rate, rate + W, kUnsummed);
    for (std::size_t w = 0; w < W; ++w) {
        GainFigures& tf = out[w];
        tf.mean = mean[w];
        tf.dataMean = dataMean[w];
        tf.drift = drift[w];
        tf.dataDrift = dataDrift[w];
        tf.rate = rate[w];
        tf.power = power[w];
    }
}

// Two taps at a time, the last one on its own.
template <bool Change>
void figuresAvx2(const cplx* const* g, std::size_t taps, std::size_t n, std::size_t d0,
                 std::size_t U, GainFigures* out) {
    std::size_t t = 0;
    for (; t + 2 <= taps; t += 2) laneFigures<2, Change>(g + t, n, d0, U, out + t);
    if (t < taps) laneFigures<1, Change>(g + t, n, d0, U, out + t);
}
#endif

#if WF_CPU_X86
// |z|^2 as the generic form rounds it: not inlined into an AVX-512 caller, whose FMA would
// fuse its product into the sum.
__attribute__((noinline)) double plainNorm(cplx z) {
    return std::norm(z);
}

// |x|^2 of four complex values, in both lanes of each pair.
__attribute__((target("avx512f"), always_inline)) inline __m512d pairNorms(__m512d x) {
    const __m512d sq = rounded(_mm512_mul_pd(x, x));
    return _mm512_add_pd(sq, _mm512_maskz_permute_pd(0xFF, sq, 0x55));
}

// sumsAndPowers with the four partial sums of a tap in one vector: a run's sums as four
// complex values (0, 1, 2, 3), the powers as four pairs of lanes (r^2 + i^2 in both of a pair),
// W taps side by side in one pass over the positions. Each sum and each power gets its own
// form's additions, in its order, every product rounded on its own.
template <std::size_t W>
__attribute__((target("avx512f"))) void meansLanes(const cplx* const* g, std::size_t n,
                                                   std::size_t d0, std::size_t U,
                                                   GainFigures* out) {
    const std::size_t d1 = d0 + U;
    const std::size_t at[3] = {0, d0, d1}, count[3] = {d0, U, n - d1};
    __m512d p[W];
    for (std::size_t w = 0; w < W; ++w)
        p[w] = _mm512_setr_pd(plainNorm(g[w][0]), 0, 0, 0, 0, 0, 0, 0);
    cplx sums[3][W];
    std::size_t j = 1;  // the powers' next position
    for (std::size_t r = 0; r < 3; ++r) {
        __m512d a[W];
        for (std::size_t w = 0; w < W; ++w) a[w] = _mm512_setzero_pd();
        std::size_t i = 0;
        for (; i + 4 <= count[r]; i += 4) {
            for (std::size_t w = 0; w < W; ++w)
                a[w] = _mm512_add_pd(
                    a[w], _mm512_loadu_pd(reinterpret_cast<const double*>(g[w] + at[r] + i)));
            if (j + 4 <= n) {
                for (std::size_t w = 0; w < W; ++w)
                    p[w] = _mm512_add_pd(
                        p[w],
                        pairNorms(_mm512_loadu_pd(reinterpret_cast<const double*>(g[w] + j))));
                j += 4;
            }
        }
        for (std::size_t w = 0; w < W; ++w) {
            alignas(64) double s8[8];
            _mm512_store_pd(s8, a[w]);
            cplx c[4] = {{s8[0], s8[1]}, {s8[2], s8[3]}, {s8[4], s8[5]}, {s8[6], s8[7]}};
            for (std::size_t k = i; k < count[r]; ++k) c[0] += g[w][at[r] + k];
            sums[r][w] = (c[0] + c[1]) + (c[2] + c[3]);
        }
    }
    for (; j + 4 <= n; j += 4)
        for (std::size_t w = 0; w < W; ++w)
            p[w] = _mm512_add_pd(
                p[w], pairNorms(_mm512_loadu_pd(reinterpret_cast<const double*>(g[w] + j))));
    for (std::size_t w = 0; w < W; ++w) {
        alignas(64) double q[8];
        _mm512_store_pd(q, p[w]);
        double p0 = q[0];
        for (std::size_t k = j; k < n; ++k) p0 += plainNorm(g[w][k]);
        GainFigures& tf = out[w];
        tf.mean = (sums[0][w] + sums[1][w] + sums[2][w]) / static_cast<double>(n);
        tf.dataMean = sums[1][w] / static_cast<double>(U);
        tf.drift = tf.dataDrift = tf.rate = kUnsummed;
        tf.power = (p0 + q[2]) + (q[4] + q[6]);
    }
}

// Up to eight taps a pass.
using MeansLanesFn = void (*)(const cplx* const*, std::size_t, std::size_t, std::size_t,
                              GainFigures*);
constexpr MeansLanesFn kMeansLanes[8] = {meansLanes<1>, meansLanes<2>, meansLanes<3>,
                                         meansLanes<4>, meansLanes<5>, meansLanes<6>,
                                         meansLanes<7>, meansLanes<8>};

void meansAvx512(const cplx* const* g, std::size_t taps, std::size_t n, std::size_t d0,
                 std::size_t U, GainFigures* out) {
    for (std::size_t t = 0; t < taps; t += 8) {
        const std::size_t m = std::min<std::size_t>(8, taps - t);
        kMeansLanes[m - 1](g + t, n, d0, U, out + t);
    }
}
#endif

// Change: the change's figures too (else they are kUnsummed).
template <class Sums, bool Change = true>
GainFigures figuresWith(const cplx* g, std::size_t n, std::size_t d0, std::size_t U) {
    GainFigures tf;
    const std::size_t d1 = d0 + U;
    const cplx data = Sums::sum(g + d0, U);
    tf.mean = (Sums::sum(g, d0) + data + Sums::sum(g + d1, n - d1)) / static_cast<double>(n);
    tf.dataMean = data / static_cast<double>(U);
    if constexpr (Change) {
        tf.drift = Sums::spread(g, n, tf.mean);
        tf.dataDrift = Sums::spread(g + d0, U, tf.dataMean);
        tf.rate = Sums::steps(g, n, tf.power);
    } else {
        Sums::template steps<false>(g, n, tf.power);
        tf.drift = tf.dataDrift = tf.rate = kUnsummed;
    }
    return tf;
}

// The generic form, tap after tap.
template <bool Change>
void figuresGeneric(const cplx* const* g, std::size_t taps, std::size_t n, std::size_t d0,
                    std::size_t U, GainFigures* out) {
    for (std::size_t t = 0; t < taps; ++t)
        out[t] = figuresWith<PartialSums, Change>(g[t], n, d0, U);
}

using FiguresFn = void (*)(const cplx* const*, std::size_t, std::size_t, std::size_t, std::size_t,
                           GainFigures*);
constexpr cpu::Variant<FiguresFn> kFiguresVariants[] = {
    {cpu::Isa::generic, figuresGeneric<true>},
#if WF_CPU_X86
    {cpu::Isa::avx2, figuresAvx2<true>},
#endif
};
constexpr cpu::Variant<FiguresFn> kMeansVariants[] = {
    {cpu::Isa::generic, figuresGeneric<false>},
#if WF_CPU_X86
    {cpu::Isa::avx2, figuresAvx2<false>},
    {cpu::Isa::avx512, meansAvx512},
#endif
};

}  // namespace

GainFigures gainFigures(const cplx* g, std::size_t n, std::size_t d0, std::size_t U) {
    GainFigures tf;
    cpu::select(kFiguresVariants)(&g, 1, n, d0, U, &tf);
    return tf;
}

void gainFigures(const cplx* const* g, std::size_t taps, std::size_t n, std::size_t d0,
                 std::size_t U, GainFigures* out) {
    cpu::select(kFiguresVariants)(g, taps, n, d0, U, out);
}

void gainMeans(const cplx* const* g, std::size_t taps, std::size_t n, std::size_t d0, std::size_t U,
               GainFigures* out) {
    cpu::select(kMeansVariants)(g, taps, n, d0, U, out);
}

}  // namespace wf::eq
