// The equalizer on symbol-spaced streams built here from the waveform record: known channels,
// exact recovery without noise, the estimate and noise variance it reports, deep fades, and the
// refusal of malformed records and streams.
#include "equalizer/equalizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/cpu.hpp"
#include "core/error.hpp"
#include "embedded/twister.hpp"
#include "equalizer/block_channel.hpp"
#include "equalizer/chain_detector.hpp"
#include "equalizer/channel_estimate.hpp"
#include "equalizer/fft.hpp"
#include "equalizer/frame_equalizer.hpp"
#include "equalizer/mmse_filter.hpp"
#include "equalizer/probe_layout.hpp"
#include "equalizer/soft_symbols.hpp"
#include "equalizer/symbol_cancellation.hpp"
#include "equalizer/tap_tracking.hpp"
#include "setup/setup.hpp"
#include "support.hpp"

namespace {

using wf::cplx;
using wf::CVec;
using wf::test::expectError;

const wf::Milstd& record() {
    static const wf::Milstd m = wf::wfSetup({"short", 1, 0, 1, 7, 0, 0});
    return m;
}

constexpr std::ptrdiff_t kMaxDelay = 128;  // probe length 272 less the period 144

// A stream as the sender lays it out: preamble, probe 0, then data frame and probe, the probe
// after frames 63, 127, ... shifted; data symbols drawn from the scrambled QPSK points.
struct Stream {
    CVec symbols;
    CVec data;
};

Stream makeStream(const wf::Milstd& m, std::size_t frames, std::uint32_t seed) {
    wf::TwisterHost host(seed);
    const auto U = static_cast<std::size_t>(m.dataLength);
    Stream s;
    s.symbols = m.preambleFrame;
    s.symbols.insert(s.symbols.end(), m.probeFrame.begin(), m.probeFrame.end());
    for (std::size_t f = 1; f <= frames; ++f) {
        for (std::size_t j = 0; j < U; ++j) {
            auto v = static_cast<std::size_t>(4 * host.uniform());
            auto point = static_cast<std::size_t>(m.mapper[v] + m.scrambler[j]) % 8;
            s.data.push_back(m.constellation[point]);
            s.symbols.push_back(s.data.back());
        }
        const CVec& probe = f % 64 == 63 ? m.probeShiftFrame : m.probeFrame;
        s.symbols.insert(s.symbols.end(), probe.begin(), probe.end());
    }
    return s;
}

// Taps by delay at stream position n.
using Channel = std::function<std::map<std::ptrdiff_t, cplx>(std::size_t n)>;

Channel fixed(std::map<std::ptrdiff_t, cplx> taps) {
    return [taps](std::size_t) { return taps; };
}

// y(n) = sum_d h_n(d) x(n - d) + noise, x zero outside the stream, as many outputs as inputs
// (the receiver's window starts at the frame start and ends with the stream).
CVec received(const CVec& x, const Channel& h, double noise = 0, std::uint32_t seed = 7) {
    wf::TwisterHost host(seed);
    CVec y(x.size());
    const double s = std::sqrt(noise / 2);
    for (std::size_t n = 0; n < y.size(); ++n) {
        for (const auto& [d, g] : h(n)) {
            const auto m = static_cast<std::ptrdiff_t>(n) - d;
            if (m >= 0 && m < static_cast<std::ptrdiff_t>(x.size()))
                y[n] += g * x[static_cast<std::size_t>(m)];
        }
        if (noise > 0) y[n] += s * cplx(host.normal(), host.normal());
    }
    return y;
}

double maxError(const CVec& a, const CVec& b) {
    EXPECT_EQ(a.size(), b.size());
    double e = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        e = std::max(e, std::abs(a[i] - b[i]));
    return e;
}

// Symbols decided wrong: the nearest of the four points the position can carry against the
// one sent.
std::size_t symbolErrors(const CVec& out, const CVec& sent) {
    const wf::Milstd& m = record();
    const auto U = static_cast<std::size_t>(m.dataLength);
    std::size_t e = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        cplx best{};
        for (double v : m.mapper) {
            const cplx p = m.constellation[static_cast<std::size_t>(v + m.scrambler[i % U]) % 8];
            if (best == cplx{} || std::abs(out[i] - p) < std::abs(out[i] - best)) best = p;
        }
        e += std::abs(best - sent[i]) > 1e-9;
    }
    return e;
}

double meanErrorPower(const CVec& out, const CVec& sent) {
    double p = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) p += std::norm(out[i] - sent[i]);
    return p / static_cast<double>(sent.size());
}

double mean(const wf::RVec& v) {
    double s = 0;
    for (double x : v) s += x;
    return s / static_cast<double>(v.size());
}

cplx polar(double r, double phase) {
    return std::polar(r, phase);
}

// Noiseless static channels: the data comes back exactly, and every probe's estimate holds
// the taps at their delays (row d + 128) and nothing elsewhere.
struct StaticCase {
    const char* name;
    std::map<std::ptrdiff_t, cplx> taps;
};

class StaticChannel : public ::testing::TestWithParam<StaticCase> {};

