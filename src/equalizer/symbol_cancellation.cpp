#include "equalizer/symbol_cancellation.hpp"

#include <algorithm>

#include "core/avx512_rounding.hpp"
#include "core/cpu.hpp"
#include "core/error.hpp"
#include "equalizer/tap_tracking.hpp"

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
    // A complex array can be read as alternating real and imaginary doubles. The outputs are
    // marked __restrict, so num and weight must not overlap the inputs or each other.
    const double* __restrict gd = reinterpret_cast<const double*>(g);
    const double* __restrict rd = reinterpret_cast<const double*>(rest);
    const double* __restrict xd = reinterpret_cast<const double*>(x);
    double* __restrict nd = reinterpret_cast<double*>(num);
    for (std::size_t k = 0; k < count; ++k) {
        const double gr = gd[2 * k], gi = gd[2 * k + 1], xr = xd[2 * k], xi = xd[2 * k + 1];
        const double p = gr * gr + gi * gi;
        // The interference of this reading: the load less the symbol's own share.
        const double left = load[k] - p * v[k];
        // The subtraction above can round to less than the noise, or even below zero, when the
        // symbol's own share dominates the load; the floor keeps the divisor positive.
        const double inv = 1 / (left > floor ? left : floor);
        // The residual has this symbol's mean removed along with the others, so g x is added back:
        // s is the reading with only the other contributions cancelled.
        const double sr = rd[2 * k] + (gr * xr - gi * xi), si = rd[2 * k + 1] + (gr * xi + gi * xr);
        // Adds conj(g) s / N, and |g|^2 / N to the weight. Both accumulate from tap to tap, so the
        // caller must zero them before the first tap.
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

// The generic entry stands outside the platform condition, so the table is never empty.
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

using simd::rounded;
__attribute__((target("avx512f"), always_inline)) inline __m512d times(__m512d a, __m512d b) {
    return rounded(_mm512_mul_pd(a, b));
}

// The masks of a step of `left` values (at most eight): the values, and the doubles of the
// complex values, four a vector.
struct StepMasks {
    __mmask8 lanes = 0xFF, lo = 0xFF, hi = 0xFF;
    StepMasks() = default;
    explicit StepMasks(std::size_t left) {
        const std::size_t first = std::min<std::size_t>(4, left), second = left - first;
        lanes = static_cast<__mmask8>((1u << left) - 1);
        lo = static_cast<__mmask8>((1u << (2 * first)) - 1);
        hi = static_cast<__mmask8>((1u << (2 * second)) - 1);
    }
};

// Eight values of a step, whole (Full) or the first of them as the masks say, the others zero:
// reals in order, complex values as their real and imaginary parts in order, and back.
template <bool Full>
struct Step8 {
    StepMasks m;
    __m512i even, odd, low, high;
    __attribute__((target("avx512f"), always_inline)) explicit Step8(StepMasks masks)
        : m(masks),
          even(_mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14)),
          odd(_mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15)),
          low(_mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11)),
          high(_mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15)) {}
    __attribute__((target("avx512f"), always_inline)) __m512d load(const double* p,
                                                                   __mmask8 k) const {
        if constexpr (Full)
            return _mm512_loadu_pd(p);
        else
            return _mm512_maskz_loadu_pd(k, p);
    }
    __attribute__((target("avx512f"), always_inline)) void store(double* p, __mmask8 k,
                                                                 __m512d x) const {
        if constexpr (Full)
            _mm512_storeu_pd(p, x);
        else
            _mm512_mask_storeu_pd(p, k, x);
    }
    __attribute__((target("avx512f"), always_inline)) __m512d real(const double* p) const {
        return load(p, m.lanes);
    }
    __attribute__((target("avx512f"), always_inline)) void real(double* p, __m512d x) const {
        store(p, m.lanes, x);
    }
    __attribute__((target("avx512f"), always_inline)) void split(const cplx* p, __m512d& re,
                                                                 __m512d& im) const {
        const double* d = reinterpret_cast<const double*>(p);
        const __m512d a = load(d, m.lo), b = load(d + 8, m.hi);
        re = _mm512_permutex2var_pd(a, even, b);
        im = _mm512_permutex2var_pd(a, odd, b);
    }
    __attribute__((target("avx512f"), always_inline)) void join(__m512d re, __m512d im,
                                                                cplx* p) const {
        double* d = reinterpret_cast<double*>(p);
        store(d, m.lo, _mm512_permutex2var_pd(re, low, im));
        store(d + 8, m.hi, _mm512_permutex2var_pd(re, high, im));
    }
};

