#include "channel/tap_gains.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/cpu.hpp"

#if WF_CPU_X86
#include <immintrin.h>
#endif

namespace wf::detail {

namespace {

using Rotation = PathGain::Rotation;
using Setup = PathGain::Setup;

// Lanes are consecutive samples; each lane rounds exactly as the scalar operation would.
using Pair = double __attribute__((vector_size(16)));
using Quad = double __attribute__((vector_size(32)));

Rotation rotation(const std::array<double, kSinusoids>& f, double Ts, double steps) {
    Rotation w;
    for (std::size_t s = 0; s < kSinusoids; ++s) {
        const double angle = steps * ((Ts * kTwoPi) * f[s]);
        w.r[s] = std::cos(angle);
        w.i[s] = std::sin(angle);
    }
    return w;
}

// The value of every sinusoid at samples k0 .. k0+W-1: [scale*exp(j*phase)]*g_s at k0, as the
// plain formula has it, then rotated by one sample per lane. Lane l of sinusoid s goes to
// zr[s*W + l] and zi[s*W + l]. Kept out of line, in the default target, so that the kernels
// whose target has FMA still round these products and sums one by one.
[[gnu::noinline]] void startLanes(const Setup& su, std::size_t k0, std::size_t W, double* zr,
                                  double* zi) {
    const double t = static_cast<double>(k0) * su.Ts;
    for (std::size_t s = 0; s < kSinusoids; ++s) {
        const double phase = (t * kTwoPi) * su.f[s];
        const double er = kSinusoidScale * std::cos(phase);
        const double ei = kSinusoidScale * std::sin(phase);
        double ar = er * su.g[s].real() - ei * su.g[s].imag();
        double ai = er * su.g[s].imag() + ei * su.g[s].real();
        for (std::size_t l = 0; l < W; ++l) {
            zr[s * W + l] = ar;
            zi[s * W + l] = ai;
            const double nr = ar * su.one.r[s] - ai * su.one.i[s];
            ai = ar * su.one.i[s] + ai * su.one.r[s];
            ar = nr;
        }
    }
}

// Samples per step of every kernel: the lanes advance by a rotation of this many samples.
constexpr std::size_t kStep = 4;

// The sum of sinusoids for samples k0 .. k0+n-1 of one block, written to out[0 .. n-1], n a
// multiple of kStep. The kStep lanes start from the exact value at k0 rotated by 0 .. kStep-1
// samples, then advance kStep samples per step. A vector V of fewer lanes takes them a group at
// a time, over the whole block each, with the very same operations per lane: its state stays
// in registers.
template <class V>
[[gnu::always_inline]] inline void gainLanes(const Setup& su, std::size_t k0, std::size_t n,
                                             cplx* out) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    static_assert(kStep % W == 0);
    double startR[kSinusoids * kStep], startI[kSinusoids * kStep];
    startLanes(su, k0, kStep, startR, startI);
    for (std::size_t o = 0; o < kStep; o += W) {
        V zr[kSinusoids], zi[kSinusoids];
        for (std::size_t s = 0; s < kSinusoids; ++s) {
            std::memcpy(&zr[s], startR + s * kStep + o, sizeof(V));
            std::memcpy(&zi[s], startI + s * kStep + o, sizeof(V));
        }
        for (std::size_t k = 0; k < n; k += kStep) {
            // Four partial sums keep the additions from forming one long chain; the rotations
            // fill the gaps.
            V sr[4] = {}, si[4] = {};
#pragma GCC unroll 20
            for (std::size_t s = 0; s < kSinusoids; ++s) {
                sr[s % 4] += zr[s];
                si[s % 4] += zi[s];
                const V r = zr[s] * su.lanes.r[s] - zi[s] * su.lanes.i[s];
                const V i = zr[s] * su.lanes.i[s] + zi[s] * su.lanes.r[s];
                zr[s] = r;
                zi[s] = i;
            }
            const V tr = (sr[0] + sr[1]) + (sr[2] + sr[3]);
            const V ti = (si[0] + si[1]) + (si[2] + si[3]);
            for (std::size_t l = 0; l < W; ++l) out[k + o + l] = cplx(tr[l], ti[l]);
        }
    }
}

// gainLanes with one vector of the kStep lanes, its loops the other way round: the sinusoids
// that share a partial sum (s = p, p + 4, ... for partial sum p) go over the whole block
// together, their state in registers, and leave the partial sums in small arrays where the
// next group picks them up. Every lane takes the very operations of gainLanes in its order:
// each partial sum adds its sinusoids in increasing s from zero, then (p0 + p1) + (p2 + p3).
template <class V>
[[gnu::always_inline]] inline void gainGroups(const Setup& su, std::size_t k0, std::size_t n,
                                              cplx* out) {
    static_assert(sizeof(V) / sizeof(double) == kStep);
    constexpr std::size_t G = kSinusoids / 4;  // sinusoids per partial sum
    constexpr std::size_t kSteps = PathGain::kBlock / kStep;
    double startR[kSinusoids * kStep], startI[kSinusoids * kStep];
    startLanes(su, k0, kStep, startR, startI);
    V wr[kSinusoids], wi[kSinusoids];
    for (std::size_t s = 0; s < kSinusoids; ++s) {
        wr[s] = V{} + su.lanes.r[s];
        wi[s] = V{} + su.lanes.i[s];
    }
    const std::size_t steps = std::min(n / kStep, kSteps);
    V firstR[kSteps], firstI[kSteps];    // p0, then p0 + p1
    V secondR[kSteps], secondI[kSteps];  // p2
    auto pass = [&](auto partial) {
        constexpr std::size_t p = decltype(partial)::value;
        V zr[G], zi[G];
        for (std::size_t g = 0; g < G; ++g) {
            std::memcpy(&zr[g], startR + (p + 4 * g) * kStep, sizeof(V));
            std::memcpy(&zi[g], startI + (p + 4 * g) * kStep, sizeof(V));
        }
        for (std::size_t k = 0; k < steps; ++k) {
            V ar = {}, ai = {};
#pragma GCC unroll 5
            for (std::size_t g = 0; g < G; ++g) {
                const std::size_t s = p + 4 * g;
                ar += zr[g];
                ai += zi[g];
                const V r = zr[g] * wr[s] - zi[g] * wi[s];
                const V i = zr[g] * wi[s] + zi[g] * wr[s];
                zr[g] = r;
                zi[g] = i;
            }
            if constexpr (p == 0) {
                firstR[k] = ar, firstI[k] = ai;
            } else if constexpr (p == 1) {
                firstR[k] = firstR[k] + ar, firstI[k] = firstI[k] + ai;
            } else if constexpr (p == 2) {
                secondR[k] = ar, secondI[k] = ai;
            } else {
                const V tr = firstR[k] + (secondR[k] + ar);
                const V ti = firstI[k] + (secondI[k] + ai);
                for (std::size_t l = 0; l < kStep; ++l) out[k * kStep + l] = cplx(tr[l], ti[l]);
            }
        }
    };
    pass(std::integral_constant<std::size_t, 0>{});
    pass(std::integral_constant<std::size_t, 1>{});
    pass(std::integral_constant<std::size_t, 2>{});
    pass(std::integral_constant<std::size_t, 3>{});
}

template <class V>
struct Grouped {
    static constexpr std::size_t kLanes = kStep;
    [[gnu::always_inline]] static void run(const Setup& su, std::size_t k0, std::size_t n,
                                           cplx* out) {
        gainGroups<V>(su, k0, n, out);
    }
};

// A whole block of kBlock samples, or the last one of a gain: its whole lane groups, then the
// last few samples through a scratch row (anchored afresh at their first sample). K::run is the
// kernel of K::kLanes samples per step.
template <class K>
[[gnu::always_inline]] inline void blockWith(const Setup& su, std::size_t k0, std::size_t n,
                                             cplx* out) {
    constexpr std::size_t W = K::kLanes;
    const std::size_t whole = n / W * W;
    if (whole > 0) K::run(su, k0, whole, out);
    if (whole < n) {
        cplx scratch[W];
        K::run(su, k0 + whole, W, scratch);
        std::copy(scratch, scratch + (n - whole), out + whole);
    }
}

template <class V>
struct Consecutive {
    static constexpr std::size_t kLanes = kStep;
    [[gnu::always_inline]] static void run(const Setup& su, std::size_t k0, std::size_t n,
                                           cplx* out) {
        gainLanes<V>(su, k0, n, out);
    }
};

// Four samples per step in every variant, so that all give the same bits: the generic one two
// lanes at a time (SSE2 or NEON registers).
void blockGeneric(const Setup& su, std::size_t k0, std::size_t n, cplx* out) {
    blockWith<Consecutive<Pair>>(su, k0, n, out);
}

#if WF_CPU_X86
// Four samples per vector. The target leaves out FMA on purpose: a fused multiply-add would
// round differently from the generic kernel.
__attribute__((target("avx2"))) void blockAvx2(const Setup& su, std::size_t k0, std::size_t n,
                                               cplx* out) {
    blockWith<Grouped<Quad>>(su, k0, n, out);
}

// Eight doubles; the vector operators act lane by lane.
using Oct = __m512d;

// A product rounded on its own. The AVX-512 target brings FMA with it, and the compiler would
// otherwise fuse the product with the addition that follows, rounding once instead of twice.
__attribute__((target("avx512f"), always_inline)) inline void rounded(Oct& p) {
    asm("" : "+v"(p));
}

// The AVX2 kernel's arithmetic with sinusoids 2p and 2p+1 side by side in one vector: lanes 0-3
// hold the four samples of the even one, lanes 4-7 those of the odd one. Every lane takes the
// same operations in the same order as there, so the sums come out bit for bit the same: pairs
// with p even carry partial sums 0 and 1 (sinusoids s = 0, 1 mod 4), pairs with p odd carry 2
// and 3, each added up in increasing s.
__attribute__((target("avx512f"), always_inline)) inline void gainPairs(const Setup& su,
                                                                        std::size_t k0,
                                                                        std::size_t n, cplx* out) {
    constexpr std::size_t P = kSinusoids / 2;
    double startR[kSinusoids * 4], startI[kSinusoids * 4];
    startLanes(su, k0, 4, startR, startI);
    Oct zr[P], zi[P], wr[P], wi[P];
    std::memcpy(zr, startR, sizeof zr);
    std::memcpy(zi, startI, sizeof zi);
    for (std::size_t p = 0; p < P; ++p) {
        wr[p] = _mm512_setr_pd(su.lanes.r[2 * p], su.lanes.r[2 * p], su.lanes.r[2 * p],
                               su.lanes.r[2 * p], su.lanes.r[2 * p + 1], su.lanes.r[2 * p + 1],
                               su.lanes.r[2 * p + 1], su.lanes.r[2 * p + 1]);
        wi[p] = _mm512_setr_pd(su.lanes.i[2 * p], su.lanes.i[2 * p], su.lanes.i[2 * p],
                               su.lanes.i[2 * p], su.lanes.i[2 * p + 1], su.lanes.i[2 * p + 1],
                               su.lanes.i[2 * p + 1], su.lanes.i[2 * p + 1]);
    }
    // Output order: real and imaginary parts of the four samples, interleaved.
    const __m512i interleave = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11);
    for (std::size_t k = 0; k < n; k += 4) {
        Oct sr[2] = {_mm512_setzero_pd(), _mm512_setzero_pd()};
        Oct si[2] = {_mm512_setzero_pd(), _mm512_setzero_pd()};
#pragma GCC unroll 10
        for (std::size_t p = 0; p < P; ++p) {
            sr[p % 2] += zr[p];
            si[p % 2] += zi[p];
            Oct rr = zr[p] * wr[p], ii = zi[p] * wi[p], ri = zr[p] * wi[p], ir = zi[p] * wr[p];
            rounded(rr);
            rounded(ii);
            rounded(ri);
            rounded(ir);
            zr[p] = rr - ii;
            zi[p] = ri + ir;
        }
        // (s0 + s1) + (s2 + s3) in lanes 0-3, adding each vector to its halves swapped; a + b
        // and b + a round alike.
        const Oct tr = (sr[0] + _mm512_maskz_shuffle_f64x2(0xff, sr[0], sr[0], 0x4e)) +
                       (sr[1] + _mm512_maskz_shuffle_f64x2(0xff, sr[1], sr[1], 0x4e));
        const Oct ti = (si[0] + _mm512_maskz_shuffle_f64x2(0xff, si[0], si[0], 0x4e)) +
                       (si[1] + _mm512_maskz_shuffle_f64x2(0xff, si[1], si[1], 0x4e));
        _mm512_storeu_pd(out + k, _mm512_permutex2var_pd(tr, interleave, ti));
    }
}