TEST_P(StaticChannel, RecoversTheDataExactlyAndEstimatesTheTaps) {
    const auto& c = GetParam();
    const Stream s = makeStream(record(), 3, 11);
    const wf::EqualizeResult r = wf::wfEqualize(received(s.symbols, fixed(c.taps)), record());
    EXPECT_LT(maxError(r.out, s.data), 1e-8) << c.name;
    ASSERT_EQ(r.channelEstimate.rows, static_cast<std::size_t>(2 * kMaxDelay + 1));
    ASSERT_EQ(r.channelEstimate.cols, 4u);
    for (std::size_t k = 0; k < r.channelEstimate.cols; ++k)
        for (std::ptrdiff_t d = -kMaxDelay; d <= kMaxDelay; ++d) {
            auto it = c.taps.find(d);
            const cplx want = it == c.taps.end() ? cplx{} : it->second;
            EXPECT_LT(
                std::abs(r.channelEstimate(static_cast<std::size_t>(d + kMaxDelay), k) - want),
                1e-9)
                << c.name << " probe " << k << " delay " << d;
        }
    ASSERT_EQ(r.noiseVariance.size(), s.data.size());
    EXPECT_LT(*std::max_element(r.noiseVariance.begin(), r.noiseVariance.end()), 1e-9) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Equalizer, StaticChannel,
    ::testing::Values(
        StaticCase{"two known taps", {{0, {1.0, 0.0}}, {3, polar(0.5, 0.7)}}},
        StaticCase{"phase only", {{0, polar(0.8, 2.1)}}},
        StaticCase{"delay only, late", {{5, {1.0, 0.0}}}},
        StaticCase{"delay only, early", {{-7, polar(1.0, -0.4)}}},
        // Frame sync locked to the delayed, stronger path: the first path arrives 38 early.
        StaticCase{"path-2 lock", {{-38, polar(0.6, 1.0)}, {0, {1.0, 0.0}}, {1, polar(0.2, -2)}}},
        // A path 96 symbols late, or early: the probe period (144) alone cannot tell 96 from
        // -48, nor -96 from 48; the probes read through their clean windows do.
        StaticCase{"path 96 late", {{0, {1.0, 0.0}}, {96, polar(0.9, 0.3)}}},
        StaticCase{"path 96 early", {{-96, polar(0.9, 0.3)}, {0, {1.0, 0.0}}}},
        StaticCase{"wide cluster",
                   {{-2, 0.1}, {-1, 0.3}, {0, 1.0}, {1, polar(0.4, 1)}, {2, 0.15}}}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// 64 data frames: the probe after frame 63 is the shifted one, so the blocks on either side of
// it are one half period shorter and longer; the data must still come back exactly.
TEST(Equalizer, ShiftedProbesKeepBlocksCircular) {
    const Stream s = makeStream(record(), 64, 5);
    const auto taps = fixed({{-20, polar(0.5, 0.5)}, {0, 1.0}, {30, polar(0.3, -1)}});
    const wf::EqualizeResult r = wf::wfEqualize(received(s.symbols, taps), record());
    EXPECT_LT(maxError(r.out, s.data), 1e-8);
    EXPECT_EQ(r.channelEstimate.cols, 65u);
}

// What follows the last complete period is ignored, as wfUnpack ignores it, and the same call
// twice gives the same record.
TEST(Equalizer, IgnoresATrailingPartialPeriodAndRepeatsItself) {
    const Stream s = makeStream(record(), 2, 3);
    CVec y = received(s.symbols, fixed({{0, 1.0}, {2, polar(0.4, 1)}}), 0.01);
    const wf::EqualizeResult a = wf::wfEqualize(y, record());
    y.insert(y.end(), 2000, cplx{0.3, -0.2});
    const wf::EqualizeResult b = wf::wfEqualize(y, record());
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.noiseVariance, b.noiseVariance);
    EXPECT_EQ(a.channelEstimate, b.channelEstimate);
    EXPECT_EQ(wf::wfEqualize(y, record()).out, b.out);
}

// The reported noise variance tracks the error actually left on the symbols: on noise alone
// it is the channel's noise over the gain, and through a two-path channel it grows with the
// equalizer's noise enhancement.
TEST(Equalizer, NoiseVarianceMatchesTheErrorLeft) {
    struct Case {
        const char* name;
        std::map<std::ptrdiff_t, cplx> taps;
        double noise;
    };
    for (const Case& c : {Case{"flat", {{0, polar(0.7, 1.0)}}, 0.01},
                          Case{"two paths", {{0, 1.0}, {9, polar(0.8, 2.0)}}, 0.02},
                          Case{"path-2 lock", {{-40, polar(0.9, 0.5)}, {0, 1.0}}, 0.005}}) {
        const Stream s = makeStream(record(), 4, 21);
        const wf::EqualizeResult r =
            wf::wfEqualize(received(s.symbols, fixed(c.taps), c.noise, 8), record());
        const double measured = meanErrorPower(r.out, s.data);
        EXPECT_NEAR(mean(r.noiseVariance) / measured, 1.0, 0.15) << c.name;
        EXPECT_EQ(symbolErrors(r.out, s.data), 0u) << c.name;
        if (c.taps.size() == 1) {
            EXPECT_NEAR(measured, c.noise / std::norm(c.taps.begin()->second), 0.15 * measured);
        }
    }
}

// A channel whose paths turn and change strength over the stream (about 1 Hz of Doppler at
// 19200 symbols per second): the probes follow it and the data is decided without error.
TEST(Equalizer, FollowsATimeVaryingChannel) {
    const Stream s = makeStream(record(), 6, 9);
    const double w = 2 * std::numbers::pi * 1.0 / 19200;
    Channel h = [w](std::size_t n) {
        const double t = static_cast<double>(n);
        return std::map<std::ptrdiff_t, cplx>{{0, polar(0.8 + 0.3 * std::cos(0.5 * w * t), w * t)},
                                              {38, polar(0.6, -0.7 * w * t + 1)}};
    };
    const wf::EqualizeResult r = wf::wfEqualize(received(s.symbols, h, 1e-3, 4), record());
    EXPECT_EQ(symbolErrors(r.out, s.data), 0u);
    EXPECT_LT(meanErrorPower(r.out, s.data), 0.02);
}

// A second path that is silent up to the end of probe 0 and grows strong afterwards, 19
// symbols late or 100 early (frame sync locked to the later path): only the probes can tell
// its delay from the one a period of the probe away, and they must.
TEST(Equalizer, TellsAnAmbiguousDelayByTheProbes) {
    for (const std::ptrdiff_t delay : {19, -100}) {
        const Stream s = makeStream(record(), 6, 23);
        const double from = static_cast<double>(record().preambleLength + record().probeLength);
        const double end = static_cast<double>(s.symbols.size());
        Channel h = [from, end, delay](std::size_t n) {
            const double t = std::max(static_cast<double>(n) - from, 0.0) / (end - from);
            return std::map<std::ptrdiff_t, cplx>{{0, polar(0.7, 0.3)},
                                                  {delay, polar(0.8 * t, 2.0)}};
        };
        const wf::EqualizeResult r = wf::wfEqualize(received(s.symbols, h, 1e-3, 5), record());
        EXPECT_EQ(symbolErrors(r.out, s.data), 0u) << delay;
        const std::size_t last = r.channelEstimate.cols - 1;
        const std::ptrdiff_t other = delay > 0 ? delay - 144 : delay + 144;
        EXPECT_GT(std::abs(r.channelEstimate(static_cast<std::size_t>(delay + kMaxDelay), last)),
                  0.6)
            << delay;
        EXPECT_EQ(r.channelEstimate(static_cast<std::size_t>(other + kMaxDelay), last), cplx{})
            << delay;
    }
}

// A channel that vanishes for a while: every value stays finite, the lost frames say so by
// their variance, and the frames clear of the fade come back.
TEST(Equalizer, DegradesGracefullyInADeepFade) {
    const Stream s = makeStream(record(), 5, 13);
    const auto& m = record();
    const std::size_t P = static_cast<std::size_t>(m.preambleLength), period = 2448;
    const std::size_t from = P + 2 * period - 1000, to = P + 4 * period + 100;
    Channel h = [&](std::size_t n) {
        const double g = n >= from && n < to ? 0.0 : 1.0;
        return std::map<std::ptrdiff_t, cplx>{{0, g}, {4, 0.5 * g}};
    };
    const wf::EqualizeResult r = wf::wfEqualize(received(s.symbols, h, 1e-3, 2), m);
    for (const cplx& z : r.out) ASSERT_TRUE(std::isfinite(z.real()) && std::isfinite(z.imag()));
    for (double v : r.noiseVariance) ASSERT_TRUE(std::isfinite(v) && v >= 0);
    const std::size_t U = 2176;
    const CVec first(s.data.begin(), s.data.begin() + U);
    EXPECT_EQ(symbolErrors(CVec(r.out.begin(), r.out.begin() + U), first), 0u);
    EXPECT_GT(r.noiseVariance[3 * U], 0.5);  // frame 4 lies wholly in the fade

    // Nothing received at all: zeros, and the largest variance.
    const wf::EqualizeResult z = wf::wfEqualize(CVec(s.symbols.size()), m);
    for (const cplx& v : z.out) EXPECT_EQ(v, cplx{});
    for (double v : z.noiseVariance) EXPECT_EQ(v, 1e6);
}

// The genie entry point, given the very channel, recovers the data exactly too; it refuses a
// channel of the wrong shape.
TEST(Equalizer, KnownChannelEntryPoint) {
    const Stream s = makeStream(record(), 2, 17);
    const std::map<std::ptrdiff_t, cplx> taps{{-3, polar(0.3, 1)}, {0, 1.0}, {60, polar(0.6, 2)}};
    const CVec y = received(s.symbols, fixed(taps));
    wf::CMat h(2 * kMaxDelay + 1, 3);
    wf::RVec times{100, 200, 300};
    for (std::size_t k = 0; k < 3; ++k)
        for (const auto& [d, g] : taps) h(static_cast<std::size_t>(d + kMaxDelay), k) = g;
    EXPECT_LT(maxError(wf::equalizeWithChannel(y, record(), h, times, 0).out, s.data), 1e-8);
    expectError(
        [&] {
            wf::equalizeWithChannel(y, record(), wf::CMat(2 * kMaxDelay + 1, 2), {1, 2}, 0);
        },
        wf::ids::kSizeMismatch);
}

// Malformed records and streams: one error each, the first check that fails, with its
// identifier and a message that names the culprit.
TEST(Equalizer, RefusesMalformedInput) {
    const Stream s = makeStream(record(), 1, 1);
    const std::size_t head = s.symbols.size() - 2448;  // preamble and probe 0
    wf::TwisterHost host(3);
    CVec noisy(144);
    for (cplx& z : noisy) z = polar(1.0, 2 * std::numbers::pi * host.uniform());
    CVec unrepeated = record().probeFrame;
    unrepeated.back() = -unrepeated.back();
    CVec flatless;  // periodic, but its period has no perfect autocorrelation
    for (std::size_t i = 0; i < 272; ++i) flatless.push_back(noisy[i % 144]);

    struct Case {
        const char* name;
        std::function<void(wf::Milstd&, CVec&)> spoil;
        const char* id;
        const char* says;
    };
    const Case cases[] = {
        {"too short", [&](wf::Milstd&, CVec& y) { y.resize(s.symbols.size() - 1); },
         wf::ids::kStreamTooShort, "SymbolsIn has"},
        {"nothing after the preamble", [&](wf::Milstd&, CVec& y) { y.resize(head); },
         wf::ids::kStreamTooShort, "need 5280"},
        {"not finite",
         [](wf::Milstd&, CVec& y) {
             y[3000] = {NAN, 0};
         },
         wf::ids::kNonFiniteInput, "SymbolsIn(3001)"},
        {"fractional dataLength", [](wf::Milstd& m, CVec&) { m.dataLength = 2176.5; },
         wf::ids::kNonInteger, "milstd.dataLength"},
        {"no data", [](wf::Milstd& m, CVec&) { m.dataLength = 0; }, wf::ids::kBadRecord,
         "dataLength must be at least 1"},
        {"negative probeLength", [](wf::Milstd& m, CVec&) { m.probeLength = -272; },
         wf::ids::kNegativeSize, "milstd.probeLength"},
        {"preamble length", [](wf::Milstd& m, CVec&) { m.preambleFrame.pop_back(); },
         wf::ids::kSizeMismatch, "milstd.preambleFrame has 2559"},
        {"probe length", [](wf::Milstd& m, CVec&) { m.probeFrame.push_back(1.0); },
         wf::ids::kSizeMismatch, "milstd.probeFrame has 273"},
        {"shifted probe length", [](wf::Milstd& m, CVec&) { m.probeShiftFrame.clear(); },
         wf::ids::kSizeMismatch, "milstd.probeShiftFrame has 0"},
        {"probe not finite",
         [](wf::Milstd& m, CVec&) {
             m.probeFrame[5] = {0, INFINITY};
         },
         wf::ids::kBadRecord, "probeFrame holds a value that is not finite"},
        {"probe not repeated", [&](wf::Milstd& m, CVec&) { m.probeFrame = unrepeated; },
         wf::ids::kBadRecord, "repeated in part"},
        {"probe without perfect autocorrelation",
         [&](wf::Milstd& m, CVec&) { m.probeFrame = flatless; }, wf::ids::kBadRecord,
         "perfect periodic autocorrelation"},
        {"shifted probe of another sequence",
         [&](wf::Milstd& m, CVec&) { m.probeShiftFrame = flatless; }, wf::ids::kBadRecord,
         "probeShiftFrame must be the sequence"},
        {"bitsToSym", [](wf::Milstd& m, CVec&) { m.bitsToSym = 0; }, wf::ids::kBadRecord,
         "milstd.bitsToSym"},
        {"scrambler length", [](wf::Milstd& m, CVec&) { m.scrambler.resize(100); },
         wf::ids::kSizeMismatch, "milstd.scrambler has 100"},
        // Both the record and the stream are wrong: the record is reported.
        {"record before stream",
         [](wf::Milstd& m, CVec& y) {
             m.probeFrame.pop_back();
             y.resize(10);
         },
         wf::ids::kSizeMismatch, "milstd.probeFrame has 271"},
    };
    for (const Case& c : cases) {
        wf::Milstd m = record();
        CVec y = s.symbols;
        c.spoil(m, y);
        SCOPED_TRACE(c.name);
        expectError([&] { wf::wfEqualize(y, m); }, c.id, wf::test::Part(c.says));
    }
}

// The transform against the plain sum, for mixed radices (the block lengths 2448, 2376, 2520
// among them, and 143 and 85 for odd radices with and without a form of their own) and for a
// prime that goes through Bluestein's method; the inverse undoes it, and from its input
// conjugated gives the same to the bit.
TEST(Fft, MatchesTheDirectSum) {
    for (std::size_t n : {1u, 2u, 7u, 17u, 85u, 143u, 144u, 2376u, 2448u, 2520u, 4099u}) {
        wf::TwisterHost host(static_cast<std::uint32_t>(n));
        CVec x(n), X(n), back(n);
        for (cplx& v : x) v = {host.normal(), host.normal()};
        wf::FftPlan plan(n);
        plan.forward(x.data(), X.data());
        double worst = 0;
        for (std::size_t k = 0; k < n; k += std::max<std::size_t>(1, n / 50)) {
            cplx s{};
            for (std::size_t j = 0; j < n; ++j)
                s += x[j] *
                     std::polar(1.0, -2 * std::numbers::pi * static_cast<double>((j * k) % n) /
                                         static_cast<double>(n));
            worst = std::max(worst, std::abs(s - X[k]));
        }
        EXPECT_LT(worst, 1e-10 * static_cast<double>(n)) << n;
        plan.inverse(X.data(), back.data());
        EXPECT_LT(maxError(back, x), 1e-12 * static_cast<double>(n)) << n;
        CVec conjX(n), again(n);
        for (std::size_t k = 0; k < n; ++k) conjX[k] = std::conj(X[k]);
        plan.inverseOfConjugate(conjX.data(), again.data());
        EXPECT_TRUE(again == back) << n;
    }
}

// The soft means of a run of symbols, as the passes take them, against one symbol at a time:
// every alphabet, noise from far below to far above the symbols (saturated and flat
// decisions), a run that starts inside the frame and leaves a few over from groups of four.
// Noise that changes at every symbol, and in runs of one value that end inside groups of four
// (the fast forms keep what they derive from a repeated noise).
// The AVX-512 passes (the AVX2 operations in more registers) give the AVX2 transform to the bit,
// over lengths of every radix the passes have their own forms for, and one of a general odd one.
TEST(Fft, WiderRegistersKeepTheTransformToTheBit) {
    for (std::size_t n : {2u, 17u, 85u, 144u, 2376u, 2448u, 2520u, 11u * 13u * 4u}) {
        wf::TwisterHost host(static_cast<std::uint32_t>(n) + 5);
        CVec x(n);
        for (cplx& v : x) v = {host.normal(), host.normal()};
        auto run = [&](wf::cpu::Isa isa) {
            wf::cpu::ScopedIsa level(isa);
            wf::FftPlan plan(n);
            CVec X(n), back(n);
            plan.forward(x.data(), X.data());
            plan.inverse(X.data(), back.data());
            return std::pair{X, back};
        };
        const auto reference = run(wf::cpu::Isa::avx2);
        for (const wf::cpu::Isa isa : wf::cpu::runnable())
            if (isa >= wf::cpu::Isa::avx2) {
                EXPECT_TRUE(run(isa) == reference) << wf::cpu::name(isa) << ", " << n;
            }
    }
}

TEST(SoftSymbols, RunMatchesOneAtATime) {
    for (double bits : {1.0, 2.0, 3.0, -1.0, -2.0, -3.0}) {
        const bool runs = bits < 0;
        bits = std::abs(bits);
        wf::Milstd m = record();
        m.bitsToSym = bits;
        const std::size_t U = m.scrambler.size();
        wf::DataAlphabet alphabet(m, U);
        wf::TwisterHost host(static_cast<std::uint32_t>(bits));
        const std::size_t j0 = 5, count = U - j0 - 2;
        CVec z(count), means(count);
        std::vector<double> noise(count), variance(count);
        for (std::size_t k = 0; k < count; ++k) {
            z[k] = {2 * host.normal(), 2 * host.normal()};
            noise[k] = std::pow(10.0, -6 + 7 * host.uniform());
            if (runs && k % 37 != 0 && k % 37 != 18) noise[k] = noise[k - 1];
        }
        alphabet.softMeans(z.data(), noise.data(), j0, count, means.data(), variance.data());
        double worst = 0;
        for (std::size_t k = 0; k < count; ++k) {
            double v = 0;
            const cplx one = alphabet.softMean(z[k], noise[k], j0 + k, v);
            worst = std::max({worst, std::abs(one - means[k]), std::abs(v - variance[k])});
        }
        EXPECT_LT(worst, 1e-12) << bits;
        // The nearest points of a run, and the spread about them (the four-point alphabet
        // without a search), against nearest one at a time; the lost ones left out.
        CVec points(count);
        alphabet.nearestPoints(z.data(), j0, count, points.data());
        double spread = 0;
        for (std::size_t k = 0; k < count; ++k) {
            ASSERT_EQ(points[k], alphabet.nearest(z[k], j0 + k)) << bits << " " << k;
            if (noise[k] < 1e-2) spread += std::norm(z[k] - points[k]);
        }
        EXPECT_NEAR(alphabet.missPower(z.data(), noise.data(), 1e-2, j0, count), spread,
                    1e-12 * spread)
            << bits;
    }
}

}  // namespace

