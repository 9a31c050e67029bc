/*
 * Checks the two-path fading channel three ways: against the formulas worked out again from the
 * same random draws, against statistics over long or repeated runs, and against recorded bits. The
 * tests reach the channel through a host that supplies its random numbers. One host logs the calls
 * and can cut a draw short, and one built on it can also ask the channel to stop. Since the
 * channel borrows the caller's generator, a call has to seed it, draw in a fixed order and restore
 * it, also when it fails. The last tests go below the channel and run the tap-gain kernels
 * directly.
 */
#include "channel/channel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "channel/tap_gains.hpp"
#include "core/cpu.hpp"
#include "core/error.hpp"
#include "embedded/twister.hpp"
#include "support.hpp"

using wf::cplx;
using wf::CVec;
using wf::RVec;
using wf::TwisterHost;
using wf::VarShapping;
using wf::VarWatterson;
using wf::test::expectError;

namespace {

const char* kBadModel = "ERRO! Tipo de canal Watterson invalido.";
const char* kBadOversampling =
    "ERRO! Superamostragem incompativel com o atraso entre raios Watterson desejado.";

// Forwards to a twister and records every call, so that the order and sizes of the draws and
// the seeding and restoring can be checked.
class RecordingHost : public wf::Host {
  public:
    // Logged before it is forwarded, so a seed that the twister refuses still shows in the list.
    void seedTwister(double seed) override {
        calls.push_back("seed");
        twister.seedTwister(seed);
    }
    void restore() noexcept override {
        calls.push_back("restore");
        twister.restore();
    }
    RVec rand(std::size_t n) override {
        calls.push_back("rand " + std::to_string(n));
        return twister.rand(n);
    }
    // The call is logged first, so calls.size() is this call's own 1-based number, with the
    // seeding counted as call 1. A shortDrawAt of 0 therefore matches no call. The draw picked to
    // come back short must hold at least one value, since pop_back needs one.
    RVec randn(std::size_t rows, std::size_t cols) override {
        calls.push_back("randn " + std::to_string(rows) + "x" + std::to_string(cols));
        RVec v = twister.randn(rows, cols);
        if (shortDrawAt == calls.size()) v.pop_back();
        return v;
    }
    // Public so that tests can advance it and compare its state without adding to the call list.
    TwisterHost twister{77};
    std::vector<std::string> calls;
    std::size_t shortDrawAt = 0;  // 1-based call number whose draw comes back one value short
};

// The values change along the signal and the two parts differ, so a sample taken from the wrong
// index or with its parts swapped changes the result. The offset keeps the first sample, (1, 0.5),
// from having a zero imaginary part.
CVec ramp(std::size_t n) {
    CVec x(n);
    for (std::size_t k = 0; k < n; ++k) x[k] = {std::cos(0.01 * k), std::sin(0.03 * k) + 0.5};
    return x;
}

// The channel written out plainly from the same draws: every tap gain from the 20-term sum.
struct PlainChannel {
    // Indexed by path, then by sinusoid: the complex weights here and the Doppler shifts in hertz
    // below.
    std::vector<std::array<cplx, 20>> g;
    std::vector<std::array<double, 20>> f;
    // Unit-variance noise columns for the real and imaginary parts; the caller applies the scale
    // for its Es/N0.
    RVec u, v;
    double Ts;

