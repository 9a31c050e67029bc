// The second fading generator: within one run its gain behaves as a Gaussian process with the
// Gaussian Doppler spectrum (what the 20-sinusoid gain is only over the ensemble).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <tuple>

#include "channel/gaussian_doppler.hpp"
#include "embedded/twister.hpp"
#include "support.hpp"

namespace {

using wf::cplx;

// 400 s of one path at 2 kHz with sigma = 2.5 Hz ("muito_ruim"): about 3500 coherence times,
// so the run's own statistics sit within a few per cent of the process's.
TEST(GaussianDoppler, WithinOneRunTheGainIsAGaussianProcess) {
    constexpr double sigma = 2.5, fs = 2000, power = 0.5;
    constexpr std::size_t n = 800000;
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        wf::TwisterHost host(seed);
        const wf::CVec g = wf::gaussianPathGain(host, sigma, fs, power, n);
        ASSERT_EQ(g.size(), n);
        double p2 = 0, p4 = 0;
        for (const cplx& v : g) {
            p2 += std::norm(v);
            p4 += std::norm(v) * std::norm(v);
        }
        p2 /= n;
        p4 /= n;
        // The run's power: the sum-of-sinusoids gain strays by about 23 %, this one by about 2 %.
        EXPECT_NEAR(p2 / power, 1, 0.08) << seed;
        // Rayleigh amplitude: E|g|^4 = 2 (E|g|^2)^2.
        EXPECT_NEAR(p4 / (p2 * p2), 2, 0.15) << seed;
        // Autocorrelation against exp(-2 (pi sigma tau)^2), at 10 .. 150 ms.
        for (double tau : {0.01, 0.04, 0.08, 0.15}) {
            const auto lag = static_cast<std::size_t>(tau * fs);
            cplx r{};
            for (std::size_t k = 0; k + lag < n; ++k) r += g[k + lag] * std::conj(g[k]);
            r /= static_cast<double>(n - lag) * p2;
            const double x = std::numbers::pi * sigma * tau;
            EXPECT_NEAR(r.real(), std::exp(-2 * x * x), 0.05) << seed << " tau " << tau;
            EXPECT_NEAR(r.imag(), 0, 0.05) << seed << " tau " << tau;
        }
    }
}

TEST(GaussianDoppler, RepeatsAndRefusesSettingsWithoutAProcess) {
    wf::TwisterHost a(7), b(7);
    EXPECT_EQ(wf::gaussianPathGain(a, 0.5, 96000, 1, 5000),
              wf::gaussianPathGain(b, 0.5, 96000, 1, 5000));
    EXPECT_TRUE(wf::gaussianPathGain(a, 0.5, 96000, 1, 0).empty());
    for (const auto& [sigma, fs, power] :
         {std::tuple{0.0, 1e3, 1.0}, std::tuple{wf::test::kNaN, 1e3, 1.0},
          std::tuple{1.0, 0.0, 1.0}, std::tuple{1.0, wf::test::kInf, 1.0},
          std::tuple{1.0, 1e3, -1.0}, std::tuple{1.0, 1e3, wf::test::kNaN}})
        wf::test::expectError([&] { wf::gaussianPathGain(a, sigma, fs, power, 10); },
                              "wf:badArgument");
}

}  // namespace

// The channel with these gains keeps wfFading's record: raios N x 2, the second path D samples
// later, the outputs the sum of both, and the conditions' own refusals.
TEST(GaussianDoppler, FadingKeepsTheChannelRecord) {
    const wf::VarShapping sh{0.35, 6, 5};
    const wf::CVec in(1000, cplx{1, 0});
    wf::TwisterHost host(1);
    const wf::FadingResult f = wf::gaussianFading(host, in, {"ruim", wf::test::kInf, 4}, sh);
    const std::size_t D = 192;  // 2 ms at 96000 samples a second
    ASSERT_EQ(f.raios.rows, in.size());
    ASSERT_EQ(f.raios.cols, 2u);
    ASSERT_EQ(f.AwgnOut.size(), in.size() + D);
    EXPECT_EQ(f.ED, 1.0);
    EXPECT_EQ(f.RER, 0.002);
    for (std::size_t k = 0; k < f.AwgnOut.size(); ++k) {
        cplx y{};
        if (k < in.size()) y += f.raios(k, 0);
        if (k >= D && k - D < in.size()) y += f.raios(k - D, 1);
        ASSERT_EQ(f.AwgnOut[k], y) << k;
    }
    wf::test::expectError(
        [&] {
            wf::gaussianFading(host, in, {"pessimo", 10, 1}, sh);
        },
        "", "ERRO! Tipo de canal Watterson invalido.");
    wf::test::expectError(
        [&] {
            wf::gaussianFading(host, in, {"ruim", 10, 1}, {0.35, 6, 3});
        },
        "", "ERRO! Superamostragem incompativel com o atraso entre raios Watterson desejado.");
}