// A channel turning at a known rate: turns of its phase per period of data frame and probe.
// The probes sample it too sparsely for the polynomial through them to follow (the phase
// error grows to tens of degrees mid-frame), but the data symbols sample it at every symbol:
// tracking from the decisions recovers it where the polynomial alone decides a share wrong.
// Two shapes: a strong tap with a weak echo, and two equal paths 96 symbols apart turning
// opposite ways (the "muito_ruim" layout: deep notches for any one filter over the frame).
TEST(EqualizerTracking, RecoversAChannelTurningFasterThanTheProbesFollow) {
    const wf::Milstd& m = record();
    const Stream s = makeStream(m, 4, 21);
    const double period = static_cast<double>(m.dataLength + m.probeLength);
    struct Case {
        const char* name;
        double turns;
        std::function<std::map<std::ptrdiff_t, cplx>(double t)> taps;
    };
    const Case cases[] = {
        {"echo", 0.4,
         [](double t) {
             return std::map<std::ptrdiff_t, cplx>{{0, std::polar(0.9, t)},
                                                   {5, std::polar(0.4, -0.7 * t + 1)}};
         }},
        {"echo", 0.45,
         [](double t) {
             return std::map<std::ptrdiff_t, cplx>{{0, std::polar(0.9, t)},
                                                   {5, std::polar(0.4, -0.7 * t + 1)}};
         }},
        {"two equal paths", 0.4,
         [](double t) {
             return std::map<std::ptrdiff_t, cplx>{{0, std::polar(0.7, t)},
                                                   {96, std::polar(0.7, -t + 2)}};
         }},
    };
    for (const Case& c : cases) {
        const double w = 2 * std::numbers::pi * c.turns / period;
        const auto& taps = c.taps;
        const Channel turning = [w, &taps](std::size_t n) {
            return taps(w * static_cast<double>(n));
        };
        const CVec y = received(s.symbols, turning, 1e-3);
        const wf::EqualizeResult r = wf::wfEqualize(y, m);
        wf::StreamLayout layout = wf::recordLengths(m);
        const wf::ProbeStructure probes = wf::probeStructure(m, layout);
        layout.shiftPhase = probes.shiftPhase;
        layout.frames = wf::countFrames(y.size(), layout);
        wf::DataAlphabet alphabet(m, layout.data);
        wf::FrameOptions off;
        off.track = false;
        const wf::EqualizeResult block = wf::equalizeFrames(
            y, layout, probes, wf::estimateChannel(y, layout, probes), alphabet, off);
        // 8704 data symbols at 30 dB: the polynomial alone loses about one in ten or more.
        EXPECT_GT(symbolErrors(block.out, s.data), 500u) << c.name << " " << c.turns;
        EXPECT_LT(symbolErrors(r.out, s.data), 20u) << c.name << " " << c.turns;
    }
}

// Two equal paths 96 symbols apart turning opposite ways through the first frames of a stream,
// then still. The frames after a tracked one whose taps left the polynomial far behind are
// judged tracked before any filter runs, their first decisions from the chains near the
// probes alone: they must be decided as well as tracking decides the first. Once the channel
// is still the polynomial follows it, and those frames come out as the untracked equalizer
// gives them, to the bit (frames 6 to 8): the judgement of the turning frames leaves nothing
// behind.
TEST(EqualizerTracking, JudgesFramesAfterAFastOneTrackedWithoutFilteringThem) {
    const wf::Milstd& m = record();
    constexpr std::size_t kFrames = 8;
    const Stream s = makeStream(m, kFrames, 5);
    const auto U = static_cast<std::size_t>(m.dataLength);
    const double period = static_cast<double>(m.dataLength + m.probeLength);
    const std::size_t first = m.preambleFrame.size() + m.probeFrame.size();
    // Still from the middle of frame 4 on.
    const auto still = static_cast<std::size_t>(static_cast<double>(first) + 3.5 * period);
    const double w = 2 * std::numbers::pi * 0.4 / period;
    const Channel turning = [&](std::size_t n) {
        const double t = w * static_cast<double>(std::min(n, still));
        return std::map<std::ptrdiff_t, cplx>{{0, std::polar(0.7, t)},
                                              {96, std::polar(0.7, -t + 2)}};
    };
    const CVec y = received(s.symbols, turning, 1e-3);
    wf::StreamLayout layout = wf::recordLengths(m);
    const wf::ProbeStructure probes = wf::probeStructure(m, layout);
    layout.shiftPhase = probes.shiftPhase;
    layout.frames = wf::countFrames(y.size(), layout);
    ASSERT_EQ(layout.frames, kFrames);
    const wf::ProbeChannel channel = wf::estimateChannel(y, layout, probes);
    wf::DataAlphabet alphabet(m, layout.data);
    const wf::EqualizeResult r = wf::equalizeFrames(y, layout, probes, channel, alphabet);
    wf::FrameOptions off;
    off.track = false;
    const wf::EqualizeResult block = wf::equalizeFrames(y, layout, probes, channel, alphabet, off);
    for (std::size_t f = 0; f < kFrames; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f + 1));
        const auto at = static_cast<std::ptrdiff_t>(f * U);
        const CVec out(r.out.begin() + at, r.out.begin() + at + static_cast<std::ptrdiff_t>(U));
        const CVec sent(s.data.begin() + at, s.data.begin() + at + static_cast<std::ptrdiff_t>(U));
        if (f < 3) {
            // Turning throughout: tracked, and decided without error at 30 dB.
            EXPECT_TRUE(r.tracked[f]);
            EXPECT_EQ(symbolErrors(out, sent), 0u);
            EXPECT_LT(meanErrorPower(out, sent), 0.01);
        }
        if (f >= 5) {
            EXPECT_FALSE(r.tracked[f]);
            EXPECT_TRUE(std::equal(out.begin(), out.end(), block.out.begin() + at));
            EXPECT_TRUE(std::equal(r.noiseVariance.begin() + at,
                                   r.noiseVariance.begin() + at + static_cast<std::ptrdiff_t>(U),
                                   block.noiseVariance.begin() + at));
        }
        // Every frame, judged early or not, tracked or not, is decided.
        EXPECT_LT(symbolErrors(out, sent), 20u);
    }
}

// The fit itself: taps that move along straight lines through a circular block of known
// symbols are recovered to rounding from a prior that knows nothing, for every number of taps
// (up to six have forms of their own, more the general one), including delays that wrap, and
// with a stretch of symbols left out. One working storage serves every call.
TEST(EqualizerTracking, FitRecoversTapsMovingAlongLines) {
    const std::vector<std::ptrdiff_t> all = {0, 3, -2, 7, 11, -5, 1, 20};
    wf::TwisterHost host(9);
    const std::size_t n = 640;
    CVec x(n);
    for (cplx& v : x) v = std::polar(1.0, std::numbers::pi / 4 * std::floor(8 * host.uniform()));
    wf::eq::TrackWork work;
    for (std::size_t T = 1; T <= all.size(); ++T) {
        for (const bool gap : {false, true}) {
            const std::vector<std::ptrdiff_t> delays(all.begin(), all.begin() + T);
            CVec truth(T * n), y(n);
            for (std::size_t t = 0; t < T; ++t)
                for (std::size_t i = 0; i < n; ++i) {
                    const double u = static_cast<double>(i) / static_cast<double>(n - 1);
                    const cplx a = std::polar(0.8 / (1.0 + t), 0.7 * t);
                    const cplx b = std::polar(0.5 / (1.0 + t), -1.3 * t + 2);
                    truth[t * n + i] = (1 - u) * a + u * b;
                    const auto shift =
                        static_cast<std::size_t>((delays[t] % static_cast<std::ptrdiff_t>(n) +
                                                  static_cast<std::ptrdiff_t>(n)) %
                                                 static_cast<std::ptrdiff_t>(n));
                    y[i] += truth[t * n + i] * x[(i + n - shift) % n];
                }
            wf::RVec v(n, 0.0);
            if (gap) std::fill(v.begin() + 300, v.begin() + 340, -1.0);
            const CVec zeros(T * n);
            wf::eq::TrackPrior prior;
            prior.gains = &zeros;
            prior.power.assign(T, 1e6);
            prior.omega = 1.0 / 160;
            prior.tapNoise = 1e6;
            CVec gains;
            wf::eq::trackTaps(y, x, v, delays, 160, 1e-8, prior, work, gains);
            ASSERT_EQ(gains.size(), T * n);
            double worst = 0;
            for (std::size_t k = 0; k < T * n; ++k)
                worst = std::max(worst, std::abs(gains[k] - truth[k]));
            EXPECT_LT(worst, 1e-7) << T << " taps, gap " << gap;
            // Every kernel level fits as the generic form does, to the bit, soft symbols'
            // variances on the diagonal included; so does a storage that last served another
            // noise, spacing or level (its tables formed anew).
            wf::RVec soft = v;
            for (double& s : soft)
                if (s >= 0) s = 0.1 * host.uniform();
            auto fit = [&](wf::cpu::Isa isa, wf::eq::TrackWork& storage) {
                wf::cpu::ScopedIsa level(isa);
                CVec g;
                wf::eq::trackTaps(y, x, soft, delays, 160, 1e-2, prior, storage, g);
                return g;
            };
            wf::eq::TrackWork fresh;
            const CVec reference = fit(wf::cpu::Isa::generic, fresh);
            for (const wf::cpu::Isa isa : wf::cpu::runnable()) {
                wf::eq::TrackWork own;
                EXPECT_TRUE(fit(isa, own) == reference) << wf::cpu::name(isa) << ", " << T;
                EXPECT_TRUE(fit(isa, work) == reference) << wf::cpu::name(isa) << ", " << T;
                CVec other;
                wf::eq::trackTaps(y, x, soft, delays, 100, 1e-8, prior, work, other);
            }
        }
    }
}

// A small circular block for the symbol-by-symbol detectors: n symbols through taps at the
// given shifts (their delays modulo n, wrapping), gains changing along the block, priors of
// every kind (known, unsure, wholly unknown) and the data symbols from .. from + count - 1
// (mod n), drawn from M points per position.
struct SmallBlock {
    std::size_t n, from, count, M;
    std::vector<std::size_t> shifts;
    CVec gains, y, xbar, points, sent;
    wf::RVec v;
    wf::eq::SymbolTaps taps() const { return {gains.data(), shifts.data(), shifts.size(), n}; }
};

SmallBlock smallBlock(std::size_t n, std::size_t from, std::size_t count, std::size_t M,
                      std::vector<std::size_t> shifts, double noise, std::uint32_t seed) {
    wf::TwisterHost host(seed);
    SmallBlock b{n, from, count, M, std::move(shifts), {}, {}, {}, {}, {}, {}};
    const std::size_t T = b.shifts.size();
    b.gains.resize(T * n);
    for (std::size_t t = 0; t < T; ++t)
        for (std::size_t i = 0; i < n; ++i)
            b.gains[t * n + i] = std::polar((t < 2 ? 0.8 : 0.2) * (1 + 0.3 * host.uniform()),
                                            0.1 * static_cast<double>(i) + 2.0 * t);
    b.points.resize(count * M);
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t q = 0; q < M; ++q)
            b.points[k * M + q] = std::polar(1.0, 2 * std::numbers::pi * (q + 0.3 * k) / M);
    b.sent.resize(n);
    b.xbar.resize(n);
    b.v.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = (i + n - from) % n;
        if (k < count) {
            b.sent[i] = b.points[k * M + static_cast<std::size_t>(M * host.uniform())];
            // Unknown, unsure or nearly sure.
            const double u = host.uniform();
            b.v[i] = u < 0.3 ? 1.0 : u < 0.6 ? 0.3 : 0.01;
            b.xbar[i] = (1 - b.v[i]) * b.sent[i];
        } else {
            b.sent[i] = std::polar(1.0, 2.1 * static_cast<double>(i));
            b.xbar[i] = b.sent[i];
        }
    }
    b.y.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t t = 0; t < T; ++t)
            b.y[i] += b.gains[t * n + i] * b.sent[(i + n - b.shifts[t]) % n];
        b.y[i] += std::sqrt(noise / 2) * cplx(host.normal(), host.normal());
    }
    return b;
}

