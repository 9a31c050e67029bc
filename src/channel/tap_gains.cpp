#include "channel/tap_gains.hpp"

#include <algorithm>
#include <cmath>

namespace wf::detail {

namespace {

// Samples between two direct evaluations of the exponentials. In between, each sinusoid is
// advanced by a fixed rotation; its rounding error grows with the number of steps, so the
// phase is taken afresh from the exact formula at the start of every block.
constexpr std::size_t kAnchorEvery = 512;

// Lanes are consecutive samples; each lane rounds exactly as the scalar operation would.
using Pair = double __attribute__((vector_size(16)));
using Quad = double __attribute__((vector_size(32)));

struct Rotation {
    double r[kSinusoids], i[kSinusoids];
};

// exp(j*steps*(Ts*2*pi)*f_s) for every sinusoid.
Rotation rotation(const std::array<double, kSinusoids>& f, double Ts, double steps) {
    Rotation w;
    for (std::size_t s = 0; s < kSinusoids; ++s) {
        const double angle = steps * ((Ts * kTwoPi) * f[s]);
        w.r[s] = std::cos(angle);
        w.i[s] = std::sin(angle);
    }
    return w;
}

// The sum of sinusoids for samples k0 .. k0+n-1 of one block, written to out[0 .. n-1], n a
// multiple of the lane count W. The lanes start from the exact value at k0 rotated by
// 0 .. W-1 samples, then advance W samples per step.
template <class V>
[[gnu::always_inline]] inline void gainBlock(const std::array<cplx, kSinusoids>& g,
                                             const std::array<double, kSinusoids>& f, double Ts,
                                             const Rotation& one, const Rotation& lanes,
                                             std::size_t k0, std::size_t n, cplx* out) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    V zr[kSinusoids], zi[kSinusoids];
    const double t = static_cast<double>(k0) * Ts;
    for (std::size_t s = 0; s < kSinusoids; ++s) {
        // [scale*exp(j*phase)]*g_s at k0, as the plain formula has it.
        const double phase = (t * kTwoPi) * f[s];
        const double er = kSinusoidScale * std::cos(phase);
        const double ei = kSinusoidScale * std::sin(phase);
        double ar = er * g[s].real() - ei * g[s].imag();
        double ai = er * g[s].imag() + ei * g[s].real();
        for (std::size_t l = 0; l < W; ++l) {
            zr[s][l] = ar;
            zi[s][l] = ai;
            const double nr = ar * one.r[s] - ai * one.i[s];
            ai = ar * one.i[s] + ai * one.r[s];
            ar = nr;
        }
    }
    for (std::size_t k = 0; k < n; k += W) {
        // Four partial sums keep the additions from forming one long chain; the rotations
        // fill the gaps.
        V sr[4] = {}, si[4] = {};
#pragma GCC unroll 20
        for (std::size_t s = 0; s < kSinusoids; ++s) {
            sr[s % 4] += zr[s];
            si[s % 4] += zi[s];
            const V r = zr[s] * lanes.r[s] - zi[s] * lanes.i[s];
            const V i = zr[s] * lanes.i[s] + zi[s] * lanes.r[s];
            zr[s] = r;
            zi[s] = i;
        }
        const V tr = (sr[0] + sr[1]) + (sr[2] + sr[3]);
        const V ti = (si[0] + si[1]) + (si[2] + si[3]);
        for (std::size_t l = 0; l < W; ++l) out[k + l] = cplx(tr[l], ti[l]);
    }
}

template <class V>
[[gnu::always_inline]] inline void gainAll(const std::array<cplx, kSinusoids>& g,
                                           const std::array<double, kSinusoids>& f, double Ts,
                                           cplx* gain, std::size_t n) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    const Rotation one = rotation(f, Ts, 1);
    const Rotation lanes = rotation(f, Ts, W);
    std::size_t k0 = 0;
    for (; k0 + kAnchorEvery <= n; k0 += kAnchorEvery)
        gainBlock<V>(g, f, Ts, one, lanes, k0, kAnchorEvery, gain + k0);
    // The tail in whole lane groups, the last few samples through a scratch row.
    const std::size_t whole = (n - k0) / W * W;
    if (whole > 0) gainBlock<V>(g, f, Ts, one, lanes, k0, whole, gain + k0);
    k0 += whole;
    if (k0 < n) {
        cplx scratch[W];
        gainBlock<V>(g, f, Ts, one, lanes, k0, W, scratch);
        std::copy(scratch, scratch + (n - k0), gain + k0);
    }
}

void gainPortable(const std::array<cplx, kSinusoids>& g, const std::array<double, kSinusoids>& f,
                  double Ts, cplx* gain, std::size_t n) {
    gainAll<Pair>(g, f, Ts, gain, n);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Four samples per vector. The target leaves out FMA on purpose: a fused multiply-add would
// round differently from the portable kernel.
__attribute__((target("avx2"))) void gainAvx2(const std::array<cplx, kSinusoids>& g,
                                              const std::array<double, kSinusoids>& f, double Ts,
                                              cplx* gain, std::size_t n) {
    gainAll<Quad>(g, f, Ts, gain, n);
}
bool haveAvx2() {
    return __builtin_cpu_supports("avx2");
}
#else
void gainAvx2(const std::array<cplx, kSinusoids>& g, const std::array<double, kSinusoids>& f,
              double Ts, cplx* gain, std::size_t n) {
    gainPortable(g, f, Ts, gain, n);
}
bool haveAvx2() {
    return false;
}
#endif

}  // namespace

void pathGain(const std::array<cplx, kSinusoids>& g, const std::array<double, kSinusoids>& f,
              double Ts, cplx* gain, std::size_t n, bool wide) {
    if (wide && haveAvx2())
        gainAvx2(g, f, Ts, gain, n);
    else
        gainPortable(g, f, Ts, gain, n);
}

}  // namespace wf::detail
