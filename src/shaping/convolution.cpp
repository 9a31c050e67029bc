#include "shaping/convolution.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/cpu.hpp"
#include "core/error.hpp"
#include "core/numeric.hpp"

namespace wf::detail {

namespace {

// Outputs computed together by the polyphase kernel: their accumulators stay in registers
// while the taps stream by.
constexpr std::size_t kBlock = 8;

// Complex samples are read as interleaved (re, im) doubles.
const double* asDoubles(const cplx* p) {
    return reinterpret_cast<const double*>(p);
}
double* asDoubles(cplx* p) {
    return reinterpret_cast<double*>(p);
}

// Vectors of doubles operated on lane by lane: each lane rounds exactly as the scalar operation
// would, so the sums are the plain ones whatever the width (the AVX2 target below leaves out
// FMA on purpose: a fused multiply-add would round differently).
using Pair = double __attribute__((vector_size(16)));  // one complex sample
using Quad = double __attribute__((vector_size(32)));  // two, for the AVX2 kernel

// out(b) = sum over u < n of a(b + u)*taps(u), u increasing, for the Vecs*W/2 complex outputs
// b of one block; `a` points at the first complex sample of output 0's window.
template <class V, std::size_t Vecs>
[[gnu::always_inline]] inline void dotBlock(const double* a, const double* taps, std::size_t n,
                                            double* out) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    V acc[Vecs] = {};
    for (std::size_t u = 0; u < n; ++u) {
        const double t = taps[u];
        const double* w = a + 2 * u;
        // Hide from the optimiser that this window is the last one moved by one sample:
        // carrying loads over between taps (predictive commoning) runs out of registers.
        asm("" : "+r"(w));
        for (std::size_t b = 0; b < Vecs; ++b) {
            V x;
            std::memcpy(&x, w + W * b, sizeof x);
            acc[b] += x * t;
        }
    }
    std::memcpy(out, acc, sizeof acc);
}

// Interior outputs k .. end-1 of the full convolution in whole blocks (hr: reversed filter of
// L taps); returns the first output not done.
template <class V, std::size_t Vecs>
[[gnu::always_inline]] inline std::size_t fullInterior(const cplx* a, const double* hr,
                                                       std::size_t L, std::size_t k,
                                                       std::size_t end, cplx* out) {
    constexpr std::size_t B = Vecs * sizeof(V) / sizeof(cplx);
    for (; k + B <= end; k += B)
        dotBlock<V, Vecs>(asDoubles(a + k - (L - 1)), hr, L, asDoubles(out + k));
    return k;
}

std::size_t fullInteriorGeneric(const cplx* a, const double* hr, std::size_t L, std::size_t k,
                                std::size_t end, cplx* out) {
    return fullInterior<Pair, 8>(a, hr, L, k, end, out);
}

#if WF_CPU_X86
// The same sums, two outputs per vector: the matched filter's hot loop.
__attribute__((target("avx2"))) std::size_t fullInteriorAvx2(const cplx* a, const double* hr,
                                                             std::size_t L, std::size_t k,
                                                             std::size_t end, cplx* out) {
    return fullInterior<Quad, 8>(a, hr, L, k, end, out);
}
#endif

// Lane by lane without FMA: every variant gives the same bits.
using FullInteriorFn = std::size_t (*)(const cplx*, const double*, std::size_t, std::size_t,
                                       std::size_t, cplx*);
constexpr cpu::Variant<FullInteriorFn> kFullInteriorVariants[] = {
    {cpu::Isa::generic, fullInteriorGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, fullInteriorAvx2},
#endif
};

// out(j) = sum over u < n of a(j*S + u)*taps(u), u increasing, for the Vecs outputs j of one
// block: as dotBlock, one output per two-double vector, with the windows of neighbouring
// outputs S samples apart instead of one.
template <std::size_t Vecs>
[[gnu::always_inline]] inline void stridedDotBlock(const double* a, std::size_t S,
                                                   const double* taps, std::size_t n, double* out) {
    const std::size_t step = 2 * S;  // doubles from one output's window to the next
    Pair acc[Vecs] = {};
    for (std::size_t u = 0; u < n; ++u) {
        const double t = taps[u];
        const double* w = a + 2 * u;
        asm("" : "+r"(w));
        for (std::size_t b = 0; b < Vecs; ++b) {
            Pair x;
            std::memcpy(&x, w + step * b, sizeof x);
            acc[b] += x * t;
        }
    }
    std::memcpy(out, acc, sizeof acc);
}

// Interior outputs k = phase + j*S, j = jb .. je-1, all of whose windows lie inside the signal,
// in whole blocks; returns the first j not done.
template <std::size_t Vecs>
[[gnu::always_inline]] inline std::size_t stridedInterior(const cplx* a, const double* hr,
                                                          std::size_t L, std::size_t phase,
                                                          std::size_t S, std::size_t j,
                                                          std::size_t je, cplx* out) {
    for (; j + Vecs <= je; j += Vecs)
        stridedDotBlock<Vecs>(asDoubles(a + phase + j * S - (L - 1)), S, hr, L, asDoubles(out + j));
    return j;
}

std::size_t stridedInteriorGeneric(const cplx* a, const double* hr, std::size_t L,
                                   std::size_t phase, std::size_t S, std::size_t j, std::size_t je,
                                   cplx* out) {
    return stridedInterior<8>(a, hr, L, phase, S, j, je, out);
}

#if WF_CPU_X86
// Twelve outputs a block: gathering two outputs' windows into a four-double vector costs more
// shuffles than it saves multiplies.
__attribute__((target("avx2"))) std::size_t stridedInteriorAvx2(const cplx* a, const double* hr,
                                                                std::size_t L, std::size_t phase,
                                                                std::size_t S, std::size_t j,
                                                                std::size_t je, cplx* out) {
    return stridedInterior<12>(a, hr, L, phase, S, j, je, out);
}
#endif

using StridedInteriorFn = std::size_t (*)(const cplx*, const double*, std::size_t, std::size_t,
                                          std::size_t, std::size_t, std::size_t, cplx*);
constexpr cpu::Variant<StridedInteriorFn> kStridedInteriorVariants[] = {
    {cpu::Isa::generic, stridedInteriorGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, stridedInteriorAvx2},
#endif
};

// The upsampled signal's polyphase blocks from period q on, kBlock periods at a time while
// they fit (q + kBlock <= N, (q + kBlock)*S <= n): for each phase r of m_r taps (stored reversed
// from start[r]), out((q + b)*S + r) = sum over u < m_r of x(q + 1 - m_r + b + u)*taps(u), the
// kBlock outputs b of a phase side by side. Returns the first period not done.
template <class V>
[[gnu::always_inline]] inline std::size_t upsampledInterior(
    const cplx* x, std::size_t S, const double* taps, const std::size_t* start, std::size_t phases,
    std::size_t q, std::size_t N, std::size_t n, cplx* out) {
    constexpr std::size_t Vecs = 2 * kBlock * sizeof(double) / sizeof(V);
    double acc[2 * kBlock];
    for (; q + kBlock <= N && (q + kBlock) * S <= n; q += kBlock) {
        for (std::size_t r = 0; r < phases; ++r) {
            const std::size_t m = start[r + 1] - start[r];
            dotBlock<V, Vecs>(asDoubles(x + q + 1 - m), taps + start[r], m, acc);
            for (std::size_t b = 0; b < kBlock; ++b)
                out[(q + b) * S + r] = {acc[2 * b], acc[2 * b + 1]};
        }
    }
    return q;
}

using UpsampledInteriorFn = std::size_t (*)(const cplx*, std::size_t, const double*,
                                            const std::size_t*, std::size_t, std::size_t,
                                            std::size_t, std::size_t, cplx*);

std::size_t upsampledInteriorGeneric(const cplx* x, std::size_t S, const double* taps,
                                     const std::size_t* start, std::size_t phases, std::size_t q,
                                     std::size_t N, std::size_t n, cplx* out) {
    return upsampledInterior<Pair>(x, S, taps, start, phases, q, N, n, out);
}

#if WF_CPU_X86
__attribute__((target("avx2"))) std::size_t upsampledInteriorAvx2(
    const cplx* x, std::size_t S, const double* taps, const std::size_t* start, std::size_t phases,
    std::size_t q, std::size_t N, std::size_t n, cplx* out) {
    return upsampledInterior<Quad>(x, S, taps, start, phases, q, N, n, out);
}
#endif

constexpr cpu::Variant<UpsampledInteriorFn> kUpsampledInteriorVariants[] = {
    {cpu::Isa::generic, upsampledInteriorGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, upsampledInteriorAvx2},
#endif
};

// One output of convolveFull, with the sums clipped to the signal's ends.
cplx fullSample(std::span<const cplx> a, const RVec& h, std::size_t k) {
    const std::size_t L = h.size();
    const std::size_t lo = k + 1 >= L ? k + 1 - L : 0;
    const std::size_t hi = std::min(a.size(), k + 1);
    double re = 0, im = 0;
    for (std::size_t j = lo; j < hi; ++j) {
        re += a[j].real() * h[k - j];
        im += a[j].imag() * h[k - j];
    }
    return {re, im};
}

// One output of convolveUpsampled, with the sums clipped to the signal's ends.
cplx upsampledSample(std::span<const cplx> x, std::size_t S, const RVec& h, std::size_t k) {
    const std::size_t L = h.size();
    // Symbols i with 0 <= k - i*S <= L - 1.
    const std::size_t lo = k + 1 >= L ? (k + 1 - L + S - 1) / S : 0;
    const std::size_t hi = std::min(x.size(), k / S + 1);
    double re = 0, im = 0;
    for (std::size_t i = lo; i < hi; ++i) {
        const double t = h[k - i * S];
        re += x[i].real() * t;
        im += x[i].imag() * t;
    }
    return {re, im};
}

}  // namespace

