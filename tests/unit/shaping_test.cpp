#include "shaping/shaping.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "core/cpu.hpp"
#include "core/error.hpp"
#include "shaping/convolution.hpp"
#include "support.hpp"

using wf::cplx;
using wf::CVec;
using wf::RVec;
using wf::VarShapping;
using wf::test::expectError;

namespace {

constexpr double kPi = 3.141592653589793;

// Plain full convolution by direct summation, j increasing: the oracle for both filters.
CVec plainConv(const CVec& a, const RVec& h) {
    if (a.size() + h.size() < 1) return {};
    CVec out(a.size() + h.size() - 1);
    for (std::size_t k = 0; k < out.size(); ++k) {
        double re = 0, im = 0;
        for (std::size_t j = 0; j < a.size(); ++j) {
            if (j > k || k - j >= h.size()) continue;
            re += a[j].real() * h[k - j];
            im += a[j].imag() * h[k - j];
        }
        out[k] = {re, im};
    }
    return out;
}

// Zero insertion then the plain convolution.
CVec plainPulseShape(const CVec& x, const RVec& h, std::size_t S) {
    CVec up(x.size() * S);
    for (std::size_t i = 0; i < x.size(); ++i) up[i * S] = x[i];
    return plainConv(up, h);
}

CVec randomSignal(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> d;
    CVec x(n);
    for (auto& v : x) v = {d(gen), d(gen)};
    return x;
}

void expectSameSamples(const CVec& got, const CVec& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        if (std::isnan(want[k].real())) {
            EXPECT_TRUE(std::isnan(got[k].real()) && std::isnan(got[k].imag())) << k;
        } else {
            ASSERT_EQ(got[k], want[k]) << "sample " << k;
        }
    }
}

double energy(const RVec& h) {
    double e = 0;
    for (double v : h) e += v * v;
    return e;
}

}  // namespace

// ---- rrc_fir and the unit-energy pulse ----

TEST(RrcFir, ZeroDelayIsOneTapOfValueOne) {
    const RVec raw = wf::rrc_fir(0.35, 0, 4);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_NEAR(raw[0], 1 - 0.35 + 4 * 0.35 / kPi, 1e-15);
    EXPECT_EQ(wf::unitEnergyPulse({0.35, 0, 4}), RVec{1.0});
}

// The general formula is the textbook root-raised-cosine response, rearranged.
TEST(RrcFir, GeneralTapsFollowTheTextbookResponse) {
    const double b = 0.35, S = 5, D = 6;
    const RVec h = wf::rrc_fir(b, D, S);
    ASSERT_EQ(h.size(), 61u);
    for (std::size_t k = 0; k < h.size(); ++k) {
        const double t = k / S - D;
        if (t == 0) continue;
        const double want =
            (std::sin(kPi * t * (1 - b)) + 4 * b * t * std::cos(kPi * t * (1 + b))) /
            (kPi * t * (1 - (4 * b * t) * (4 * b * t)));
        EXPECT_NEAR(h[k], want, 1e-13) << "tap " << k;
    }
}

// At beta = 0.25 the grid hits t = +-1 = +-1/(4 beta); those taps and their close neighbours
// take the finite limit value.
TEST(RrcFir, LimitTapsNearTheDenominatorZeros) {
    // Read at run time, so that the expected value comes from the same libm calls as the taps
    // (a compiler may fold the formula at compile time to other last bits).
    volatile double rolloff = 0.25;
    const double b = rolloff;
    const double limit = (kPi * (1 + b) * std::sin(kPi * (1 + b) / (4 * b)) -
                          kPi * (1 - b) * std::cos(kPi * (1 - b) / (4 * b)) +
                          4 * b * std::sin(kPi * (1 - b) / (4 * b))) /
                         (2 * kPi);
    const RVec h = wf::rrc_fir(b, 6, 4);
    ASSERT_EQ(h.size(), 49u);
    for (double v : h) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(h[24 + 4], limit);
    EXPECT_EQ(h[24 - 4], limit);
    for (std::size_t j = 0; j <= 24; ++j) EXPECT_EQ(h[24 + j], h[24 - j]) << j;

    // t = 1 - 1/4000 is within |d| < 0.001 of the zero: the limit again, not the general formula.
    const RVec fine = wf::rrc_fir(b, 1, 4000);
    EXPECT_EQ(fine[7999], limit);
    EXPECT_EQ(fine[1], limit);
    EXPECT_NE(fine[7996], limit);
}

