// wfDecode: exact recovery of the sender's data bits for every waveform configuration and for
// other codes the sender accepts, error correction on a noisy channel, the hard/soft rule,
// and the refusals of malformed records and inputs.
#include "decoder/decoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "core/error.hpp"
#include "embedded/twister.hpp"
#include "receiver/receiver.hpp"
#include "sender/sender.hpp"
#include "setup/setup.hpp"
#include "support.hpp"

namespace {

using wf::test::expectError;
using wf::test::kInf;
using wf::test::kNaN;

using wf::CVec;
using wf::Milstd;
using wf::RVec;
namespace ids = wf::ids;

// K is handed on to the support record as its constraint length. The tests below ask for 7 or 9
// and change single fields on the copy returned here.
Milstd waveform(const std::string& mode, double K) {
    return wf::test::waveformRecord(mode, K);
}

// Es/N0 in dB to the noise variance E|n|^2 of unit-energy symbols.
double noiseVariance(double EsNodB) {
    // With unit symbol energy the variance is just the inverse of the linear ratio: 6 dB gives
    // 10^-0.6, about 0.251, and 9.5 dB gives about 0.112.
    return std::pow(10.0, -EsNodB / 10);
}

// Adds complex Gaussian noise drawn from a generator seeded by the caller, so a test sees the same
// noise on each run and its error counts can be compared with fixed bounds.
CVec withNoise(const CVec& x, double variance, std::uint32_t seed) {
    wf::TwisterHost host(seed);
    // Two columns stored one after the other: n[i] is the real part for symbol i and n[x.size() +
    // i] the imaginary part.
    const RVec n = host.randn(x.size(), 2);
    // The variance is that of the whole complex sample, so each part gets half of it: at 9.5 dB,
    // 0.112 / 2 = 0.056 and s is about 0.237.
    const double s = std::sqrt(variance / 2);
    CVec y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        y[i] = x[i] + wf::cplx(s * n[i], s * n[x.size() + i]);
    return y;
}

// The receive path up to the decoder: hard bits or soft values in the encoder's order.
RVec hardBits(const CVec& symbols, const Milstd& m) {
    return wf::wfReorder(wf::wfDemap(symbols, m).DemapOut, m).out;
}
// One variance serves all symbols. It is passed separately from the symbols and need not match the
// noise in them; it must be positive and finite, or wfSoftDemap refuses it.
RVec softValues(const CVec& symbols, const Milstd& m, double variance) {
    return wf::wfReorder(wf::wfSoftDemap(symbols, m, {variance}).out, m).out;
}

// Counts unequal positions and adds the difference in length, so a decoder that drops or adds bits
// is charged for them: lengths 5 and 3 with one mismatch in the common part give 3.
std::size_t differences(const RVec& a, const RVec& b) {
    // Subtracts the smaller size from the larger because the sizes are unsigned and a negative
    // difference would wrap round.
    std::size_t d = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) d += a[i] != b[i];
    return d;
}

// Each of the eight combinations is decoded three ways from one transmission, so a failure tells
// the decoder apart from the path before it: if only the first check passes, the fault lies in
// demapping, reordering or the way the two fit the decoder.
TEST(Decode, RecoversTheDataOfEveryModeAndConstraintLength) {
    for (const char* mode : {"ultrashort", "short", "medium", "long"})
        for (double K : {7.0, 9.0}) {
            SCOPED_TRACE(std::string(mode) + " K=" + std::to_string(int(K)));
            const Milstd m = waveform(mode, K);
            wf::TwisterHost host;
            const wf::SenderResult s = wf::wfSend(host, m, 1, 21);
            // CodOutInterIn is already in the encoder's order, so it goes to the decoder without
            // wfReorder.
            EXPECT_EQ(wf::wfDecode(s.CodOutInterIn, m).out, s.BitInCodIn);
            EXPECT_EQ(wf::wfDecode(hardBits(s.ComplexPSKSymbols, m), m).out, s.BitInCodIn);
            // No noise was added here; the 0.5 only sets the size of the ratios, which should not
            // change the decoded bits.
            EXPECT_EQ(wf::wfDecode(softValues(s.ComplexPSKSymbols, m, 0.5), m).out, s.BitInCodIn);
        }
}