// Reading each symbol with the others cancelled: the run-by-run form gives the sums written
// symbol by symbol, for data stretches that wrap round the block and taps that reach across
// it; with every other symbol known and no noise it returns the symbol sent.
TEST(SymbolDetectors, ReadingMatchesItsReference) {
    struct Case {
        std::size_t n, from, count;
        std::vector<std::size_t> shifts;
    };
    const Case cases[] = {
        {40, 5, 30, {0, 7, 1, 39}}, {40, 30, 20, {3, 38}}, {17, 0, 17, {0, 16, 5}}};
    wf::eq::CancelWork work;
    for (const Case& c : cases) {
        const SmallBlock b = smallBlock(c.n, c.from, c.count, 4, c.shifts, 0.05, 3);
        CVec out(c.count), ref(c.count);
        wf::RVec var(c.count), refVar(c.count);
        wf::eq::cancelSymbols(b.y.data(), b.taps(), b.xbar.data(), b.v.data(), 0.05, c.from,
                              c.count, 1e6, work, out.data(), var.data());
        wf::eq::cancelSymbolsReference(b.y.data(), b.taps(), b.xbar.data(), b.v.data(), 0.05,
                                       c.from, c.count, 1e6, ref.data(), refVar.data());
        for (std::size_t k = 0; k < c.count; ++k) {
            EXPECT_NEAR(std::abs(out[k] - ref[k]), 0, 1e-12) << c.n << " " << k;
            EXPECT_NEAR(var[k], refVar[k], 1e-12 * refVar[k]) << c.n << " " << k;
        }
    }
    // Every other symbol known, no noise (the floor only): each reading is the symbol itself.
    SmallBlock b = smallBlock(40, 5, 30, 4, {0, 7, 1}, 0, 4);
    b.xbar = b.sent;
    std::fill(b.v.begin(), b.v.end(), 0.0);
    CVec out(30);
    wf::RVec var(30);
    wf::eq::cancelSymbols(b.y.data(), b.taps(), b.xbar.data(), b.v.data(), 1e-20, 5, 30, 1e6, work,
                          out.data(), var.data());
    for (std::size_t k = 0; k < 30; ++k) EXPECT_NEAR(std::abs(out[k] - b.sent[5 + k]), 0, 1e-9);
}

// Detection along the chains two taps make: the forward-backward form gives what trying every
// sequence of every chain gives, for alphabets of 4 and 8 points (forms of their own) and of 2
// (the general one), taps whose delays wrap, weak taps cancelled through the priors, and
// chains of one to three symbols; without noise it is sure of the symbols sent.
// The readings at every level as the generic form gives them, to the bit: data frames that wrap
// round the block or not, taps at the block's ends, one tap, lengths past the vector width or
// short of it, more taps than the fused form keeps, and symbols no tap reaches (every gain zero
// over positions lost0 .. lost1 - 1).
TEST(SymbolDetectors, ReadingsMatchTheGenericFormToTheBit) {
    struct Case {
        std::size_t n, from, count;
        std::vector<std::size_t> shifts;
        std::size_t lost0 = 0, lost1 = 0;
    };
    std::vector<std::size_t> many(70);
    for (std::size_t t = 0; t < many.size(); ++t) many[t] = (t * 37) % 97;
    const Case cases[] = {{40, 5, 30, {0, 7, 1, 39}},
                          {40, 30, 20, {3, 38}},
                          {17, 0, 17, {0, 16, 5}},
                          {2448, 136, 2176, {0, 96, 1, 2, 95, 97, 2447}},
                          {2449, 2000, 1500, {5, 2448, 0}},
                          {7, 3, 3, {2}},
                          {97, 10, 80, many},
                          {61, 4, 53, {0, 1, 2}, 10, 31}};
    for (const Case& c : cases) {
        SmallBlock b = smallBlock(c.n, c.from, c.count, 4, c.shifts, 0.05, 9);
        for (std::size_t t = 0; t < c.shifts.size(); ++t)
            std::fill(b.gains.begin() + static_cast<std::ptrdiff_t>(t * c.n + c.lost0),
                      b.gains.begin() + static_cast<std::ptrdiff_t>(t * c.n + c.lost1), cplx{});
        auto run = [&](wf::cpu::Isa isa) {
            wf::cpu::ScopedIsa level(isa);
            wf::eq::CancelWork work;
            CVec out(c.count);
            wf::RVec var(c.count);
            wf::eq::cancelSymbols(b.y.data(), b.taps(), b.xbar.data(), b.v.data(), 0.05, c.from,
                                  c.count, 1e6, work, out.data(), var.data());
            return std::pair{out, var};
        };
        const auto reference = run(wf::cpu::Isa::generic);
        const auto lost = std::count(reference.second.begin(), reference.second.end(), 1e6);
        EXPECT_EQ(lost, static_cast<std::ptrdiff_t>(
                            c.lost1 > c.lost0 ? c.lost1 - c.lost0 - c.shifts.back() : 0))
            << c.n;
        for (const wf::cpu::Isa isa : wf::cpu::runnable())
            EXPECT_TRUE(run(isa) == reference) << wf::cpu::name(isa) << ", " << c.n;
    }
}

TEST(SymbolDetectors, ChainsMatchTryingEverySequence) {
    struct Case {
        std::size_t n, from, count, M, a, b, D;
        std::vector<std::size_t> shifts;
    };
    const Case cases[] = {
        {20, 4, 9, 4, 0, 1, 3, {0, 3, 1}},       // chains of three
        {20, 15, 8, 8, 0, 1, 3, {18, 1, 5}},     // delays -2 and 1; data wraps round the block
        {24, 2, 10, 2, 1, 0, 4, {4, 0, 2, 23}},  // the later tap listed first
        {16, 3, 5, 4, 0, 1, 6, {0, 6}},          // D beyond count: chains of one
    };
    wf::eq::ChainWork work;
    for (const Case& c : cases) {
        const SmallBlock b = smallBlock(c.n, c.from, c.count, c.M, c.shifts, 0.2, 5);
        CVec mean(c.count), ref(c.count);
        wf::RVec var(c.count), refVar(c.count);
        wf::eq::detectChains(b.y.data(), b.taps(), c.a, c.b, c.D, b.xbar.data(), b.v.data(), 0.2,
                             c.from, c.count, b.points.data(), c.M, work, mean.data(), var.data());
        wf::eq::detectChainsReference(b.y.data(), b.taps(), c.a, c.b, c.D, b.xbar.data(),
                                      b.v.data(), 0.2, c.from, c.count, b.points.data(), c.M,
                                      ref.data(), refVar.data());
        for (std::size_t k = 0; k < c.count; ++k) {
            EXPECT_NEAR(std::abs(mean[k] - ref[k]), 0, 1e-9) << c.n << " " << k;
            EXPECT_NEAR(var[k], refVar[k], 1e-9) << c.n << " " << k;
        }
        // Given the observations less the other taps (as the tracking subtracts them), the
        // chains form only the load, and find the same to the bit.
        CVec rest = b.y, given(c.count);
        wf::RVec givenVar(c.count);
        for (std::size_t t = 0; t < c.shifts.size(); ++t) {
            if (t == c.a || t == c.b) continue;
            const std::size_t s = c.shifts[t];
            wf::eq::subtractRun(b.gains.data() + t * c.n, b.xbar.data() + (c.n - s), s,
                                rest.data());
            wf::eq::subtractRun(b.gains.data() + t * c.n + s, b.xbar.data(), c.n - s,
                                rest.data() + s);
        }
        wf::eq::detectChains(b.y.data(), b.taps(), c.a, c.b, c.D, b.xbar.data(), b.v.data(), 0.2,
                             c.from, c.count, b.points.data(), c.M, work, given.data(),
                             givenVar.data(), rest.data());
        EXPECT_TRUE(given == mean && givenVar == var) << c.n;
        SmallBlock quiet = smallBlock(c.n, c.from, c.count, c.M, c.shifts, 0, 6);
        quiet.xbar = quiet.sent;
        std::fill(quiet.v.begin(), quiet.v.end(), 0.0);
        wf::eq::detectChains(quiet.y.data(), quiet.taps(), c.a, c.b, c.D, quiet.xbar.data(),
                             quiet.v.data(), 1e-6, c.from, c.count, quiet.points.data(), c.M, work,
                             mean.data(), var.data());
        for (std::size_t k = 0; k < c.count; ++k) {
            EXPECT_NEAR(std::abs(mean[k] - quiet.sent[(c.from + k) % c.n]), 0, 1e-9) << c.n;
            EXPECT_NEAR(var[k], 0, 1e-9) << c.n << " " << k;
        }
    }
}

// The chains' exponential: within 1e-15 relative of std::exp over the scores' differences they
// weigh (down to -40 and past it, steps of every size about the points where k changes), exactly
// 1 at 0, and it falls as d falls.
TEST(SymbolDetectors, ChainExponentialFollowsTheLibrary) {
    double previous = 0;
    for (double d = -60; d <= 0; d += 1.0 / 1024 + 1e-7) {
        const double e = wf::eq::chainExp(d), ref = std::exp(d);
        ASSERT_NEAR(e, ref, 1e-15 * ref) << d;
        ASSERT_GE(e, previous) << d;
        previous = e;
    }
    for (const double d : {-0.5 * std::numbers::ln2, -1.5 * std::numbers::ln2, -1e-300, -700.0})
        EXPECT_NEAR(wf::eq::chainExp(d), std::exp(d), 1e-15 * std::exp(d)) << d;
    EXPECT_EQ(wf::eq::chainExp(0), 1.0);
}

