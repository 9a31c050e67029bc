#include "equalizer/symbol_cancellation.hpp"

#include <algorithm>

#include "core/cpu.hpp"

#if WF_CPU_X86
#include <immintrin.h>
#endif

namespace wf::eq {

namespace {

// Over `count` consecutive symbols, tap t's reading of each: g, rest and load at the positions
// that carry them, x and v the symbols' own priors.
__attribute__((always_inline)) inline void readRunBody(const cplx* g, const cplx* rest,
                                                       const double* load, const cplx* x,
                                                       const double* v, std::size_t count,
                                                       double floor, cplx* __restrict num,
                                                       double* __restrict weight) {
    const double* __restrict gd = reinterpret_cast<const double*>(g);
    const double* __restrict rd = reinterpret_cast<const double*>(rest);
    const double* __restrict xd = reinterpret_cast<const double*>(x);
    double* __restrict nd = reinterpret_cast<double*>(num);
    for (std::size_t k = 0; k < count; ++k) {
        const double gr = gd[2 * k], gi = gd[2 * k + 1], xr = xd[2 * k], xi = xd[2 * k + 1];
        const double p = gr * gr + gi * gi;
        // The interference of this reading: the load less the symbol's own share.
        const double left = load[k] - p * v[k];
        const double inv = 1 / (left > floor ? left : floor);
        const double sr = rd[2 * k] + (gr * xr - gi * xi), si = rd[2 * k + 1] + (gr * xi + gi * xr);
        nd[2 * k] += (gr * sr + gi * si) * inv;
        nd[2 * k + 1] += (gr * si - gi * sr) * inv;
        weight[k] += p * inv;
    }
}

// rest -= g x over a run; with a load, load += |g|^2 v as well (the cancelling runs), without
// one only the subtraction (the weak taps of the tracking), without the rest only the load (the
// chains, given the tracking's subtraction).
template <bool WithLoad, bool WithRest = true>
__attribute__((always_inline)) inline void cancelRunBody(const cplx* g, const cplx* x,
                                                         const double* v, std::size_t count,
                                                         cplx* __restrict rest,
                                                         double* __restrict load) {
    const double* __restrict gd = reinterpret_cast<const double*>(g);
    const double* __restrict xd = reinterpret_cast<const double*>(x);
    double* __restrict rd = reinterpret_cast<double*>(rest);
    for (std::size_t k = 0; k < count; ++k) {
        const double gr = gd[2 * k], gi = gd[2 * k + 1], xr = xd[2 * k], xi = xd[2 * k + 1];
        if constexpr (WithRest) {
            rd[2 * k] -= gr * xr - gi * xi;
            rd[2 * k + 1] -= gr * xi + gi * xr;
        }
        (void)xr, (void)xi;
        if constexpr (WithLoad) load[k] += (gr * gr + gi * gi) * v[k];
    }
}

// The same loops compiled for each level: the compiler vectorises them, four values at a time
// with AVX2; FMA stays out of the target, so that every value rounds as the generic one.
using ReadRunFn = void (*)(const cplx*, const cplx*, const double*, const cplx*, const double*,
                           std::size_t, double, cplx*, double*);
using CancelRunFn = void (*)(const cplx*, const cplx*, const double*, std::size_t, cplx*, double*);
using SubtractRunFn = void (*)(const cplx*, const cplx*, std::size_t, cplx*);
using LoadRunFn = void (*)(const cplx*, const double*, std::size_t, double*);

void readRunGeneric(const cplx* g, const cplx* rest, const double* load, const cplx* x,
                    const double* v, std::size_t count, double floor, cplx* num, double* weight) {
    readRunBody(g, rest, load, x, v, count, floor, num, weight);
}

void cancelRunGeneric(const cplx* g, const cplx* x, const double* v, std::size_t count, cplx* rest,
                      double* load) {
    cancelRunBody<true>(g, x, v, count, rest, load);
}

void subtractRunGeneric(const cplx* g, const cplx* x, std::size_t count, cplx* rest) {
    cancelRunBody<false>(g, x, nullptr, count, rest, nullptr);
}

void loadRunGeneric(const cplx* g, const double* v, std::size_t count, double* load) {
    cancelRunBody<true, false>(g, g, v, count, nullptr, load);
}

#if WF_CPU_X86
__attribute__((target("avx2"))) void subtractRunAvx2(const cplx* g, const cplx* x,
                                                     std::size_t count, cplx* rest) {
    cancelRunBody<false>(g, x, nullptr, count, rest, nullptr);
}

__attribute__((target("avx2"))) void readRunAvx2(const cplx* g, const cplx* rest,
                                                 const double* load, const cplx* x, const double* v,
                                                 std::size_t count, double floor, cplx* num,
                                                 double* weight) {
    readRunBody(g, rest, load, x, v, count, floor, num, weight);
}

__attribute__((target("avx2"))) void loadRunAvx2(const cplx* g, const double* v, std::size_t count,
                                                 double* load) {
    cancelRunBody<true, false>(g, g, v, count, nullptr, load);
}

__attribute__((target("avx2"))) void cancelRunAvx2(const cplx* g, const cplx* x, const double* v,
                                                   std::size_t count, cplx* rest, double* load) {
    cancelRunBody<true>(g, x, v, count, rest, load);
}
#endif

constexpr cpu::Variant<ReadRunFn> kReadRunVariants[] = {
    {cpu::Isa::generic, readRunGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, readRunAvx2},
#endif
};

constexpr cpu::Variant<SubtractRunFn> kSubtractRunVariants[] = {
    {cpu::Isa::generic, subtractRunGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, subtractRunAvx2},
#endif
};

constexpr cpu::Variant<LoadRunFn> kLoadRunVariants[] = {
    {cpu::Isa::generic, loadRunGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, loadRunAvx2},
#endif
};

constexpr cpu::Variant<CancelRunFn> kCancelRunVariants[] = {
    {cpu::Isa::generic, cancelRunGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, cancelRunAvx2},
#endif
};

void readRun(const cplx* g, const cplx* rest, const double* load, const cplx* x, const double* v,
             std::size_t count, double floor, cplx* num, double* weight) {
    cpu::select(kReadRunVariants)(g, rest, load, x, v, count, floor, num, weight);
}

}  // namespace

void cancelRun(const cplx* g, const cplx* x, const double* v, std::size_t count,
               cplx* __restrict rest, double* __restrict load) {
    cpu::select(kCancelRunVariants)(g, x, v, count, rest, load);
}

void subtractRun(const cplx* g, const cplx* x, std::size_t count, cplx* __restrict rest) {
    cpu::select(kSubtractRunVariants)(g, x, count, rest);
}

void loadRun(const cplx* g, const double* v, std::size_t count, double* __restrict load) {
    cpu::select(kLoadRunVariants)(g, v, count, load);
}

namespace {

// The sums of cancelSymbols into work.num and work.weight, tap after tap along the runs: the
// generic form, and the fused one's fallback past kFusedTaps.
void readingSumsByRuns(const cplx* y, const SymbolTaps& ch, const cplx* xbar, const double* v,
                       double noise, std::size_t from, std::size_t count, CancelWork& work) {
    const std::size_t n = ch.n, T = ch.taps;
    work.rest.assign(y, y + n);
    work.load.assign(n, noise);
    for (std::size_t t = 0; t < T; ++t) {
        const cplx* g = ch.gains + t * n;
        // Position i carries symbol i - s (mod n).
        overRuns(0, n, n - ch.shifts[t] % n, n,
                 [&](std::size_t at, std::size_t k, std::size_t run) {
                     cancelRun(g + k, xbar + at, v + at, run, work.rest.data() + k,
                               work.load.data() + k);
                 });
    }
    work.num.assign(count, cplx{});
    work.weight.assign(count, 0.0);
    for (std::size_t t = 0; t < T; ++t) {
        const cplx* g = ch.gains + t * n;
        // Symbol from + k is carried at position from + k + s (mod n).
        overRuns(from, count, ch.shifts[t] % n, n,
                 [&](std::size_t at, std::size_t k, std::size_t run) {
                     // The symbols' own priors: positions from + k .. from + k + run - 1, which may
                     // wrap apart from the positions that carry them.
                     std::size_t done = 0;
                     while (done < run) {
                         const std::size_t j = (from + k + done) % n;
                         const std::size_t part = std::min(run - done, n - j);
                         readRun(g + at + done, work.rest.data() + at + done,
                                 work.load.data() + at + done, xbar + j, v + j, part, noise,
                                 work.num.data() + k + done, work.weight.data() + k + done);
                         done += part;
                     }
                 });
    }
}

#if WF_CPU_X86
// Taps the fused form keeps pointers to.
constexpr std::size_t kFusedTaps = 64;

// Four complex values as their real and imaginary parts, in the order 0, 2, 1, 3, and back.
__attribute__((target("avx2"), always_inline)) inline void split(const cplx* p, __m256d& re,
                                                                 __m256d& im) {
    const double* d = reinterpret_cast<const double*>(p);
    const __m256d a = _mm256_loadu_pd(d), b = _mm256_loadu_pd(d + 4);
    re = _mm256_unpacklo_pd(a, b);
    im = _mm256_unpackhi_pd(a, b);
}
__attribute__((target("avx2"), always_inline)) inline void join(__m256d re, __m256d im, cplx* p) {
    double* d = reinterpret_cast<double*>(p);
    _mm256_storeu_pd(d, _mm256_unpacklo_pd(re, im));
    _mm256_storeu_pd(d + 4, _mm256_unpackhi_pd(re, im));
}
// Four reals in the order 0, 2, 1, 3 (its own inverse).
__attribute__((target("avx2"), always_inline)) inline __m256d swapped(__m256d a) {
    return _mm256_permute4x64_pd(a, 0xD8);
}

// The cuts of 0 .. count where some run of `from + k + shift[t]` (mod n) wraps, and where
// `from + k` does; sorted, from 0 to count. Returns their number.
std::size_t cutsOf(std::size_t from, std::size_t count, std::size_t n, const std::size_t* shift,
                   std::size_t T, std::size_t* cuts) {
    std::size_t m = 0;
    cuts[m++] = 0;
    cuts[m++] = count;
    auto wrapAt = [&](std::size_t start) {
        const std::size_t c = (n - start % n) % n;
        if (c > 0 && c < count) cuts[m++] = c;
    };
    wrapAt(from);
    for (std::size_t t = 0; t < T; ++t) wrapAt(from + shift[t]);
    std::sort(cuts, cuts + m);
    return m;
}

// readingSumsByRuns with every tap's part of a position, and of a symbol, summed in registers
// in the order of the taps before the next: each value goes through the runs' operations (no
// FMA), to the bit. The block is cut where some tap's run wraps; within a piece each tap reads
// at a fixed offset.
__attribute__((target("avx2"))) void readingSumsAvx2(const cplx* y, const SymbolTaps& ch,
                                                     const cplx* xbar, const double* v,
                                                     double noise, std::size_t from,
                                                     std::size_t count, CancelWork& work) {
    const std::size_t n = ch.n, T = ch.taps;
    if (T > kFusedTaps) {
        readingSumsByRuns(y, ch, xbar, v, noise, from, count, work);
        return;
    }
    work.rest.resize(n);
    work.load.resize(n);
    work.num.resize(count);
    work.weight.resize(count);
    cplx* rest = work.rest.data();
    double* load = work.load.data();
    std::size_t shift[kFusedTaps], back[kFusedTaps], cuts[kFusedTaps + 3];
    const cplx* gs[kFusedTaps];
    const cplx* xs[kFusedTaps];
    const double* vs[kFusedTaps];
    const cplx* rs[kFusedTaps];
    const double* ls[kFusedTaps];
    for (std::size_t t = 0; t < T; ++t) {
        shift[t] = ch.shifts[t] % n;
        back[t] = (n - shift[t]) % n;
    }
    // Position i less each tap's part through the symbol it carries, i - shift (mod n).
    std::size_t pieces = cutsOf(0, n, n, back, T, cuts);
    for (std::size_t c = 0; c + 1 < pieces; ++c) {
        const std::size_t i0 = cuts[c], len = cuts[c + 1] - i0;
        if (len == 0) continue;
        for (std::size_t t = 0; t < T; ++t) {
            const std::size_t at = i0 >= shift[t] ? i0 - shift[t] : i0 + n - shift[t];
            gs[t] = ch.gains + t * n + i0;
            xs[t] = xbar + at;
            vs[t] = v + at;
        }
        std::size_t k = 0;
        for (; k + 4 <= len; k += 4) {
            __m256d rr, ri;
            split(y + i0 + k, rr, ri);
            __m256d ld = _mm256_set1_pd(noise);
            for (std::size_t t = 0; t < T; ++t) {
                __m256d gr, gi, xr, xi;
                split(gs[t] + k, gr, gi);
                split(xs[t] + k, xr, xi);
                const __m256d vv = swapped(_mm256_loadu_pd(vs[t] + k));
                rr = _mm256_sub_pd(rr, _mm256_sub_pd(_mm256_mul_pd(gr, xr), _mm256_mul_pd(gi, xi)));
                ri = _mm256_sub_pd(ri, _mm256_add_pd(_mm256_mul_pd(gr, xi), _mm256_mul_pd(gi, xr)));
                ld = _mm256_add_pd(
                    ld,
                    _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(gr, gr), _mm256_mul_pd(gi, gi)), vv));
            }
            join(rr, ri, rest + i0 + k);
            _mm256_storeu_pd(load + i0 + k, swapped(ld));
        }
        for (; k < len; ++k) {
            double rr = y[i0 + k].real(), ri = y[i0 + k].imag(), ld = noise;
            for (std::size_t t = 0; t < T; ++t) {
                const double gr = gs[t][k].real(), gi = gs[t][k].imag();
                const double xr = xs[t][k].real(), xi = xs[t][k].imag();
                rr -= gr * xr - gi * xi;
                ri -= gr * xi + gi * xr;
                ld += (gr * gr + gi * gi) * vs[t][k];
            }
            rest[i0 + k] = {rr, ri};
            load[i0 + k] = ld;
        }
    }
    // Symbol from + k, read at from + k + shift (mod n) by each tap.
    pieces = cutsOf(from, count, n, shift, T, cuts);
    const __m256d floor = _mm256_set1_pd(noise), one = _mm256_set1_pd(1.0);
    for (std::size_t c = 0; c + 1 < pieces; ++c) {
        const std::size_t k0 = cuts[c], len = cuts[c + 1] - k0;
        if (len == 0) continue;
        const std::size_t j0 = (from + k0) % n;
        for (std::size_t t = 0; t < T; ++t) {
            const std::size_t at = (from + k0 + shift[t]) % n;
            gs[t] = ch.gains + t * n + at;
            rs[t] = rest + at;
            ls[t] = load + at;
        }
        const cplx* xj = xbar + j0;
        const double* vj = v + j0;
        cplx* num = work.num.data() + k0;
        double* weight = work.weight.data() + k0;
        std::size_t k = 0;
        for (; k + 4 <= len; k += 4) {
            __m256d xr, xi;
            split(xj + k, xr, xi);
            const __m256d vv = swapped(_mm256_loadu_pd(vj + k));
            __m256d nr = _mm256_setzero_pd(), ni = nr, w = nr;
            for (std::size_t t = 0; t < T; ++t) {
                __m256d gr, gi, sr, si;
                split(gs[t] + k, gr, gi);
                split(rs[t] + k, sr, si);
                const __m256d p = _mm256_add_pd(_mm256_mul_pd(gr, gr), _mm256_mul_pd(gi, gi));
                // The interference of this reading: the load less the symbol's own share.
                const __m256d left =
                    _mm256_sub_pd(swapped(_mm256_loadu_pd(ls[t] + k)), _mm256_mul_pd(p, vv));
                const __m256d inv = _mm256_div_pd(one, _mm256_max_pd(left, floor));
                sr = _mm256_add_pd(sr, _mm256_sub_pd(_mm256_mul_pd(gr, xr), _mm256_mul_pd(gi, xi)));
                si = _mm256_add_pd(si, _mm256_add_pd(_mm256_mul_pd(gr, xi), _mm256_mul_pd(gi, xr)));
                nr = _mm256_add_pd(
                    nr, _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(gr, sr), _mm256_mul_pd(gi, si)),
                                      inv));
                ni = _mm256_add_pd(
                    ni, _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(gr, si), _mm256_mul_pd(gi, sr)),
                                      inv));
                w = _mm256_add_pd(w, _mm256_mul_pd(p, inv));
            }
            join(nr, ni, num + k);
            _mm256_storeu_pd(weight + k, swapped(w));
        }
        for (; k < len; ++k) {
            const double xr = xj[k].real(), xi = xj[k].imag();
            double nr = 0, ni = 0, w = 0;
            for (std::size_t t = 0; t < T; ++t) {
                const double gr = gs[t][k].real(), gi = gs[t][k].imag();
                const double p = gr * gr + gi * gi;
                const double left = ls[t][k] - p * vj[k];
                const double inv = 1 / (left > noise ? left : noise);
                const double sr = rs[t][k].real() + (gr * xr - gi * xi),
                             si = rs[t][k].imag() + (gr * xi + gi * xr);
                nr += (gr * sr + gi * si) * inv;
                ni += (gr * si - gi * sr) * inv;
                w += p * inv;
            }
            num[k] = {nr, ni};
            weight[k] = w;
        }
    }
}
#endif