    // M must be the output length N + D, not the input length, because the noise also covers the
    // tail of the delayed path. The draws must keep the channel's order: three rows of 20 for path
    // 1, three for path 2, then the two noise columns. Any other order hands the same random
    // numbers to different quantities, and no comparison would hold.
    PlainChannel(double seed, double ED, double S, std::size_t M) : Ts(1 / (S * 19200)) {
        TwisterHost h;
        h.seedTwister(seed);
        for (int p = 0; p < 2; ++p) {
            // Declarators are initialised from left to right, so a, b and c take successive draws.
            // Passing the three calls as arguments of one function would leave their order open.
            const RVec a = h.randn(1, 20), b = h.randn(1, 20), c = h.randn(1, 20);
            std::array<cplx, 20> gp;
            std::array<double, 20> fp;
            for (int n = 0; n < 20; ++n) {
                // With unit-variance a and b the mean of |g|^2 is twice the square of this factor,
                // 0.5012, which is the -3 dB per path that the many-seed test measures.
                gp[n] = 0.5005932648504533 * cplx(a[n], b[n]);
                // The shifts have standard deviation ED/2, so ED = 5 gives 2.5 Hz.
                fp[n] = (ED * 0.5) * c[n];
            }
            g.push_back(gp);
            f.push_back(fp);
        }
        u = h.randn(M, 1);
        v = h.randn(M, 1);
    }
    // Each phase is computed afresh from k rather than by turning the previous sample, so no
    // rounding error builds up along a long signal. The factor 0.2236 is 1/sqrt(20): it keeps the
    // mean power of the 20-term sum equal to that of a single weight.
    cplx gain(int p, std::size_t k) const {
        const double t = static_cast<double>(k) * Ts;
        cplx sum = 0;
        for (int n = 0; n < 20; ++n)
            sum += (0.22360679774997896 * std::exp(cplx(0, (t * 6.283185307179586) * f[p][n]))) *
                   g[p][n];
        return sum;
    }
};

}  // namespace

TEST(Fading, ConditionTableAndDelays) {
    struct Case {
        const char* model;
        double S;
        double ED, RER;
        std::size_t D;
    };
    // D is RER times the sample rate S * 19200: "bom" at S = 5 gives 0.0005 * 96000 = 48, and
    // "muito_ruim" at S = 1 gives 0.005 * 19200 = 96.
    const Case cases[] = {
        {"bom", 5, 0.1, 0.0005, 48},        {"bom", 10, 0.1, 0.0005, 96},
        {"moderado", 5, 0.5, 0.001, 96},    {"ruim", 5, 1.0, 0.002, 192},
        {"ruim", 15, 1.0, 0.002, 576},      {"muito_ruim", 1, 5.0, 0.005, 96},
        {"muito_ruim", 3, 5.0, 0.005, 288}, {"muito_ruim", 5, 5.0, 0.005, 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " S=" << c.S);
        TwisterHost host;
        // Longer than the largest delay in the table, 576, so in each case there is a stretch
        // where both paths overlap.
        const std::size_t N = 700;
        const CVec x(N, cplx(1, 0));
        const auto r = wf::wfFading(host, x, {c.model, 20, 3}, {0.35, 6, c.S});
        EXPECT_EQ(r.ED, c.ED);
        EXPECT_EQ(r.RER, c.RER);
        ASSERT_EQ(r.raios.rows, N);
        ASSERT_EQ(r.raios.cols, 2u);
        ASSERT_EQ(r.WattersonOutAwgnIn.size(), N + c.D);
        ASSERT_EQ(r.noise.size(), N + c.D);
        ASSERT_EQ(r.AwgnOut.size(), N + c.D);
        // With a constant input of 1 the output is path 1 plus path 2 delayed by D samples.
        for (std::size_t k = 0; k < N + c.D; ++k) {
            // Path 1 ends after N samples and path 2 starts at D, so the first D samples hold path
            // 1 alone and the last D hold path 2 alone.
            const cplx p1 = k < N ? r.raios(k, 0) : cplx(0, 0);
            const cplx p2 = k >= c.D ? r.raios(k - c.D, 1) : cplx(0, 0);
            ASSERT_EQ(r.WattersonOutAwgnIn[k], p1 + p2) << k;
            ASSERT_EQ(r.AwgnOut[k], r.WattersonOutAwgnIn[k] + r.noise[k]) << k;
        }
    }
}

TEST(Fading, UnknownModelIsRefusedBeforeSeeding) {
    // Names must match exactly: a capital, a stray space or an extra character is enough for a
    // refusal.
    for (const char* model : {"Bom", "bom ", " bom", "", "muito ruim", "MODERADO", "ruim2"}) {
        RecordingHost host;
        const auto before = host.twister.state();
        SCOPED_TRACE(model);
        expectError(
            [&] {
                wf::wfFading(host, CVec(10), {model, 20, 1}, {0.35, 6, 5});
            },
            "", kBadModel);
        // An empty list shows that the name is checked before the generator is touched, so there
        // is nothing to restore.
        EXPECT_TRUE(host.calls.empty()) << model;
        EXPECT_EQ(host.twister.state(), before);
    }
}

