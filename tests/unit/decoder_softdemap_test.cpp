// wfSoftDemap: the exact ratios of the waveform's Gray-mapped QPSK, agreement with wfDemap's
// decisions in both descrambling regimes, the noise variance forms, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>

#include "core/error.hpp"
#include "decoder/decoder.hpp"
#include "embedded/twister.hpp"
#include "receiver/receiver.hpp"
#include "sender/sender.hpp"
#include "setup/setup.hpp"
#include "support.hpp"

namespace {

using wf::test::expectError;
using wf::test::kInf;
using wf::test::kNaN;

using wf::cplx;
using wf::CVec;
using wf::Milstd;
using wf::RVec;
namespace ids = wf::ids;

Milstd waveform() {
    return wf::test::waveformRecord("ultrashort");
}

CVec randomSymbols(std::size_t n, double spread, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0, spread);
    CVec y(n);
    for (auto& v : y) v = {g(rng), g(rng)};
    return y;
}

// The waveform's four points 1, i, -1, -i carry 00, 01, 11, 10: a square turned by 45 degrees,
// the first bit on the axis exp(i pi/4), the second on exp(-i pi/4). Each bit is then antipodal
// signalling with amplitude 1/sqrt(2), whose ratio is 2*sqrt(2)*projection/variance.
TEST(SoftDemap, GivesTheExactRatiosOfGrayMappedQpsk) {
    const Milstd m = waveform();
    const std::size_t n = 2 * 2176;
    const CVec y = randomSymbols(n, 1.0, 1);
    RVec variance(n);
    for (std::size_t i = 0; i < n; ++i) variance[i] = 0.05 + 0.001 * double(i % 500);
    const RVec llr = wf::wfSoftDemap(y, m, variance).out;
    ASSERT_EQ(llr.size(), 2 * n);
    const cplx first = std::polar(1.0, -std::numbers::pi / 4), second = std::conj(first);
    for (std::size_t i = 0; i < n; ++i) {
        const cplx v = y[i] * std::polar(1.0, -std::numbers::pi * m.scrambler[i % 2176] / 4);
        const double scale = 2 * std::numbers::sqrt2 / variance[i];
        EXPECT_NEAR(llr[2 * i], scale * (v * first).real(), 1e-9 * (1 + std::fabs(llr[2 * i])));
        EXPECT_NEAR(llr[2 * i + 1], scale * (v * second).real(),
                    1e-9 * (1 + std::fabs(llr[2 * i + 1])));
    }
}

