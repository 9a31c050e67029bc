// The tail-biting punctured encoder and the octal tap conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "sender/encoder.hpp"
#include "sender/sender.hpp"
#include "support.hpp"

namespace {

using wf::test::expectError;

using wf::RMat;
using wf::RVec;

// Lets the tests write a matrix row by row as it reads on the page, whatever order RMat stores it
// in. rowMajor must hold rows * cols entries, as the index is not checked.
RMat matrix(std::size_t rows, std::size_t cols, const std::vector<double>& rowMajor) {
    RMat m(rows, cols);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) m(r, c) = rowMajor[r * cols + c];
    return m;
}

// The unpunctured P x N matrix as defined: the wrapped sequence e, P shift registers started at
// zero over the whole of e, the first K - 1 steps dropped.
RMat referenceMatrix(const RVec& in, const RMat& G) {
    // The input needs at least K - 1 entries, because the wrap below reads in[0] to in[K - 2].
    const std::size_t N = in.size(), P = G.rows, K = G.cols;
    RVec e(in);
    for (std::size_t i = 0; i + 1 < K; ++i) e.push_back(in[i]);
    RMat out(P, N);
    for (std::size_t p = 0; p < P; ++p)
        for (std::size_t n = 1; n <= N + K - 1; ++n) {
            double x = 0;
            // n and j count from 1, so e[n - j] is the entry j - 1 steps back. The condition
            // amounts to n >= j and skips register cells that are still zero.
            for (std::size_t j = 1; j <= K; ++j)
                if (n + 1 >= j + 1) x += G(p, j - 1) * e[n - j];
            // Modulo 2 by floor, so it also holds for values that are not bits: 3 gives 1, -1
            // gives 1 and 0.5 stays 0.5.
            const double c = x - 2 * std::floor(x / 2);
            // Step K is the first with a full register and lands in column 0. Column t therefore
            // depends on e[t] to e[t + K - 1] alone, with the first tap on the last of these.
            if (n >= K) out(p, n - K) = c;
        }
    return out;
}

// The plain encoder: the matrix read column by column, padded, reshaped to L rows, the deleted
// rows dropped, the first ceil(N*P*W/L) elements kept.
RVec referenceEncoder(const RVec& in, const RMat& G, const RVec& mask) {
    const RMat mat = referenceMatrix(in, G);
    // The matrix data lies column after column, so the P outputs of one step are neighbours.
    RVec s = mat.data;
    // Returning here leaves an all-ones mask unpadded, and an empty mask, which also passes
    // all_of, never reaches the division by L.
    if (std::all_of(mask.begin(), mask.end(), [](double m) { return m == 1; })) return s;
    const std::size_t L = mask.size(), NP = s.size();
    // The outer % L keeps a length that already fits from gaining a whole extra period: 12 with L
    // = 8 is padded by 4, 16 by 0.
    s.resize(NP + (L - NP % L) % L, 0.0);
    RVec kept;
    for (std::size_t col = 0; col < s.size() / L; ++col)
        for (std::size_t r = 0; r < L; ++r)
            if (mask[r] == 1) kept.push_back(s[col * L + r]);
    std::size_t W = 0;
    for (double m : mask) W += m == 1;
    // This can only cut, since every padded period contributed W entries. With NP = 12, W = 5 and
    // L = 8, two periods keep 10 and (60 + 7) / 8 leaves 8.
    kept.resize((NP * W + L - 1) / L);
    return kept;
}

// The raw output of std::mt19937 is fixed by the standard, unlike that of the library's
// distributions, so a seed gives the same bits on every platform.
RVec randomBits(std::mt19937& rng, std::size_t n) {
    RVec v(n);
    for (auto& x : v) x = static_cast<double>(rng() & 1u);
    return v;
}