std::size_t fullConvLength(std::size_t nA, std::size_t L) {
    const double n = static_cast<double>(nA) + static_cast<double>(L) - 1;
    if (nA <= L && n != 1)
        raise(ids::kConvOrientation, "conv: the signal (" + std::to_string(nA) +
                                         " samples) must be longer than the filter (" +
                                         std::to_string(L) +
                                         " taps) unless the result is a single sample.");
    return toSize(n, "of the convolution result");
}

void convolveFull(const CVec& a, const RVec& h, CVec& out) {
    convolveFullRange(a, h, out, 0, out.size());
}

void convolveFullRange(std::span<const cplx> a, const RVec& h, std::span<cplx> out,
                       std::size_t begin, std::size_t end) {
    const std::size_t nA = a.size();
    const std::size_t L = h.size();
    const std::size_t n = std::min(end, out.size());
    if (nA == 0 || L == 0) {
        for (std::size_t k = begin; k < n; ++k) out[k] = cplx{};
        return;
    }
    // Interior outputs L-1 .. nA-1 see every tap: out(k) = sum over u of a(k-L+1+u)*hr(u), with
    // hr the reversed filter, so u increasing is j increasing.
    const RVec hr(h.rbegin(), h.rend());
    const std::size_t first = L - 1;
    const std::size_t interiorEnd = std::min(n, nA >= L ? nA : std::size_t{0});
    std::size_t k = begin;
    for (; k < std::min(first, n); ++k) out[k] = fullSample(a, h, k);
    if (k < interiorEnd)
        k = cpu::select(kFullInteriorVariants)(a.data(), hr.data(), L, k, interiorEnd, out.data());
    for (; k < n; ++k) out[k] = fullSample(a, h, k);
}