TEST(RrcFir, FortyNineTapsSymmetricAboutTapTwentyFive) {
    const RVec h = wf::unitEnergyPulse({0.35, 6, 4});
    ASSERT_EQ(h.size(), 49u);
    EXPECT_EQ(*std::max_element(h.begin(), h.end()), h[24]);
    for (std::size_t j = 1; j <= 24; ++j) EXPECT_EQ(h[24 + j], h[24 - j]) << j;
}

TEST(RrcFir, HalfIntegerSpanHasTwoEqualMiddleTaps) {
    const RVec h = wf::rrc_fir(0.35, 2.5, 1);
    ASSERT_EQ(h.size(), 6u);
    EXPECT_EQ(h[2], h[3]);  // t = -0.5 and +0.5
    EXPECT_GT(h[2], h[1]);
}

TEST(RrcFir, NormalisedPulseHasUnitEnergy) {
    const VarShapping cases[] = {{0.35, 6, 4},  {0.35, 6, 5},   {0.25, 6, 4}, {0.2, 3, 7},
                                 {0.9, 1.5, 3}, {0.35, 2.5, 1}, {0.5, 10, 16}};
    for (const auto& s : cases) {
        const RVec h = wf::unitEnergyPulse(s);
        EXPECT_NEAR(energy(h), 1.0, 1e-14) << s.rolloffFactor << " " << s.pulseDelay;
    }
}