// Positions k .. k + 7 of a piece of the block: y less every tap's part through the symbol it
// carries (gs, xs, vs: the taps' gains and symbols over the piece), and the load.
template <bool Full>
__attribute__((target("avx512f"), always_inline)) inline void restStep(
    const Step8<Full>& L, const cplx* y, const cplx* const* gs, const cplx* const* xs,
    const double* const* vs, std::size_t T, std::size_t k, double noise, cplx* rest, double* load) {
    __m512d rr, ri;
    L.split(y + k, rr, ri);
    __m512d ld = _mm512_set1_pd(noise);
    for (std::size_t t = 0; t < T; ++t) {
        __m512d gr, gi, xr, xi;
        L.split(gs[t] + k, gr, gi);
        L.split(xs[t] + k, xr, xi);
        const __m512d vv = L.real(vs[t] + k);
        rr = _mm512_sub_pd(rr, _mm512_sub_pd(times(gr, xr), times(gi, xi)));
        ri = _mm512_sub_pd(ri, _mm512_add_pd(times(gr, xi), times(gi, xr)));
        ld = _mm512_add_pd(ld, times(_mm512_add_pd(times(gr, gr), times(gi, gi)), vv));
    }
    L.join(rr, ri, rest + k);
    L.real(load + k, ld);
}

// Symbols k .. k + 7 of a piece of the data: their sums over the taps' readings (gs, rs, ls:
// the gains, rest and load where each tap carries them), xj and vj their own priors.
template <bool Full>
__attribute__((target("avx512f"), always_inline)) inline void readStep(
    const Step8<Full>& L, const cplx* const* gs, const cplx* const* rs, const double* const* ls,
    const cplx* xj, const double* vj, std::size_t T, std::size_t k, __m512d floor, cplx* num,
    double* weight) {
    const __m512d one = _mm512_set1_pd(1.0);
    __m512d xr, xi;
    L.split(xj + k, xr, xi);
    const __m512d vv = L.real(vj + k);
    __m512d nr = _mm512_setzero_pd(), ni = nr, w = nr;
    for (std::size_t t = 0; t < T; ++t) {
        __m512d gr, gi, sr, si;
        L.split(gs[t] + k, gr, gi);
        L.split(rs[t] + k, sr, si);
        const __m512d p = _mm512_add_pd(times(gr, gr), times(gi, gi));
        // The interference of this reading: the load less the symbol's own share. (The
        // zero-masking maximum: the plain one starts from an undefined vector.)
        const __m512d left = _mm512_sub_pd(L.real(ls[t] + k), times(p, vv));
        const __m512d inv = _mm512_div_pd(one, _mm512_maskz_max_pd(0xFF, left, floor));
        sr = _mm512_add_pd(sr, _mm512_sub_pd(times(gr, xr), times(gi, xi)));
        si = _mm512_add_pd(si, _mm512_add_pd(times(gr, xi), times(gi, xr)));
        nr = _mm512_add_pd(nr, times(_mm512_add_pd(times(gr, sr), times(gi, si)), inv));
        ni = _mm512_add_pd(ni, times(_mm512_sub_pd(times(gr, si), times(gi, sr)), inv));
        w = _mm512_add_pd(w, times(p, inv));
    }
    L.join(nr, ni, num + k);
    L.real(weight + k, w);
}

// readingSumsAvx2 eight values a vector, each in its lane in order (no permutation of the real
// values), a piece's last ones in as many lanes: every lane does the generic form's operations
// in its order, each product rounded on its own.
__attribute__((target("avx512f"))) void readingSumsAvx512(const cplx* y, const SymbolTaps& ch,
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
    const Step8<true> whole{StepMasks()};
    // Position i less each tap's part through the symbol it carries, i - shift (mod n).
    std::size_t pieces = cutsOf(0, n, n, back, T, cuts);
    for (std::size_t c = 0; c + 1 < pieces; ++c) {
        const std::size_t i0 = cuts[c], len = cuts[c + 1] - i0;
        for (std::size_t t = 0; t < T; ++t) {
            const std::size_t at = i0 >= shift[t] ? i0 - shift[t] : i0 + n - shift[t];
            gs[t] = ch.gains + t * n + i0;
            xs[t] = xbar + at;
            vs[t] = v + at;
        }
        std::size_t k = 0;
        for (; k + 8 <= len; k += 8)
            restStep(whole, y + i0, gs, xs, vs, T, k, noise, rest + i0, load + i0);
        if (k < len)
            restStep(Step8<false>{StepMasks(len - k)}, y + i0, gs, xs, vs, T, k, noise, rest + i0,
                     load + i0);
    }
    // Symbol from + k, read at from + k + shift (mod n) by each tap.
    pieces = cutsOf(from, count, n, shift, T, cuts);
    const __m512d floor = _mm512_set1_pd(noise);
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
        for (; k + 8 <= len; k += 8) readStep(whole, gs, rs, ls, xj, vj, T, k, floor, num, weight);
        if (k < len)
            readStep(Step8<false>{StepMasks(len - k)}, gs, rs, ls, xj, vj, T, k, floor, num,
                     weight);
    }
}

