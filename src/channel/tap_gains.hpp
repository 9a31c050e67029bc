// Tap gain of one Watterson path: a sum of 20 complex sinusoids. Internal to the channel family.
#pragma once

#include <array>
#include <cstddef>

#include "core/types.hpp"

namespace wf::detail {

inline constexpr std::size_t kSinusoids = 20;
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kSinusoidScale = 0.22360679774997896;  // 1/sqrt(20)

// The tap gain of one path, gain[k] = sum over s of [kSinusoidScale*exp(j*(t_k*2*pi)*f_s)]*g_s
// with t_k = k*Ts, built block by block without an n x 20 matrix. Equal to that plain sum up to
// rounding (far below 1e-9 for any realistic length). Its variants (core/cpu: generic, avx2,
// avx512 with two sinusoids side by side) all take four samples per step and give the same bits.
class PathGain {
  public:
    // Samples between two direct evaluations of the exponentials. In between, each sinusoid is
    // advanced by a fixed rotation; its rounding error grows with the number of steps, so the
    // phase is taken afresh from the exact formula at the start of every block.
    static constexpr std::size_t kBlock = 512;

    // The variant is the one of cpu::active() at construction.
    PathGain(const std::array<cplx, kSinusoids>& g, const std::array<double, kSinusoids>& f,
             double Ts);

    // Samples k0 .. k0+m-1 of a gain of `total` samples, m = min(kBlock, total - k0) (none when
    // k0 >= total), written to out[0 .. m-1]; returns m. With k0 a multiple of kBlock these are
    // the samples pathGain gives.
    std::size_t block(std::size_t k0, std::size_t total, cplx* out) const;

    // exp(j*steps*(Ts*2*pi)*f_s) for every sinusoid.
    struct Rotation {
        double r[kSinusoids], i[kSinusoids];
    };
    struct Setup {
        std::array<cplx, kSinusoids> g;
        std::array<double, kSinusoids> f;
        double Ts;
        Rotation one;    // one sample
        Rotation lanes;  // one step of the kernel: four samples
    };

  private:
    using BlockFn = void (*)(const Setup&, std::size_t, std::size_t, cplx*);
    Setup setup_;
    BlockFn fn_;
};

// Samples 0 .. n-1 of the gain into gain[0 .. n-1].
void pathGain(const std::array<cplx, kSinusoids>& g, const std::array<double, kSinusoids>& f,
              double Ts, cplx* gain, std::size_t n);

}  // namespace wf::detail