// The check comes after seeding; the generator is put back all the same.
TEST(Fading, OversamplingMustPutTheDelayOnTheSampleGrid) {
    struct Case {
        const char* model;
        double S;
    };
    // The delay in samples must be whole. "bom" needs 9.6 * S, so S = 4 gives 38.4; "moderado"
    // needs 19.2 * S, so S = 3 gives 57.6; "ruim" needs 38.4 * S, so S = 7 gives 268.8. NaN and
    // infinity give no usable delay either.
    const Case refused[] = {{"bom", 4},   {"bom", 1},  {"moderado", 3}, {"ruim", 7},
                            {"bom", 0.5}, {"ruim", 6}, {"bom", NAN},    {"muito_ruim", INFINITY}};
    for (const auto& c : refused) {
        RecordingHost host;
        // Moves the generator off its freshly seeded state, so that merely seeding it again would
        // not pass for a restore.
        host.twister.uniform();
        const auto before = host.twister.state();
        SCOPED_TRACE(testing::Message() << c.model << " " << c.S);
        expectError(
            [&] {
                wf::wfFading(host, CVec(10), {c.model, 20, 1}, {0.35, 6, c.S});
            },
            "", kBadOversampling);
        // No draw stands between the two calls: the delay is checked before any random number is
        // used.
        EXPECT_EQ(host.calls, (std::vector<std::string>{"seed", "restore"}));
        EXPECT_EQ(host.twister.state(), before);
        EXPECT_EQ(host.twister.savedDepth(), 0u);
    }
    // For "muito_ruim" the delay is 96 * S samples, so any positive whole S fits, even one such as
    // 7 that "ruim" refuses.
    for (double S : {1.0, 2.0, 7.0, 11.0}) {
        TwisterHost host;
        EXPECT_EQ(wf::wfFading(host, CVec(3), {"muito_ruim", 20, 1}, {0.35, 6, S}).noise.size(),
                  3 + 96 * static_cast<std::size_t>(S));
    }
}

TEST(Fading, DrawOrderAndCount) {
    for (std::size_t N : {0u, 5u}) {
        RecordingHost host;
        wf::wfFading(host, CVec(N, 1.0), {"bom", 20, 9}, {0.35, 6, 5});
        // Each noise column has the output's length, N + 48 for "bom" at S = 5, so an empty input
        // still draws 48 values per column.
        const std::string col = "randn " + std::to_string(N + 48) + "x1";
        const std::vector<std::string> want = {
            "seed",       "randn 1x20", "randn 1x20", "randn 1x20", "randn 1x20",
            "randn 1x20", "randn 1x20", col,          col,          "restore"};
        EXPECT_EQ(host.calls, want) << N;
    }
}

// Every output against the plain formulas on the same draws. The long case spans 8 s of
// "muito_ruim" at 5 samples per symbol (the long-mode stream): phases of hundreds of radians.
TEST(Fading, MatchesThePlainSumOfSinusoids) {
    struct Case {
        const char* model;
        double ED, S;
        // Stride of the gain comparison, which costs 20 complex exponentials per sample. The long
        // case takes every 97th sample; 97 is odd, so the stride visits every position within a
        // power-of-two block instead of repeating a few.
        std::size_t N, D, every;
    };
    const Case cases[] = {{"bom", 0.1, 5, 3000, 48, 1},
                          {"moderado", 0.5, 10, 2000, 192, 1},
                          {"ruim", 1.0, 5, 1000, 192, 1},
                          {"muito_ruim", 5.0, 1, 777, 96, 1},
                          {"muito_ruim", 5.0, 5, 800000, 480, 97}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " S=" << c.S << " N=" << c.N);
        const double seed = 12345;
        const CVec x = ramp(c.N);
        TwisterHost host;
        const auto r = wf::wfFading(host, x, {c.model, 6, seed}, {0.35, 6, c.S});
        const PlainChannel plain(seed, c.ED, c.S, c.N + c.D);
        double worst = 0;
        for (int p = 0; p < 2; ++p)
            for (std::size_t k = 0; k < c.N; k += c.every)
                worst = std::max(worst, std::abs(r.raios(k, p) - plain.gain(p, k)));
        // A tolerance and not equality, because the channel's gain kernels need not round as the
        // direct sum does. The checks below can be exact, as they start from the returned gains or
        // from the raw draws.
        EXPECT_LT(worst, 1e-12);
        // Es/N0 is 6 dB here, so the noise power is 10^-0.6 = 0.251, split evenly between the two
        // parts: sigma = sqrt(0.1256) = 0.354.
        const double sigma = std::sqrt(0.5 * (1 / std::pow(10.0, 0.6)));
        for (std::size_t k = 0; k < c.N + c.D; ++k) {
            ASSERT_EQ(r.noise[k], cplx(sigma * plain.u[k], sigma * plain.v[k])) << k;
            const cplx p1 = k < c.N ? x[k] * r.raios(k, 0) : cplx(0, 0);
            const cplx p2 = k >= c.D ? x[k - c.D] * r.raios(k - c.D, 1) : cplx(0, 0);
            ASSERT_EQ(r.WattersonOutAwgnIn[k], p1 + p2) << k;
        }
    }
}