// Detection along chains gives the generic form's posteriors to the bit at every level: eight or
// four chains at a time where their lengths agree, one by one where they do not (nine chains of
// five and four symbols; fifteen of four: a group of eight, one of four and three alone; twelve
// of five and four), data that wraps round the block, weak taps cancelled first or given
// cancelled (only their variance formed: taps whose symbols wrap round the block at different
// positions, stretches between them shorter and longer than a vector); and so do the reading
// with the others cancelled through those posteriors and a tap's subtraction.
TEST(EqualizerKernels, ChainsAndReadingsMatchTheGenericFormToTheBit) {
    struct Case {
        std::size_t n, from, count, M, D;
        std::vector<std::size_t> shifts;
    };
    const Case cases[] = {{64, 50, 40, 4, 9, {0, 9, 2}},
                          {80, 70, 60, 4, 15, {0, 15, 3, 79, 41}},
                          {70, 3, 57, 8, 12, {60, 2, 5}}};
    for (const Case& c : cases) {
        const SmallBlock b = smallBlock(c.n, c.from, c.count, c.M, c.shifts, 0.1, 7);
        auto run = [&](wf::cpu::Isa isa) {
            wf::cpu::ScopedIsa level(isa);
            wf::eq::ChainWork work;
            CVec mean(c.count);
            wf::RVec var(c.count);
            wf::eq::detectChains(b.y.data(), b.taps(), 0, 1, c.D, b.xbar.data(), b.v.data(), 0.1,
                                 c.from, c.count, b.points.data(), c.M, work, mean.data(),
                                 var.data());
            // The weak taps given cancelled through the priors.
            CVec given = b.y, givenMean(c.count);
            wf::RVec givenVar(c.count);
            for (std::size_t t = 2; t < c.shifts.size(); ++t) {
                const std::size_t s = c.shifts[t];
                wf::eq::subtractRun(b.gains.data() + t * c.n, b.xbar.data() + (c.n - s), s,
                                    given.data());
                wf::eq::subtractRun(b.gains.data() + t * c.n + s, b.xbar.data(), c.n - s,
                                    given.data() + s);
            }
            wf::eq::detectChains(b.y.data(), b.taps(), 0, 1, c.D, b.xbar.data(), b.v.data(), 0.1,
                                 c.from, c.count, b.points.data(), c.M, work, givenMean.data(),
                                 givenVar.data(), given.data());
            // Named as a block, the weak taps' squared gains kept from call to call: a block of
            // other gains first (in the same storage), then this one's twice, the second reading
            // what the first kept.
            SmallBlock other = b;
            for (std::size_t i = 2 * c.n; i < other.gains.size(); ++i) other.gains[i] *= 1.5;
            wf::eq::ChainWork kept;
            CVec keptMean(c.count);
            wf::RVec keptVar(c.count);
            std::vector<std::pair<CVec, wf::RVec>> named;
            for (const std::size_t block : {4, 5, 5}) {
                if (block == 5) std::copy(b.gains.begin(), b.gains.end(), other.gains.begin());
                wf::eq::detectChains(b.y.data(), other.taps(), 0, 1, c.D, b.xbar.data(), b.v.data(),
                                     0.1, c.from, c.count, b.points.data(), c.M, kept,
                                     keptMean.data(), keptVar.data(), given.data(), block);
                if (block == 5) named.emplace_back(keptMean, keptVar);
            }
            for (const auto& [m, vv] : named) EXPECT_TRUE(m == givenMean && vv == givenVar);
            CVec xbar = b.xbar, out(c.count);
            wf::RVec v = b.v, readVar(c.count);
            for (std::size_t k = 0; k < c.count; ++k) {
                xbar[(c.from + k) % c.n] = mean[k];
                v[(c.from + k) % c.n] = var[k];
            }
            wf::eq::CancelWork cancel;
            wf::eq::cancelSymbols(b.y.data(), b.taps(), xbar.data(), v.data(), 0.1, c.from, c.count,
                                  1e6, cancel, out.data(), readVar.data());
            // The weak tap subtracted alone, as the tracking takes it out.
            CVec rest = b.y;
            wf::eq::subtractRun(b.gains.data() + 2 * c.n, xbar.data(), c.n, rest.data());
            return std::tuple{mean, var, givenMean, givenVar, out, readVar, rest};
        };
        const auto reference = run(wf::cpu::Isa::generic);
        for (const wf::cpu::Isa isa : wf::cpu::runnable())
            EXPECT_TRUE(run(isa) == reference) << wf::cpu::name(isa) << ", " << c.M;
    }
}

// Detection over a few data symbols of a block, as a block's first decisions take its ends (the
// other symbols known by their priors), forms the load at the positions read alone: every level
// gives the generic form's posteriors to the bit and what trying every sequence gives, named as
// a block or not, whatever the calls before left in the work (another block's squares, a whole
// block's load); and a whole call after them keeps the squares the next ones read. Stretches
// read that wrap round the block or not, weak taps whose symbols wrap inside them, chains of
// one to three symbols, lengths short of a vector and past it, four and eight points.
TEST(EqualizerKernels, ChainsOverAFewSymbolsMatchTheGenericFormToTheBit) {
    struct Case {
        std::size_t n, from, count, M, D, ends;
        std::vector<std::size_t> shifts;
    };
    const Case cases[] = {{200, 10, 150, 4, 24, 53, {0, 24, 1, 199, 60, 130}},
                          {130, 100, 90, 4, 17, 35, {3, 20, 0, 129, 50}},
                          {96, 40, 50, 8, 9, 19, {0, 9, 2, 95}},
                          {150, 20, 120, 4, 40, 7, {5, 45, 70}}};
    for (const Case& c : cases) {
        const SmallBlock b = smallBlock(c.n, c.from, c.count, c.M, c.shifts, 0.1, 11);
        CVec rest = b.y;
        for (std::size_t t = 2; t < c.shifts.size(); ++t)
            wf::eq::overRuns(0, c.n, c.n - c.shifts[t], c.n,
                             [&](std::size_t at, std::size_t k, std::size_t run) {
                                 wf::eq::subtractRun(b.gains.data() + t * c.n + k,
                                                     b.xbar.data() + at, run, rest.data() + k);
                             });
        // The whole calls under other priors' variances: a load they leave differs everywhere.
        wf::RVec other = b.v;
        for (double& x : other) x = 0.5 * x + 0.2;
        const std::size_t starts[] = {0, c.count - c.ends, c.count / 2};
        using Found = std::vector<std::pair<CVec, wf::RVec>>;
        // Each start's few symbols: fresh, named as block 2 before and after a whole call naming
        // it, and without the weak taps given.
        auto run = [&](wf::cpu::Isa isa) {
            wf::cpu::ScopedIsa level(isa);
            wf::eq::ChainWork work;
            // The gains' storage the calls name, another block's weak taps in it for a while.
            CVec gains = b.gains;
            const wf::eq::SymbolTaps ch{gains.data(), b.shifts.data(), b.shifts.size(), c.n};
            CVec mean(c.count);
            wf::RVec var(c.count);
            Found found;
            auto ends = [&](std::size_t block, const cplx* given) {
                for (const std::size_t j0 : starts) {
                    wf::eq::detectChains(b.y.data(), ch, 0, 1, c.D, b.xbar.data(), b.v.data(), 0.1,
                                         (c.from + j0) % c.n, c.ends, b.points.data() + j0 * c.M,
                                         c.M, work, mean.data(), var.data(), given, block);
                    found.emplace_back(CVec(mean.begin(), mean.begin() + c.ends),
                                       wf::RVec(var.begin(), var.begin() + c.ends));
                }
            };
            auto whole = [&](std::size_t block, std::size_t count) {
                wf::eq::detectChains(b.y.data(), ch, 0, 1, c.D, b.xbar.data(), other.data(), 0.1,
                                     c.from, count, b.points.data(), c.M, work, mean.data(),
                                     var.data(), rest.data(), block);
                found.emplace_back(CVec(mean.begin(), mean.begin() + count),
                                   wf::RVec(var.begin(), var.begin() + count));
            };
            whole(1, c.count);
            ends(2, rest.data());
            whole(2, c.count);
            ends(2, rest.data());
            ends(wf::eq::kNoBlock, nullptr);
            // Half the block read: its squares kept for the whole of it, which the ends then read
            // outside that half (where the block before had other squares).
            for (std::size_t i = 2 * c.n; i < gains.size(); ++i) gains[i] *= 1.5;
            whole(4, c.count);
            std::copy(b.gains.begin(), b.gains.end(), gains.begin());
            whole(3, (c.n + 1) / 2 - c.D);
            ends(3, rest.data());
            return found;
        };
        const Found reference = run(wf::cpu::Isa::generic);
        const std::size_t S = std::size(starts);
        ASSERT_EQ(reference.size(), 4 + 4 * S);
        for (std::size_t k = 0; k < S; ++k) {
            EXPECT_TRUE(reference[1 + k] == reference[2 + S + k]) << c.n << " " << k;
            EXPECT_TRUE(reference[1 + k] == reference[2 + 2 * S + k]) << c.n << " " << k;
            EXPECT_TRUE(reference[1 + k] == reference[4 + 3 * S + k]) << c.n << " " << k;
            CVec ref(c.ends);
            wf::RVec refVar(c.ends);
            wf::eq::detectChainsReference(b.y.data(), b.taps(), 0, 1, c.D, b.xbar.data(),
                                          b.v.data(), 0.1, (c.from + starts[k]) % c.n, c.ends,
                                          b.points.data() + starts[k] * c.M, c.M, ref.data(),
                                          refVar.data());
            for (std::size_t j = 0; j < c.ends; ++j) {
                EXPECT_NEAR(std::abs(reference[1 + k].first[j] - ref[j]), 0, 1e-9) << c.n;
                EXPECT_NEAR(reference[1 + k].second[j], refVar[j], 1e-9) << c.n;
            }
        }
        for (const wf::cpu::Isa isa : wf::cpu::runnable())
            EXPECT_TRUE(run(isa) == reference) << wf::cpu::name(isa) << ", " << c.n;
    }
}

// A tap's figures over a block: every level gives the generic form's to the bit, the power of
// the gains included, for blocks whose data frame leaves tails past four at both ends and for
// short ones (no group of four at all); and they are the sums they stand for.
TEST(EqualizerKernels, GainFiguresMatchTheGenericFormToTheBit) {
    struct Case {
        std::size_t n, d0, U;
    };
    wf::TwisterHost host(9);
    for (const Case& c : {Case{2448, 135, 2176}, Case{23, 6, 13}, Case{3, 1, 1}}) {
        CVec g(c.n);
        for (cplx& x : g) x = {host.normal(), host.normal()};
        auto run = [&](wf::cpu::Isa isa) {
            wf::cpu::ScopedIsa level(isa);
            const wf::eq::GainFigures f = wf::eq::gainFigures(g.data(), c.n, c.d0, c.U);
            return std::tuple{f.mean, f.dataMean, f.drift, f.dataDrift, f.rate, f.power};
        };
        const auto reference = run(wf::cpu::Isa::generic);
        for (const wf::cpu::Isa isa : wf::cpu::runnable())
            EXPECT_TRUE(run(isa) == reference) << wf::cpu::name(isa) << ", " << c.n;
        cplx mean{}, dataMean{};
        for (std::size_t i = 0; i < c.n; ++i) mean += g[i];
        for (std::size_t i = c.d0; i < c.d0 + c.U; ++i) dataMean += g[i];
        mean /= static_cast<double>(c.n);
        dataMean /= static_cast<double>(c.U);
        double drift = 0, dataDrift = 0, rate = 0, power = 0;
        for (std::size_t i = 0; i < c.n; ++i) {
            drift += std::norm(g[i] - mean);
            power += std::norm(g[i]);
            if (i > 0) rate += std::norm(g[i] - g[i - 1]);
            if (i >= c.d0 && i < c.d0 + c.U) dataDrift += std::norm(g[i] - dataMean);
        }
        const auto [m, dm, d, dd, r, p] = reference;
        EXPECT_NEAR(std::abs(m - mean), 0, 1e-12);
        EXPECT_NEAR(std::abs(dm - dataMean), 0, 1e-12);
        EXPECT_NEAR(d, drift, 1e-12 * drift);
        EXPECT_NEAR(dd, dataDrift, 1e-12 * dataDrift);
        EXPECT_NEAR(r, rate, 1e-12 * rate);
        EXPECT_NEAR(p, power, 1e-12 * power);
    }
}

// The means and powers of a tracked block's taps at every level as the generic figures of one
// tap give them, for blocks whose runs (head, data, tail) take more steps of four than the
// powers (every length a multiple of four), as many, and fewer.
TEST(EqualizerKernels, TapMeansMatchTheFiguresOfOneTap) {
    struct Layout {
        std::size_t n, d0, U;
    };
    const Layout layouts[] = {{2448, 136, 2176}, {132, 8, 116}, {131, 9, 113}, {40, 3, 30}};
    wf::TwisterHost host(8);
    for (const Layout& l : layouts) {
        CVec g(3 * l.n);
        for (cplx& v : g) v = {host.normal(), host.normal()};
        const cplx* taps[] = {g.data(), g.data() + l.n, g.data() + 2 * l.n};
        for (const wf::cpu::Isa isa : wf::cpu::runnable()) {
            wf::cpu::ScopedIsa level(isa);
            wf::eq::GainFigures means[3];
            wf::eq::gainMeans(taps, 3, l.n, l.d0, l.U, means);
            for (std::size_t t = 0; t < 3; ++t) {
                wf::cpu::ScopedIsa generic(wf::cpu::Isa::generic);
                const wf::eq::GainFigures one = wf::eq::gainFigures(taps[t], l.n, l.d0, l.U);
                EXPECT_TRUE(std::tuple(means[t].mean, means[t].dataMean, means[t].power) ==
                            std::tuple(one.mean, one.dataMean, one.power))
                    << wf::cpu::name(isa) << ", n " << l.n << ", tap " << t;
            }
        }
    }
}