// Settings whose pulse is not finite would make every sample NaN: refused, naming the field.
TEST(RrcFir, SettingsWithoutAFinitePulseAreRefused) {
    struct Case {
        VarShapping s;
        const char* field;
    };
    const Case cases[] = {
        {{0, 2, 2}, "rolloffFactor"},         {{-0.0, 6, 5}, "rolloffFactor"},
        {{5e-324, 6, 5}, "rolloffFactor"},    {{1e308, 6, 5}, "rolloffFactor"},
        {{-1e308, 6, 5}, "rolloffFactor"},    {{NAN, 6, 5}, "rolloffFactor"},
        {{0.35, 6, 0}, "oversamplingFactor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "beta=" << c.s.rolloffFactor << " S=" << c.s.oversamplingFactor);
        const auto field = wf::test::Part(std::string("varShapping.") + c.field);
        expectError([&] { wf::unitEnergyPulse(c.s); }, wf::ids::kBadArgument, field);
        expectError([&] { wf::wfMatched(CVec(100, 1.0), c.s); }, wf::ids::kBadArgument, field);
        // wfPulseShape refuses S = 0 earlier: no sample to upsample the first symbol to.
        if (c.s.oversamplingFactor != 0)
            expectError([&] { wf::wfPulseShape(CVec(20, 1.0), c.s); }, wf::ids::kBadArgument,
                        field);
    }
    // A negative roll-off still designs a finite pulse: kept as it is.
    for (double v : wf::unitEnergyPulse({-0.35, 6, 5})) EXPECT_TRUE(std::isfinite(v));
}

TEST(RrcFir, BadTapCountsAreSizeErrors) {
    struct Case {
        double D, S;
        const char* id;
    };
    const Case cases[] = {
        {-1, 4, wf::ids::kNegativeSize},  // 2*S*D + 1 = -7
        {0.25, 1, wf::ids::kNonInteger},  // 1.5 taps
        {6, NAN, wf::ids::kNonInteger},       {6, INFINITY, wf::ids::kNonInteger},
        {0, INFINITY, wf::ids::kNonInteger},  // 0*Inf
        {1e9, 2, wf::ids::kMaxSize},          // four billion taps: refused, not allocated
        {1073741823.5, 1, wf::ids::kMaxSize},
    };
    for (const auto& c : cases) {
        {
            SCOPED_TRACE(testing::Message() << c.D << " " << c.S);
            expectError([&] { wf::rrc_fir(0.35, c.D, c.S); }, c.id);
        }
        expectError([&] { wf::wfPulseShape(CVec(100, 1.0), {0.35, c.D, c.S}); }, c.id);
        expectError([&] { wf::wfMatched(CVec(100, 1.0), {0.35, c.D, c.S}); }, c.id);
    }
}

// ---- wfPulseShape ----

TEST(PulseShape, FilterIsTheUnitEnergyPulseInBothBlocks) {
    const VarShapping s{0.35, 6, 5};
    const RVec h = wf::unitEnergyPulse(s);
    EXPECT_EQ(wf::wfPulseShape(CVec(20, 1.0), s).filter, h);
    EXPECT_EQ(wf::wfMatched(CVec(100, 1.0), s).filter, h);
}

TEST(PulseShape, OneTapAtOneSamplePerSymbolIsIdentity) {
    const CVec x = randomSignal(37, 1);
    const auto r = wf::wfPulseShape(x, {0.35, 0, 1});
    EXPECT_EQ(r.filter, RVec{1.0});
    EXPECT_EQ(r.out, x);
}

TEST(PulseShape, LengthsAndImpulseResponse) {
    const VarShapping s{0.35, 6, 4};
    CVec x(100);
    x[0] = 1;
    const auto r = wf::wfPulseShape(x, s);
    ASSERT_EQ(r.filter.size(), 49u);
    ASSERT_EQ(r.out.size(), 448u);
    for (std::size_t k = 0; k < 49; ++k) EXPECT_EQ(r.out[k], cplx(r.filter[k], 0)) << k;
    for (std::size_t k = 49; k < 448; ++k) EXPECT_EQ(r.out[k], cplx(0, 0)) << k;
}

// The zero-skipping convolution against zero insertion plus the plain sum: identical values,
// since the skipped terms are exact zeros.
TEST(PulseShape, EqualsPlainUpsampledConvolution) {
    struct Case {
        VarShapping s;
        std::size_t N;
    };
    const Case cases[] = {
        {{0.35, 6, 5}, 300},  {{0.35, 6, 4}, 100}, {{0.25, 6, 4}, 57},
        {{0.35, 2.5, 1}, 10}, {{0.5, 1.5, 3}, 41}, {{0.35, 0, 4}, 9},  // taps shorter than S
        {{0.35, 6, 2}, 13},   {{0.35, 6, 2}, 14},  {{0.2, 4, 7}, 1000},
        {{0.35, 0, 1}, 1},    {{-0.35, 2, 2}, 12},
    };
    unsigned seed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "S=" << c.s.oversamplingFactor << " D=" << c.s.pulseDelay << " N=" << c.N);
        const CVec x = randomSignal(c.N, ++seed);
        const auto r = wf::wfPulseShape(x, c.s);
        const auto S = static_cast<std::size_t>(c.s.oversamplingFactor);
        expectSameSamples(r.out, plainPulseShape(x, r.filter, S));
    }
}