// Positions k .. k + 7 of a piece of the block: y less the listed taps' parts (gs, xs: their
// gains and symbols over the piece), subtracted in the order listed.
template <bool Full>
__attribute__((target("avx512f"), always_inline)) inline void subtractStep(
    const Step8<Full>& L, const cplx* y, const cplx* const* gs, const cplx* const* xs,
    std::size_t count, std::size_t k, cplx* rest) {
    __m512d rr, ri;
    L.split(y + k, rr, ri);
    for (std::size_t t = 0; t < count; ++t) {
        __m512d gr, gi, xr, xi;
        L.split(gs[t] + k, gr, gi);
        L.split(xs[t] + k, xr, xi);
        rr = _mm512_sub_pd(rr, _mm512_sub_pd(times(gr, xr), times(gi, xi)));
        ri = _mm512_sub_pd(ri, _mm512_add_pd(times(gr, xi), times(gi, xr)));
    }
    L.join(rr, ri, rest + k);
}

#endif

using ReadingSumsFn = void (*)(const cplx*, const SymbolTaps&, const cplx*, const double*, double,
                               std::size_t, std::size_t, CancelWork&);
constexpr cpu::Variant<ReadingSumsFn> kReadingSumsVariants[] = {
    {cpu::Isa::generic, readingSumsByRuns},
#if WF_CPU_X86
    {cpu::Isa::avx2, readingSumsAvx2},
    {cpu::Isa::avx512, readingSumsAvx512},
#endif
};

// The readings from their sums: num / G (each part divided by G) with variance 1 / G, or 0 and
// `lost` where G is not positive.
void quotientsGeneric(const cplx* num, const double* weight, std::size_t count, double lost,
                      cplx* out, double* variance) {
    for (std::size_t k = 0; k < count; ++k) {
        const double G = weight[k];
        if (!(G > 0)) {
            out[k] = {};
            variance[k] = lost;
            continue;
        }
        out[k] = num[k] / G;
        variance[k] = 1 / G;
    }
}

#if WF_CPU_X86
// Four readings a step: the same divisions, four at a time (a division by a value that is not
// positive is made and then replaced).
__attribute__((target("avx2"))) void quotientsAvx2(const cplx* num, const double* weight,
                                                   std::size_t count, double lost, cplx* out,
                                                   double* variance) {
    const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd(),
                  missing = _mm256_set1_pd(lost);
    const double* nd = reinterpret_cast<const double*>(num);
    double* od = reinterpret_cast<double*>(out);
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m256d G = _mm256_loadu_pd(weight + k);
        const __m256d G01 = _mm256_permute4x64_pd(G, 0x50), G23 = _mm256_permute4x64_pd(G, 0xFA);
        const __m256d ok = _mm256_cmp_pd(G, zero, _CMP_GT_OQ);
        const __m256d ok01 = _mm256_cmp_pd(G01, zero, _CMP_GT_OQ),
                      ok23 = _mm256_cmp_pd(G23, zero, _CMP_GT_OQ);
        _mm256_storeu_pd(variance + k, _mm256_blendv_pd(missing, _mm256_div_pd(one, G), ok));
        _mm256_storeu_pd(od + 2 * k,
                         _mm256_and_pd(_mm256_div_pd(_mm256_loadu_pd(nd + 2 * k), G01), ok01));
        _mm256_storeu_pd(od + 2 * k + 4,
                         _mm256_and_pd(_mm256_div_pd(_mm256_loadu_pd(nd + 2 * k + 4), G23), ok23));
    }
    quotientsGeneric(num + k, weight + k, count - k, lost, out + k, variance + k);
}

