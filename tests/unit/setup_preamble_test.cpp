// The preamble: spreading tables, Walsh symbols, subsection dibits and the section layout.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/error.hpp"
#include "setup/setup.hpp"
#include "setup/tables.hpp"
#include "support.hpp"

namespace {

using wf::cplx;
using wf::CVec;
using wf::RVec;
using wf::Spread;
using wf::test::expectError;

// Also the unit of every offset below, since each section is a whole number of Walsh symbols. One
// symbol repeats its 4-chip pattern 64 times.
constexpr std::size_t kW = 256;  // chips of one Walsh symbol

// Stricter than ==: it tells 0.0 from -0.0 and sees a difference in the last bit of a rounding
// residue, so a table rebuilt by slightly different arithmetic does not pass.
bool sameBits(cplx a, cplx b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The 4-chip patterns of dibits 0..3.
constexpr int kPattern[4][4] = {{1, 1, 1, 1}, {1, -1, 1, -1}, {1, 1, -1, -1}, {1, -1, -1, 1}};

// Expected Walsh symbols of the dibits on `table`, chip m = w_d(m mod 4) * T(m + 1).
CVec walsh(const RVec& dibits, const CVec& table) {
    // The digit is cast to an index into kPattern, so callers must pass whole dibits 0..3. For
    // dibit 2 the pattern is + + - -: chips 0 and 1 of each group of four are copied from the
    // table, and chips 2 and 3 are negated in both parts.
    CVec out;
    for (double d : dibits)
        for (std::size_t m = 0; m < kW; ++m)
            out.push_back(kPattern[static_cast<int>(d)][m % 4] > 0 ? table[m] : -table[m]);
    return out;
}

// True when `frame` holds `part` bit for bit from 0-based position `at`.
::testing::AssertionResult holdsAt(const CVec& frame, std::size_t at, const CVec& part) {
    // Tested first so that the loop below cannot read past the end of `frame`.
    if (at + part.size() > frame.size()) return ::testing::AssertionFailure() << "too short";
    for (std::size_t i = 0; i < part.size(); ++i)
        if (!sameBits(frame[at + i], part[i]))
            return ::testing::AssertionFailure() << "differs at symbol " << at + i + 1;
    // Failures above report the position counted from 1, unlike the 0-based `at` that callers
    // pass.
    return ::testing::AssertionSuccess();
}

// The 8-PSK digit of a table entry (-1 when the entry is not exactly one of the points).
int digitOf(cplx v) {
    // The match is exact, not nearest: an entry that lies on a point only within rounding gives
    // -1.
    const CVec points = wf::constellation8psk();
    for (int k = 0; k < 8; ++k)
        if (sameBits(v, points[k])) return k;
    return -1;
}

std::string digits(const CVec& t, std::size_t from, std::size_t count) {
    std::string s;
    // An entry that is no point adds -1 to '0' and shows up as '/', so a bad entry still makes the
    // string comparison fail.
    for (std::size_t i = from; i < from + count; ++i) s += static_cast<char>('0' + digitOf(t[i]));
    return s;
}

TEST(Spreading, EveryEntryIsExactlyAConstellationPoint) {
    struct Case {
        Spread which;
        const char* head;  // entries 1..16
        const char* tail;  // entries 241..256
    } cases[] = {
        {Spread::Fixed, "2400621461057341", "3260624064133536"},
        {Spread::Count, "5522025671351565", "7451557762435224"},
        {Spread::Mode, "2303733014465545", "7262261437650654"},
    };
    for (const auto& c : cases) {
        const CVec t = wf::spreadingTable(c.which);
        ASSERT_EQ(t.size(), kW);
        // Stops the test at the first entry that is not a point, before the digit strings are
        // compared.
        for (std::size_t i = 0; i < kW; ++i) ASSERT_NE(digitOf(t[i]), -1) << i;
        EXPECT_EQ(digits(t, 0, 16), c.head);
        EXPECT_EQ(digits(t, 240, 16), c.tail);
    }
    // The first digit of the Fixed table is 2, so this entry must be point 2, including the tiny
    // real part left by rounding.
    EXPECT_TRUE(sameBits(wf::spreadingTable(Spread::Fixed)[0], cplx(6.123233995736766e-17, 1)));
}

TEST(Walsh, RepeatsTheFourChipPatternOverTheTable) {
    const CVec t = wf::spreadingTable(Spread::Count);
    CVec out;
    wf::appendWalsh(out, {0, 1, 2, 3}, t);
    // Four dibits at 256 chips each give 1024 chips, appended in dibit order.
    ASSERT_EQ(out.size(), 4 * kW);
    EXPECT_TRUE(holdsAt(out, 0, t));  // dibit 0 is the table itself
    EXPECT_TRUE(holdsAt(out, 0, walsh({0, 1, 2, 3}, t)));
    // A dibit must be one of 0, 1, 2, 3. Besides values past either end, this tries a fraction and
    // NaN; NaN makes every ordered comparison false, so a plain out-of-range test would let it
    // through.
    for (double bad : {-1.0, 4.0, 1.5, double(NAN)}) {
        CVec o;
        EXPECT_THROW(wf::appendWalsh(o, {bad}, t), wf::Error) << bad;
    }
    CVec o;
    // A table one chip short of a full Walsh symbol must be refused, even though the dibit is
    // valid.
    EXPECT_THROW(wf::appendWalsh(o, {0}, CVec(255)), wf::Error);
}

// The eight bits are three check bits followed by the five-bit count. For count 5 the dibits 3 0 1
// 1 are 11 00 01 01, that is 110 and then 00101.
TEST(Subsections, CountDibitsCarryThreeCheckBits) {
    struct Case {
        double count;
        RVec dibits;
    } cases[] = {{0, {0, 0, 0, 0}}, {1, {0, 2, 0, 1}}, {5, {3, 0, 1, 1}}, {31, {3, 3, 3, 3}}};
    for (const auto& c : cases) EXPECT_EQ(wf::countDibits(c.count), c.dibits) << c.count;
    // 31 is the largest count that fits five bits, so 32 fails with the same message that int2bin
    // gives.
    expectError([] { wf::countDibits(32); }, "",
                "ERRO! Número de bits insuficientes para representar o símbolo (n).");
}

// The first two dibits are 1 and 2 throughout, and the third is mode - 1. Going from constraint
// length 7 to 9 turns the fourth from 0 into 2 and flips the low bit of the fifth: mode 2 goes
// from 0 3 to 2 2.
TEST(Subsections, ModeDibitsForEveryModeAndConstraintLength) {
    struct Case {
        int mode;
        RVec k7, k9;
    } cases[] = {
        {1, {1, 2, 0, 0, 2}, {1, 2, 0, 2, 3}},
        {2, {1, 2, 1, 0, 3}, {1, 2, 1, 2, 2}},
        {3, {1, 2, 2, 0, 1}, {1, 2, 2, 2, 0}},
        {4, {1, 2, 3, 0, 0}, {1, 2, 3, 2, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wf::modeDibits(c.mode, 7), c.k7) << c.mode;
        EXPECT_EQ(wf::modeDibits(c.mode, 9), c.k9) << c.mode;
    }
    EXPECT_EQ(wf::fixedDibits(1), (RVec{3}));
    EXPECT_EQ(wf::fixedDibits(9), (RVec{0, 0, 2, 1, 2, 1, 0, 2, 3}));
}

// No TLC block and one superframe: one fixed symbol, four count symbols and five mode symbols, (1
// + 4 + 5) * 256 = 2560.
TEST(Preamble, ShortestLayout) {
    const CVec p = wf::buildPreamble(0, 1, 1, 1, 7);
    ASSERT_EQ(p.size(), 2560u);
    const CVec fixed = wf::spreadingTable(Spread::Fixed);
    const CVec count = wf::spreadingTable(Spread::Count);
    EXPECT_TRUE(holdsAt(p, 0, walsh({3}, fixed)));
    // With a single superframe the count is 0, whose dibits are all 0, so each of the four symbols
    // is the count table unchanged.
    for (std::size_t b = 0; b < 4; ++b) EXPECT_TRUE(holdsAt(p, kW + b * kW, count)) << b;
    EXPECT_TRUE(holdsAt(p, 1280, walsh({1, 2, 0, 0, 2}, wf::spreadingTable(Spread::Mode))));
}

TEST(Preamble, TlcBlocksAreTheConjugatedFixedTable) {
    const CVec fixed = wf::spreadingTable(Spread::Fixed);
    CVec conj;
    for (cplx v : fixed) conj.push_back(std::conj(v));
    const CVec without = wf::buildPreamble(0, 9, 3, 2, 9);
    const CVec with = wf::buildPreamble(2, 9, 3, 2, 9);
    // Two TLC blocks add 2 * 256 symbols at the front; the rest must follow unchanged from
    // position 512.
    ASSERT_EQ(with.size(), without.size() + 512);
    EXPECT_TRUE(holdsAt(with, 0, conj));
    EXPECT_TRUE(holdsAt(with, kW, conj));
    EXPECT_TRUE(holdsAt(with, 512, without));
    // The first TLC chip is the conjugate of digit 2, not constellation point 7 (digit 6).
    EXPECT_TRUE(sameBits(with[0], cplx(6.123233995736766e-17, -1)));
    EXPECT_NE(with[0].real(), wf::constellation8psk()[6].real());
}

// Superframe k of M carries the count M - k, so the three here carry 2, 1 and 0 and the last one
// is marked by zero.
TEST(Preamble, SuperframesCountDownToZero) {
    const int M = 3;
    const CVec p = wf::buildPreamble(1, 9, M, 3, 7);
    // 2304 is nine symbols of 256, four for the count and five for the mode. A superframe is then
    // 4608 long, and after one TLC block they start at 256, 4864 and 9472.
    const std::size_t frame = 256 * 9 + 2304;
    ASSERT_EQ(p.size(), kW + M * frame);
    const CVec fixed = walsh(wf::fixedDibits(9), wf::spreadingTable(Spread::Fixed));
    const CVec mode = walsh({1, 2, 2, 0, 1}, wf::spreadingTable(Spread::Mode));
    for (int k = 1; k <= M; ++k) {
        const std::size_t start = kW + (k - 1) * frame;
        EXPECT_TRUE(holdsAt(p, start, fixed)) << k;
        EXPECT_TRUE(holdsAt(p, start + 9 * kW,
                            walsh(wf::countDibits(M - k), wf::spreadingTable(Spread::Count))))
            << k;
        EXPECT_TRUE(holdsAt(p, start + 13 * kW, mode)) << k;
    }
}

// Positions (0-based) where two preambles of the same shape differ must all lie in the
// mode subsections.
void expectOnlyModeSubsectionsDiffer(const CVec& a, const CVec& b, std::size_t tlc,
                                     std::size_t nFixa) {
    ASSERT_EQ(a.size(), b.size());
    // With nFixa = 9 the frame is 4608 symbols and the mode subsection starts 3328 into it.
    const std::size_t frame = kW * (nFixa + 4 + 5), modeStart = kW * (nFixa + 4);
    bool anyDifference = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (sameBits(a[i], b[i])) continue;
        anyDifference = true;
        // Must come before the next check: the positions are unsigned, so a difference inside the
        // TLC blocks would make the subtraction there wrap round to a huge number.
        ASSERT_GE(i, tlc * kW) << i;
        ASSERT_GE((i - tlc * kW) % frame, modeStart) << i;
    }
    // Without this, a builder that ignored the mode or the constraint length would pass, as two
    // equal preambles never reach the position checks.
    EXPECT_TRUE(anyDifference);
}

TEST(Preamble, ModeAndConstraintLengthChangeOnlyTheModeSubsections) {
    for (int mode = 1; mode <= 4; ++mode) {
        const CVec k7 = wf::buildPreamble(2, 9, 4, mode, 7);
        expectOnlyModeSubsectionsDiffer(k7, wf::buildPreamble(2, 9, 4, mode, 9), 2, 9);
        // Mode 1 is skipped because it would be compared with itself and the helper insists on a
        // difference.
        if (mode > 1) expectOnlyModeSubsectionsDiffer(k7, wf::buildPreamble(2, 9, 4, 1, 7), 2, 9);
    }
    expectOnlyModeSubsectionsDiffer(wf::buildPreamble(0, 1, 1, 4, 7),
                                    wf::buildPreamble(0, 1, 1, 4, 9), 0, 1);
}

TEST(Preamble, RefusesShapesOutsideTheWaveform) {
    // M = 33 fails on its first superframe, whose count would be 32. Mode 5 gives index 4, beyond
    // the two bits of the mode dibit.
    const std::function<void()> calls[] = {
        [] { wf::buildPreamble(-1, 9, 1, 1, 7); },  // negative TLC count
        [] { wf::buildPreamble(0, 3, 1, 1, 7); },   // fixed subsection of 3
        [] { wf::buildPreamble(0, 9, -1, 1, 7); },  // negative superframe count
        [] { wf::buildPreamble(0, 9, 33, 1, 7); },  // count 32 needs six bits
        [] { wf::buildPreamble(0, 9, 1, 5, 7); },   // mode index needs three bits
        [] { wf::buildPreamble(0, 9, 1, 0, 7); },   // negative mode bits give no dibit
        [] { wf::buildPreamble(0, 9, 2147483647, 1, 7); },
    };
    // Only wf::Error satisfies this, so the huge superframe count must be refused by a check and
    // not end in a memory allocation failure.
    for (const auto& call : calls) EXPECT_THROW(call(), wf::Error);
    // Zero superframes are accepted here, leaving just the three TLC blocks, 768 symbols; wfSetup
    // is the one that demands at least one.
    EXPECT_EQ(wf::buildPreamble(3, 9, 0, 1, 7).size(), 3 * kW);  // no superframe at all
}

}  // namespace