// A 0/1 mask of P*q entries with more than q ones, so that the rate stays below 1.
RVec randomMask(std::mt19937& rng, std::size_t P, std::size_t q) {
    const std::size_t L = P * q;
    for (;;) {
        RVec m = randomBits(rng, L);
        // A period takes in q bits and sends as many as the mask has ones. P must be at least 2,
        // or no draw could pass and the loop would not end. With P = 2 and q = 2, masks with three
        // or four ones pass.
        if (std::count(m.begin(), m.end(), 1.0) > static_cast<long>(q)) return m;
    }
}

const RMat kG7 = matrix(2, 7,
                        {1, 0, 1, 1, 0, 1, 1,  //
                         1, 1, 1, 1, 0, 0, 1});

TEST(Encoder, MatchesThePlainDefinitionOnRandomCodes) {
    std::mt19937 rng(20240611);
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t P = 2 + rng() % 3;  // one polynomial can never reach a rate below 1
        // Mostly usual lengths, some registers wider than one machine word.
        const std::size_t K = trial % 10 == 0 ? 60 + rng() % 12 : 1 + rng() % 12;
        // K - 1 is the shortest input the wrap allows. With K = 1 the length can be 0, hence the N
        // > 0 guards before the remainders below.
        const std::size_t N = (K - 1) + rng() % 200;
        RMat G(P, K);
        for (auto& g : G.data) g = static_cast<double>(rng() & 1u);
        const std::size_t q = 1 + rng() % 4;
        // Every seventh trial takes the path without puncturing, which random masks would seldom
        // reach.
        const RVec mask = trial % 7 == 0 ? RVec(P * q, 1.0) : randomMask(rng, P, q);
        RVec in = randomBits(rng, N);
        // The value runs from -1 to 2 in halves, so the encoder has to follow the reference's
        // floor-based modulo on negative and fractional input too.
        if (trial % 5 == 0 && N > 0) in[rng() % N] = 0.5 * (rng() % 7) - 1;  // not a bit
        if (trial % 11 == 0 && N > 0) in[rng() % N] = -0.0;                  // a zero all the same
        ASSERT_EQ(wf::convcoder_puncturing(in, G, mask), referenceEncoder(in, G, mask))
            << "trial " << trial << " P " << P << " K " << K << " N " << N;
    }
}

TEST(Encoder, RepetitionEqualsStackedPolynomials) {
    std::mt19937 rng(7);
    for (std::size_t R : {0u, 1u, 2u, 3u}) {
        const RVec in = randomBits(rng, 50);
        // Row r repeats polynomial r % 2, so R = 2 stacks the rows 0, 1, 0, 1. The encoder given R
        // must produce the same bits from the two rows alone.
        RMat stacked(2 * R, kG7.cols);
        for (std::size_t r = 0; r < 2 * R; ++r)
            for (std::size_t j = 0; j < kG7.cols; ++j) stacked(r, j) = kG7(r % 2, j);
        // No repetition means no rows and an empty mask. randomMask cannot supply that one, as its
        // loop would never end on zero entries.
        const RVec mask = R == 0 ? RVec{} : randomMask(rng, 2 * R, 2);
        const wf::PuncturedEncoder enc(kG7, R, mask);
        EXPECT_EQ(enc.encode(in.data(), in.size()), wf::convcoder_puncturing(in, stacked, mask))
            << "R " << R;
    }
}

TEST(Encoder, AllOnesMaskGivesEveryStepsOutputsInRowOrder) {
    std::mt19937 rng(1);
    const RVec in = randomBits(rng, 40);
    const RMat mat = referenceMatrix(in, kG7);
    // 80 outputs are no multiple of 6, so padding to whole periods would show in the length
    // checked below.
    for (const RVec& mask : {RVec{1, 1}, RVec{1, 1, 1, 1, 1, 1}}) {
        const RVec out = wf::convcoder_puncturing(in, kG7, mask);
        ASSERT_EQ(out.size(), 80u);
        for (std::size_t t = 0; t < 40; ++t)
            for (std::size_t p = 0; p < 2; ++p) EXPECT_EQ(out[2 * t + p], mat(p, t));
    }
}