// Into a kept column, whatever it held and however long it was: the value-returning form's
// samples, with fewer taps than samples per symbol (phases without a tap) too; a refusal leaves
// the column as it was.
TEST(PulseShape, IntoAKeptColumnGivesTheSameSamples) {
    const CVec x = randomSignal(300, 21);
    CVec kept(5000, cplx(3, -3));
    for (const VarShapping& s : {VarShapping{0.35, 6, 5}, VarShapping{0.35, 0, 5},
                                 VarShapping{0.5, 2, 4}, VarShapping{0.35, 6, 5}}) {
        for (std::size_t n : {300u, 40u, 13u}) {
            const CVec in(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
            wf::wfPulseShapeInto(in, s, kept, nullptr, 96);
            expectSameSamples(kept, wf::wfPulseShape(in, s).out);
            EXPECT_GE(kept.capacity(), kept.size() + 96);
        }
    }
    // Room that no vector could hold is not taken.
    wf::wfPulseShapeInto(x, {0.35, 6, 5}, kept, nullptr, SIZE_MAX);
    expectSameSamples(kept, wf::wfPulseShape(x, {0.35, 6, 5}).out);
    const CVec before = kept;
    expectError([&] { wf::wfPulseShapeInto(x, {0.35, 6, 2.5}, kept); }, wf::ids::kNonInteger);
    EXPECT_EQ(kept, before);
}

TEST(PulseShape, PeakOfEachSymbolIsDelayedBySD) {
    const VarShapping s{0.35, 6, 5};
    for (std::size_t i : {1u, 7u, 40u}) {
        CVec x(40);
        x[i - 1] = 1;
        const auto r = wf::wfPulseShape(x, s);
        const auto peak = std::max_element(
            r.out.begin(), r.out.end(), [](cplx a, cplx b) { return std::abs(a) < std::abs(b); });
        EXPECT_EQ(peak - r.out.begin() + 1, static_cast<long>((i - 1) * 5 + 1 + 30)) << i;
    }
}

// Two billion taps fit the element limit but no input is longer: refused before the pulse is
// designed (designing it first would take 16 GB and minutes).
TEST(PulseShape, HugeFilterIsRefusedWithoutBeingBuilt) {
    const VarShapping s{0.35, 5e8, 2};
    expectError([&] { wf::wfPulseShape(CVec(10, 1.0), s); }, wf::ids::kConvOrientation);
    expectError([&] { wf::wfMatched(CVec(10, 1.0), s); }, wf::ids::kConvOrientation);
}

TEST(PulseShape, SignalNotLongerThanFilterIsRefused) {
    const VarShapping s{0.35, 2, 1};  // 5 taps
    expectError([&] { wf::wfPulseShape(CVec(5, 1.0), s); }, wf::ids::kConvOrientation);
    EXPECT_EQ(wf::wfPulseShape(CVec(6, 1.0), s).out.size(), 10u);
    expectError([&] { wf::wfPulseShape(CVec(), s); }, wf::ids::kConvOrientation);
    expectError([&] { wf::wfPulseShape(CVec(), {0.35, 0, 1}); }, wf::ids::kConvOrientation);
}

TEST(PulseShape, OversamplingMustBeAPositiveWholeNumber) {
    struct Case {
        std::size_t N;
        double D, S;
        const char* id;
    };
    const Case cases[] = {
        {3, 1, 0.5, wf::ids::kNonInteger},     // N*S = 1.5
        {2, 2, 2.5, wf::ids::kNonInteger},     // N*S = 5 but S fractional
        {3, 1, 0, wf::ids::kIndexOutOfRange},  // nothing to write the symbols into
        {3, -1, -1, wf::ids::kNegativeSize},   // N*S = -3
        {1000, 1, 3e6, wf::ids::kMaxSize},     // N*S = 3e9
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.N << " " << c.S);
        expectError([&] { wf::wfPulseShape(CVec(c.N, 1.0), {0.35, c.D, c.S}); }, c.id);
    }
}

// ---- wfMatched ----

TEST(Matched, LengthsAndDelay) {
    const auto r = wf::wfMatched(CVec(448, 1.0), {0.35, 6, 4});
    EXPECT_EQ(r.filter.size(), 49u);
    EXPECT_EQ(r.out.size(), 496u);
    EXPECT_EQ(r.filterDelay, 6);  // symbol periods, not samples
}