TEST(Fading, EmptyInput) {
    TwisterHost host;
    const auto r = wf::wfFading(host, CVec(), {"muito_ruim", 10, 4}, {0.35, 6, 1});
    EXPECT_EQ(r.raios.rows, 0u);
    EXPECT_EQ(r.raios.cols, 2u);
    // With no input the output still has the length of the delay, 0.005 s * 19200 = 96 samples:
    // silence from the paths, plus noise.
    ASSERT_EQ(r.WattersonOutAwgnIn.size(), 96u);
    EXPECT_EQ(r.WattersonOutAwgnIn, CVec(96));
    EXPECT_EQ(r.AwgnOut, r.noise);
    EXPECT_NE(r.noise[0], cplx(0, 0));
}

TEST(Fading, InfiniteEsNoGivesNoNoise) {
    TwisterHost host;
    const CVec x = ramp(400);
    const auto quiet = wf::wfFading(host, x, {"ruim", INFINITY, 8}, {0.35, 6, 5});
    const auto noisy = wf::wfFading(host, x, {"ruim", 10, 8}, {0.35, 6, 5});
    // 400 input samples plus the 192 of "ruim" at S = 5. The noise keeps its full length and is
    // exactly zero.
    EXPECT_EQ(quiet.noise, CVec(592));
    EXPECT_EQ(quiet.AwgnOut, quiet.WattersonOutAwgnIn);
    // Es/N0 must scale the noise alone; the faded signal for a given seed does not depend on it.
    EXPECT_EQ(quiet.WattersonOutAwgnIn, noisy.WattersonOutAwgnIn);
}

TEST(Fading, SameSeedSameRecordAndGeneratorLeftAsItWas) {
    TwisterHost host(2024);
    host.rand(3);  // somewhere in the middle of the caller's stream
    const auto before = host.state();
    const CVec x = ramp(1000);
    const VarWatterson w{"moderado", 12, 31};
    const auto a = wf::wfFading(host, x, w, {0.35, 6, 5});
    EXPECT_EQ(host.state(), before);
    EXPECT_EQ(host.savedDepth(), 0u);
    const auto b = wf::wfFading(host, x, w, {0.35, 6, 5});
    EXPECT_EQ(a.raios, b.raios);
    EXPECT_EQ(a.WattersonOutAwgnIn, b.WattersonOutAwgnIn);
    EXPECT_EQ(a.noise, b.noise);
    EXPECT_EQ(a.AwgnOut, b.AwgnOut);
    // Only the seed differs, so both the gains and the noise must come from w's seed and not from
    // where the caller's generator stands.
    const auto c = wf::wfFading(host, x, {"moderado", 12, 32}, {0.35, 6, 5});
    EXPECT_NE(a.raios, c.raios);
    EXPECT_NE(a.noise, c.noise);
    EXPECT_EQ(host.state(), before);
}