TEST(Encoder, RateTwoThirdsDropsTheSecondStepsSecondBit) {
    const RVec in{1, 0, 1, 1, 0, 1};
    const RMat c = referenceMatrix(in, kG7);
    // The mask spans two steps of two outputs and drops the fourth, so 9 of the 12 bits remain:
    // c(1, 1), c(1, 3) and c(1, 5) are missing.
    const RVec out = wf::convcoder_puncturing(in, kG7, {1, 1, 1, 0});
    const RVec expected{c(0, 0), c(1, 0), c(0, 1), c(0, 2), c(1, 2),
                        c(0, 3), c(0, 4), c(1, 4), c(0, 5)};
    EXPECT_EQ(out, expected);
}

// Expected order: taps, mask entries, mask length, rate. Cases that break two rules pin it down by
// expecting the earlier message. An empty mask passes the first three, since 0 is a multiple of 2,
// and falls at the rate.
TEST(Encoder, ChecksRunInOrderWithTheAuthorsMessages) {
    const std::string badPoly = "ERRO! Um ou mais polinomios geradores invalidos (genPolinomials).";
    const std::string badMask = "ERRO! Mascara de truncamento invalida (puncturingMask).";
    const std::string badLength =
        "ERRO! O comprimento da mascara de truncamento deve ser um multiplo do numero de "
        "polinomios geradores.";
    const std::string badRate = "ERRO! Taxa de codificacao resultante igual ou superior a 1.";
    RMat two = kG7, nan = kG7;
    two(1, 3) = 2;
    nan(0, 0) = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        RMat G;
        RVec mask;
        std::string message;
    } cases[] = {
        {"both invalid: the polynomials first", two, {1, 2, 1, 1}, badPoly},
        {"NaN tap", nan, {1, 1, 1, 0}, badPoly},
        {"mask entry 0.5", kG7, {1, 0.5, 1, 0}, badMask},
        {"mask length 3 for two polynomials, rate also too high", kG7, {1, 0, 0}, badLength},
        {"empty mask", kG7, {}, badRate},
        {"rate exactly 1", kG7, {1, 0}, badRate},
        {"rate exactly 1 over two periods", kG7, {1, 0, 0, 1}, badRate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Ten input bits are more than the six that seven taps need, so the input's length cannot
        // be the cause of a refusal.
        expectError([&] { wf::convcoder_puncturing(RVec(10, 1.0), c.G, c.mask); }, "", c.message);
    }
}

TEST(Encoder, NeedsAtLeastKMinusOneInputBits) {
    std::mt19937 rng(3);
    const RVec six = randomBits(rng, 6);
    // Six bits are just enough for seven taps: the wrap repeats the whole input once.
    EXPECT_EQ(wf::convcoder_puncturing(six, kG7, {1, 1, 1, 0, 0, 1}),
              referenceEncoder(six, kG7, {1, 1, 1, 0, 0, 1}));
    const RVec five(six.begin(), six.end() - 1);
    expectError([&] { wf::convcoder_puncturing(five, kG7, {1, 1}); }, wf::ids::kIndexOutOfRange);
    // One tap needs no history; no taps at all is refused.
    EXPECT_TRUE(wf::convcoder_puncturing({}, matrix(2, 1, {1, 1}), {1, 1}).empty());
    expectError(
        [&] {
            wf::convcoder_puncturing(six, RMat(2, 0), {1, 1});
        },
        "Coder:toolbox:filter_notVectorInputB");
}