TEST(Matched, EqualsPlainConvolution) {
    struct Case {
        VarShapping s;
        std::size_t M;
    };
    const Case cases[] = {{{0.35, 6, 5}, 1500}, {{0.35, 6, 4}, 50}, {{0.25, 6, 4}, 57},
                          {{0.35, 2.5, 1}, 7},  {{0.35, 0, 1}, 1},  {{0.2, 4, 7}, 1003},
                          {{0.5, 1.5, 3}, 11},  {{-0.35, 2, 2}, 20}};
    unsigned seed = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "S=" << c.s.oversamplingFactor << " D=" << c.s.pulseDelay << " M=" << c.M);
        const CVec a = randomSignal(c.M, ++seed);
        const auto r = wf::wfMatched(a, c.s);
        expectSameSamples(r.out, plainConv(a, r.filter));
    }
}

TEST(Matched, SignalNotLongerThanFilterIsRefused) {
    const VarShapping s{0.35, 2, 1};
    expectError([&] { wf::wfMatched(CVec(5, 1.0), s); }, wf::ids::kConvOrientation);
    expectError([&] { wf::wfMatched(CVec(), s); }, wf::ids::kConvOrientation);
    EXPECT_EQ(wf::wfMatched(CVec(6, 1.0), s).out.size(), 10u);
    EXPECT_EQ(wf::wfMatched(CVec{cplx(2, 3)}, {0.35, 0, 1}).out, CVec{cplx(2, 3)});
}

// Transmit and matched filters together: a raised-cosine response whose peak, the pulse
// energy 1, sits 2*S*D samples after the symbol's upsampled position.
TEST(Matched, CascadePeakIsOneAfterTwiceTheFilterDelay) {
    const VarShapping cases[] = {{0.35, 6, 4}, {0.35, 6, 5}, {0.25, 3, 2}};
    for (const auto& s : cases) {
        const auto S = static_cast<std::size_t>(s.oversamplingFactor);
        const auto SD = static_cast<std::size_t>(s.oversamplingFactor * s.pulseDelay);
        for (std::size_t i : {1u, 9u}) {
            CVec x(30);
            x[i - 1] = 1;
            const auto m = wf::wfMatched(wf::wfPulseShape(x, s).out, s);
            const std::size_t at = (i - 1) * S + 2 * SD;  // 0-based
            EXPECT_NEAR(m.out[at].real(), 1.0, 1e-14);
            EXPECT_EQ(m.out[at].imag(), 0.0);
            for (std::size_t k = 0; k < m.out.size(); ++k) {
                if (k != at) {
                    EXPECT_LT(std::abs(m.out[k]), m.out[at].real()) << k;
                }
            }
            // Near-zero crossings one symbol period either side (raised-cosine Nyquist
            // property; the truncated pulse leaves a small residue).
            EXPECT_LT(std::abs(m.out[at + S]), 5e-3);
            EXPECT_LT(std::abs(m.out[at - S]), 5e-3);
        }
    }
}

// The generic convolution kernel, which processors without AVX2 run, against the plain sum.
TEST(Matched, PortableKernelEqualsPlainConvolution) {
    const wf::cpu::ScopedIsa generic(wf::cpu::Isa::generic);
    const RVec h = wf::unitEnergyPulse({0.35, 6, 5});
    for (std::size_t M : {62u, 69u, 70u, 77u, 1000u, 1003u}) {
        const CVec a = randomSignal(M, static_cast<unsigned>(M));
        CVec out(M + h.size() - 1);
        wf::detail::convolveFull(a, h, out);
        expectSameSamples(out, plainConv(a, h));
    }
}