// As blockWith, for the paired kernel: every function on the way to the AVX-512 code has the
// AVX-512 target.
__attribute__((target("avx512f"))) void blockAvx512(const Setup& su, std::size_t k0, std::size_t n,
                                                    cplx* out) {
    const std::size_t whole = n / 4 * 4;
    if (whole > 0) gainPairs(su, k0, whole, out);
    if (whole < n) {
        cplx scratch[4];
        gainPairs(su, k0 + whole, 4, scratch);
        std::copy(scratch, scratch + (n - whole), out + whole);
    }
}

#endif

using BlockFn = void (*)(const Setup&, std::size_t, std::size_t, cplx*);
constexpr cpu::Variant<BlockFn> kBlockVariants[] = {
    {cpu::Isa::generic, blockGeneric},
#if WF_CPU_X86
    {cpu::Isa::avx2, blockAvx2},
    {cpu::Isa::avx512, blockAvx512},
#endif
};

}  // namespace

PathGain::PathGain(const std::array<cplx, kSinusoids>& g, const std::array<double, kSinusoids>& f,
                   double Ts) {
    setup_.g = g;
    setup_.f = f;
    setup_.Ts = Ts;
    setup_.one = rotation(f, Ts, 1);
    setup_.lanes = rotation(f, Ts, 4);
    fn_ = cpu::select(kBlockVariants);
}

std::size_t PathGain::block(std::size_t k0, std::size_t total, cplx* out) const {
    if (k0 >= total) return 0;
    const std::size_t n = std::min(kBlock, total - k0);
    fn_(setup_, k0, n, out);
    return n;
}

void pathGain(const std::array<cplx, kSinusoids>& g, const std::array<double, kSinusoids>& f,
              double Ts, cplx* gain, std::size_t n) {
    const PathGain path(g, f, Ts);
    for (std::size_t k0 = 0; k0 < n; k0 += PathGain::kBlock) path.block(k0, n, gain + k0);
}

}  // namespace wf::detail