TEST(Fading, FailuresLeaveTheGeneratorAsItWas) {
    struct Case {
        std::size_t N;
        VarWatterson w;
        double S;
        // Call number for the recording host, 0 for no short draw. Seeding is call 1, path 1 draws
        // in calls 2 to 4, path 2 in 5 to 7, and the noise columns are 8 and 9.
        std::size_t shortDrawAt;
        const char* id;
    };
    const Case cases[] = {
        {10, {"bom", 20, -1}, 5, 0, wf::ids::kBadSeed},
        {10, {"bom", 20, 0.5}, 5, 0, wf::ids::kBadSeed},
        {10, {"bom", 20, 1}, 5, 3, wf::ids::kHostCallback},        // second row of path 1
        {10, {"bom", 20, 1}, 5, 9, wf::ids::kHostCallback},        // the v column
        {10, {"bom", 20, 1}, -5, 0, wf::ids::kNegativeSize},       // D = -48
        {10, {"bom", 20, 1}, 5e12, 0, wf::ids::kMaxSize},          // D beyond the element limit
        {10, {"bom", 20, 4294967296.0}, 5, 0, wf::ids::kBadSeed},  // would collide with 2^32-1
        {10, {"bom", 20, INFINITY}, 5, 0, wf::ids::kBadSeed},
        {10, {"bom", 20, NAN}, 5, 0, wf::ids::kBadSeed},
        // Settings that can only give non-finite samples.
        {10, {"bom", NAN, 1}, 5, 0, wf::ids::kBadArgument},
        {10, {"bom", -INFINITY, 1}, 5, 0, wf::ids::kBadArgument},
        {10, {"bom", -1e4, 1}, 5, 0, wf::ids::kBadArgument},  // noise power 10^1000
        {10, {"muito_ruim", 20, 1}, 0, 0, wf::ids::kBadArgument},
    };
    for (const auto& c : cases) {
        RecordingHost host;
        host.shortDrawAt = c.shortDrawAt;
        // Puts the generator in the middle of a stream, so the comparison below covers more than a
        // fresh state.
        host.twister.normal();
        const auto before = host.twister.state();
        expectError([&] { wf::wfFading(host, CVec(c.N, 1.0), c.w, {0.35, 6, c.S}); }, c.id);
        EXPECT_EQ(host.twister.state(), before) << c.id;
        EXPECT_EQ(host.twister.savedDepth(), 0u);
    }
}

// Over many seeds each path carries -3 dB on average, and its autocorrelation follows the
// Gaussian Doppler density of standard deviation ED/2: R(tau)/R(0) = exp(-2 (pi ED/2 tau)^2).
TEST(Fading, PathPowerAndDopplerSpreadOverManySeeds) {
    const std::size_t N = 9600, lag = 1920;  // 0.5 s and 0.1 s at 19200 samples per second
    const CVec x(N, cplx(1, 0));
    TwisterHost host;
    double power[2] = {0, 0};
    cplx corr[2] = {0, 0};
    // The 20 sinusoids of one run are fixed, so a single record strays from the expected power and
    // correlation. Only the average over many seeds comes close to them.
    const int seeds = 300;
    for (int s = 0; s < seeds; ++s) {
        // Infinite Es/N0 is enough here because only the gains are read.
        const auto r = wf::wfFading(host, x, {"muito_ruim", INFINITY, double(s)}, {0.35, 6, 1});
        for (int p = 0; p < 2; ++p)
            for (std::size_t k = 0; k < N; ++k) {
                power[p] += std::norm(r.raios(k, p));
                // A record has N - lag = 7680 such pairs, and the division below must use that
                // count, not N, or the correlation would come out too low.
                if (k + lag < N) corr[p] += r.raios(k + lag, p) * std::conj(r.raios(k, p));
            }
    }
    // ED/2 is 2.5 Hz and the lag 0.1 s, so pi * 0.25 = 0.785 and the expected value is exp(-1.234)
    // = 0.29, far enough from both 0 and 1 to show a wrong spread.
    const double want = std::exp(-2 * std::pow(3.141592653589793 * 2.5 * 0.1, 2));
    for (int p = 0; p < 2; ++p) {
        const double meanPower = power[p] / (seeds * N);
        EXPECT_NEAR(10 * std::log10(meanPower), -3.0, 0.2) << "path " << p + 1;
        const double rho = corr[p].real() / (seeds * (N - lag)) / meanPower;
        EXPECT_NEAR(rho, want, 0.06) << "path " << p + 1;
    }
}