TEST(SoftDemap, AgreesWithTheHardDemapper) {
    // Phase-shift keying with 1, 2 and 3 bits (labels from the modulation table) and a 16-point
    // constellation descrambled by exclusive or.
    struct Case {
        double bits;
        RVec demapper;
    } cases[] = {
        {1, {0, 1}},
        {2, {0, 1, 3, 2}},
        {3, {1, 0, 2, 3, 7, 6, 4, 5}},
        {4, {0, 1, 3, 2, 4, 5, 7, 6, 12, 13, 15, 14, 8, 9, 11, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("bits " + std::to_string(int(c.bits)));
        Milstd m = waveform();
        m.bitsToSym = c.bits;
        m.demapper = c.demapper;
        if (c.bits == 4) {
            m.constellation.clear();
            for (int re : {-3, -1, 1, 3})
                for (int im : {-3, -1, 1, 3}) m.constellation.emplace_back(re, im);
            for (std::size_t r = 0; r < m.scrambler.size(); ++r) m.scrambler[r] = double(r % 16);
        }
        // For 8 or more points the bitwise decision of the ratios can differ from the nearest
        // point's bits where the noise is large; at a small variance they agree.
        const double variance = c.bits <= 2 ? 0.7 : 1e-4;
        const CVec y = randomSymbols(3 * 2176, c.bits == 4 ? 2.5 : 1.0, 2);
        const RVec llr = wf::wfSoftDemap(y, m, {variance}).out;
        const RVec bits = wf::wfDemap(y, m).DemapOut;
        ASSERT_EQ(llr.size(), bits.size());
        std::size_t disagree = 0;
        for (std::size_t i = 0; i < bits.size(); ++i) disagree += (llr[i] < 0) != (bits[i] == 1);
        EXPECT_EQ(disagree, 0u);
    }
}

TEST(SoftDemap, TakesOneVarianceOrOnePerSymbol) {
    const Milstd m = waveform();
    const CVec y = randomSymbols(2176, 1.0, 3);
    const RVec one = wf::wfSoftDemap(y, m, {0.25}).out;
    EXPECT_EQ(wf::wfSoftDemap(y, m, RVec(y.size(), 0.25)).out, one);
    EXPECT_EQ(wf::wfSoftDemap(y, m, {0.25}).out, one);  // the same call twice
    EXPECT_TRUE(wf::wfSoftDemap({}, m, {0.25}).out.empty());
    EXPECT_TRUE(wf::wfSoftDemap({}, m, {}).out.empty());
}

TEST(SoftDemap, GivesNoInformationForSymbolsThatAreNotNumbers) {
    const Milstd m = waveform();
    CVec y = randomSymbols(2176, 1.0, 4);
    y[5] = {kNaN, 0};
    y[6] = {0, kInf};
    y[7] = {1e200, 1e200};  // finite, but its squared distances are not
    const RVec llr = wf::wfSoftDemap(y, m, {0.5}).out;
    for (std::size_t i = 10; i < 16; ++i) EXPECT_EQ(llr[i], 0) << i;
    EXPECT_TRUE(std::isfinite(llr[8]) && llr[8] != 0);
    // A tiny variance drives the ratios to infinity with the right signs, never to NaN.
    const RVec sharp = wf::wfSoftDemap(y, m, {1e-300}).out;
    const RVec bits = wf::wfDemap(y, m).DemapOut;
    for (std::size_t i = 0; i < sharp.size(); ++i) {
        if (i >= 10 && i < 16) continue;
        EXPECT_FALSE(std::isnan(sharp[i])) << i;
        EXPECT_EQ(sharp[i] < 0, bits[i] == 1) << i;
    }
}

// The error a case expects.
struct Failure {
    std::string id, message;
};

TEST(SoftDemap, RefusesWhatItCannotUse) {
    const Milstd base = waveform();
    const CVec y(2176, cplx(1, 0));
    const std::string bad = ids::kBadRecord;
    struct Case {
        std::function<void(Milstd&, CVec&, RVec&)> change;
        Failure expected;
    } cases[] = {
        {[](Milstd& m, CVec&, RVec&) { m.bitsToSym = 0; },
         {bad, "wfSoftDemap: milstd.bitsToSym must be a whole number from 1 to 16."}},
        {[](Milstd& m, CVec&, RVec&) { m.bitsToSym = 2.5; },
         {bad, "wfSoftDemap: milstd.bitsToSym must be a whole number from 1 to 16."}},
        {[](Milstd& m, CVec&, RVec&) { m.bitsToSym = 17; },
         {bad, "wfSoftDemap: milstd.bitsToSym must be a whole number from 1 to 16."}},
        {[](Milstd& m, CVec&, RVec&) { m.dataLength = 0; },
         {bad, "wfSoftDemap: dataLength must be a whole number from 1 to 2147483647."}},
        {[](Milstd& m, CVec&, RVec&) { m.dataLength = kNaN; },
         {bad, "wfSoftDemap: dataLength must be a whole number from 1 to 2147483647."}},
        {[](Milstd& m, CVec&, RVec&) { m.scrambler.pop_back(); },
         {ids::kSizeMismatch,
          "wfSoftDemap: milstd.scrambler has 2175 values, dataLength is 2176."}},
        {[](Milstd& m, CVec&, RVec&) { m.scrambler[3] = kInf; },
         {bad, "wfSoftDemap: milstd.scrambler holds a value that is not finite."}},
        {[](Milstd& m, CVec&, RVec&) {
             m.demapper = {0, 1, 3};
         },
         {bad, "wfSoftDemap: demapper has 3 entries; the reference points need entry 4."}},
        {[](Milstd& m, CVec&, RVec&) {
             m.demapper = {0, 4, 3, 2};
         },
         {bad, "wfSoftDemap: demapper(2) must be a whole number from 0 to 2^2 - 1."}},
        {[](Milstd& m, CVec&, RVec&) {
             m.demapper = {0, 1.5, 3, 2};
         },
         {bad, "wfSoftDemap: demapper(2) must be a whole number from 0 to 2^2 - 1."}},
        {[](Milstd& m, CVec&, RVec&) {
             m.demapper = {0, 1, 1, 0};
         },
         {bad, "wfSoftDemap: the labels of the reference points never give bit 1 the value 1."}},
        {[](Milstd& m, CVec&, RVec&) {
             m.demapper = {3, 2, 3, 2};
         },
         {bad, "wfSoftDemap: the labels of the reference points never give bit 1 the value 0."}},
        {[](Milstd& m, CVec&, RVec&) {
             m.bitsToSym = 4;
             m.constellation = {};
         },
         {bad, "wfSoftDemap: milstd.constellation is empty."}},
        {[](Milstd& m, CVec&, RVec&) {
             m.bitsToSym = 4;
             m.constellation[2] = {kNaN, 0};
         },
         {bad, "wfSoftDemap: milstd.constellation holds a value that is not finite."}},
        {[](Milstd& m, CVec&, RVec&) {  // 8 points, labels looked up past the 4 entries
             m.bitsToSym = 4;
         },
         {bad, "wfSoftDemap: demapper has 4 entries; the reference points need entry 5."}},
        {[](Milstd&, CVec& y, RVec&) { y.pop_back(); },
         {ids::kReshapeNumel,
          "wfSoftDemap: DemodulatorIn holds 2175 symbols, not a whole number of data blocks of "
          "2176."}},
        {[](Milstd&, CVec&, RVec& v) {
             v = {0.5, 0.5};
         },
         {ids::kSizeMismatch,
          "wfSoftDemap: noiseVariance must hold 1 or 2176 values (it holds 2)."}},
        {[](Milstd&, CVec&, RVec& v) { v = {}; },
         {ids::kSizeMismatch,
          "wfSoftDemap: noiseVariance must hold 1 or 2176 values (it holds 0)."}},
        {[](Milstd&, CVec&, RVec& v) { v = {0}; },
         {wf::ids::kBadValue, "wfSoftDemap: noiseVariance(1) must be a positive finite number."}},
        {[](Milstd&, CVec&, RVec& v) { v = {-1}; },
         {wf::ids::kBadValue, "wfSoftDemap: noiseVariance(1) must be a positive finite number."}},
        {[](Milstd&, CVec&, RVec& v) { v = {kInf}; },
         {wf::ids::kBadValue, "wfSoftDemap: noiseVariance(1) must be a positive finite number."}},
        {[](Milstd&, CVec&, RVec& v) {
             v.assign(2176, 1.0);
             v[99] = kNaN;
         },
         {wf::ids::kBadValue, "wfSoftDemap: noiseVariance(100) must be a positive finite number."}},
    };
    for (const auto& c : cases) {
        Milstd m = base;
        CVec in = y;
        RVec variance = {1.0};
        c.change(m, in, variance);
        expectError([&] { wf::wfSoftDemap(in, m, variance); }, c.expected.id, c.expected.message);
    }
}

}  // namespace

namespace {

// A noise variance as small as realmin: the ratios of symbols far enough out are beyond the
// doubles and saturate at +-realmax, the others are finite but near it; all have the right sign
// and the decoder reads them as the confident values they are.
TEST(SoftDemap, SaturatesRatiosBeyondTheDoubles) {
    const Milstd m = waveform();
    wf::TwisterHost host;
    const wf::SenderResult tx = wf::wfSend(host, m, 1, 3);
    CVec y = tx.ComplexPSKSymbols;
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] *= i % 3 == 0 ? 2.5 : 0.9 + 0.001 * double(i % 7);
    const RVec llr = wf::wfSoftDemap(y, m, RVec{std::numeric_limits<double>::min()}).out;
    ASSERT_EQ(llr.size(), tx.InterOutMapIn.size());
    std::size_t saturated = 0;
    for (std::size_t i = 0; i < llr.size(); ++i) {
        ASSERT_TRUE(std::isfinite(llr[i]) && std::fabs(llr[i]) > 1e300) << i << ": " << llr[i];
        ASSERT_EQ(llr[i] > 0, tx.InterOutMapIn[i] == 0) << i;
        saturated += std::fabs(llr[i]) == std::numeric_limits<double>::max();
    }
    EXPECT_GT(saturated, 0u);
    EXPECT_LT(saturated, llr.size());
    EXPECT_EQ(wf::wfDecode(wf::wfReorder(llr, m).out, m).out, tx.BitInCodIn);
}

}  // namespace
