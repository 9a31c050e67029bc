#include "equalizer/symbol_cancellation.hpp"

#include <algorithm>

#include "core/cpu.hpp"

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

void cancelSymbols(const cplx* y, const SymbolTaps& ch, const cplx* xbar, const double* v,
                   double noise, std::size_t from, std::size_t count, double lost, CancelWork& work,
                   cplx* out, double* variance) {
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