TEST(Fading, NoiseVarianceFollowsEsNo) {
    for (double EsNodB : {-3.0, 0.0, 7.0, 20.0}) {
        TwisterHost host;
        const auto r = wf::wfFading(host, CVec(200000), {"bom", EsNodB, 5}, {0.35, 6, 5});
        double re = 0, im = 0;
        for (const cplx& n : r.noise) {
            re += n.real() * n.real();
            im += n.imag() * n.imag();
        }
        // Total noise power for a unit-power symbol, half in each part: 7 dB gives 0.1995, so
        // about 0.0998 each. With about 200000 samples the measured total has a relative standard
        // error near 0.22 %, and each part near 0.32 %, well inside the limits below.
        const double want = std::pow(10.0, -EsNodB / 10);
        const double M = static_cast<double>(r.noise.size());
        EXPECT_NEAR((re + im) / M / want, 1.0, 0.02) << EsNodB;
        EXPECT_NEAR(re / M / (want / 2), 1.0, 0.03) << EsNodB;
        EXPECT_NEAR(im / M / (want / 2), 1.0, 0.03) << EsNodB;
    }
}

// The tap gain at every instruction-set level against the plain sum, over lengths that end
// inside a lane group and inside an anchor block.
TEST(Fading, TapGainKernelsMatchThePlainSum) {
    std::array<cplx, 20> g;
    std::array<double, 20> f;
    for (int n = 0; n < 20; ++n) {
        g[n] = {std::cos(1.3 * n), std::sin(0.7 * n + 0.2)};
        f[n] = 2.5 * std::sin(2.1 * n + 1);  // a few hertz, as "muito_ruim" draws them
    }
    const double Ts = 1 / 96000.0;
    for (std::size_t n : {0u, 1u, 3u, 4u, 5u, 511u, 512u, 513u, 1027u, 20000u}) {
        for (wf::cpu::Isa isa : wf::cpu::runnable()) {
            SCOPED_TRACE(testing::Message() << "n " << n << ", " << wf::cpu::name(isa));
            // Holds the kernel choice at this level until the end of the iteration, so pathGain
            // runs the variant under test.
            const wf::cpu::ScopedIsa level(isa);
            CVec gain(n + 1, cplx(7, 7));  // the sample after the end must stay untouched
            wf::detail::pathGain(g, f, Ts, gain.data(), n);
            double worst = 0;
            for (std::size_t k = 0; k < n; ++k) {
                cplx want = 0;
                for (int s = 0; s < 20; ++s)
                    want += (0.22360679774997896 *
                             std::exp(cplx(
                                 0, (static_cast<double>(k) * Ts * 6.283185307179586) * f[s]))) *
                            g[s];
                worst = std::max(worst, std::abs(gain[k] - want));
            }
            EXPECT_LT(worst, 1e-12);
            EXPECT_EQ(gain[n], cplx(7, 7));
        }
    }
}

// The gain built block by block is the gain built at once.
TEST(Fading, GainBlockByBlockIsTheWholeGain) {
    using wf::detail::PathGain;
    std::array<cplx, 20> g;
    std::array<double, 20> f;
    for (int n = 0; n < 20; ++n) {
        g[n] = {std::sin(0.9 * n + 0.4), std::cos(1.7 * n)};
        f[n] = 2.5 * std::cos(1.1 * n);
    }
    const double Ts = 1 / 96000.0;
    for (std::size_t n : {1u, 3u, 4u, 6u, 511u, 512u, 1029u, 30000u}) {
        SCOPED_TRACE(n);
        CVec whole(n), blocks(n);
        wf::detail::pathGain(g, f, Ts, whole.data(), n);
        const PathGain path(g, f, Ts);
        // Each call writes its block at its own place in the output and returns how many samples
        // it wrote. The last block is cut at n, so nothing lands past the end of the buffer.
        for (std::size_t k0 = 0; k0 < n; k0 += PathGain::kBlock)
            EXPECT_EQ(path.block(k0, n, blocks.data() + k0), std::min(PathGain::kBlock, n - k0));
        // A start at the end leaves nothing to write, which is why a null destination is allowed.
        EXPECT_EQ(path.block(n, n, nullptr), 0u);
        // Compares bytes and not values, so even a zero of the other sign counts as a difference.
        EXPECT_EQ(std::memcmp(blocks.data(), whole.data(), n * sizeof(cplx)), 0);
    }
}