// Eight readings a step, the last ones in as many lanes.
__attribute__((target("avx512f"))) void quotientsAvx512(const cplx* num, const double* weight,
                                                        std::size_t count, double lost, cplx* out,
                                                        double* variance) {
    const __m512d one = _mm512_set1_pd(1.0), zero = _mm512_setzero_pd(),
                  missing = _mm512_set1_pd(lost);
    const __m512i first = _mm512_setr_epi64(0, 0, 1, 1, 2, 2, 3, 3),
                  second = _mm512_setr_epi64(4, 4, 5, 5, 6, 6, 7, 7);
    const double* nd = reinterpret_cast<const double*>(num);
    double* od = reinterpret_cast<double*>(out);
    for (std::size_t k = 0; k < count; k += 8) {
        const StepMasks m(std::min<std::size_t>(8, count - k));
        const __m512d G = _mm512_maskz_loadu_pd(m.lanes, weight + k);
        const __m512d G0 = _mm512_permutex2var_pd(G, first, G),
                      G1 = _mm512_permutex2var_pd(G, second, G);
        const __mmask8 ok = _mm512_cmp_pd_mask(G, zero, _CMP_GT_OQ);
        const __mmask8 ok0 = _mm512_cmp_pd_mask(G0, zero, _CMP_GT_OQ),
                       ok1 = _mm512_cmp_pd_mask(G1, zero, _CMP_GT_OQ);
        _mm512_mask_storeu_pd(variance + k, m.lanes, _mm512_mask_div_pd(missing, ok, one, G));
        _mm512_mask_storeu_pd(
            od + 2 * k, m.lo,
            _mm512_maskz_div_pd(ok0, _mm512_maskz_loadu_pd(m.lo, nd + 2 * k), G0));
        _mm512_mask_storeu_pd(
            od + 2 * k + 8, m.hi,
            _mm512_maskz_div_pd(ok1, _mm512_maskz_loadu_pd(m.hi, nd + 2 * k + 8), G1));
    }
}
#endif

using QuotientsFn = void (*)(const cplx*, const double*, std::size_t, double, cplx*, double*);
constexpr cpu::Variant<QuotientsFn> kQuotientsVariants[] = {
    {cpu::Isa::generic, quotientsGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, quotientsAvx2},
    {cpu::Isa::avx512, quotientsAvx512},
#endif
};

}  // namespace

void cancelSymbols(const cplx* y, const SymbolTaps& ch, const cplx* xbar, const double* v,
                   double noise, std::size_t from, std::size_t count, double lost, CancelWork& work,
                   cplx* out, double* variance) {
    cpu::select(kReadingSumsVariants)(y, ch, xbar, v, noise, from, count, work);
    cpu::select(kQuotientsVariants)(work.num.data(), work.weight.data(), count, lost, out,
                                    variance);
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

#if WF_CPU_X86
__attribute__((target("avx512f"))) void subtractTapsAvx512(const cplx* y, const SymbolTaps& ch,
                                                           const std::size_t* which,
                                                           std::size_t count, const cplx* x,
                                                           cplx* rest) {
    const std::size_t n = ch.n;
    if (count > kFusedTaps) {
        // Tap after tap, one run at a time (the generic form's order).
        std::copy(y, y + n, rest);
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t t = which[k], s = ch.shifts[t] % n;
            subtractRun(ch.gains + t * n, x + (n - s), s, rest);
            subtractRun(ch.gains + t * n + s, x, n - s, rest + s);
        }
        return;
    }
    std::size_t shift[kFusedTaps], back[kFusedTaps], cuts[kFusedTaps + 3];
    const cplx* gs[kFusedTaps];
    const cplx* xs[kFusedTaps];
    for (std::size_t k = 0; k < count; ++k) {
        shift[k] = ch.shifts[which[k]] % n;
        back[k] = (n - shift[k]) % n;
    }
    // Cut where some tap's symbols wrap round the block, i - shift (mod n).
    const std::size_t pieces = cutsOf(0, n, n, back, count, cuts);
    const Step8<true> whole{StepMasks()};
    for (std::size_t c = 0; c + 1 < pieces; ++c) {
        const std::size_t i0 = cuts[c], len = cuts[c + 1] - i0;
        for (std::size_t k = 0; k < count; ++k) {
            xs[k] = x + (i0 >= shift[k] ? i0 - shift[k] : i0 + n - shift[k]);
            gs[k] = ch.gains + which[k] * n + i0;
        }
        std::size_t k = 0;
        for (; k + 8 <= len; k += 8) subtractStep(whole, y + i0, gs, xs, count, k, rest + i0);
        if (k < len)
            subtractStep(Step8<false>{StepMasks(len - k)}, y + i0, gs, xs, count, k, rest + i0);
    }
}
#endif