// The wrap makes the code circular: a column depends only on K neighbouring inputs, counted round
// the end. Column 30 of the turned input must therefore equal column 0 of the original, which a
// register started at zero would not give.
TEST(Encoder, RotatingTheInputRotatesEveryRow) {
    std::mt19937 rng(11);
    for (std::size_t K = 2; K <= 9; ++K) {
        RMat G(3, K);
        for (auto& g : G.data) g = static_cast<double>(rng() & 1u);
        const RVec in = randomBits(rng, 31);
        RVec turned(in);
        std::rotate(turned.begin(), turned.begin() + 1, turned.end());
        const RVec a = wf::convcoder_puncturing(in, G, {1, 1, 1});
        const RVec b = wf::convcoder_puncturing(turned, G, {1, 1, 1});
        // Column t of the turned input's matrix is column t + 1 of the original's.
        for (std::size_t t = 0; t < 31; ++t)
            for (std::size_t p = 0; p < 3; ++p)
                EXPECT_EQ(b[3 * t + p], a[3 * ((t + 1) % 31) + p]) << "K " << K;
    }
}

// Traced for the first case: input 1 gives 1 1, padded to 1 1 0 0; the mask keeps 1 0 0, and the
// cut to two bits leaves 1 0.
TEST(Encoder, OutputLengthRoundsUpOverThePaddedLastPeriod) {
    const RMat ones = matrix(2, 1, {1, 1});  // both rows copy the current bit
    // N*P = 2, mask [0 1 1 1]: ceil(2*3/4) = 2 bits, the second a kept padding zero.
    EXPECT_EQ(wf::convcoder_puncturing({1}, ones, {0, 1, 1, 1}), (RVec{1, 0}));
    // N*P = 4, mask [1 1 1 1 0 0]: ceil(4*4/6) = 3 of the 4 kept bits.
    EXPECT_EQ(wf::convcoder_puncturing({1, 0}, ones, {1, 1, 1, 1, 0, 0}), (RVec{1, 1, 0}));
}

// The digits of 133 weigh 64, 8 and 1, which makes 91, or 1011011 in binary, and the highest bit
// becomes the first tap. Narrower rows get zeros in front, so the last taps line up.
TEST(OctalToTaps, ReadsDecimalDigitsAsOctal) {
    struct Case {
        RVec octal;
        RMat G;
    } cases[] = {
        {{133, 171}, kG7},
        {{561, 753},
         matrix(2, 9,
                {1, 0, 1, 1, 1, 0, 0, 0, 1,  //
                 1, 1, 1, 1, 0, 1, 0, 1, 1})},
        // 8 and 9 weigh with their face value: 19 is 8 + 9 = 17, padded to the widest row.
        {{19, 133},
         matrix(2, 7,
                {0, 0, 1, 0, 0, 0, 1,  //
                 1, 0, 1, 1, 0, 1, 1})},
        {{1000}, matrix(1, 10, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0})},  // a power of ten: 4 digits
        {{1}, matrix(1, 1, {1})},
        {{}, RMat(0, 1)},
    };
    for (const auto& c : cases) EXPECT_EQ(wf::octalToTaps(c.octal), c.G);
}

TEST(OctalToTaps, RefusesEntriesWithoutAnOctalReading) {
    // Entries with two faults show the order of the checks: -0.5 is negative and fractional, and
    // is refused for its sign.
    struct Case {
        double entry;
        const char* id;
    } cases[] = {
        {0, wf::ids::kInvalidSizeVector},
        {std::numeric_limits<double>::quiet_NaN(), wf::ids::kInvalidSizeVector},
        {std::numeric_limits<double>::infinity(), wf::ids::kInvalidSizeVector},
        {-1, wf::ids::kLog10Domain},
        {-0.5, wf::ids::kLog10Domain},
        {2.5, wf::ids::kNonInteger},
        {0.25, wf::ids::kNonInteger},
    };
    for (const auto& c : cases) {
        {
            SCOPED_TRACE(testing::Message() << c.entry);
            // The bad entry follows a valid 133, so a check of the first entry alone would not
            // pass.
            expectError([&] { wf::octalToTaps({133, c.entry}); }, c.id);
        }
    }
}

}  // namespace