using ReadingSumsFn = void (*)(const cplx*, const SymbolTaps&, const cplx*, const double*, double,
                               std::size_t, std::size_t, CancelWork&);
constexpr cpu::Variant<ReadingSumsFn> kReadingSumsVariants[] = {
    {cpu::Isa::generic, readingSumsByRuns},
#if WF_CPU_X86
    {cpu::Isa::avx2, readingSumsAvx2},
#endif
};

}  // namespace

void cancelSymbols(const cplx* y, const SymbolTaps& ch, const cplx* xbar, const double* v,
                   double noise, std::size_t from, std::size_t count, double lost, CancelWork& work,
                   cplx* out, double* variance) {
    cpu::select(kReadingSumsVariants)(y, ch, xbar, v, noise, from, count, work);
    for (std::size_t k = 0; k < count; ++k) {
        const double G = work.weight[k];
        if (!(G > 0)) {
            out[k] = {};
            variance[k] = lost;
            continue;
        }
        out[k] = work.num[k] / G;
        variance[k] = 1 / G;
    }
}

void cancelSymbolsReference(const cplx* y, const SymbolTaps& ch, const cplx* xbar, const double* v,
                            double noise, std::size_t from, std::size_t count, double lost,
                            cplx* out, double* variance) {
    const std::size_t n = ch.n, T = ch.taps;
    auto gain = [&](std::size_t t, std::size_t i) { return ch.gains[t * n + i]; };
    auto sent = [&](std::size_t t, std::size_t i) { return (i + n - ch.shifts[t] % n) % n; };
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t j = (from + k) % n;
        cplx num{};
        double G = 0;
        for (std::size_t t = 0; t < T; ++t) {
            const std::size_t i = (j + ch.shifts[t]) % n;
            // Every other symbol's mean cancelled, its variance counted.
            cplx r = y[i];
            double N = noise;
            for (std::size_t u = 0; u < T; ++u) {
                const std::size_t m = sent(u, i);
                if (m == j && u == t) continue;
                r -= gain(u, i) * xbar[m];
                N += std::norm(gain(u, i)) * v[m];
            }
            N = std::max(N, noise);
            num += std::conj(gain(t, i)) * r / N;
            G += std::norm(gain(t, i)) / N;
        }
        out[k] = G > 0 ? num / G : cplx{};
        variance[k] = G > 0 ? 1 / G : lost;
    }
}

}  // namespace wf::eq
