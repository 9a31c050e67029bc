// The sender: data source, sender chain, frame multiplexer and wfSend.
#include "sender/sender.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "embedded/twister.hpp"
#include "setup/bits.hpp"
#include "setup/setup.hpp"
#include "support.hpp"

namespace {

using wf::test::expectError;
using wf::test::kInf;
using wf::test::kNaN;

using wf::CVec;
using wf::Milstd;
using wf::RMat;
using wf::RVec;

Milstd record(const char* mode, double codLength) {
    return wf::test::waveformRecord(mode, codLength);
}

// A host that logs its calls and serves given uniforms (0.25 beyond them), or refuses to draw.
class ScriptedHost : public wf::Host {
  public:
    // A type of its own keeps the refusal apart from library errors, so a test that catches it
    // knows the call got past its checks and reached the draw.
    struct Refused {};
    std::vector<std::string> log;
    RVec uniforms;
    bool refuseDraws = false;

    // std::to_string prints a double with six decimals, so seed 3 is logged as "seed 3.000000",
    // the text the tests compare with.
    void seedTwister(double seed) override { log.push_back("seed " + std::to_string(seed)); }
    void restore() noexcept override { log.push_back("restore"); }
    RVec rand(std::size_t n) override {
        // Logged before the refusal below, so a refused draw still shows in the log with the count
        // it was asked for.
        log.push_back("rand " + std::to_string(n));
        if (refuseDraws) throw Refused{};
        RVec u = uniforms;
        // A longer script is cut to n and a shorter one is filled up with 0.25, which quantises to
        // the data bit 0.
        u.resize(n, 0.25);
        return u;
    }
    RVec randn(std::size_t, std::size_t) override { return {}; }
};

// A small coded waveform: polynomials 7 and 5 (K = 3), rate 2/3 by the mask [1 1 1 0], blocks
// of 12 data bits giving 18 coded bits, reversed by the interleaver, 9 QPSK symbols per block in
// frames of 3, with short stand-ins for preamble and probes.
Milstd smallRecord() {
    Milstd m;
    m.symbolRate = 19200;
    m.bitsToSym = 2;
    // The two tables undo each other: number 2 maps to point 6, and demapper entry 6 / 2 = 3 gives
    // 2 back. Four entries suffice because two bits make numbers 0 to 3.
    m.mapper = {0, 2, 6, 4};
    m.demapper = {0, 1, 3, 2};
    m.constellation = wf::constellation8psk();
    m.dataFramesPerInter = 3;
    // The lengths hang together: 12 data bits times 2 polynomials make 24 coded bits, the mask
    // keeps 3 of each 4, which leaves 18, and 18 / 2 = 9 symbols fill 3 frames of 3. A test that
    // changes one of these fields has to change the ones that depend on it, or the chain refuses
    // the record.
    m.interLength = 18;
    m.inputBitsPerInter = 12;
    m.interIncrement = 1;
    m.codeRate = 2.0 / 3.0;
    m.codLength = 3;
    m.genPolinomials = {7, 5};
    m.puncturingMask = {1, 1, 1, 0};
    m.repFactor = 1;
    m.dataLength = 3;
    m.probeLength = 2;
    m.scrambler = {1, 5, 7};
    // Preamble, probe and shifted probe have distinct real values and no imaginary part, so a
    // symbol found in the stream tells which sequence it came from and where in it.
    m.preambleFrame = {{10, 0}, {11, 0}, {12, 0}};
    m.preambleLength = 3;
    m.probeFrame = {{20, 0}, {21, 0}};
    m.probeShiftFrame = {{30, 0}, {31, 0}};
    for (double j = 18; j >= 1; --j) m.interTable.push_back(j);
    return m;
}

// Code bits of one step of the tail-biting code: data bit i (1-based) with the K - 1 bits
// before it, taken cyclically within the block d.
double codeBit(const RVec& d, const RMat& G, std::size_t p, std::size_t i) {
    const long N = static_cast<long>(d.size());
    double x = 0;
    for (std::size_t j = 0; j < G.cols; ++j) {
        // The position is signed because it runs below zero at the start of a block, and % keeps
        // the sign of the dividend. Adding N and reducing again brings it into 0 to N - 1: with N
        // = 10, i = 1 and j = 2 it is -2, then 8, the ninth bit of the block.
        const long pos = ((static_cast<long>(i) - 1 - static_cast<long>(j)) % N + N) % N;
        x += G(p, j) * d[static_cast<std::size_t>(pos)];
    }
    // The sum counts the tapped bits that are set, and its remainder by 2 is their parity. Counts
    // this small are exact in a double, so the result can be compared with ==.
    return std::fmod(x, 2.0);
}

// ---------------------------------------------------------------------------------------------
// Data source

TEST(DataSource, QuantisesEachDrawAtOneHalf) {
    ScriptedHost host;
    // 0.49999999999999994 is the largest double below one half. Doubling it is exact and stays
    // below 1, so the bit is 0, whereas adding 0.5 to it would round up to 1.0 and give the wrong
    // bit.
    host.uniforms = {0.25, 0.5, 0.49999999999999994, 0.75, 1e-12, 0.9999999999};
    EXPECT_EQ(wf::drawDataBits(host, 6, 3), (RVec{0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(host.log, (std::vector<std::string>{"seed 3.000000", "rand 6", "restore"}));
    // Values a uniform draw in (0, 1) never gives are floor(u + u) all the same, signs included.
    const double nan = std::nan("");
    // Doubled and floored these give 1, 0, -0, 2, -1, 7, NaN and 1, so the source neither clamps
    // its values to 0 and 1 nor drops the sign of a zero.
    host.uniforms = {0.75, 0.0, -0.0, 1.0, -0.25, 3.7, nan, 0.5};
    const RVec bits = wf::drawDataBits(host, 8, 3);
    ASSERT_EQ(bits.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        const double want = std::floor(host.uniforms[i] + host.uniforms[i]);
        // == takes 0 and -0 as equal, so the sign is compared as well. NaN is unequal to itself
        // and falls to the second branch, which asks for NaN on both sides.
        EXPECT_TRUE(bits[i] == want ? std::signbit(bits[i]) == std::signbit(want)
                                    : std::isnan(bits[i]) && std::isnan(want))
            << i << ": " << bits[i];
    }
}

TEST(DataSource, CountZeroStillSeedsDrawsAndRestores) {
    ScriptedHost host;
    EXPECT_TRUE(wf::drawDataBits(host, 0, 9).empty());
    // A count of zero takes no shortcut: the empty draw is still requested between seeding and
    // restoring, so the host sees the same three calls as for other counts.
    EXPECT_EQ(host.log, (std::vector<std::string>{"seed 9.000000", "rand 0", "restore"}));
}

TEST(DataSource, ChecksTheCountAfterSeedingAndRestoresOnFailure) {
    // The rows also fix which check wins. -2.5 is both fractional and negative and is reported as
    // not whole, and infinity counts as not whole rather than too large. 2147483648 is 2^31, one
    // more than a signed 32-bit integer holds.
    struct Case {
        double count;
        const char* id;
    } cases[] = {
        {2.5, wf::ids::kNonInteger},       {kNaN, wf::ids::kNonInteger},
        {kInf, wf::ids::kNonInteger},      {-2.5, wf::ids::kNonInteger},
        {2147483648.0, wf::ids::kMaxSize}, {1e300, wf::ids::kMaxSize},
        {-1, wf::ids::kNegativeSize},
    };
    for (const auto& c : cases) {
        ScriptedHost host;
        {
            SCOPED_TRACE(testing::Message() << c.count);
            expectError([&] { wf::drawDataBits(host, c.count, 1); }, c.id);
        }
        // The missing "rand" entry shows that the count is refused before the draw, and the final
        // "restore" that the generator is put back on the way out of the exception.
        EXPECT_EQ(host.log, (std::vector<std::string>{"seed 1.000000", "restore"})) << c.count;
    }
    // The largest count passes the checks and reaches the draw.
    ScriptedHost host;
    // Serving this count would take about 16 GiB of doubles. Refusing inside the host proves that
    // the count was accepted without allocating them.
    host.refuseDraws = true;
    EXPECT_THROW(wf::drawDataBits(host, 2147483647.0, 1), ScriptedHost::Refused);
    EXPECT_EQ(host.log, (std::vector<std::string>{"seed 1.000000", "rand 2147483647", "restore"}));
}

TEST(DataSource, RepeatableUnderASeedAndLeavesTheGeneratorAsItWas) {
    wf::TwisterHost host(77);
    // Moves the generator away from its freshly seeded state, so the comparison below is with a
    // position in mid-sequence that merely seeding again would not bring back.
    host.rand(5);
    const auto before = host.state();
    const RVec a = wf::drawDataBits(host, 1000, 12345);
    EXPECT_EQ(host.state(), before);
    // No state may stay on the host's stack of saved states: an entry left behind by one call
    // would upset the pairing of later saves and restores.
    EXPECT_EQ(host.savedDepth(), 0u);
    host.rand(3);  // what was drawn before does not matter
    EXPECT_EQ(wf::drawDataBits(host, 1000, 12345), a);
    EXPECT_NE(wf::drawDataBits(host, 1000, 12346), a);
    EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](double b) { return b == 0 || b == 1; }));
    // A fair source gives 500 ones with a standard deviation of about 16, so the bounds lie more
    // than six deviations out. The seed is fixed, so the count does not vary from run to run.
    const auto ones = std::count(a.begin(), a.end(), 1.0);
    EXPECT_GT(ones, 400);
    EXPECT_LT(ones, 600);

    // A refused seed is reported before the count is looked at; nothing changes.
    const auto now = host.state();
    // Both arguments are bad here and the seed's error wins. The next line repeats the count with
    // a good seed, and then the count is reported.
    expectError([&] { wf::drawDataBits(host, 2.5, -1); }, wf::ids::kBadSeed);
    expectError([&] { wf::drawDataBits(host, 2.5, 1); }, wf::ids::kNonInteger);
    EXPECT_EQ(host.state(), now);
    EXPECT_EQ(host.savedDepth(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Sender chain

TEST(SenderChain, UncodedPathCopiesTheBitsAndIgnoresTheCodeFields) {
    Milstd m = smallRecord();
    // Rate 1 selects the uncoded path. Polynomial 0 and mask entry 2 are refused when the chain
    // does encode, so the success below shows that they are not checked here.
    m.codeRate = 1;
    m.genPolinomials = {0, -1};
    m.puncturingMask = {2};
    m.repFactor = 3;
    m.codLength = kNaN;
    m.interLength = kNaN;
    m.interTable = {5, 4};
    wf::TwisterHost host;
    const wf::SenderResult s = wf::senderChain(host, m, 2, 4);
    // Two blocks of 12 data bits give 24 bits in each of the first three stages, and two bits a
    // symbol make 12 symbols, or four frames of 3.
    ASSERT_EQ(s.BitInCodIn.size(), 24u);
    EXPECT_EQ(s.CodOutInterIn, s.BitInCodIn);
    EXPECT_EQ(s.InterOutMapIn, s.BitInCodIn);
    EXPECT_EQ(s.ComplexPSKSymbols.size(), 12u);
}

TEST(SenderChain, NoFramesGiveEmptyStagesCodedOrNot) {
    // The two rates send the record through the coded and the uncoded branch, which must agree on
    // what an empty send looks like.
    for (double codeRate : {0.75, 1.0}) {
        Milstd m = record("ultrashort", 7);
        m.codeRate = codeRate;
        wf::TwisterHost host;
        const wf::SenderResult r = wf::wfSend(host, m, 0, 1);
        EXPECT_TRUE(r.BitInCodIn.empty() && r.CodOutInterIn.empty() && r.InterOutMapIn.empty() &&
                    r.MapOutScrambIn.empty() && r.ScrambOutMultiplexIn.empty() &&
                    r.ComplexPSKSymbols.empty());
        // Without data the stream is the preamble and the initial probe, both known symbols, so
        // the marker below holds nothing but ones.
        CVec stream = m.preambleFrame;
        stream.insert(stream.end(), m.probeFrame.begin(), m.probeFrame.end());
        EXPECT_EQ(r.MultiplexOut, stream);
        EXPECT_EQ(r.ProbeInfo, RVec(m.preambleLength + m.probeLength, 1.0));
    }
}

// Before puncturing, encoding step t of a block carries data bit ((t + 2K - 3) mod N) + 1 with
// the K - 1 bits before it cyclically: the tail-biting word started at data bit 2K - 1.
TEST(SenderChain, TailBitingWordStartsAtDataBitTwoKMinusOne) {
    Milstd k3 = smallRecord();  // K = 3, N = 10: the first step carries d(5)
    // Ten bits by two polynomials with nothing punctured make 20 coded bits, hence 10 symbols. The
    // interleaver below keeps the order and dataLength becomes 10, so that a block is one whole
    // frame.
    k3.inputBitsPerInter = 10;
    k3.puncturingMask = {1, 1};
    k3.interLength = 20;
    k3.interTable.clear();
    for (double j = 1; j <= 20; ++j) k3.interTable.push_back(j);
    k3.dataLength = 10;
    k3.scrambler = RVec(10, 0.0);
    struct Case {
        const char* what;
        Milstd m;
    } cases[] = {{"K 7", record("ultrashort", 7)}, {"K 9", record("ultrashort", 9)}, {"K 3", k3}};
    for (const auto& c : cases) {
        const Milstd& m = c.m;
        const RMat G = wf::octalToTaps(m.genPolinomials);
        const std::size_t N = static_cast<std::size_t>(m.inputBitsPerInter);
        const std::size_t K = static_cast<std::size_t>(m.codLength), P = G.rows;
        const std::size_t L = m.puncturingMask.size();
        const std::size_t coded = static_cast<std::size_t>(m.interLength);
        ASSERT_EQ(G.cols, K) << c.what;
        // A block holds a whole number of mask periods, so the mask starts afresh in each block
        // and the position can be counted from the start of the block below.
        ASSERT_EQ(N * P % L, 0u) << c.what;  // no padding in these codes
        wf::TwisterHost host;
        const wf::SenderResult s = wf::senderChain(host, m, 2, 99);
        for (std::size_t b = 0; b < 2; ++b) {
            // Each block is compared with a word made from its own bits alone. An encoder that
            // carried its memory over from the block before would fail at the steps that wrap
            // round.
            const RVec d(s.BitInCodIn.begin() + b * N, s.BitInCodIn.begin() + (b + 1) * N);
            RVec expected;
            for (std::size_t t = 1; t <= N; ++t) {
                // The start at 2K - 1 is the sum of two shifts: the chain rotates the block left
                // by K - 1, and the encoder's first step then carries bit K of the rotated block.
                // For K = 3 that is rotated bit 3, which was data bit 5.
                const std::size_t i = (t + 2 * K - 3) % N + 1;
                if (K == 3 && N == 10 && t == 1) {
                    EXPECT_EQ(i, 5u);
                }
                for (std::size_t p = 0; p < P; ++p) {
                    // The coded bits of one step stand together, one for each polynomial, and the
                    // mask runs over that sequence. With two polynomials and the mask 1 1 1 0,
                    // position 3 is dropped, which is the second bit of step 2.
                    const std::size_t pos = (t - 1) * P + p;
                    if (m.puncturingMask[pos % L] == 1) expected.push_back(codeBit(d, G, p, i));
                }
            }
            const RVec got(s.CodOutInterIn.begin() + b * coded,
                           s.CodOutInterIn.begin() + (b + 1) * coded);
            EXPECT_EQ(got, expected) << c.what << " block " << b;
            // The interleaver gathers within the block by interTable.
            for (std::size_t j = 0; j < m.interTable.size(); ++j)
                ASSERT_EQ(s.InterOutMapIn[b * m.interTable.size() + j],
                          got[static_cast<std::size_t>(m.interTable[j]) - 1])
                    << c.what;
        }
    }
}

TEST(SenderChain, ScramblingRestartsEveryDataFrameAcrossInterleaverBlocks) {
    const Milstd m = record("short", 7);  // 4 data frames per interleaver block
    wf::TwisterHost host;
    const wf::SenderResult s = wf::senderChain(host, m, 2, 5);
    const RVec numbers = wf::bin2int(s.InterOutMapIn, 2);
    const std::size_t dataLength = static_cast<std::size_t>(m.dataLength);
    // Two blocks of 4 frames make 8 frames. The loop below runs over both blocks with one index,
    // so a change of behaviour at the block border would show.
    ASSERT_EQ(s.ScrambOutMultiplexIn.size(), 8 * dataLength);
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        const double mapped = m.mapper[static_cast<std::size_t>(numbers[k])];
        ASSERT_EQ(s.MapOutScrambIn[k], mapped);
        // The remainder of k takes the scrambler from its first entry again at each data frame.
        // Mapped values and scrambler entries are added modulo 8, which applies at two bits a
        // symbol, and the result selects the constellation point.
        const double scrambled = std::fmod(mapped + m.scrambler[k % dataLength], 8.0);
        ASSERT_EQ(s.ScrambOutMultiplexIn[k], scrambled) << k;
        ASSERT_EQ(s.ComplexPSKSymbols[k], m.constellation[static_cast<std::size_t>(scrambled)]);
    }
}

TEST(SenderChain, ScramblingRuleDependsOnBitsPerSymbol) {
    // Symbol sizes up to 3 bits add modulo 8, the larger ones here use exclusive or. The last two
    // rows fix the handling of odd operands: the sum keeps its fraction, 6.5 + 3 = 9.5 leaving
    // 1.5, while exclusive or rounds and clamps first, so 3.5 and -2 become 4 and 0.
    struct Case {
        double bitsToSym, mapped, scrambler, expected;
    } cases[] = {
        {3, 7, 5, 4},      // (7 + 5) mod 8
        {1, 4, 6, 2},      // mod 8 whatever the symbol size
        {2, 6.5, 3, 1.5},  // the sum is not rounded
        {4, 9, 6, 15},     // exclusive or of 1001 and 0110
        {5, 3.5, -2, 4},   // 3.5 rounds to 4, below 0 counts as 0
    };
    for (const auto& c : cases) {
        Milstd m = smallRecord();
        m.codeRate = 1;
        m.bitsToSym = c.bitsToSym;
        // Two symbols to a block, which is one data frame of the length set below.
        m.inputBitsPerInter = 2 * c.bitsToSym;
        // The table has one entry for each number the bits can form, all of the same value, so the
        // mapped value is known whatever bits the seed gives.
        m.mapper = RVec(std::size_t{1} << static_cast<int>(c.bitsToSym), c.mapped);
        m.dataLength = 2;
        m.scrambler = {c.scrambler, c.scrambler};
        m.constellation.clear();
        // Each point has its own index as real part, so the symbol itself tells which entry was
        // looked up. Sixteen points cover the largest expected number, 15.
        for (int k = 0; k < 16; ++k) m.constellation.push_back({static_cast<double>(k), 1});
        wf::TwisterHost host;
        if (c.expected != std::floor(c.expected)) {
            // A fractional symbol number has no constellation point.
            expectError([&] { wf::senderChain(host, m, 1, 0); }, wf::ids::kNonInteger);
            continue;
        }
        const wf::SenderResult s = wf::senderChain(host, m, 1, 0);
        EXPECT_EQ(s.ScrambOutMultiplexIn, (RVec{c.expected, c.expected})) << c.bitsToSym;
        EXPECT_EQ(s.ComplexPSKSymbols[0], (wf::cplx{c.expected, 1})) << c.bitsToSym;
    }
}

TEST(SenderChain, RepetitionStacksThePolynomialSet) {
    Milstd m = smallRecord();
    m.repFactor = 2;
    m.puncturingMask = {1, 1, 1, 1, 1, 1};  // six is no multiple of four rows
    wf::TwisterHost host;
    // The set of two polynomials taken twice has four rows, so the mask length is measured against
    // the repeated set: six would be a multiple of the two given polynomials but not of these
    // four.
    expectError([&] { wf::senderChain(host, m, 1, 0); }, "",
                "ERRO! O comprimento da mascara de truncamento deve ser um multiplo do numero de "
                "polinomios geradores.");
    // Each data bit now gives 4 coded bits, 48 for the block. The mask keeps 6 of 8, which leaves
    // 36 for interLength, and 36 / 2 = 18 symbols still fill whole frames of 3.
    m.puncturingMask = {1, 1, 1, 1, 1, 1, 0, 0};  // rate 2/6
    m.interLength = 36;
    m.interTable.clear();
    for (double j = 1; j <= 36; ++j) m.interTable.push_back(j);
    const wf::SenderResult s = wf::senderChain(host, m, 1, 0);
    const RMat G = wf::octalToTaps(m.genPolinomials);
    // The rows run 7, 5, 7, 5: the set is repeated as a whole, not polynomial by polynomial. The
    // order matters because the mask picks coded bits by row position.
    RMat stacked(4, G.cols);
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t j = 0; j < G.cols; ++j) stacked(r, j) = G(r % 2, j);
    RVec rotated = s.BitInCodIn;
    // The same rotation as in the chain: the first K - 1 bits of the block go to its end, and the
    // encoder then runs over the rotated block.
    std::rotate(rotated.begin(), rotated.begin() + 2, rotated.end());  // K - 1 = 2
    EXPECT_EQ(s.CodOutInterIn, wf::convcoder_puncturing(rotated, stacked, m.puncturingMask));
}

TEST(SenderChain, RotationAcceptsKUpToNPlusOne) {
    Milstd m = smallRecord();
    // The shift is K - 1 = 12, the whole block, so the rotation changes nothing. The taps come
    // from the polynomials and still span 3 bits, so codLength acts here on the rotation alone.
    m.codLength = 13;  // N + 1: the block is left as it is
    wf::TwisterHost host;
    const wf::SenderResult s = wf::senderChain(host, m, 1, 0);
    EXPECT_EQ(s.CodOutInterIn,
              wf::convcoder_puncturing(s.BitInCodIn, wf::octalToTaps({7, 5}), m.puncturingMask));
}

// Every malformed record gives one error; the generator is left as it was in every case.
TEST(SenderChain, RefusesMalformedRecordsInOrderAndRestoresTheGenerator) {
    const std::string maskMessage = "ERRO! Mascara de truncamento invalida (puncturingMask).";
    // Rows start from a record that is accepted with two blocks, so the error comes from the
    // change. Some rows hold two faults to fix the order of the checks. In "N negative" the
    // product of -12 and -1 is a plausible 12, so N has to be checked by itself. In "nframe
    // fractional" 1.5 blocks are 18 bits, a whole count, so the draw succeeds and the reshape into
    // blocks refuses.
    struct Case {
        const char* what;
        void (*change)(Milstd&, double&);
        const char* id;
        std::string message = "";
    } cases[] = {
        {"nframe NaN", [](Milstd&, double& n) { n = kNaN; }, wf::ids::kNonInteger},
        {"nframe negative", [](Milstd&, double& n) { n = -1; }, wf::ids::kNegativeSize},
        {"nframe huge", [](Milstd&, double& n) { n = 1e12; }, wf::ids::kMaxSize},
        {"nframe fractional", [](Milstd&, double& n) { n = 1.5; }, wf::ids::kReshapeNumel},
        {"N fractional", [](Milstd& m, double&) { m.inputBitsPerInter = 1.5; },
         wf::ids::kNonInteger},
        {"N negative", [](Milstd& m, double& n) { m.inputBitsPerInter = -12, n = -1; },
         wf::ids::kNegativeSize},
        {"polynomial 0",
         [](Milstd& m, double&) {
             m.genPolinomials = {7, 0};
         },
         wf::ids::kInvalidSizeVector},
        {"polynomial before N",
         [](Milstd& m, double&) { m.genPolinomials = {-7}, m.inputBitsPerInter = 1.5; },
         wf::ids::kLog10Domain},
        {"codLength 0", [](Milstd& m, double&) { m.codLength = 0; }, wf::ids::kIndexOutOfRange},
        {"codLength N + 2", [](Milstd& m, double&) { m.codLength = 14; },
         wf::ids::kIndexOutOfRange},
        {"codLength fractional", [](Milstd& m, double&) { m.codLength = 2.5; },
         wf::ids::kNonInteger},
        {"repFactor negative", [](Milstd& m, double&) { m.repFactor = -1; },
         wf::ids::kNegativeSize},
        {"repFactor fractional", [](Milstd& m, double&) { m.repFactor = 1.5; },
         wf::ids::kNonInteger},
        {"repFactor huge", [](Milstd& m, double&) { m.repFactor = 1e12; }, wf::ids::kMaxSize},
        {"repFactor large", [](Milstd& m, double&) { m.repFactor = 1e9; }, "",
         "ERRO! O comprimento da mascara de truncamento deve ser um multiplo do numero de "
         "polinomios geradores."},
        {"interLength off by one", [](Milstd& m, double&) { m.interLength = 19; },
         wf::ids::kSizeMismatch},
        {"interLength huge", [](Milstd& m, double&) { m.interLength = 2e9; }, wf::ids::kMaxSize},
        {"mask before interLength",
         [](Milstd& m, double&) {
             // An invalid mask is reported ahead of an interLength that merely disagrees with the
             // number of coded bits.
             m.puncturingMask = {1, 2, 1, 0}, m.interLength = 19;
         },
         "", maskMessage},
        {"interLength before mask",
         [](Milstd& m, double&) {
             // A negative interLength is no size at all, and that is refused before the mask is
             // examined.
             m.puncturingMask = {1, 2, 1, 0}, m.interLength = -1;
         },
         wf::ids::kNegativeSize},
        {"rate 1",
         [](Milstd& m, double&) {
             // One of two coded bits is kept for each data bit, so 12 data bits would give 12
             // coded bits. A rate of exactly 1 is already refused on the coded path.
             m.puncturingMask = {1, 0};
         },
         "", "ERRO! Taxa de codificacao resultante igual ou superior a 1."},
        {"interTable 0", [](Milstd& m, double&) { m.interTable[4] = 0; },
         wf::ids::kIndexOutOfRange},
        {"interTable past the block", [](Milstd& m, double&) { m.interTable[0] = 19; },
         wf::ids::kIndexOutOfRange},
        {"interTable NaN", [](Milstd& m, double&) { m.interTable[0] = kNaN; },
         wf::ids::kNonInteger},
        {"bitsToSym 0", [](Milstd& m, double&) { m.bitsToSym = 0; }, wf::ids::kNonInteger},
        {"bitsToSym not dividing", [](Milstd& m, double&) { m.bitsToSym = 5; },
         wf::ids::kReshapeNumel},
        {"mapper empty", [](Milstd& m, double&) { m.mapper.clear(); }, wf::ids::kIndexOutOfRange},
        {"dataLength not dividing", [](Milstd& m, double&) { m.dataLength = 4; },
         wf::ids::kReshapeNumel},
        {"dataLength 0", [](Milstd& m, double&) { m.dataLength = 0; }, wf::ids::kReshapeNumel},
        {"dataLength negative", [](Milstd& m, double&) { m.dataLength = -3; },
         wf::ids::kNegativeSize},
        {"scrambler one short", [](Milstd& m, double&) { m.scrambler.pop_back(); },
         wf::ids::kDimensionsMustMatch},
        {"scrambler of one", [](Milstd& m, double&) { m.scrambler = {1}; },
         "Coder:toolbox:bsxfun_dynamicExpansion"},
        {"scrambler one short, xor rule",
         [](Milstd& m, double&) {
             // Six bits a symbol select the exclusive-or rule and turn the 18 coded bits into 3
             // symbols, still one whole frame. The mapper needs 64 entries for such numbers, or
             // its look-up could fail before the scrambler length is compared.
             m.scrambler.pop_back(), m.bitsToSym = 6, m.mapper = RVec(64, 0.0);
         },
         wf::ids::kXorSizeMismatch},
        {"mapped values fractional", [](Milstd& m, double&) { m.mapper = RVec(4, 0.5); },
         wf::ids::kNonInteger},
        {"constellation empty", [](Milstd& m, double&) { m.constellation.clear(); },
         wf::ids::kIndexOutOfRange},
    };
    for (const auto& c : cases) {
        Milstd m = smallRecord();
        double nframe = 2;
        c.change(m, nframe);
        wf::TwisterHost host(3);
        // One draw takes the generator off its seeded start, so a restore that merely seeded it
        // again would be noticed.
        host.rand(1);
        const auto before = host.state();
        SCOPED_TRACE(c.what);
        expectError([&] { wf::wfSend(host, m, nframe, 8); }, c.id, c.message);
        EXPECT_EQ(host.state(), before) << c.what;
        EXPECT_EQ(host.savedDepth(), 0u) << c.what;
        // The in-place form refuses the same way before it asks for any room.
        const std::string want = wf::test::failure([&] { wf::wfSend(host, m, nframe, 8); });
        wf::SendScratch scratch;
        bool asked = false;
        // Records whether the lengths were asked for. The empty room it returns would be of no use
        // for writing, but a refused send has to fail before this is called, so the caller sizes
        // no columns for it.
        const auto room = [&](const wf::SendLengths&) {
            asked = true;
            return wf::SendRoom{};
        };
        EXPECT_EQ(wf::test::failure([&] { wf::wfSendTo(host, m, nframe, 8, room, scratch); }),
                  want);
        EXPECT_FALSE(asked);
        EXPECT_EQ(host.state(), before) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Frame multiplexer and wfSend

// F frames of distinct data symbols for a record of the given frame size.
CVec dataSymbols(std::size_t F, std::size_t dataLength) {
    CVec v(F * dataLength);
    // Numbered along the imaginary axis from 1, so a data symbol equals no other one and none of
    // the real-valued known symbols of the small record.
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = {0, static_cast<double>(k + 1)};
    return v;
}

TEST(Multiplexer, MarksKnownSymbolsInStreamOrder) {
    Milstd m = smallRecord();  // preamble 3, probes 2
    m.dataLength = 4;
    const CVec data = dataSymbols(2, 4);
    const wf::Multiplexed out = wf::multiplexFrames(m, data);
    // Ones mark preamble and probes, zeros mark data. The length is 3 + 2 + 2 * (4 + 2) = 17, as
    // each data frame is followed by a probe of its own.
    EXPECT_EQ(out.ProbeInfo, (RVec{1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1}));
    const CVec& p = m.probeFrame;
    const CVec expected{m.preambleFrame[0],
                        m.preambleFrame[1],
                        m.preambleFrame[2],
                        p[0],
                        p[1],
                        data[0],
                        data[1],
                        data[2],
                        data[3],
                        p[0],
                        p[1],
                        data[4],
                        data[5],
                        data[6],
                        data[7],
                        p[0],
                        p[1]};
    EXPECT_EQ(out.MultiplexOut, expected);
}

TEST(Multiplexer, ShiftedProbeFollowsFrames63Modulo64) {
    const Milstd m = smallRecord();
    // The counts lie on both sides of the border: 62 frames end just before the first shifted
    // probe, 63 end on it, and 64 put an ordinary probe after it. 130 frames reach the second one
    // at 63 + 64 = 127.
    struct Case {
        std::size_t F;
        std::vector<std::size_t> shifted;
    } cases[] = {{0, {}}, {1, {}}, {62, {}}, {63, {63}}, {64, {63}}, {130, {63, 127}}};
    for (const auto& c : cases) {
        const CVec data = dataSymbols(c.F, 3);
        const wf::Multiplexed out = wf::multiplexFrames(m, data);
        ASSERT_EQ(out.MultiplexOut.size(), 3 + 2 + c.F * 5) << c.F;
        ASSERT_EQ(out.ProbeInfo.size(), out.MultiplexOut.size());
        // Marked are the 3 preamble symbols and 2 for each of the F + 1 probes, the initial one
        // included.
        EXPECT_EQ(std::count(out.ProbeInfo.begin(), out.ProbeInfo.end(), 1.0),
                  static_cast<long>(3 + (c.F + 1) * 2));
        std::vector<std::size_t> shifted;
        // Probe f (0 the initial one) follows the preamble, probe 0 and f frames: 3 + 5f.
        for (std::size_t f = 0; f <= c.F; ++f) {
            const std::size_t at = 3 + f * 5;
            const CVec probe(out.MultiplexOut.begin() + at, out.MultiplexOut.begin() + at + 2);
            if (probe == m.probeShiftFrame) {
                shifted.push_back(f);
            } else {
                EXPECT_EQ(probe, m.probeFrame) << "F " << c.F << " probe " << f;
            }
            if (f > 0) {
                // The three symbols ahead of probe f are data frame f, counted from 1. For f = 1
                // the probe stands at 8 and its frame at 5 to 7, which are the first three data
                // symbols.
                const CVec frame(out.MultiplexOut.begin() + at - 3, out.MultiplexOut.begin() + at);
                EXPECT_EQ(frame, CVec(data.begin() + (f - 1) * 3, data.begin() + f * 3));
            }
        }
        EXPECT_EQ(shifted, c.shifted) << c.F;
    }
}

// The numeric lengths that the marker is built from must agree with the arrays of the stream.
TEST(Multiplexer, RefusesLengthsThatDisagreeWithTheFrames) {
    struct Case {
        const char* what;
        double preambleLength, probeLength;
        std::string message;
    } cases[] = {
        {"preamble one longer", 4, 2,
         "wfSend: the waveform record is inconsistent: preambleLength is 4 and "
         "numel(preambleFrame) is "
         "3; probeLength is 2 and numel(probeFrame) is 2."},
        // One frame's worth more: the marker's frame count would still come out whole.
        {"preamble a frame longer", 8, 2,
         "wfSend: the waveform record is inconsistent: preambleLength is 8 and "
         "numel(preambleFrame) is "
         "3; probeLength is 2 and numel(probeFrame) is 2."},
        {"probe one shorter", 3, 1,
         "wfSend: the waveform record is inconsistent: preambleLength is 3 and "
         "numel(preambleFrame) is "
         "3; probeLength is 1 and numel(probeFrame) is 2."},
    };
    for (const auto& c : cases) {
        Milstd m = smallRecord();
        m.preambleLength = c.preambleLength;
        m.probeLength = c.probeLength;
        SCOPED_TRACE(c.what);
        expectError([&] { wf::multiplexFrames(m, dataSymbols(2, 3)); }, wf::ids::kBadRecord,
                    c.message);
    }
}

TEST(Multiplexer, RefusesMalformedSizes) {
    struct Case {
        const char* what;
        void (*change)(Milstd&);
        const char* id;
    } cases[] = {
        // Refused whether or not a shifted probe is due.
        {"short shifted probe", [](Milstd& m) { m.probeShiftFrame.pop_back(); },
         wf::ids::kSizeMismatch},
        {"dataLength not dividing", [](Milstd& m) { m.dataLength = 4; }, wf::ids::kReshapeNumel},
        {"dataLength NaN", [](Milstd& m) { m.dataLength = kNaN; }, wf::ids::kNonInteger},
        {"preambleLength negative", [](Milstd& m) { m.preambleLength = -1; },
         wf::ids::kNegativeSize},
        {"preambleLength fractional", [](Milstd& m) { m.preambleLength = 2.5; },
         wf::ids::kNonInteger},
        {"probeLength NaN", [](Milstd& m) { m.probeLength = kNaN; }, wf::ids::kNonInteger},
    };
    for (const auto& c : cases)
        for (std::size_t F : {1u, 63u}) {
            // One frame has no shifted probe and 63 frames have one. The data counts are 3 and
            // 189, neither of them a multiple of 4, so the wrong dataLength is refused in both.
            Milstd m = smallRecord();
            c.change(m);
            {
                SCOPED_TRACE(testing::Message() << c.what << " F " << F);
                expectError([&] { wf::multiplexFrames(m, dataSymbols(F, 3)); }, c.id);
            }
        }
}

TEST(WfSend, LongModeStreamCarriesEveryStage) {
    const Milstd m = record("long", 9);
    wf::TwisterHost host(11);
    const auto before = host.state();
    const wf::SenderResult r = wf::wfSend(host, m, 2, 2024);
    EXPECT_EQ(host.state(), before);
    // The sizes follow from each other: rate 3/4 turns 208896 data bits into 278528 coded bits a
    // block. Two blocks at two bits a symbol give 278528 symbols, which are 128 frames of 2176.
    EXPECT_EQ(r.BitInCodIn.size(), 2 * 208896u);
    EXPECT_EQ(r.CodOutInterIn.size(), 2 * 278528u);
    EXPECT_EQ(r.InterOutMapIn.size(), 2 * 278528u);
    EXPECT_EQ(r.MapOutScrambIn.size(), 278528u);
    EXPECT_EQ(r.ScrambOutMultiplexIn.size(), 278528u);
    EXPECT_EQ(r.ModConstellation, m.constellation);
    const wf::Multiplexed mux = wf::multiplexFrames(m, r.ComplexPSKSymbols);
    EXPECT_EQ(r.MultiplexOut, mux.MultiplexOut);
    EXPECT_EQ(r.ProbeInfo, mux.ProbeInfo);
    // 128 frames: the probes after frames 63 and 127 are the shifted sequence.
    const std::size_t frame = 2176 + 272, start = m.preambleFrame.size() + 272;
    ASSERT_EQ(r.MultiplexOut.size(), start + 128 * frame);
    for (std::size_t f = 1; f <= 128; ++f) {
        // Probe f follows f - 1 whole periods and the data of its own frame.
        const auto probe = r.MultiplexOut.begin() + start + (f - 1) * frame + 2176;
        const CVec& want = f == 63 || f == 127 ? m.probeShiftFrame : m.probeFrame;
        ASSERT_TRUE(std::equal(want.begin(), want.end(), probe)) << f;
    }
}

TEST(WfSend, SameSeedSameRecordAndTheGeneratorLeftAlone) {
    const Milstd m = record("ultrashort", 7);
    wf::TwisterHost host(5);
    const auto before = host.state();
    const wf::SenderResult a = wf::wfSend(host, m, 3, 17);
    // Ten more draws put the generator elsewhere, so the equal results below depend on the seed
    // argument and not on the state at the call.
    host.rand(10);
    const auto later = host.state();
    const wf::SenderResult b = wf::wfSend(host, m, 3, 17);
    EXPECT_EQ(host.state(), later);
    EXPECT_EQ(a.BitInCodIn, b.BitInCodIn);
    EXPECT_EQ(a.CodOutInterIn, b.CodOutInterIn);
    EXPECT_EQ(a.InterOutMapIn, b.InterOutMapIn);
    EXPECT_EQ(a.MapOutScrambIn, b.MapOutScrambIn);
    EXPECT_EQ(a.ScrambOutMultiplexIn, b.ScrambOutMultiplexIn);
    EXPECT_EQ(a.ComplexPSKSymbols, b.ComplexPSKSymbols);
    EXPECT_EQ(a.ProbeInfo, b.ProbeInfo);
    EXPECT_EQ(a.MultiplexOut, b.MultiplexOut);
    EXPECT_NE(wf::wfSend(host, m, 3, 18).BitInCodIn, a.BitInCodIn);
    // A call that fails after the draw leaves no trace either.
    Milstd broken = m;
    // The multiplexer compares this length with the preamble array, so the send fails after the
    // bits have been drawn and the stages have run.
    broken.preambleLength += 1;
    expectError([&] { wf::wfSend(host, broken, 3, 17); }, wf::ids::kBadRecord);
    EXPECT_EQ(host.state(), later);
    EXPECT_EQ(host.savedDepth(), 0u);
    (void)before;
}

// ---------------------------------------------------------------------------------------------
// wfSendTo: wfSend into the caller's room

// wfSendTo into columns of a result, with the lengths it asked for and how often it asked.
struct SentTo {
    wf::SenderResult r;
    wf::SendLengths lengths;
    int asked = 0;
};
SentTo sendTo(wf::Host& host, const Milstd& m, double nframe, double seed,
              wf::SendScratch& scratch) {
    SentTo out;
    wf::SenderResult& r = out.r;
    // The callback receives the lengths, sizes the columns and hands back bare pointers into them.
    // These stay valid because nothing resizes the vectors again while wfSendTo writes.
    wf::wfSendTo(
        host, m, nframe, seed,
        [&](const wf::SendLengths& n) {
            ++out.asked;
            out.lengths = n;
            // Stale values in every column: each must be written whole.
            r.BitInCodIn.assign(n.BitInCodIn, -7);
            r.CodOutInterIn.assign(n.CodOutInterIn, -7);
            r.InterOutMapIn.assign(n.InterOutMapIn, -7);
            // The three symbol stages share one length. The marker below likewise has one entry
            // for each symbol of the multiplexed stream.
            r.MapOutScrambIn.assign(n.symbols, -7);
            r.ScrambOutMultiplexIn.assign(n.symbols, -7);
            r.ComplexPSKSymbols.assign(n.symbols, {-7, -7});
            r.ModConstellation.assign(n.ModConstellation, {-7, -7});
            r.ProbeInfo.assign(n.MultiplexOut, -7);
            r.MultiplexOut.assign(n.MultiplexOut, {-7, -7});
            return wf::SendRoom{r.BitInCodIn.data(),           r.CodOutInterIn.data(),
                                r.InterOutMapIn.data(),        r.MapOutScrambIn.data(),
                                r.ScrambOutMultiplexIn.data(), r.ComplexPSKSymbols.data(),
                                r.ModConstellation.data(),     r.ProbeInfo.data(),
                                r.MultiplexOut.data()};
        },
        scratch);
    return out;
}

using wf::test::expectSameSend;

// Records for the in-place forms: the waveform's, the small one and its variants that take
// every branch of the planned writing or the stages' own way.
struct SendCase {
    const char* what;
    Milstd m;
    double nframe;
};
std::vector<SendCase> sendCases() {
    Milstd uncoded = smallRecord();
    uncoded.codeRate = 1;
    Milstd xorRule = smallRecord();
    xorRule.bitsToSym = 6;  // 36 bits a block: 6 symbols, two frames of 3
    xorRule.inputBitsPerInter = 36;
    xorRule.codeRate = 1;
    xorRule.mapper.resize(64);
    std::iota(xorRule.mapper.begin(), xorRule.mapper.end(), 0.0);
    // The 8-PSK points stay in front and the filler covers the rest. Exclusive or of a six-bit
    // number with the scrambler entries 1, 5 and 7 stays below 64, so each look-up finds a point.
    xorRule.constellation.resize(64, {0.5, -0.5});
    Milstd sparseConstellation = smallRecord();  // some scrambled values are looked up past it
    // Points 0 to 5 remain. A mapped 6 plus scrambler entry 1 gives 7, which is past the end,
    // while 0 plus 1 is found. Whether the send fails therefore depends on the bits drawn, and the
    // in-place form has to come to the same answer.
    sparseConstellation.constellation.resize(6);
    Milstd sparseUnused = smallRecord();  // no frames: nothing is looked up
    sparseUnused.constellation.resize(1);
    // 16 bits a symbol and frames of 32: more frame rows and symbol numbers than are tried
    // beforehand, so the stages' own way.
    Milstd wide = xorRule;
    wide.bitsToSym = 16;
    wide.dataLength = 32;
    // 16 * 32 = 512 bits make one frame of 32 symbols in each block.
    wide.inputBitsPerInter = 16 * 32;
    wide.mapper.resize(std::size_t{1} << 16);
    std::iota(wide.mapper.begin(), wide.mapper.end(), 0.0);
    wide.constellation.resize(std::size_t{1} << 16, {0.5, -0.5});
    wide.scrambler.assign(32, 3);
    return {
        {"long K 7", record("long", 7), 1},
        {"short K 9", record("short", 9), 3},
        {"ultrashort, no frames", record("ultrashort", 7), 0},
        {"small", smallRecord(), 2},
        {"uncoded", uncoded, 2},
        {"xor rule", xorRule, 2},
        {"constellation in doubt", sparseConstellation, 3},
        {"no frames, short constellation", sparseUnused, 0},
        {"wide symbols, long frames", wide, 2},
    };
}

TEST(WfSendTo, GivesWfSendBitForBitAndLeavesTheGeneratorAlike) {
    const std::vector<SendCase> cases = sendCases();
    wf::SendScratch scratch;  // kept from case to case, as the plug-in keeps it
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Equal seeds start both hosts from the same state, so their states can be compared after
        // the calls, whether these succeed or fail.
        wf::TwisterHost plainHost(3), toHost(3);
        const std::string plainError =
            wf::test::failure([&] { (void)wf::wfSend(plainHost, c.m, c.nframe, 21); });
        SentTo to;
        const std::string toError =
            wf::test::failure([&] { to = sendTo(toHost, c.m, c.nframe, 21, scratch); });
        EXPECT_EQ(toError, plainError);
        EXPECT_EQ(toHost.state(), plainHost.state());
        if (!plainError.empty()) {
            EXPECT_EQ(to.asked, 0);
            continue;
        }
        // The first plain call was kept for its error text alone. The reference result comes from
        // another host with the same seed.
        wf::TwisterHost again(3);
        const wf::SenderResult want = wf::wfSend(again, c.m, c.nframe, 21);
        // A second request would size the columns again while pointers from the first were in use,
        // so the callback must run exactly once.
        EXPECT_EQ(to.asked, 1);
        EXPECT_EQ(to.lengths.symbols, want.ComplexPSKSymbols.size());
        expectSameSend(to.r, want);
    }
}

TEST(WfSendTo, DrawsOtherThanBitsTakeTheStagesOwnWay) {
    // Uniforms at 1 and past it make data values 2 and more: the stages' own columns decide,
    // with a mapper long enough for the numbers they give, or refusing its look-ups.
    Milstd m = smallRecord();
    // The uncoded path passes the drawn values on unchanged, so a 2 or 3 reaches the packing into
    // symbol numbers.
    m.codeRate = 1;
    m.mapper = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
    for (const bool longMapper : {true, false}) {
        // With five entries numbers up to 4 can be looked up. The second pair of data values is 1
        // and 3, which makes at least 5 in either bit order, so this round must fail. The sixteen
        // entries of the first round cover even a pair of threes, which makes 9.
        if (!longMapper) m.mapper.resize(5);
        SCOPED_TRACE(longMapper);
        ScriptedHost plainHost, toHost;
        // Doubled and floored these are 0, 2, 1, 3, 1, 0, 2, 0. The host fills the other 16 of the
        // 24 draws with 0.25, which gives zeros.
        plainHost.uniforms = toHost.uniforms = {0.2, 1.0, 0.7, 1.6, 0.9, 0.1, 1.2, 0.4};
        wf::SendScratch scratch;
        const std::string plainError =
            wf::test::failure([&] { (void)wf::wfSend(plainHost, m, 2, 4); });
        SentTo to;
        EXPECT_EQ(wf::test::failure([&] { to = sendTo(toHost, m, 2, 4, scratch); }), plainError);
        // Equal logs mean that both forms seed, draw and restore in the same order, in the failing
        // round too.
        EXPECT_EQ(toHost.log, plainHost.log);
        EXPECT_EQ(plainError.empty(), longMapper);
        if (!longMapper) continue;
        ScriptedHost again;
        again.uniforms = plainHost.uniforms;
        EXPECT_EQ(to.asked, 1);
        expectSameSend(to.r, wf::wfSend(again, m, 2, 4));
    }
}

TEST(WfSendTo, ARoomRefusedLeavesTheGeneratorAsItWas) {
    wf::TwisterHost host(9);
    host.rand(3);
    const auto before = host.state();
    wf::SendScratch scratch;
    const auto refuse = [](const wf::SendLengths&) -> wf::SendRoom {
        // An error raised by the caller's own callback has to come out of wfSendTo with its
        // identifier unchanged, and the generator has to be restored on that way out as well.
        throw wf::Error("wf:outOfMemory", "no room");
    };
    expectError([&] { wf::wfSendTo(host, smallRecord(), 2, 5, refuse, scratch); },
                "wf:outOfMemory");
    EXPECT_EQ(host.state(), before);
    EXPECT_EQ(host.savedDepth(), 0u);
}

// The re-encoding of a receiver: the symbols of the stages from given bits, on the records
// above and on bits and tables the planned writing leaves to the stages (bits other than 0/1, a
// length that is not whole blocks, an interleaver entry past its block).
TEST(SenderSymbolsInto, GivesTheStagesSymbolsAndErrors) {
    std::vector<SendCase> cases = sendCases();
    Milstd badTable = smallRecord();
    // The blocks have 18 coded bits, so entry 19 points one past the end.
    badTable.interTable[4] = 19;
    cases.push_back({"interleaver entry past the block", badTable, 2});
    wf::SendScratch scratch;  // kept from case to case, as a receiver keeps it
    CVec symbols;
    // Planned again for one record after another, so anything left over from a larger or different
    // record would show as a difference from the fresh plan.
    wf::SymbolPlan kept;  // and a plan made again for each record in its room
    for (const SendCase& c : cases) {
        const wf::SymbolPlan plan(c.m);  // the record's, for every call with it
        kept.replan(c.m);
        wf::TwisterHost host(3);
        RVec sent = wf::drawDataBits(host, c.nframe * c.m.inputBitsPerInter, 11);
        RVec other = sent, partial = sent;
        // A case without frames has no bit to change, and its copy stays empty. Elsewhere one
        // value in the middle becomes 2, so a check of the leading bits alone would miss it.
        if (!other.empty()) other[other.size() / 2] = 2;
        // One bit too many, so the count is no longer a whole number of blocks. Without frames
        // this is a single bit.
        partial.push_back(1);
        for (const auto& [how, bits] : {std::pair{"drawn", sent}, std::pair{"a 2", other},
                                        std::pair{"a bit more", partial}}) {
            SCOPED_TRACE(std::string(c.what) + ", bits " + how);
            wf::SenderResult want;
            const std::string error =
                wf::test::failure([&] { want = wf::senderSymbols(c.m, bits); });
            // A fresh plan, the reused one, and null, which chooses the overload that takes no
            // plan. The three must give the same symbols and the same error text as the stages.
            const wf::SymbolPlan* const plans[] = {&plan, &kept, nullptr};
            for (const wf::SymbolPlan* p : plans) {
                SCOPED_TRACE(p == &plan ? "planned once" : p ? "planned again" : "by the call");
                // Five old values also test the size: the call has to bring the vector to the
                // right length, down to empty when there are no frames.
                symbols.assign(5, {-7, -7});  // stale values: every symbol must be written
                EXPECT_EQ(wf::test::failure([&] {
                              if (p)
                                  wf::senderSymbolsInto(c.m, *p, bits, symbols, scratch);
                              else
                                  wf::senderSymbolsInto(c.m, bits, symbols, scratch);
                          }),
                          error);
                // After an error the content of symbols is left unchecked, so a caller should not
                // rely on it.
                if (error.empty()) {
                    EXPECT_EQ(symbols, want.ComplexPSKSymbols);
                }
            }
        }
    }
}

}  // namespace