// Three blocks go in as one vector. Trellis state or an offset carried from one block into the
// next would spoil the later ones, which a single-block test cannot show.
TEST(Decode, DecodesEveryBlockOnItsOwn) {
    const Milstd m = waveform("short", 9);
    wf::TwisterHost host;
    const wf::SenderResult s = wf::wfSend(host, m, 3, 4);
    ASSERT_EQ(s.BitInCodIn.size(), 3 * 13056u);
    EXPECT_EQ(wf::wfDecode(s.CodOutInterIn, m).out, s.BitInCodIn);
    // Zero blocks is a whole number of blocks, so empty input gives empty output and not an error.
    EXPECT_TRUE(wf::wfDecode({}, m).out.empty());
}

// A record for other codes the sender accepts: blocks of N bits, no interleaving (identity
// table), one bit per symbol in frames of one symbol.
Milstd codeRecord(RVec polys, double R, RVec mask, double N, double K) {
    // Starts from a complete waveform record so that the fields not set below keep usable values.
    // The fields that are set depend on each other and must be changed together.
    Milstd m = waveform("ultrashort", 7);
    m.genPolinomials = std::move(polys);
    m.repFactor = R;
    m.puncturingMask = std::move(mask);
    m.inputBitsPerInter = N;
    m.codLength = K;
    double kept = 0;
    for (double v : m.puncturingMask) kept += v;
    const double rows = R * static_cast<double>(m.genPolinomials.size());
    // Coded bits per block after puncturing, rounded up for a block that ends inside a mask
    // period. For 10 data bits, two polynomials and a mask keeping 4 of 6 entries: 20 * 4 / 6 =
    // 13.33, so 14. The decoder refuses a record whose interLength differs from its own count.
    m.interLength = std::ceil(N * rows * kept / static_cast<double>(m.puncturingMask.size()));
    m.interTable.resize(static_cast<std::size_t>(m.interLength));
    // Table entries count from 1, so the identity is j + 1.
    for (std::size_t j = 0; j < m.interTable.size(); ++j) m.interTable[j] = double(j + 1);
    m.bitsToSym = 1;
    m.mapper = {0, 4};
    // With one bit per symbol and one symbol per frame, a block of whatever length fills whole
    // frames, such as the 14 bits above. The scrambler must hold exactly dataLength values, hence
    // the single zero.
    m.dataLength = 1;
    m.scrambler = {0};
    return m;
}