// Several taps' figures at once (in pairs and one alone, or the means up to eight side by side,
// at the faster levels) are each tap's own, to the bit, at every level, the means and power
// alone too; and the weak taps' part subtracted position by position is subtractRun's, tap after
// tap in the order listed, for taps that wrap round the block, none wrapping, and none listed, over
// the whole block or a stretch of it.
TEST(EqualizerKernels, SeveralTapsAtOnceMatchOneAtATime) {
    wf::TwisterHost host(4);
    const std::size_t n = 131, d0 = 9, U = 113;
    CVec g(5 * n), y(n), x(n);
    for (cplx& v : g) v = {host.normal(), host.normal()};
    for (cplx& v : y) v = {host.normal(), host.normal()};
    for (cplx& v : x) v = {host.normal(), host.normal()};
    const std::size_t shifts[] = {0, 96, 1, n - 1, 17};
    const wf::eq::SymbolTaps ch{g.data(), shifts, 5, n};
    struct Listed {
        std::vector<std::size_t> which;
    };
    for (const wf::cpu::Isa isa : wf::cpu::runnable()) {
        wf::cpu::ScopedIsa level(isa);
        for (std::size_t count = 1; count <= 11; ++count) {
            std::vector<const cplx*> taps(count);
            for (std::size_t t = 0; t < count; ++t) taps[t] = g.data() + (4 - t % 5) * n;
            std::vector<wf::eq::GainFigures> f(count), means(count);
            wf::eq::gainFigures(taps.data(), count, n, d0, U, f.data());
            wf::eq::gainMeans(taps.data(), count, n, d0, U, means.data());
            for (std::size_t t = 0; t < count; ++t) {
                wf::cpu::ScopedIsa generic(wf::cpu::Isa::generic);
                const wf::eq::GainFigures one = wf::eq::gainFigures(taps[t], n, d0, U);
                EXPECT_TRUE(std::tuple(f[t].mean, f[t].dataMean, f[t].drift, f[t].dataDrift,
                                       f[t].rate, f[t].power) ==
                            std::tuple(one.mean, one.dataMean, one.drift, one.dataDrift, one.rate,
                                       one.power))
                    << wf::cpu::name(isa) << ", " << count << ", " << t;
                // The means and the power alone: the same, the change's figures NaN.
                const wf::eq::GainFigures& m = means[t];
                EXPECT_TRUE(std::tuple(m.mean, m.dataMean, m.power) ==
                            std::tuple(one.mean, one.dataMean, one.power))
                    << wf::cpu::name(isa) << ", " << count << ", " << t;
                EXPECT_TRUE(std::isnan(m.drift) && std::isnan(m.dataDrift) && std::isnan(m.rate));
            }
        }
        for (const Listed& l : {Listed{{3, 0, 2, 4}}, Listed{{0}}, Listed{{}}, Listed{{1, 4}}}) {
            CVec rest(n), expected = y;
            wf::eq::subtractTaps(y.data(), ch, l.which.data(), l.which.size(), x.data(),
                                 rest.data());
            for (const std::size_t t : l.which) {
                wf::cpu::ScopedIsa generic(wf::cpu::Isa::generic);
                const std::size_t s = shifts[t];
                wf::eq::subtractRun(g.data() + t * n, x.data() + (n - s), s, expected.data());
                wf::eq::subtractRun(g.data() + t * n + s, x.data(), n - s, expected.data() + s);
            }
            EXPECT_TRUE(rest == expected) << wf::cpu::name(isa) << ", " << l.which.size();
            // Over a stretch alone, the same values there and the rest left: stretches that
            // start at 0, cross a tap's wrap (shift 96, 17), end at n, hold one position or none.
            struct Stretch {
                std::size_t from, to;
            };
            for (const Stretch& r : {Stretch{0, 40}, Stretch{90, 100}, Stretch{10, 131},
                                     Stretch{0, 131}, Stretch{57, 58}, Stretch{60, 60}}) {
                CVec part(n, cplx{7, -7});
                wf::eq::subtractTapsOver(y.data(), ch, l.which.data(), l.which.size(), x.data(),
                                         r.from, r.to - r.from, part.data());
                for (std::size_t i = 0; i < n; ++i)
                    EXPECT_EQ(part[i], i >= r.from && i < r.to ? expected[i] : cplx(7, -7))
                        << wf::cpu::name(isa) << ", " << l.which.size() << ", " << r.from << ", "
                        << i;
            }
        }
    }
}

// The weak taps' part over a stretch alone is subtractTaps' there, to the bit at every level, and
// leaves the other positions as they were: stretches within the block, wrapping round it, of one
// position, empty and whole.
TEST(EqualizerKernels, SubtractionOverAStretchMatchesTheWholeBlock) {
    wf::TwisterHost host(11);
    const std::size_t n = 131;
    CVec g(5 * n), y(n), x(n);
    for (cplx& v : g) v = {host.normal(), host.normal()};
    for (cplx& v : y) v = {host.normal(), host.normal()};
    for (cplx& v : x) v = {host.normal(), host.normal()};
    const std::size_t shifts[] = {0, 96, 1, n - 1, 17};
    const wf::eq::SymbolTaps ch{g.data(), shifts, 5, n};
    const std::size_t which[] = {3, 0, 2, 4};
    CVec whole(n);
    {
        wf::cpu::ScopedIsa generic(wf::cpu::Isa::generic);
        wf::eq::subtractTaps(y.data(), ch, which, 4, x.data(), whole.data());
    }
    struct Stretch {
        std::size_t from, len;
    };
    for (const wf::cpu::Isa isa : wf::cpu::runnable()) {
        wf::cpu::ScopedIsa level(isa);
        for (const Stretch s : {Stretch{9, 40}, Stretch{100, 60}, Stretch{130, 1}, Stretch{5, 0},
                                Stretch{0, n}, Stretch{77, n}, Stretch{n + 3, 20}}) {
            const cplx mark{-7, 7};
            CVec rest(n, mark);
            wf::eq::subtractTapsOver(y.data(), ch, which, 4, x.data(), s.from, s.len, rest.data());
            for (std::size_t i = 0; i < n; ++i) {
                const bool inside = (i + 2 * n - s.from % n) % n < s.len;
                EXPECT_TRUE(rest[i] == (inside ? whole[i] : mark))
                    << wf::cpu::name(isa) << ", from " << s.from << ", len " << s.len << ", " << i;
            }
        }
        CVec rest(n);
        EXPECT_THROW(
            wf::eq::subtractTapsOver(y.data(), ch, which, 4, x.data(), 0, n + 1, rest.data()),
            wf::Error);
    }
}

// A block channel of the given degree and taps with random coefficients over n symbols.
wf::eq::BlockChannel randomBlockChannel(std::size_t n, std::size_t degree, std::size_t taps,
                                        wf::TwisterHost& host) {
    wf::eq::BlockChannel bc;
    bc.length = n;
    bc.degree = degree;
    bc.tau0 = -0.5 * static_cast<double>(n - 1) / 2448.5;
    bc.tauStep = 1 / 2448.5;
    bc.coef.assign(degree + 1, CVec(taps));
    for (std::size_t t = 0; t < taps; ++t) {
        bc.delays.push_back(static_cast<std::ptrdiff_t>(3 * t) - 2);
        for (std::size_t p = 0; p <= degree; ++p) bc.coef[p][t] = {host.normal(), host.normal()};
    }
    return bc;
}

// The moments of a stretch and of one within it in one sweep are those of a sweep each, to the
// bit: every degree, the inner stretch at either end, inside, or the whole.
TEST(EqualizerKernels, NestedMomentsMatchASweepEachToTheBit) {
    struct Case {
        std::size_t n, from, to, innerFrom, innerTo;
    };
    wf::TwisterHost host(4);
    for (std::size_t degree = 0; degree < wf::eq::kNodes; ++degree)
        for (const Case& c : {Case{2448, 0, 2448, 136, 2312}, Case{2448, 0, 2448, 0, 2448},
                              Case{2520, 10, 900, 10, 11}, Case{2520, 10, 900, 400, 900}}) {
            const wf::eq::BlockChannel bc = randomBlockChannel(c.n, degree, 1, host);
            wf::eq::Moments outer, inner;
            wf::eq::nestedMoments(bc, c.from, c.to, c.innerFrom, c.innerTo, outer, inner);
            const wf::eq::Moments o = wf::eq::moments(bc, c.from, c.to);
            const wf::eq::Moments i = wf::eq::moments(bc, c.innerFrom, c.innerTo);
            for (std::size_t p = 0; p < wf::eq::kMoments; ++p) {
                EXPECT_EQ(outer.m[p], o.m[p]) << degree << " " << c.innerFrom << " " << p;
                EXPECT_EQ(inner.m[p], i.m[p]) << degree << " " << c.innerFrom << " " << p;
            }
        }
}

// The polynomial's gains at every level as the generic form gives them, to the bit, for every
// degree, one tap and several, lengths with and without a tail past groups of four, eight and 32
// (the AVX-512 form's four steps side by side) and shorter than one group; and they are the
// polynomial at each symbol.
TEST(EqualizerKernels, TapGainsMatchTheGenericFormToTheBit) {
    wf::TwisterHost host(12);
    for (std::size_t degree = 0; degree < wf::eq::kNodes; ++degree)
        for (const std::size_t n :
             {std::size_t{2448}, std::size_t{2447}, std::size_t{45}, std::size_t{3}})
            for (const std::size_t taps : {std::size_t{1}, std::size_t{5}}) {
                const wf::eq::BlockChannel bc = randomBlockChannel(n, degree, taps, host);
                auto run = [&](wf::cpu::Isa isa) {
                    wf::cpu::ScopedIsa level(isa);
                    CVec g;
                    wf::eq::tapGains(bc, g);
                    return g;
                };
                const CVec reference = run(wf::cpu::Isa::generic);
                for (const wf::cpu::Isa isa : wf::cpu::runnable())
                    EXPECT_TRUE(run(isa) == reference)
                        << wf::cpu::name(isa) << ", " << degree << ", " << n << ", " << taps;
                double worst = 0;
                for (std::size_t t = 0; t < taps; ++t)
                    for (std::size_t i = 0; i < n; ++i) {
                        cplx h{};
                        for (std::size_t p = 0; p <= degree; ++p)
                            h += bc.coef[p][t] * std::pow(bc.tau(i), static_cast<double>(p));
                        worst = std::max(worst, std::abs(h - reference[t * n + i]));
                    }
                EXPECT_LT(worst, 1e-12) << degree << ", " << n << ", " << taps;
            }
}