void convolveUpsampled(const CVec& x, std::size_t S, const RVec& h, CVec& out) {
    convolveUpsampledRange(x, S, h, out, 0, out.size());
}

void convolveUpsampledRange(std::span<const cplx> x, std::size_t S, const RVec& h,
                            std::span<cplx> out, std::size_t begin, std::size_t end) {
    const std::size_t N = x.size();
    const std::size_t L = h.size();
    if (N == 0 || L == 0) return;
    // Polyphase split: output q*S + r uses the taps r, r + S, r + 2S, ... (phase r has
    // M_r = floor((L-1-r)/S) + 1 of them, none when r >= L), stored reversed so that the
    // symbols q - M_r + 1 .. q come in increasing order.
    const std::size_t phases = std::min(S, L);
    std::vector<std::size_t> start(phases + 1, 0);
    RVec taps(L);
    for (std::size_t r = 0; r < phases; ++r) {
        const std::size_t m = (L - 1 - r) / S + 1;
        start[r + 1] = start[r] + m;
        for (std::size_t u = 0; u < m; ++u) taps[start[r] + u] = h[r + (m - 1 - u) * S];
    }
    const std::size_t longest = start[1];  // phase 0 has the most taps
    const std::size_t n = std::min(end, out.size());

    // Periods q >= longest-1 (up to N-1) have every phase inside the signal; the blocks take
    // whole periods from the first one that starts at or after `begin`.
    std::size_t q = std::max(longest - 1, (begin + S - 1) / S);
    std::size_t k = begin;
    for (; k < std::min(q * S, n); ++k) out[k] = upsampledSample(x, S, h, k);
    const std::size_t done = cpu::select(kUpsampledInteriorVariants)(
        x.data(), S, taps.data(), start.data(), phases, q, N, n, out.data());
    if (done > q) k = done * S;
    for (; k < n; ++k) out[k] = upsampledSample(x, S, h, k);
}

}  // namespace wf::detail

namespace wf::detail {

void convolveFullStrided(const CVec& a, const RVec& h, std::size_t phase, std::size_t S, CVec& out,
                         std::size_t begin, std::size_t end) {
    const std::size_t nA = a.size();
    const std::size_t L = h.size();
    const std::size_t n = std::min(end, out.size());
    if (begin >= n) return;
    if (nA == 0 || L == 0 || S == 0) {
        for (std::size_t j = begin; j < n; ++j) out[j] = cplx{};
        return;
    }
    // Interior outputs (L-1 <= k <= nA-1) as in convolveFullRange, the others one by one.
    const RVec hr(h.rbegin(), h.rend());
    const auto firstInterior = [&] {  // the first j with phase + j*S >= L-1
        return phase >= L - 1 ? std::size_t{0} : (L - 1 - phase + S - 1) / S;
    };
    const std::size_t jLo = std::max(begin, std::min(n, firstInterior()));
    // The outputs with phase + j*S <= nA-1.
    const std::size_t jHi = nA >= L && phase <= nA - 1 ? std::min(n, (nA - 1 - phase) / S + 1) : 0;
    std::size_t j = begin;
    for (; j < std::min(jLo, n); ++j) out[j] = fullSample(a, h, phase + j * S);
    if (j < jHi)
        j = cpu::select(kStridedInteriorVariants)(a.data(), hr.data(), L, phase, S, j, jHi,
                                                  out.data());
    for (; j < n; ++j) out[j] = fullSample(a, h, phase + j * S);
}

}  // namespace wf::detail