TEST(Decode, InvertsTheSenderForOtherCodes) {
    // The polynomials are octal digits: 133 is 1011011, seven taps, so its shortest block is 6
    // bits. K goes into codLength and does not fix the number of taps: 561 and 753 span nine taps,
    // yet run with K = 4. In the last case 134 is 1011100, without the oldest tap, while 171 ends
    // in 1 and keeps the span at seven.
    struct Case {
        const char* what;
        RVec polys;
        double R;
        RVec mask;
        double N, K;
    } cases[] = {
        {"rate 1/2, no puncturing", {133, 171}, 1, {1, 1}, 200, 7},
        {"rate 3/4, block not a whole number of mask periods",
         {133, 171},
         1,
         {1, 1, 1, 0, 0, 1},
         10,
         7},
        {"the shortest block, W - 1 bits", {133, 171}, 1, {1, 1, 1, 0, 0, 1}, 6, 7},
        {"repetition of both polynomials", {133, 171}, 2, {1, 1, 1, 1, 0, 1, 1, 0}, 99, 7},
        {"rotation other than the taps", {561, 753}, 1, {1, 1, 1, 0, 1, 0}, 300, 4},
        {"no rotation (codLength N + 1)", {133, 171}, 1, {1, 1, 1, 0, 0, 1}, 64, 65},
        {"three taps", {7, 5}, 1, {1, 1, 1, 0}, 50, 3},
        {"five taps", {23, 35}, 1, {1, 1}, 80, 5},
        {"twelve taps", {4335, 5723}, 1, {1, 1, 1, 0}, 500, 12},
        {"a polynomial without the oldest tap", {134, 171}, 1, {1, 1}, 120, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Milstd m = codeRecord(c.polys, c.R, c.mask, c.N, c.K);
        wf::TwisterHost host;
        const wf::SenderResult s = wf::senderChain(host, m, 3, 8);
        // Ties codeRecord's length formula to what the sender really emits; if they differed, the
        // decoding checks below would mean nothing.
        ASSERT_EQ(s.CodOutInterIn.size(), 3 * static_cast<std::size_t>(m.interLength));
        EXPECT_EQ(wf::wfDecode(s.CodOutInterIn, m).out, s.BitInCodIn);
        RVec soft(s.CodOutInterIn.size());
        // Bit 0 becomes a positive value and bit 1 a negative one, with magnitudes cycling from 1
        // to 5: a 1 at i = 7 gives -3. The uneven confidences must not disturb an error-free
        // decode.
        for (std::size_t i = 0; i < soft.size(); ++i)
            soft[i] = (1 - 2 * s.CodOutInterIn[i]) * (1 + double(i % 5));
        EXPECT_EQ(wf::wfDecode(soft, m).out, s.BitInCodIn);
    }
}

TEST(Decode, CorrectsTheErrorsOfANoisyChannel) {
    for (double K : {7.0, 9.0}) {
        SCOPED_TRACE("K=" + std::to_string(int(K)));
        const Milstd m = waveform("short", K);
        wf::TwisterHost host;
        const wf::SenderResult s = wf::wfSend(host, m, 2, 3);
        const double variance = noiseVariance(9.5);
        const CVec y = withNoise(s.ComplexPSKSymbols, variance, 17);
        const RVec hard = hardBits(y, m);
        // Proves that the channel did corrupt the coded bits; without it the two checks below
        // could pass with nothing to correct.
        EXPECT_GT(differences(hard, s.CodOutInterIn), 30u);
        EXPECT_EQ(wf::wfDecode(hard, m).out, s.BitInCodIn);
        EXPECT_EQ(wf::wfDecode(softValues(y, m, variance), m).out, s.BitInCodIn);
    }
}

// Both decoders see the same noisy symbols, so the gap in errors comes from the decision type
// alone.
TEST(Decode, SoftDecisionsBeatHardOnes) {
    const Milstd m = waveform("short", 7);
    wf::TwisterHost host;
    const wf::SenderResult s = wf::wfSend(host, m, 4, 12);
    const double variance = noiseVariance(6.0);
    const CVec y = withNoise(s.ComplexPSKSymbols, variance, 5);
    const std::size_t hard = differences(wf::wfDecode(hardBits(y, m), m).out, s.BitInCodIn);
    const std::size_t soft =
        differences(wf::wfDecode(softValues(y, m, variance), m).out, s.BitInCodIn);
    // The hard decoder must fail often enough for the comparison to mean something. The next line
    // asks for fewer than a quarter of its errors: with 21 hard errors, at most 5 soft ones pass.
    EXPECT_GT(hard, 20u);
    EXPECT_LT(4 * soft, hard);
}

// The same decisions are given as bits, as +-1 and as +-0.001, and must decode alike. The small
// values need scaling before quantisation, since 0.001 rounded as it stands would be 0, an
// erasure.
TEST(Decode, ReadsHardBitsAsConfidentValues) {
    const Milstd m = waveform("ultrashort", 9);
    wf::TwisterHost host;
    const wf::SenderResult s = wf::wfSend(host, m, 2, 6);
    const RVec hard = hardBits(withNoise(s.ComplexPSKSymbols, noiseVariance(5), 9), m);
    RVec sign(hard.size()), weak(hard.size());
    for (std::size_t i = 0; i < hard.size(); ++i) {
        sign[i] = 1 - 2 * hard[i];
        weak[i] = (1 - 2 * hard[i]) * 1e-3;
    }
    const RVec decoded = wf::wfDecode(hard, m).out;
    // If all errors were corrected, different readings of the input could still agree by reaching
    // the sent data; equal residual errors are a much sharper comparison.
    EXPECT_GT(differences(decoded, s.BitInCodIn), 0u);  // the case has residual errors
    EXPECT_EQ(decoded, wf::wfDecode(sign, m).out);
    EXPECT_EQ(decoded, wf::wfDecode(weak, m).out);
}

// Multiplying all the values by one positive factor must leave the decoded bits alone. The
// reference is the decoder's own output, not the sent data, so this holds whether or not errors
// remain at 4 dB.
TEST(Decode, DependsOnlyOnTheShapeOfTheSoftValues) {
    const Milstd m = waveform("ultrashort", 7);
    wf::TwisterHost host;
    const wf::SenderResult s = wf::wfSend(host, m, 2, 30);
    const double variance = noiseVariance(4);
    const RVec soft = softValues(withNoise(s.ComplexPSKSymbols, variance, 2), m, variance);
    const RVec decoded = wf::wfDecode(soft, m).out;
    EXPECT_EQ(decoded, wf::wfDecode(soft, m).out);           // the same call twice
    for (double scale : {1.0 / 1024, 0.25, 8.0, 65536.0}) {  // powers of two: exact products
        RVec scaled = soft;
        for (double& v : scaled) v *= scale;
        EXPECT_EQ(wf::wfDecode(scaled, m).out, decoded) << scale;
    }
}

TEST(Decode, TakesZerosAsErasuresAndInfinitiesAsCertainties) {
    const Milstd m = waveform("ultrashort", 9);
    wf::TwisterHost host;
    const wf::SenderResult s = wf::wfSend(host, m, 1, 40);
    RVec soft(s.CodOutInterIn.size());
    // The remainders differ, so a value is altered at most once. In a block of 4352 each kind
    // occurs 109 times. A scale taken from the largest value, infinite or 1e300, would flatten the
    // ordinary +-1 values to zero and lose the data.
    for (std::size_t i = 0; i < soft.size(); ++i) {
        soft[i] = 1 - 2 * s.CodOutInterIn[i];
        if (i % 40 == 0) soft[i] = 0;       // erased
        if (i % 40 == 1) soft[i] *= kInf;   // certain
        if (i % 40 == 2) soft[i] *= -1;     // wrong, weak
        if (i % 40 == 3) soft[i] *= 1e300;  // beyond single precision
    }
    EXPECT_EQ(wf::wfDecode(soft, m).out, s.BitInCodIn);
}

// The error a case expects.
struct Failure {
    std::string id, message;
};

// Each case alters a fresh copy of a valid record and expects an exact id and message. Where a
// change breaks several rules at once, the expected text also pins down which check comes first.
TEST(Decode, RefusesMalformedRecordsWithOneClearError) {
    const Milstd base = waveform("ultrashort", 7);
    // One whole block of zeros, valid in itself, so that the refusal can only come from the
    // record.
    const RVec in(4352, 0.0);
    const std::string bad = ids::kBadRecord;
    const std::string kSilent =
        "wfDecode: the punctured code cannot be decoded: different data give the same code bits "
        "(a path of output weight 0 leaves the all-zero path).";
    struct Case {
        std::function<void(Milstd&)> change;
        Failure expected;
    } cases[] = {
        {[](Milstd& m) { m.codeRate = 1; },
         {"", "ERRO! Esta configuracao da forma de onda nao utiliza codificacao."}},
        {[](Milstd& m) {  // reported first, whatever else is wrong
             m.codeRate = 1;
             m.genPolinomials = {};
             m.interLength = kNaN;
         },
         {"", "ERRO! Esta configuracao da forma de onda nao utiliza codificacao."}},
        {[](Milstd& m) { m.genPolinomials = {}; },
         {bad, "wfDecode: genPolinomials must hold 1 or 2 polynomials (it holds 0)."}},
        {[](Milstd& m) {
             m.genPolinomials = {133, 171, 165};
         },
         {bad, "wfDecode: genPolinomials must hold 1 or 2 polynomials (it holds 3)."}},
        {[](Milstd& m) {
             m.genPolinomials = {1, 1};
         },
         {bad, "wfDecode: the generator polynomials must span 2 to 12 taps (they span 1)."}},
        {[](Milstd& m) {
             // Octal 17777 is thirteen one bits, one from the leading 1 and three from each 7,
             // just past the limit of twelve.
             m.genPolinomials = {17777, 171};
         },
         {bad, "wfDecode: the generator polynomials must span 2 to 12 taps (they span 13)."}},
        {[](Milstd& m) { m.repFactor = 0; },
         {bad, "wfDecode: repFactor must be a whole number from 1 to 16."}},
        {[](Milstd& m) { m.repFactor = 1.5; },
         {bad, "wfDecode: repFactor must be a whole number from 1 to 16."}},
        {[](Milstd& m) { m.repFactor = kNaN; },
         {bad, "wfDecode: repFactor must be a whole number from 1 to 16."}},
        {[](Milstd& m) { m.repFactor = 17; },
         {bad, "wfDecode: repFactor must be a whole number from 1 to 16."}},
        {[](Milstd& m) { m.puncturingMask = {}; },
         {bad, "wfDecode: puncturingMask must hold 1 to 64 entries (it holds 0)."}},
        {[](Milstd& m) { m.puncturingMask = {1, 1, 2, 0, 0, 1}; },
         {bad, "wfDecode: puncturingMask must hold only 0 and 1."}},
        {[](Milstd& m) { m.puncturingMask = {1, 1, 1, 0, kNaN, 1}; },
         {bad, "wfDecode: puncturingMask must hold only 0 and 1."}},
        {[](Milstd& m) {
             m.puncturingMask = {1, 1, 1, 0, 1};
         },
         {bad,
          "wfDecode: the length of puncturingMask (5) must be a multiple of repFactor times the "
          "number of polynomials (2)."}},
        {[](Milstd& m) { m.repFactor = 2; },
         {bad,
          "wfDecode: the length of puncturingMask (6) must be a multiple of repFactor times the "
          "number of polynomials (4)."}},
        {[](Milstd& m) {
             // Four mask entries cover two data bits here, and two are kept: one code bit per data
             // bit, which leaves no redundancy.
             m.puncturingMask = {1, 0, 1, 0};
         },
         {bad,
          "wfDecode: puncturingMask keeps 2 of 4 bits: the punctured code rate would be 1 or "
          "more."}},
        {[](Milstd& m) {  // a single polynomial is a rate-1 code, repeated or not
             m.genPolinomials = {133};
             m.repFactor = 3;
             // Keeping all three repetitions satisfies the mask length and rate rules, so only the
             // zero-weight path is left to object to. The block would now need 9792 coded bits,
             // not 4352, so the code must be examined before interLength.
             m.puncturingMask = {1, 1, 1};
         },
         {bad, kSilent}},
        {[](Milstd& m) {
             m.genPolinomials = {133, 133};
         },
         {bad, kSilent}},
        {[](Milstd& m) {
             // Octal 6 is 110 and 5 is 101. Both have an even number of taps, so a run of ones
             // encodes to zeros just as a run of zeros does.
             m.genPolinomials = {6, 5};
         },
         {bad, kSilent}},  // 1 + D, (1 + D)^2
        {[](Milstd& m) { m.inputBitsPerInter = 5; },
         {bad, "wfDecode: inputBitsPerInter must be a whole number from 6 to 2147483647."}},
        {[](Milstd& m) { m.inputBitsPerInter = 3264.5; },
         {bad, "wfDecode: inputBitsPerInter must be a whole number from 6 to 2147483647."}},
        {[](Milstd& m) { m.inputBitsPerInter = 4e9; },
         {bad, "wfDecode: inputBitsPerInter must be a whole number from 6 to 2147483647."}},
        {[](Milstd& m) { m.codLength = 0; },
         {bad,
          "wfDecode: codLength must be a whole number from 1 to inputBitsPerInter + 1 (3265)."}},
        {[](Milstd& m) { m.codLength = 3266; },
         {bad,
          "wfDecode: codLength must be a whole number from 1 to inputBitsPerInter + 1 (3265)."}},
        {[](Milstd& m) { m.codLength = 7.5; },
         {bad,
          "wfDecode: codLength must be a whole number from 1 to inputBitsPerInter + 1 (3265)."}},
        {[](Milstd& m) { m.interLength = 4351; },
         {bad,
          "wfDecode: interLength must equal the 4352 coded bits of inputBitsPerInter = 3264 "
          "data bits."}},
        {[](Milstd& m) { m.inputBitsPerInter = 3265; },
         {bad,
          "wfDecode: interLength must equal the 4354 coded bits of inputBitsPerInter = 3265 "
          "data bits."}},
    };
    for (const auto& c : cases) {
        Milstd m = base;
        c.change(m);
        expectError([&] { wf::wfDecode(in, m); }, c.expected.id, c.expected.message);
    }
    // A polynomial that octalToTaps refuses fails with octalToTaps' own error.
    Milstd zero = base;
    zero.genPolinomials = {0, 171};
    // The expected error is taken from octalToTaps at run time, so this check follows its wording
    // and only demands that wfDecode passes it on unchanged.
    Failure taps;
    try {
        wf::octalToTaps(zero.genPolinomials);
        ADD_FAILURE() << "octalToTaps accepted the polynomial 0";
    } catch (const wf::Error& e) {
        taps = {e.id(), e.message()};
    }
    expectError([&] { wf::wfDecode(in, zero); }, taps.id, taps.message);
}

TEST(Decode, RefusesInputsThatAreNotWholeBlocksOrNumbers) {
    const Milstd m = waveform("ultrashort", 9);
    expectError([&] { wf::wfDecode(RVec(4353, 0.0), m); }, ids::kReshapeNumel,
                "wfDecode: DecoderIn holds 4353 values, not a whole number of interleaver "
                "blocks of 4352.");
    expectError([&] { wf::wfDecode(RVec(100, 0.0), m); }, ids::kReshapeNumel);
    // Two whole blocks, so the length check passes and the NaN is reached. Index 9 is reported as
    // 10 because the message counts from 1.
    RVec in(8704, 0.5);
    in[9] = kNaN;
    expectError([&] { wf::wfDecode(in, m); }, wf::ids::kBadValue,
                "wfDecode: DecoderIn(10) is NaN.");
}

}  // namespace