// The received block less the priors through the channel, through gains that change and
// through the mean taps, with delays on both sides of 0 and one past the block's length: every
// level's value is each tap's product taken off in the order of the taps, the generic one
// rounding each operation and the AVX2 one fusing the product's first term (to the bit); over a
// stretch of the block, the same values there.
TEST(EqualizerKernels, ResidualMatchesTheTapsInTurn) {
    wf::TwisterHost host(8);
    for (const std::size_t n : {std::size_t{2448}, std::size_t{37}}) {
        wf::eq::BlockChannel bc = randomBlockChannel(n, 0, 5, host);
        bc.delays = {-3, 0, 1, 8, static_cast<std::ptrdiff_t>(n) + 2};
        CVec y(n), x(n), gains(5 * n), mean(5);
        for (cplx& v : y) v = {host.normal(), host.normal()};
        for (cplx& v : x) v = {host.normal(), host.normal()};
        for (cplx& v : gains) v = {host.normal(), host.normal()};
        for (cplx& v : mean) v = {host.normal(), host.normal()};
        for (const bool varying : {true, false}) {
            const CVec g = varying ? gains : CVec{};
            auto tap = [&](std::size_t t, std::size_t i) {
                return varying ? gains[t * n + i] : mean[t];
            };
            for (const wf::cpu::Isa isa : wf::cpu::runnable()) {
                wf::cpu::ScopedIsa level(isa);
                CVec res(n);
                wf::eq::residual(bc, mean, g, y.data(), x, res);
                const bool fused = isa >= wf::cpu::Isa::avx2;
                for (std::size_t i = 0; i < n; ++i) {
                    double re = y[i].real(), im = y[i].imag();
                    for (std::size_t t = 0; t < 5; ++t) {
                        const cplx h = tap(t, i);
                        const cplx v =
                            x[wf::eq::circular(static_cast<std::ptrdiff_t>(i) - bc.delays[t], n)];
                        if (fused) {
                            re -= std::fma(h.real(), v.real(), -(h.imag() * v.imag()));
                            im -= std::fma(h.real(), v.imag(), h.imag() * v.real());
                        } else {
                            re -= h.real() * v.real() - h.imag() * v.imag();
                            im -= h.real() * v.imag() + h.imag() * v.real();
                        }
                    }
                    ASSERT_EQ(res[i], cplx(re, im))
                        << wf::cpu::name(isa) << ", " << n << ", " << varying << ", " << i;
                }
                // Over a stretch alone (one that starts and ends between the taps' wraps, and
                // one past the end): the same values there, the rest left as it was.
                for (const auto& [from, to] :
                     {std::pair{std::size_t{2}, n - 3}, std::pair{n / 2, n + 4}}) {
                    CVec part(n, cplx{7, -7});
                    wf::eq::residual(bc, mean, g, y.data(), x, from, to, part);
                    for (std::size_t i = 0; i < n; ++i)
                        ASSERT_EQ(part[i], i >= from && i < to ? res[i] : cplx(7, -7))
                            << wf::cpu::name(isa) << ", " << n << ", " << from << ", " << i;
                }
            }
        }
    }
}

// The block transform of the taps at every level: each tap's term taken off in turn as in the
// residual (the AVX2 form fusing the product's first term, to the bit), and the transform it
// stands for.
TEST(EqualizerKernels, SpectrumMatchesTheTapsInTurn) {
    wf::TwisterHost host(10);
    for (const std::size_t n : {std::size_t{2448}, std::size_t{37}}) {
        wf::eq::BlockChannel bc = randomBlockChannel(n, 0, 6, host);
        CVec taps(6);
        for (cplx& v : taps) v = {host.normal(), host.normal()};
        wf::eq::Transform tr(n);
        for (const wf::cpu::Isa isa : wf::cpu::runnable()) {
            wf::cpu::ScopedIsa level(isa);
            CVec H;
            wf::eq::spectrum(bc, taps, tr, H);
            const bool fused = isa >= wf::cpu::Isa::avx2;
            for (std::size_t k = 0; k < n; ++k) {
                double re = 0, im = 0;
                cplx direct{};
                for (std::size_t t = 0; t < 6; ++t) {
                    const cplx c = -taps[t];
                    const wf::RVec& ph = tr.phasorsOf(wf::eq::circular(bc.delays[t], n));
                    const cplx e(ph[k], ph[n + k]);
                    if (fused) {
                        re -= std::fma(c.real(), e.real(), -(c.imag() * e.imag()));
                        im -= std::fma(c.real(), e.imag(), c.imag() * e.real());
                    } else {
                        re -= c.real() * e.real() - c.imag() * e.imag();
                        im -= c.real() * e.imag() + c.imag() * e.real();
                    }
                    direct +=
                        taps[t] * std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k) *
                                                      static_cast<double>(bc.delays[t]) /
                                                      static_cast<double>(n));
                }
                ASSERT_EQ(H[k], cplx(re, im)) << wf::cpu::name(isa) << ", " << n << ", " << k;
                ASSERT_NEAR(std::abs(H[k] - direct), 0, 1e-12) << k;
            }
        }
    }
}

// Several spectra at once, as the parts of a frame form them, each as spectrum gives it alone
// (to the bit) at every level: from one set to more than one pass's worth, over lengths with and
// without a tail past the vector width, and over more taps than the phasors serve.
TEST(EqualizerKernels, SpectraMatchOneAtATime) {
    wf::TwisterHost host(12);
    for (const std::size_t n : {std::size_t{2448}, std::size_t{37}})
        for (const std::size_t taps : {std::size_t{0}, std::size_t{7}, std::size_t{33}}) {
            const wf::eq::BlockChannel bc = randomBlockChannel(n, 0, taps, host);
            std::vector<CVec> sets(9, CVec(taps));
            for (CVec& set : sets)
                for (cplx& v : set) v = {host.normal(), host.normal()};
            wf::eq::Transform tr(n);
            for (const wf::cpu::Isa isa : wf::cpu::runnable()) {
                wf::cpu::ScopedIsa level(isa);
                for (const std::size_t count : {1, 3, 4, 5, 9}) {
                    std::vector<CVec> H(count, CVec(3, cplx{1, 1}));
                    std::vector<const CVec*> in;
                    std::vector<CVec*> out;
                    for (std::size_t p = 0; p < count; ++p) {
                        in.push_back(&sets[p]);
                        out.push_back(&H[p]);
                    }
                    wf::eq::spectra(bc, in.data(), count, tr, out.data());
                    for (std::size_t p = 0; p < count; ++p) {
                        CVec alone;
                        wf::eq::spectrum(bc, sets[p], tr, alone);
                        ASSERT_TRUE(H[p] == alone) << wf::cpu::name(isa) << ", " << n << ", "
                                                   << taps << ", " << count << ", " << p;
                    }
                }
            }
        }
}

// The filter's output over a stretch of the block as the whole inverse transform gives it there,
// to the bit: z = IFFT(conj(H) R / (nu |H|^2 + q)).
TEST(EqualizerKernels, FilterPassMatchesTheWholeInverseOverItsStretch) {
    wf::TwisterHost host(13);
    const std::size_t n = 2448;
    CVec H(n), R(n);
    for (cplx& v : H) v = {host.normal(), host.normal()};
    for (cplx& v : R) v = {host.normal(), host.normal()};
    wf::RVec invs, spare;
    wf::eq::chooseRegularisation(H, 0.5, 0.05, 0, 0, invs, spare);
    wf::FftPlan plan(n);
    CVec W(n), whole(n);
    for (std::size_t k = 0; k < n; ++k) W[k] = std::conj(std::conj(H[k]) * R[k] * invs[k]);
    plan.inverseOfConjugate(W.data(), whole.data());
    for (const auto& [from, to] :
         {std::pair<std::size_t, std::size_t>{0, n}, {136, 680}, {2000, 2448}}) {
        CVec Z, z;
        wf::eq::filterPass(plan, H, R, invs, Z, z, from, to);
        for (std::size_t i = from; i < to; ++i) {
            ASSERT_NEAR(std::abs(z[i] - whole[i]), 0, 1e-12) << i;
        }
        CVec conjIn(Z);
        CVec same(n);
        plan.inverseOfConjugate(conjIn.data(), same.data());
        for (std::size_t i = from; i < to; ++i) ASSERT_EQ(z[i], same[i]) << from << ", " << i;
    }
}

// The parts' searches side by side give each part's q, figures and reciprocals as its own search
// does, to the bit, at every level: parts whose searches stop at different steps (a slope that
// makes some double several times, a part in a deep fade, one with a NaN bin, one at q = 0),
// spectra of one bin, of a few and of the block length, one part alone (its own vector form),
// fewer and more parts than vector lanes.
TEST(EqualizerKernels, RegularisationsSideBySideMatchEachAlone) {
    wf::TwisterHost host(17);
    for (const std::size_t n : {std::size_t{2448}, std::size_t{6}, std::size_t{1}}) {
        std::vector<CVec> H(6, CVec(n));
        for (std::size_t p = 0; p < H.size(); ++p)
            for (std::size_t k = 0; k < n; ++k)
                H[p][k] = (0.3 + 0.2 * static_cast<double>(p)) *
                          cplx(host.normal(), host.normal()) *
                          std::polar(1.0, 0.01 * static_cast<double>(k * p));
        for (cplx& v : H[2]) v *= 1e-5;  // lost in a fade
        H[4][n / 2] = {NAN, 0};
        const double white[] = {0.05, 0.01, 0.03, 0, 0.2, 0.004};
        const double floor[] = {0, 0.02, 0, 0, 0, 1e-9};
        for (const double slope : {0.0, 2e-4, 0.05})
            for (const std::size_t count :
                 {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{6}})
                for (const wf::cpu::Isa isa : wf::cpu::runnable()) {
                    wf::cpu::ScopedIsa level(isa);
                    std::vector<wf::RVec> invs(count), spare(count);
                    std::vector<const CVec*> in;
                    std::vector<wf::RVec*> pi, ps;
                    for (std::size_t p = 0; p < count; ++p) {
                        in.push_back(&H[p]);
                        pi.push_back(&invs[p]);
                        ps.push_back(&spare[p]);
                    }
                    std::vector<wf::eq::Regularised> out(count);
                    wf::eq::chooseRegularisations(in.data(), count, 0.7, white, slope, floor,
                                                  pi.data(), ps.data(), out.data());
                    for (std::size_t p = 0; p < count; ++p) {
                        wf::RVec aloneInvs, aloneSpare;
                        const auto alone = wf::eq::chooseRegularisation(
                            H[p], 0.7, white[p], slope, floor[p], aloneInvs, aloneSpare);
                        const std::string at = std::string(wf::cpu::name(isa)) + ", " +
                                               std::to_string(n) + ", " + std::to_string(slope) +
                                               ", " + std::to_string(count) + ", " +
                                               std::to_string(p);
                        ASSERT_EQ(out[p].q, alone.q) << at;
                        ASSERT_EQ(std::bit_cast<std::uint64_t>(out[p].figures.gain),
                                  std::bit_cast<std::uint64_t>(alone.figures.gain))
                            << at;
                        ASSERT_EQ(std::bit_cast<std::uint64_t>(out[p].figures.error),
                                  std::bit_cast<std::uint64_t>(alone.figures.error))
                            << at;
                        ASSERT_EQ(std::bit_cast<std::uint64_t>(out[p].figures.length),
                                  std::bit_cast<std::uint64_t>(alone.figures.length))
                            << at;
                        ASSERT_TRUE(std::equal(invs[p].begin(), invs[p].end(), aloneInvs.begin(),
                                               aloneInvs.end(),
                                               [](double a, double b) {
                                                   return std::bit_cast<std::uint64_t>(a) ==
                                                          std::bit_cast<std::uint64_t>(b);
                                               }))
                            << at;
                    }
                }
    }
}

// The filter's products and scaling and the cancellation through the mean channel give at every
// level the generic form's values to the bit, signed zeros included (a product whose terms cancel
// exactly, zero bins), over lengths with and without a tail.
TEST(EqualizerKernels, FilterProductsMatchTheGenericForm) {
    wf::TwisterHost host(19);
    for (const std::size_t n : {std::size_t{2448}, std::size_t{7}}) {
        CVec H(n), R(n), X(n);
        wf::RVec invs(n);
        for (std::size_t k = 0; k < n; ++k) {
            H[k] = {host.normal(), host.normal()};
            R[k] = {host.normal(), host.normal()};
            X[k] = {host.normal(), host.normal()};
            invs[k] = host.uniform();
        }
        H[1] = {1, 2};  // hr ri = hi rr and hr xr = hi xi: terms that cancel exactly
        R[1] = {0.5, 1};
        X[1] = {2, 1};
        H[3] = {-0.0, 0.0};
        R[n - 1] = {0.0, -0.0};
        auto same = [](const CVec& a, const CVec& b) {
            return a.size() == b.size() &&
                   std::memcmp(a.data(), b.data(), a.size() * sizeof(cplx)) == 0;
        };
        CVec wantZ, wantZz, wantR;  // wantZz: working space
        wf::FftPlan plan(n);
        {
            wf::cpu::ScopedIsa level(wf::cpu::Isa::generic);
            wf::eq::filterPass(plan, H, R, invs, wantZ, wantZz, 1, n);
            wf::eq::lessProducts(R, H, X, wantR);
        }
        for (const wf::cpu::Isa isa : wf::cpu::runnable()) {
            wf::cpu::ScopedIsa level(isa);
            CVec Z, z, less;
            wf::eq::filterPass(plan, H, R, invs, Z, z, 1, n);
            wf::eq::lessProducts(R, H, X, less);
            EXPECT_TRUE(same(Z, wantZ)) << wf::cpu::name(isa) << ", " << n;
            EXPECT_TRUE(same(less, wantR)) << wf::cpu::name(isa) << ", " << n;
            // The transform is the level's own; the scaling of every value read is conj(z) / n.
            CVec t(n);
            plan.forward(Z.data(), t.data());
            const double scale = 1.0 / static_cast<double>(n);
            for (std::size_t k = 1; k < n; ++k) t[k] = std::conj(t[k]) * scale;
            EXPECT_TRUE(same(z, t)) << wf::cpu::name(isa) << ", " << n;
        }
    }
}