// The filters run in pieces: any split of the outputs gives the very values of the whole call.
TEST(Convolution, PiecesGiveTheWholeCallsValues) {
    const CVec a = randomSignal(3001, 7);
    const RVec h = wf::unitEnergyPulse({0.35, 6, 5});
    CVec whole(a.size() + h.size() - 1), pieces(whole.size());
    wf::detail::convolveFull(a, h, whole);
    const CVec x = randomSignal(601, 8);
    CVec upWhole(x.size() * 5 + h.size() - 1), upPieces(upWhole.size());
    wf::detail::convolveUpsampled(x, 5, h, upWhole);
    std::mt19937 gen(3);
    for (std::size_t k = 0; k < whole.size();) {
        const std::size_t end = std::min(whole.size(), k + 1 + gen() % 200);
        wf::detail::convolveFullRange(a, h, pieces, k, end);
        k = end;
    }
    for (std::size_t k = 0; k < upWhole.size();) {
        const std::size_t end = std::min(upWhole.size(), k + 1 + gen() % 200);
        wf::detail::convolveUpsampledRange(x, 5, h, upPieces, k, end);
        k = end;
    }
    expectSameSamples(pieces, whole);
    expectSameSamples(upPieces, upWhole);
}

// The decimated filter gives every S-th output of the full one, at every phase and step, over
// the signal's edges and in pieces, with the portable kernel and the fast one.
TEST(Convolution, StridedOutputsAreTheFullOnes) {
    const RVec h = wf::unitEnergyPulse({0.35, 6, 5});
    for (std::size_t M : {62u, 97u, 1003u}) {
        const CVec a = randomSignal(M, static_cast<unsigned>(M) + 1);
        CVec whole(M + h.size() - 1);
        wf::detail::convolveFull(a, h, whole);
        for (wf::cpu::Isa isa : wf::cpu::runnable()) {
            const wf::cpu::ScopedIsa level(isa);
            for (std::size_t S : {1u, 2u, 5u, 7u}) {
                for (std::size_t phase : {std::size_t{0}, S - 1, std::size_t{60}, M + 30}) {
                    SCOPED_TRACE("M " + std::to_string(M) + ", S " + std::to_string(S) +
                                 ", phase " + std::to_string(phase));
                    const std::size_t n =
                        phase < whole.size() ? (whole.size() - phase + S - 1) / S : 0;
                    CVec want(n), got(n, cplx(7, 7)), pieces(n);
                    for (std::size_t j = 0; j < n; ++j) want[j] = whole[phase + j * S];
                    wf::detail::convolveFullStrided(a, h, phase, S, got, 0, n);
                    for (std::size_t j = 0; j < n; j += 13)
                        wf::detail::convolveFullStrided(a, h, phase, S, pieces, j, j + 13);
                    expectSameSamples(got, want);
                    expectSameSamples(pieces, want);
                }
            }
        }
    }
}

// A host that asks to stop at its n-th poll.
class StoppingHost : public wf::Host {
  public:
    explicit StoppingHost(int n) : left_(n) {}
    void seedTwister(double) override {}
    void restore() noexcept override {}
    RVec rand(std::size_t n) override { return RVec(n, 0.5); }
    RVec randn(std::size_t r, std::size_t c) override { return RVec(r * c, 0.0); }
    void checkInterrupt() override {
        ++polls;
        if (--left_ == 0) throw wf::Interrupted{};
    }
    int polls = 0;

  private:
    int left_;
};

// Long filters poll the host between pieces and stop at its request; without a stop the result
// is the unpolled one.
TEST(Shaping, LongFiltersStopWhenTheHostAsks) {
    const VarShapping s{0.35, 6, 50};  // 601 taps: several pieces for these lengths
    const CVec x = randomSignal(8000, 9), y = randomSignal(20000, 10);
    StoppingHost stop(2), never(0);
    EXPECT_THROW(wf::wfPulseShape(x, s, &stop), wf::Interrupted);
    StoppingHost stopMatched(2);
    EXPECT_THROW(wf::wfMatched(y, s, &stopMatched), wf::Interrupted);
    EXPECT_EQ(stopMatched.polls, 2);
    expectSameSamples(wf::wfPulseShape(x, s, &never).out, wf::wfPulseShape(x, s).out);
    expectSameSamples(wf::wfMatched(y, s, &never).out, wf::wfMatched(y, s).out);
    EXPECT_GT(never.polls, 2);
}
