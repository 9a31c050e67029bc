// The fixed tables of the waveform record: constellation, scrambler, interleaver table, probes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <string>

#include "core/error.hpp"
#include "setup/setup.hpp"
#include "setup/tables.hpp"

namespace {

using wf::cplx;
using wf::CVec;
using wf::RVec;

// Same bits, signs of zeros included.
bool sameBits(double a, double b) {
    // Compared as bytes because == holds 0.0 and -0.0 equal, while the tables below are expected
    // to keep the sign of a zero.
    return std::memcmp(&a, &b, sizeof a) == 0;
}
bool sameBits(cplx a, cplx b) {
    return sameBits(a.real(), b.real()) && sameBits(a.imag(), b.imag());
}

// A multiple of pi/2 is not exact in a double, so its sine or cosine comes out near 1e-16 where
// the ideal value is 0. The bit checks on points 0, 2, 4 and 6 keep those residues, and the loop
// then checks all eight points against the ideal angles.
TEST(Constellation, KeepsTheRoundingResiduesOfThePhase) {
    const CVec c = wf::constellation8psk();
    ASSERT_EQ(c.size(), 8u);
    EXPECT_TRUE(sameBits(c[0], cplx(1.0, 0.0)));
    EXPECT_TRUE(sameBits(c[2], cplx(6.123233995736766e-17, 1.0)));
    EXPECT_TRUE(sameBits(c[4], cplx(-1.0, 1.2246467991473532e-16)));
    EXPECT_TRUE(sameBits(c[6], cplx(-1.8369701987210297e-16, -1.0)));
    for (int k = 0; k < 8; ++k) {
        const double ideal = std::numbers::pi * k / 4;
        EXPECT_NEAR(c[k].real(), std::cos(ideal), 1e-15) << k;
        EXPECT_NEAR(c[k].imag(), std::sin(ideal), 1e-15) << k;
    }
}

// The mapper turns a symbol value into an index among the eight points and uses just the even
// ones. The demapper is indexed by half of that: value 2 maps to point 6, and demapper[6 / 2] is 2
// again.
TEST(Constellation, MapperAndDemapperAreInverseGrayQpsk) {
    const wf::Modulation q = wf::qpskOn8psk();
    EXPECT_EQ(q.bitsToSym, 2);
    EXPECT_EQ(q.mapper, (RVec{0, 2, 6, 4}));
    EXPECT_EQ(q.demapper, (RVec{0, 1, 3, 2}));
    // Symbol values 0..3 sit at phases 0, pi/2, 3pi/2, pi.
    const double phases[] = {0, std::numbers::pi / 2, 3 * std::numbers::pi / 2, std::numbers::pi};
    for (int s = 0; s < 4; ++s) {
        const cplx p = q.constellation.at(static_cast<std::size_t>(q.mapper[s]));
        EXPECT_NEAR(std::abs(p - std::polar(1.0, phases[s])), 0.0, 1e-15) << s;
        // Holds only while every mapper entry is even, so that halving gives a distinct quadrant
        // 0..3.
        EXPECT_EQ(q.demapper.at(static_cast<std::size_t>(q.mapper[s] / 2)), s);
    }
    // Neighbouring used points carry values one bit apart.
    for (int qi = 0; qi < 4; ++qi) {
        // Walks the four used points round the circle, with % 4 closing it from the last back to
        // the first. The values 0, 1, 3, 2 differ in one bit at each step, so mistaking a point
        // for its neighbour costs one bit.
        const int a = static_cast<int>(q.demapper[qi]),
                  b = static_cast<int>(q.demapper[(qi + 1) % 4]);
        EXPECT_EQ(__builtin_popcount(a ^ b), 1) << qi;
    }
}

TEST(Scrambler, MatchesTheStatedValues) {
    const RVec s = wf::buildScrambler(2, 2176);
    ASSERT_EQ(s.size(), 2176u);
    EXPECT_EQ(RVec(s.begin(), s.begin() + 16),
              (RVec{1, 0, 0, 1, 4, 0, 3, 0, 1, 7, 4, 2, 5, 1, 4, 5}));
    // Index 511 starts the second period, so these four values repeat the first four of the
    // sequence.
    EXPECT_EQ(RVec(s.begin() + 511, s.begin() + 515), (RVec{1, 0, 0, 1}));  // positions 512..515
    EXPECT_EQ(RVec(s.end() - 6, s.end()), (RVec{0, 6, 7, 7, 1, 0}));        // positions 2171..2176
    // Counts how often each value occurs. The expected counts add up to 2176, and each value turns
    // up at least 267 times.
    std::map<double, int> counts;
    for (double v : s) ++counts[v];
    const std::map<double, int> expected = {{0, 271}, {1, 274}, {2, 267}, {3, 273},
                                            {4, 273}, {5, 275}, {6, 269}, {7, 274}};
    EXPECT_EQ(counts, expected);
    // Maximal length: the values repeat every 511 and not sooner.
    for (std::size_t i = 0; i + 511 < s.size(); ++i) ASSERT_EQ(s[i], s[i + 511]) << i;
    // Given the period of 511 = 7 * 73 shown above, any shorter one would have to divide it, so
    // ruling out 1, 7 and 73 rules out the rest.
    for (std::size_t p : {1, 7, 73}) {  // the proper divisors of 511
        EXPECT_FALSE(std::equal(s.begin(), s.begin() + 511, s.begin() + p)) << p;
    }
}

// Asking for 1, 2 or 3 bits gives the same sequence, since the register is shifted at least three
// times between outputs.
TEST(Scrambler, TakesAtLeastThreeShiftsAndAtMostNine) {
    const RVec two = wf::buildScrambler(2, 100);
    EXPECT_EQ(wf::buildScrambler(1, 100), two);
    EXPECT_EQ(wf::buildScrambler(3, 100), two);
    EXPECT_EQ(wf::buildScrambler(2, 2176).size(), 2176u);
    // A length of zero is valid and gives an empty sequence.
    EXPECT_TRUE(wf::buildScrambler(2, 0).empty());
    // With nine bits the whole register is read out: 33 = 32 + 1, so s(9) is the lowest bit and
    // s(4) weighs 2^5.
    const RVec nine = wf::buildScrambler(9, 2);
    // All nine bits: s(9) alone, then s(4) and s(9) after nine shifts.
    EXPECT_EQ(nine, (RVec{1, 33}));
    // Ten is one more than the nine stages can supply; the others are not whole numbers.
    for (double b : {10.0, 3.5, double(NAN), double(INFINITY)})
        EXPECT_THROW(wf::buildScrambler(b, 10), wf::Error) << b;
}

// Entry i, counted from 0, is (i * d) mod L, plus 1. With L = 4352 and d = 545, i = 7 gives 3816,
// and i = 8 gives 4360 - 4352 + 1 = 9.
TEST(InterTable, MatchesTheStatedEntriesPerMode) {
    struct Case {
        double L, d;
        RVec first;
        RVec last;
        std::size_t positionOfTwo;  // 1-based
    } cases[] = {
        {4352, 545, {1, 546, 1091, 1636, 2181, 2726, 3271, 3816, 9, 554}, {2718, 3263, 3808}, 3810},
        {17408, 2177, {1, 2178, 4355, 6532}, {}, 15234},
        {69632, 8705, {1, 8706, 17411, 26116}, {}, 60930},
        {278528,
         35361,
         {1, 35362, 70723, 106084, 141445, 176806, 212167, 247528, 4361},
         {243168},
         260578},
    };
    for (const auto& c : cases) {
        const RVec t = wf::buildInterTable(c.L, c.d);
        ASSERT_EQ(t.size(), static_cast<std::size_t>(c.L));
        EXPECT_EQ(RVec(t.begin(), t.begin() + c.first.size()), c.first) << c.L;
        // Where `last` is left empty this compares two empty ranges, so the tail is checked just
        // for the first and the longest table.
        EXPECT_EQ(RVec(t.end() - c.last.size(), t.end()), c.last) << c.L;
        // The place where the product leaves remainder 1. In the first case 3809 * 545 = 2075905 =
        // 477 * 4352 + 1, hence position 3810.
        EXPECT_EQ(t[c.positionOfTwo - 1], 2) << c.L;
        RVec sorted = t;
        std::sort(sorted.begin(), sorted.end());
        // The sorted table must be exactly 1..L. An increment sharing a factor with L would repeat
        // some positions and miss others.
        for (std::size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i + 1.0) << c.L;
        for (std::size_t i = 1; i < t.size(); ++i) {
            // Each entry moves on by d, or by d - L when it wraps: +545 or -3807 in the first
            // case.
            const double step = t[i] - t[i - 1];
            ASSERT_TRUE(step == c.d || step == c.d - c.L) << c.L << " at " << i;
        }
    }
}

// The table against the plain remainder of each product (fmod is exact), including increments
// that are not whole and take the general path.
TEST(InterTable, EqualsThePlainRemainderOfEveryProduct) {
    // The last two pairs are not permutations: with 2.5 the entries include fractions, such as 3.5
    // at i = 1, and an increment of 0 gives a table of ones.
    const double cases[][2] = {{4352, 545},     {17408, 2177}, {69632, 8705},
                               {278528, 35361}, {1000, 2.5},   {7, 0}};
    for (const auto& c : cases) {
        const RVec t = wf::buildInterTable(c[0], c[1]);
        for (std::size_t i = 0; i < t.size(); ++i)
            ASSERT_EQ(t[i], std::fmod(static_cast<double>(i) * c[1], c[0]) + 1) << c[0] << " " << i;
    }
}

TEST(InterTable, RefusesLengthsThatAreNotSizes) {
    // Length 0 is a valid size and gives an empty table, unlike the lengths below.
    EXPECT_TRUE(wf::buildInterTable(0, 545).empty());
    for (double L : {-1.0, 2.5, double(NAN), 3e9})
        EXPECT_THROW(wf::buildInterTable(L, 545), wf::Error);
}

// The 144 values are 12 rows of 12, element 12 * m + n having the ideal phase -2*pi*m*n/12. The
// tolerances check the ideal values, and the bit comparisons fix the rounding.
TEST(Probes, BaseSequenceCarriesTheRoundingOfTheLongPhase) {
    const CVec base = wf::probeBaseSequence();
    ASSERT_EQ(base.size(), 144u);
    EXPECT_TRUE(sameBits(base[0], cplx(1.0, -0.0)));
    EXPECT_TRUE(sameBits(base[72], cplx(1.0, 8.8174569538609433e-15)));  // m = 6, n = 0
    double largestResidue = 0;
    for (int m = 0; m < 12; ++m)
        for (int n = 0; n < 12; ++n) {
            const cplx v = base[12 * m + n];
            // m * n is reduced modulo 12 first, so the reference angle stays below one turn and
            // adds little rounding of its own.
            const double turn = ((m * n) % 12) * std::numbers::pi / 6;
            EXPECT_NEAR(v.real(), std::cos(turn), 2e-13) << m << "," << n;
            EXPECT_NEAR(v.imag(), -std::sin(turn), 2e-13) << m << "," << n;
            // When m * n is a multiple of 12 the ideal imaginary part is 0, so whatever is found
            // there is pure rounding residue.
            if ((m * n) % 12 == 0) largestResidue = std::max(largestResidue, std::abs(v.imag()));
        }
    // The residues come from the full index i, not from n: far above one rounding of 2*pi*m*n/12.
    EXPECT_GT(largestResidue, 5e-14);
    EXPECT_LT(largestResidue, 2e-13);
}

// 272 is one full run of 144 plus 128 more, so both frames wrap round the base. The shifted one
// starts half way, at row m = 6.
TEST(Probes, FramesAreTheBaseRepeatedFromZeroAndFromSeventyTwo) {
    const CVec base = wf::probeBaseSequence();
    const CVec frame = wf::buildProbeFrame();
    const CVec shift = wf::buildProbeShiftFrame();
    ASSERT_EQ(frame.size(), 272u);
    ASSERT_EQ(shift.size(), 272u);
    for (std::size_t p = 0; p < 272; ++p) {
        ASSERT_TRUE(sameBits(frame[p], base[p % 144])) << p;
        // Position 72 of the shifted frame is base[144 % 144], the start of the base, and so is
        // position 216.
        ASSERT_TRUE(sameBits(shift[p], base[(p + 72) % 144])) << p;
    }
    EXPECT_TRUE(sameBits(frame[144], frame[0]));
    EXPECT_TRUE(sameBits(shift[0], cplx(1.0, 8.8174569538609433e-15)));
    EXPECT_TRUE(sameBits(shift[72], frame[0]));
    EXPECT_TRUE(sameBits(shift[216], frame[0]));
}

}  // namespace