// The filter's reciprocals 1 / (nu |H|^2 + q) at every level, 0 where that is not positive (a
// zero bin with q = 0, a NaN bin): the generic form rounding each operation, the AVX2 one with
// den = fma(fma(re, re, im im), nu, q) (to the bit), over lengths with and without a tail.
TEST(EqualizerKernels, FilterReciprocalsMatchTheirFormula) {
    wf::TwisterHost host(11);
    for (const std::size_t n : {std::size_t{2448}, std::size_t{7}})
        for (const double q : {0.0, 0.03}) {
            CVec H(n);
            for (cplx& v : H) v = {host.normal(), host.normal()};
            H[1] = 0;
            H[n - 2] = {NAN, 0};
            const double nu = 0.4;
            for (const wf::cpu::Isa isa : wf::cpu::runnable()) {
                wf::cpu::ScopedIsa level(isa);
                wf::RVec invs, spare;
                wf::eq::chooseRegularisation(H, nu, q, 0, 0, invs, spare);
                ASSERT_EQ(invs.size(), n);
                const bool fused = isa >= wf::cpu::Isa::avx2;
                for (std::size_t k = 0; k < n; ++k) {
                    const double re = H[k].real(), im = H[k].imag();
                    const double den = fused ? std::fma(std::fma(re, re, im * im), nu, q)
                                             : nu * (re * re + im * im) + q;
                    ASSERT_EQ(invs[k], den > 0 ? 1.0 / den : 0.0)
                        << wf::cpu::name(isa) << ", " << n << ", " << q << ", " << k;
                }
            }
        }
}

// The filter's unbiased outputs at every level as the generic form gives them, to the bit, over
// runs with and without a tail past the vector width.
TEST(EqualizerKernels, UnbiasedOutputsMatchTheGenericFormToTheBit) {
    wf::TwisterHost host(5);
    for (const std::size_t count :
         {std::size_t{1}, std::size_t{2}, std::size_t{37}, std::size_t{2176}}) {
        CVec z(count), xbar(count);
        for (std::size_t k = 0; k < count; ++k) {
            z[k] = {host.normal(), host.normal()};
            xbar[k] = {host.normal(), host.normal()};
        }
        const double gain = 0.3 + host.uniform();
        auto run = [&](wf::cpu::Isa isa) {
            wf::cpu::ScopedIsa level(isa);
            CVec out(count);
            wf::eq::unbiased(z.data(), xbar.data(), gain, count, out.data());
            return out;
        };
        const CVec reference = run(wf::cpu::Isa::generic);
        for (const wf::cpu::Isa isa : wf::cpu::runnable())
            EXPECT_TRUE(run(isa) == reference) << wf::cpu::name(isa) << ", " << count;
        for (std::size_t k = 0; k < count; ++k)
            ASSERT_NEAR(std::abs(reference[k] - (z[k] + gain * xbar[k]) / gain), 0, 1e-14) << k;
    }
}

// One huge sample: refused above 1e100 (where the sums of powers would overflow and the output
// turn to NaN); below, the call returns finite values.
TEST(Equalizer, RefusesSamplesTooLargeToEqualize) {
    const Stream s = makeStream(record(), 2, 5);
    for (const double big : {1e308, -1e308, 1e101}) {
        for (const bool imaginary : {false, true}) {
            CVec y = s.symbols;
            y[3000] = imaginary ? cplx{0, big} : cplx{big, 0};
            wf::test::expectError([&] { wf::wfEqualize(y, record()); }, "wf:badArgument",
                                  wf::test::Part("SymbolsIn(3001)"));
        }
    }
    CVec y = s.symbols;
    y[3000] = 1e99;
    const wf::EqualizeResult r = wf::wfEqualize(y, record());
    for (std::size_t i = 0; i < r.out.size(); ++i) {
        ASSERT_TRUE(std::isfinite(r.out[i].real()) && std::isfinite(r.out[i].imag())) << i;
        ASSERT_TRUE(std::isfinite(r.noiseVariance[i])) << i;
    }
}

// The nearest points of a run, and the spread about them, at every level as the generic forms
// give them, to the bit: every alphabet, with and without the lost ones left out (a NaN
// variance among them), over lengths that leave a tail past the vector width, from a position
// inside the frame.
TEST(EqualizerKernels, NearestPointsAndTheSpreadMatchTheGenericFormToTheBit) {
    for (double bits : {1.0, 2.0, 3.0}) {
        wf::Milstd m = record();
        m.bitsToSym = bits;
        const std::size_t U = m.scrambler.size();
        wf::DataAlphabet alphabet(m, U);
        wf::TwisterHost host(6);
        for (const std::size_t count : {std::size_t{1}, std::size_t{4}, std::size_t{37}, U - 3}) {
            CVec z(count);
            wf::RVec variance(count);
            for (std::size_t k = 0; k < count; ++k) {
                z[k] = {host.normal(), host.normal()};
                variance[k] = k % 7 == 3 ? NAN : 2 * host.uniform();
            }
            auto run = [&](wf::cpu::Isa isa) {
                wf::cpu::ScopedIsa level(isa);
                CVec points(count);
                alphabet.nearestPoints(z.data(), 3, count, points.data());
                return std::tuple{points,
                                  alphabet.missPower(z.data(), variance.data(), 1.0, 3, count),
                                  alphabet.missPower(z.data(), nullptr, 0, 3, count)};
            };
            const auto reference = run(wf::cpu::Isa::generic);
            for (const wf::cpu::Isa isa : wf::cpu::runnable())
                EXPECT_TRUE(run(isa) == reference)
                    << wf::cpu::name(isa) << ", " << bits << ", " << count;
        }
    }
}

// The four-point soft means: every level from AVX2 up gives the AVX2 form's to the bit (the
// generic form's exponential rounds its own way, within 1e-9), over lengths that leave a tail
// past each vector width, with a noise that holds over a run and one that changes every symbol.
TEST(EqualizerKernels, SoftMeansMatchAcrossTheVectorLevelsToTheBit) {
    wf::Milstd m = record();
    m.bitsToSym = 2;
    const std::size_t U = m.scrambler.size();
    wf::DataAlphabet alphabet(m, U);
    wf::TwisterHost host(10);
    for (const std::size_t count : {std::size_t{3}, std::size_t{12}, std::size_t{29}, U - 5}) {
        CVec z(count);
        wf::RVec noise(count);
        for (std::size_t k = 0; k < count; ++k) {
            z[k] = {host.normal(), host.normal()};
            noise[k] = k < count / 2 ? 0.3 : 0.05 + host.uniform();
        }
        auto run = [&](wf::cpu::Isa isa) {
            wf::cpu::ScopedIsa level(isa);
            CVec means(count);
            wf::RVec variance(count);
            alphabet.softMeans(z.data(), noise.data(), 2, count, means.data(), variance.data());
            return std::tuple{means, variance};
        };
        const auto reference = run(wf::cpu::Isa::avx2);
        for (const wf::cpu::Isa isa : wf::cpu::runnable()) {
            if (isa >= wf::cpu::Isa::avx2) {
                EXPECT_TRUE(run(isa) == reference) << wf::cpu::name(isa) << ", " << count;
            }
        }
    }
}

// Soft estimates taken as priors: every level gives the generic form's priors and sums to the
// bit, with every estimate taken and with those of lost outputs (a NaN variance among them)
// left out, over lengths that leave a tail past the vector width; the sums add to what they
// are given.
TEST(EqualizerKernels, AdoptingSoftEstimatesMatchesTheGenericFormToTheBit) {
    wf::TwisterHost host(8);
    for (const std::size_t count : {std::size_t{3}, std::size_t{4}, std::size_t{2175}}) {
        CVec soft(count), xbar(count);
        wf::RVec softVariance(count), variance(count), prior(count);
        for (std::size_t k = 0; k < count; ++k) {
            soft[k] = {host.normal(), host.normal()};
            xbar[k] = {host.normal(), host.normal()};
            softVariance[k] = host.uniform();
            prior[k] = host.uniform();
            variance[k] = k % 5 == 2 ? NAN : 2 * host.uniform();
        }
        for (const bool all : {true, false}) {
            auto run = [&](wf::cpu::Isa isa) {
                wf::cpu::ScopedIsa level(isa);
                CVec x = xbar;
                wf::RVec p = prior;
                double moved = 0.5, sum = 0.25;
                wf::adoptSoft(soft.data(), softVariance.data(), variance.data(), 1.0, all, count,
                              x.data(), p.data(), moved, sum);
                return std::tuple{x, p, moved, sum};
            };
            const auto reference = run(wf::cpu::Isa::generic);
            for (const wf::cpu::Isa isa : wf::cpu::runnable())
                EXPECT_TRUE(run(isa) == reference) << wf::cpu::name(isa) << ", " << count;
            const auto& [x, p, moved, sum] = reference;
            double wantMoved = 0.5, wantSum = 0.25;
            for (std::size_t k = 0; k < count; ++k) {
                const bool taken = all || variance[k] < 1.0;
                EXPECT_EQ(x[k], taken ? soft[k] : xbar[k]);
                EXPECT_EQ(p[k], taken ? softVariance[k] : prior[k]);
                if (taken) wantMoved += std::norm(soft[k] - xbar[k]);
                wantSum += p[k];
            }
            EXPECT_EQ(moved, wantMoved);
            EXPECT_EQ(sum, wantSum);
        }
    }
}

// Every kernel level the processor runs gives the generic kernels' result: the same decisions,
// and values that differ only by the rounding of the vector exponential (within 1e-9).
TEST(EqualizerKernels, EveryLevelMatchesTheGenericKernels) {
    const wf::Milstd& m = record();
    const Stream s = makeStream(m, 3, 17);
    const Channel turning = [](std::size_t n) {
        const double t = 2 * std::numbers::pi * 0.4 * static_cast<double>(n) / 2448;
        return std::map<std::ptrdiff_t, cplx>{
            {0, std::polar(0.9, t)}, {2, std::polar(0.3, 0.5)}, {5, std::polar(0.4, -0.7 * t + 1)}};
    };
    const CVec y = received(s.symbols, turning, 1e-2);
    wf::EqualizeResult reference;
    {
        wf::cpu::ScopedIsa generic(wf::cpu::Isa::generic);
        reference = wf::wfEqualize(y, m);
    }
    for (const wf::cpu::Isa isa : wf::cpu::runnable()) {
        wf::cpu::ScopedIsa level(isa);
        const wf::EqualizeResult r = wf::wfEqualize(y, m);
        EXPECT_LT(maxError(r.out, reference.out), 1e-9) << wf::cpu::name(isa);
        EXPECT_EQ(symbolErrors(r.out, s.data), symbolErrors(reference.out, s.data))
            << wf::cpu::name(isa);
        for (std::size_t i = 0; i < r.noiseVariance.size(); ++i)
            ASSERT_NEAR(r.noiseVariance[i], reference.noiseVariance[i], 1e-9) << i;
    }
}