namespace {

// Tap after tap along the runs, as subtractTaps' generic form: every position's products taken
// off in the order listed.
void subtractTapsOverGeneric(const cplx* y, const SymbolTaps& ch, const std::size_t* which,
                             std::size_t count, const cplx* x, std::size_t from, std::size_t len,
                             cplx* rest) {
    const std::size_t n = ch.n;
    overRuns(from, len, 0, n, [&](std::size_t at, std::size_t, std::size_t run) {
        std::copy(y + at, y + at + run, rest + at);
        for (std::size_t k = 0; k < count; ++k) {
            const cplx* g = ch.gains + which[k] * n;
            // Position i carries symbol i - s (mod n).
            overRuns(at, run, n - ch.shifts[which[k]] % n, n,
                     [&](std::size_t m, std::size_t j, std::size_t part) {
                         subtractRun(g + at + j, x + m, part, rest + at + j);
                     });
        }
    });
}

#if WF_CPU_X86
// subtractTapsAvx512's pieces over the stretch alone.
__attribute__((target("avx512f"))) void subtractTapsOverAvx512(const cplx* y, const SymbolTaps& ch,
                                                               const std::size_t* which,
                                                               std::size_t count, const cplx* x,
                                                               std::size_t from, std::size_t len,
                                                               cplx* rest) {
    const std::size_t n = ch.n;
    if (count > kFusedTaps || len == 0) {
        subtractTapsOverGeneric(y, ch, which, count, x, from, len, rest);
        return;
    }
    from %= n;
    std::size_t back[kFusedTaps], cuts[kFusedTaps + 3];
    const cplx* gs[kFusedTaps];
    const cplx* xs[kFusedTaps];
    for (std::size_t k = 0; k < count; ++k) back[k] = (n - ch.shifts[which[k]] % n) % n;
    // Cut where the positions wrap round the block, and where some tap's symbols do.
    const std::size_t pieces = cutsOf(from, len, n, back, count, cuts);
    const Step8<true> whole{StepMasks()};
    for (std::size_t c = 0; c + 1 < pieces; ++c) {
        const std::size_t i0 = (from + cuts[c]) % n, piece = cuts[c + 1] - cuts[c];
        if (piece == 0) continue;
        for (std::size_t k = 0; k < count; ++k) {
            xs[k] = x + (i0 + back[k]) % n;
            gs[k] = ch.gains + which[k] * n + i0;
        }
        std::size_t k = 0;
        for (; k + 8 <= piece; k += 8) subtractStep(whole, y + i0, gs, xs, count, k, rest + i0);
        if (k < piece)
            subtractStep(Step8<false>{StepMasks(piece - k)}, y + i0, gs, xs, count, k, rest + i0);
    }
}
#endif

#if WF_CPU_X86
// subtractTaps' AVX2 form over the stretch, cut where it wraps round the block.
void subtractTapsOverAvx2(const cplx* y, const SymbolTaps& ch, const std::size_t* which,
                          std::size_t count, const cplx* x, std::size_t from, std::size_t len,
                          cplx* rest) {
    const std::size_t n = ch.n;
    from %= n;
    const std::size_t first = std::min(len, n - from);
    const bool done =
        subtractTapsRangeAvx2(y, ch, which, count, x, from, from + first, rest) &&
        (len == first || subtractTapsRangeAvx2(y, ch, which, count, x, 0, len - first, rest));
    if (!done) subtractTapsOverGeneric(y, ch, which, count, x, from, len, rest);
}
#endif

using SubtractTapsOverFn = void (*)(const cplx*, const SymbolTaps&, const std::size_t*, std::size_t,
                                    const cplx*, std::size_t, std::size_t, cplx*);
constexpr cpu::Variant<SubtractTapsOverFn> kSubtractTapsOverVariants[] = {
    {cpu::Isa::generic, subtractTapsOverGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, subtractTapsOverAvx2},
    {cpu::Isa::avx512, subtractTapsOverAvx512},
#endif
};

}  // namespace

void subtractTapsOver(const cplx* y, const SymbolTaps& ch, const std::size_t* which,
                      std::size_t count, const cplx* x, std::size_t from, std::size_t len,
                      cplx* rest) {
    if (ch.n == 0 || len > ch.n)
        raise(ids::kInternal, "wfEqualize: a stretch longer than the block.");
    cpu::select(kSubtractTapsOverVariants)(y, ch, which, count, x, from, len, rest);
}

}  // namespace wf::eq