// Outputs recorded from this channel, to the bit, the same on every processor: every kernel
// variant rounds as the generic one does.
TEST(Fading, OutputsMatchRecordedValues) {
    struct Sample {
        std::size_t k;
        cplx faded, noise, out;
    };
    // The indices sit on the edges of the two paths for N = 1500 and D = 480: the first sample,
    // the last before path 2 comes in (479), the first with both paths (480), the last of path 1
    // (1499) and the last of path 2 (1979). Hexadecimal literals hold the doubles exactly, without
    // decimal rounding.
    const Sample recorded[] = {{0,
                                {-0x1.28607cce88dd6p-2, 0x1.912a07d7c141p-7},
                                {0x1.b516b4b7e0fd9p-3, -0x1.53037ea2e94ccp-5},
                                {-0x1.375489ca617a6p-4, -0x1.dd71f959f1f9p-6}},
                               {479,
                                {-0x1.fcca06210c65cp-3, -0x1.31e58941d657dp-2},
                                {0x1.325f060dcf95p-3, 0x1.9f927eb7c4874p-4},
                                {-0x1.94d6002679a18p-4, -0x1.9401d327ca6cp-3}},
                               {480,
                                {-0x1.749e3d3ad2da6p-1, 0x1.60746d715b2c6p-3},
                                {-0x1.02ea850018268p-2, -0x1.1ed6fc9cb7ca8p-3},
                                {-0x1.f6137fbadeedap-1, 0x1.0675c3528d878p-5}},
                               {1499,
                                {0x1.5a778f4e24bp-8, -0x1.d30cfac5aa846p-1},
                                {-0x1.e6710a0603d0ep-3, 0x1.07381a57f90bfp-2},
                                {-0x1.db9d4d8b92ab6p-3, -0x1.4f70ed99adfe6p-1}},
                               {1979,
                                {-0x1.12a8c89d46e6fp+0, -0x1.e1c35dffec1b8p-2},
                                {0x1.69d5edd94858bp-2, -0x1.fc62a7e5115fbp-3},
                                {-0x1.70669a4de9a18p-1, -0x1.6ffa58f93a65bp-1}}};
    TwisterHost host;
    const auto r = wf::wfFading(host, ramp(1500), {"muito_ruim", 8, 7}, {0.35, 6, 5});
    ASSERT_EQ(r.AwgnOut.size(), 1980u);
    for (const Sample& s : recorded) {
        EXPECT_EQ(r.WattersonOutAwgnIn[s.k], s.faded) << s.k;
        EXPECT_EQ(r.noise[s.k], s.noise) << s.k;
        EXPECT_EQ(r.AwgnOut[s.k], s.out) << s.k;
    }
    EXPECT_EQ(r.raios(777, 0), cplx(-0x1.9acc7ae62b6efp-3, 0x1.6d078c38b3c2ep-3));
    EXPECT_EQ(r.raios(0, 1), cplx(-0x1.908ba9a4a944ep-3, 0x1.21809261224aep-1));
}

// A host that asks to stop at its n-th poll, forwarding the rest to a recording host.
class StoppingHost : public RecordingHost {
  public:
    explicit StoppingHost(int n) : left(n) {}
    // Counts down and throws when it reaches exactly zero, so 3 stops at the third poll. A
    // negative start only moves away from zero and never throws.
    void checkInterrupt() override {
        if (--left == 0) throw wf::Interrupted{};
    }
    int left;
};

// A long channel call stops between blocks when the host asks, and the lease still restores
// the generator; a host that never asks gets the same channel as one without polls.
TEST(Fading, StopsBetweenBlocksWhenTheHostAsks) {
    const CVec x(200000, cplx(1, 0.5));
    const VarWatterson w{"moderado", 20, 3};
    StoppingHost stop(3);
    const auto before = stop.twister.state();
    EXPECT_THROW(wf::wfFading(stop, x, w, {0.35, 6, 5}), wf::Interrupted);
    EXPECT_EQ(stop.twister.state(), before);
    // The exception has to pass through the restore on its way out, so no draw may follow it.
    EXPECT_EQ(stop.calls.back(), "restore");
    StoppingHost never(-1);
    RecordingHost plain;
    EXPECT_EQ(wf::wfFading(never, x, w, {0.35, 6, 5}).AwgnOut,
              wf::wfFading(plain, x, w, {0.35, 6, 5}).AwgnOut);
    // From -1 the counter must fall to -4 or lower, so the call polled at least three times. This
    // shows that the equality above was tested with polls really taking place.
    EXPECT_LT(never.left, -3);
}
