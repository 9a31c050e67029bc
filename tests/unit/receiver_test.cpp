/*
 * Runs the receiver's three stages, wfUnpack, wfDemap and wfReorder, on small hand-built Milstd
 * records and compares their output exactly with values worked out by hand, by a plain rule or by
 * an imitation of the sender. Builder functions fill in just the fields a stage's cases need, and
 * a case then spoils one of them to reach a particular refusal. Refusals are checked by error
 * identifier, and by message where the wording matters. The tests share no state, and their random
 * generators have fixed seeds, so each can run alone and repeats exactly.
 */
#include "receiver/receiver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>

#include "core/error.hpp"
#include "embedded/twister.hpp"
#include "setup/bits.hpp"
#include "support.hpp"

namespace {

using wf::test::expectError;
using wf::test::kInf;
using wf::test::kNaN;

using wf::cplx;
using wf::CVec;
using wf::RVec;
namespace ids = wf::ids;

// Expected together with an empty identifier when a demapper value does not fit in the symbol's
// bits, such as 4 (binary 100) with two bits per symbol.
constexpr const char* kBitsMessage =
    "ERRO! Número de bits insuficientes para representar o símbolo (n).";

// The error a case expects: its identifier, and its whole message unless empty.
struct Failure {
    std::string id, message;
};

// ---- Demultiplexer ----

wf::Milstd frame(double P, double K, double U) {
    // The lengths are doubles so that a case can pass 10.5, -20 or NaN and reach the stage's own
    // checks; the other fields keep their defaults.
    wf::Milstd ms;
    ms.preambleLength = P;
    ms.probeLength = K;
    ms.dataLength = U;
    return ms;
}

// The real part is the symbol's own 1-based position, so a wrong cut shows directly which symbols
// were taken. The constant imaginary part shows that both halves of the complex value are carried
// along.
CVec numbered(std::size_t n) {
    CVec x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = {double(i + 1), 0.5};
    return x;
}

// The symbols at the given 1-based positions of numbered(...).
CVec at(std::initializer_list<int> positions) {
    CVec x;
    for (int p : positions) x.push_back({double(p), 0.5});
    return x;
}

// The output starts after the preamble and first probe, then repeats U data symbols followed by K
// probes. With P=10, K=2, U=4 the first data symbol is 13 and the period is 6: 30 symbols leave
// 18, or three periods, and 35 leave 23, still three. With K=0 and 23 symbols, 13 remain, so three
// periods of 4 are kept and symbol 23 is dropped.
TEST(Unpack, CutsTheDataBlocksByPosition) {
    const CVec blocks = at({13, 14, 15, 16, 19, 20, 21, 22, 25, 26, 27, 28});
    struct Case {
        double P, K, U;
        std::size_t n;
        CVec out;
    } cases[] = {
        {10, 2, 4, 30, blocks},
        {10, 2, 4, 35, blocks},  // the partial fourth period goes, data part and all
        {10, 0, 4, 23, at({11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22})},  // no probes
        {10, 2, 4, 12, {}},  // exactly preamble and first probe
        {10, 2, 4, 5, {}},   // shorter than the preamble
        {10, 2, 4, 17, {}},  // no complete period
        {0, 0, 1, 3, at({1, 2, 3})},
        {10, 2, 0, 30, {}},  // periods of probes only
    };
    for (const Case& c : cases)
        EXPECT_EQ(wf::wfUnpack(numbered(c.n), frame(c.P, c.K, c.U)).out, c.out)
            << "P=" << c.P << " K=" << c.K << " U=" << c.U << " n=" << c.n;
}

// The identifier tells which requirement failed: a length that is not whole, a position outside
// the input, or symbols that do not fill a matrix. With K=-2 and U=4, for example, the period is 2
// symbols long, yet 4 data rows are asked of it.
TEST(Unpack, RefusesInconsistentLayouts) {
    struct Case {
        double P, K, U;
        std::size_t n;
        const char* id;
    } cases[] = {
        {10.5, 2, 4, 30, ids::kNonInteger},      // preamble end not whole
        {-20, 2, 4, 30, ids::kIndexOutOfRange},  // starts before the first symbol
        {10, -2, 4, 30, ids::kIndexOutOfRange},  // more rows of data than the period holds
        {10, 2, 4.5, 25, ids::kReshapeNumel},    // 6.5-symbol periods: 13 is not 7 x 2
        {10, 0, 0, 30, ids::kNonInteger},        // a period of no symbols
        {10, 2, kNaN, 30, ids::kNonInteger},
        {10, 0, -6, 30, ids::kIndexOutOfRange},  // negative period: keeps more than it has
        // G = 0.1 + 0.2 is not whole; 3 / G lies within the rounding tolerance of 10, so nothing
        // is dropped and the 3 symbols cannot fill 0 rows.
        {0.9, 0.1, 0.2, 4, ids::kReshapeNumel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "P=" << c.P << " K=" << c.K << " U=" << c.U << " n=" << c.n);
        expectError([&] { wf::wfUnpack(numbered(c.n), frame(c.P, c.K, c.U)); }, c.id);
    }
}

// ---- Descrambler and demapper ----

// A PSK record with b bits per symbol: identity demapper, scrambler `s` of one data block.
wf::Milstd pskRecord(double b, RVec s) {
    // The scrambler's size must be read before the vector is moved away, or dataLength would no
    // longer match it. The constellation stays empty, since these small alphabets are decided
    // without one. With b=0 the demapper gets a single entry.
    wf::Milstd ms;
    ms.bitsToSym = b;
    ms.dataLength = static_cast<double>(s.size());
    ms.scrambler = std::move(s);
    for (int k = 0; k < (1 << static_cast<int>(b)); ++k) ms.demapper.push_back(k);
    return ms;
}

// Each case is a block of one symbol with a scrambler of one entry. The scrambler counts eighths
// of a turn and is undone by turning the symbol back: s=2 takes off 90 degrees and s=4 takes off
// 180. Ties and undefined distances both fall to index 0, the first point.
TEST(Demap, PhaseShiftKeyingDecisions) {
    struct Case {
        double b, s;
        cplx y;
        double k;
    } cases[] = {
        {2, 0, {0.9, 0.2}, 0},
        {2, 0, {0.1, -1.1}, 3},
        {3, 2, std::polar(1.0, 0.75 * std::numbers::pi), 1},  // 135 - 90 = 45 degrees
        {1, 0, {0, 0}, 0},                                    // equally far from +1 and -1
        {2, 0, {kNaN, 0}, 0},                                 // no distance defined
        {2, 4, {-0.9, 0.1}, 0},                               // half a turn undone
        {3, 7, {0.0, -1.0}, 7},                               // -90 + 45 = -45 degrees
    };
    for (const Case& c : cases) {
        const wf::DemapResult r = wf::wfDemap({c.y}, pskRecord(c.b, {c.s}));
        EXPECT_EQ(r.DemodOutDemapIn, RVec{c.k}) << "b=" << c.b << " y=" << c.y;
    }
}

TEST(Demap, LargerConstellationsDescrambleByExclusiveOr) {
    // 16 points on a circle, point j at phase 2*pi*j/16; scrambler value 5 at position 2.
    wf::Milstd ms;
    ms.bitsToSym = 4;
    ms.dataLength = 3;
    ms.scrambler = {0, 5, 15.5};  // 15.5 rounds half away to 16: xor with 16
    for (int j = 0; j < 16; ++j) {
        ms.constellation.push_back(std::polar(1.0, 2 * std::numbers::pi * j / 16));
        ms.demapper.push_back(j);
    }
    // The exclusive or can lead past the 16 points: 9 xor 16 is 25. The table must reach that
    // index, or the lookup would be refused as out of range.
    ms.demapper.resize(32, 0);
    ms.demapper[25] = 15;  // 9 xor 16
    const CVec y = {ms.constellation[3], ms.constellation[9] * 0.9, ms.constellation[9]};
    const wf::DemapResult r = wf::wfDemap(y, ms);
    EXPECT_EQ(r.DemodOutDemapIn, (RVec{3, 12, 25}));  // 9 xor 5 = 12
    // Four bits per symbol, highest first: 3 gives 0011, 12 gives 1100, and 25 is looked up as 15,
    // which gives 1111.
    EXPECT_EQ(r.DemapOut, (RVec{0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1}));
    // A NaN symbol decides point 1.
    EXPECT_EQ(wf::wfDemap({{kNaN, 1}, y[1], y[2]}, ms).DemodOutDemapIn, (RVec{0, 12, 25}));
}

// The decision agrees with the plain rule, the first point of least |y - p|, on noisy symbols,
// exact ties between neighbours, distances that underflow or overflow when squared, and
// non-finite values.
TEST(Demap, DecidesAsTheNearestByRoundedDistance) {
    wf::Milstd ms;
    ms.bitsToSym = 4;
    ms.dataLength = 1;
    ms.scrambler = {0};
    for (int j = 0; j < 16; ++j) {
        // Radii alternate between 1 and 2, so a decision made from the angle alone would differ
        // from the nearest point.
        ms.constellation.push_back(std::polar(1.0 + (j % 2), 2 * std::numbers::pi * j / 16));
        ms.demapper.push_back(j);
    }
    std::mt19937 rng(5);
    std::normal_distribution<double> g(0, 1.2);
    CVec y;
    for (int i = 0; i < 2000; ++i) y.push_back({g(rng), g(rng)});
    for (std::size_t j = 0; j + 1 < 16; ++j)
        y.push_back(0.5 * (ms.constellation[j] + ms.constellation[j + 1]));
    // The square of 1e170 would be 1e340, beyond the range of a double, while std::abs still
    // returns a finite distance. At such a size the 16 distances can round to the same value, and
    // then the first point must win.
    const double tiny = 1e-170, huge = 1e170;
    y.insert(y.end(), {ms.constellation[3] + cplx{tiny, tiny}, ms.constellation[3], cplx{huge, 0},
                       cplx{-huge, huge}, cplx{kInf, 0}, cplx{kInf, kNaN}, 0.0});
    RVec expected;
    for (const cplx v : y) {
        std::size_t best = 0;
        // NaN stands for "no distance yet": the first defined distance replaces it, and the strict
        // comparison afterwards keeps the earliest of equal points. If every distance is NaN, the
        // index stays 0.
        double dBest = kNaN;
        for (std::size_t k = 0; k < 16; ++k) {
            const double d = std::abs(v - ms.constellation[k]);
            if (!std::isnan(d) && (std::isnan(dBest) || d < dBest)) dBest = d, best = k;
        }
        expected.push_back(static_cast<double>(best));
    }
    // All symbols form one block, so the length is a multiple of dataLength and the scrambler has
    // one entry per row. Its zeros leave the decided index unchanged by the exclusive or.
    ms.dataLength = static_cast<double>(y.size());
    ms.scrambler.assign(y.size(), 0);
    EXPECT_EQ(wf::wfDemap(y, ms).DemodOutDemapIn, expected);
}

// The sender's mapping and per-block scrambling of QPSK on the 8-PSK grid, undone.
TEST(Demap, UndoesTheSendersMappingAndScrambling) {
    // Grid position, in eighths of a turn, of each two-bit value. The demapper below is its
    // inverse through the decided index: value 2 is sent at 6 eighths, which is QPSK point 3, and
    // demapper[3] is 2.
    const RVec mapper = {0, 2, 6, 4};
    wf::Milstd ms;
    ms.bitsToSym = 2;
    ms.dataLength = 50;
    ms.demapper = {0, 1, 3, 2};
    wf::TwisterHost h(4);
    for (int r = 0; r < 50; ++r) ms.scrambler.push_back(std::floor(8 * h.uniform()));
    RVec values, bits;
    CVec y;
    for (int i = 0; i < 150; ++i) {
        const int s = static_cast<int>(4 * h.uniform());
        values.push_back(s);
        bits.push_back(s >> 1);
        bits.push_back(s & 1);
        // The scrambler starts again at every block of 50, so the 150 symbols cover three blocks
        // and a receiver that let it run on would fail.
        const double eighths = mapper[s] + ms.scrambler[i % 50];
        // The offset is about 0.11 long, well inside the 0.57 that separates a point of radius 0.8
        // from its decision boundaries, so no decision may change.
        y.push_back(std::polar(0.8, std::numbers::pi / 4 * eighths) + cplx{0.1, -0.05});
    }
    const wf::DemapResult r = wf::wfDemap(y, ms);
    EXPECT_EQ(r.DemapOut, bits);
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(ms.demapper[static_cast<std::size_t>(r.DemodOutDemapIn[i])], values[i]);
    EXPECT_EQ(wf::wfDemap({}, ms).DemapOut, RVec{});
}

// The bits of every symbol are int2bin's of its demapper value, whatever the table holds beyond
// the entries the symbols name (values no symbol names are never looked at).
TEST(Demap, BitsAreTheDemapperValuesInBinary) {
    const RVec tables[] = {
        {0, 1, 3, 2},
        {-0.0, 1, 3, 2},           // a negative zero: bits of -0
        {0, 1, 3, 2, -1, kNaN},    // entries past the points, never named
        {3, 2, 1, 0, 0.5, 1e300},  //
        {2, 0, 3, 1, 0, 0, 0, 0},  //
    };
    wf::TwisterHost h(6);
    RVec scrambler;
    for (int r = 0; r < 12; ++r) scrambler.push_back(std::floor(8 * h.uniform()));
    // Nine whole blocks of the 12-entry scrambler; any other remainder would be refused before
    // bits are made.
    CVec y;
    for (int i = 0; i < 12 * 9; ++i) y.push_back({h.normal(), h.normal()});
    for (const RVec& table : tables) {
        wf::Milstd ms = pskRecord(2, scrambler);
        ms.demapper = table;
        const wf::DemapResult r = wf::wfDemap(y, ms);
        // The expected bits are built from the indices this same call returned, so the test judges
        // the step from index to bits and leaves the decisions to the tests above.
        RVec values;
        for (double k : r.DemodOutDemapIn) values.push_back(table[static_cast<std::size_t>(k)]);
        const RVec expected = wf::int2binColumn(values, 2);
        ASSERT_EQ(r.DemapOut.size(), expected.size());
        // Negative and positive zero compare equal, so the comparison of values below cannot see a
        // lost sign; it is checked separately here.
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(std::signbit(r.DemapOut[i]), std::signbit(expected[i])) << i;
        EXPECT_EQ(r.DemapOut, expected) << table.size();
    }
}

TEST(Demap, RefusesWhatItCannotDecide) {
    const wf::Milstd qpsk = pskRecord(2, {0, 1, 2, 3});
    const CVec four(4, {1, 0});
    // Four bits per symbol take the exclusive-or route, whereas qpsk takes the rotation route. The
    // two routes refuse a wrong scrambler length with different identifiers, so the cases need
    // both records.
    wf::Milstd bigger = qpsk;
    bigger.bitsToSym = 4;
    bigger.constellation = {{1, 0}, {-1, 0}};
    bigger.demapper.resize(16, 0);

    struct Case {
        const char* what;
        wf::Milstd ms;
        CVec y;
        Failure expected;
    };
    // The record is taken by value, so each case spoils its own copy and the base records stay
    // good for the cases after it.
    auto with = [](wf::Milstd ms, auto change) {
        change(ms);
        return ms;
    };
    const Case cases[] = {
        {"length not a multiple of U", qpsk, CVec(6), {ids::kReshapeNumel, ""}},
        {"scrambler longer than U",
         with(qpsk, [](auto& m) { m.scrambler.push_back(0); }),
         four,
         {ids::kDimensionsMustMatch, ""}},
        {"scrambler of one against U = 4",
         with(qpsk, [](auto& m) { m.scrambler = {0}; }),
         four,
         {ids::kDimensionsMustMatch, ""}},
        {"xor scrambler of one",
         with(bigger, [](auto& m) { m.scrambler = {0}; }),
         four,
         {ids::kXorSizeMismatch, ""}},
        {"xor length not a multiple of U", bigger, CVec(5), {ids::kReshapeNumel, ""}},
        {"dataLength not whole",
         with(qpsk, [](auto& m) { m.dataLength = 2.5; }),
         four,
         {ids::kNonInteger, ""}},
        {"dataLength 0",
         with(qpsk, [](auto& m) { m.dataLength = 0; }),
         four,
         {ids::kNonInteger, ""}},
        {"one reference point, two symbols",
         pskRecord(0, {0, 0}),
         CVec(2),
         {"Coder:toolbox:autoDimIncompatibility", ""}},
        {"no reference point",
         with(qpsk, [](auto& m) { m.bitsToSym = -1; }),
         four,
         {ids::kMinMaxEmpty, ""}},
        {"empty constellation",
         with(bigger, [](auto& m) { m.constellation.clear(); }),
         four,
         {ids::kMinMaxEmpty, ""}},
        {"one-point constellation",
         with(bigger, [](auto& m) { m.constellation.resize(1); }),
         four,
         {"Coder:toolbox:autoDimIncompatibility", ""}},
        {"demapper too short",
         with(qpsk, [](auto& m) { m.demapper.resize(3); }),
         CVec(4, {0, -1}),
         {ids::kIndexOutOfRange, ""}},
        {"xor number past the demapper",
         with(bigger,
              [](auto& m) {
                  // The symbol (1, 0) decides index 0, and 0 xor 40 is 40, past the 16 demapper
                  // entries.
                  m.scrambler = {0, 0, 0, 40};
              }),
         four,
         {ids::kIndexOutOfRange, ""}},
        // Values with no bits: the record's tables disagree.
        {"demapper value -1",
         with(qpsk,
              [](auto& m) {
                  // The first symbol, (0, 1) with scrambler 0, decides index 1, which meets the
                  // -1. The message counts from 1 and so names demapper(2).
                  m.demapper = {0, -1, 2, 3};
              }),
         CVec(4, {0, 1}),
         {ids::kBadRecord,
          "wfDemap: milstd.demapper(2) is -1, not a whole number from 0: the symbol number 1 has "
          "no bits."}},
        {"demapper value NaN",
         with(qpsk,
              [](auto& m) {
                  m.demapper = {kNaN, 1, 2, 3};
              }),
         four,
         {ids::kBadRecord, ""}},
        {"demapper value 1.5",
         with(qpsk,
              [](auto& m) {
                  // The bad value sits at index 3, so the symbol has to be (0, -1) to reach it; an
                  // entry that no symbol names is not refused.
                  m.demapper = {0, 1, 2, 1.5};
              }),
         CVec(4, {0, -1}),
         {ids::kBadRecord, ""}},
        {"demapper value needs more bits",
         with(qpsk,
              [](auto& m) {
                  m.demapper = {4, 1, 2, 3};
              }),
         four,
         {"", kBitsMessage}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectError([&] { wf::wfDemap(c.y, c.ms); }, c.expected.id, c.expected.message);
    }
    // A single point decides a single symbol.
    const wf::DemapResult one = wf::wfDemap(CVec(1), pskRecord(0, {0}));
    EXPECT_EQ(one.DemodOutDemapIn, RVec{0});
    // Zero bits per symbol: the decision exists, but there is nothing to write for it.
    EXPECT_EQ(one.DemapOut, RVec{});
}

// ---- De-interleaver ----

wf::Milstd interleaver(RVec table, double codeRate = 0.75) {
    // interLength is taken from the table before the table is moved; a case that wants them to
    // disagree changes one afterwards. A codeRate of 1 means no interleaving, so the default is a
    // rate that does interleave.
    wf::Milstd ms;
    ms.codeRate = codeRate;
    ms.interLength = static_cast<double>(table.size());
    ms.interTable = std::move(table);
    return ms;
}

// Input j goes to output position table(j), counted from 1 within its block. With {3, 1, 4, 2}, a
// goes to place 3, b to 1, c to 4 and d to 2, which reads b, d, a, c. The second block repeats
// this four places further on.
TEST(Reorder, ScattersEveryBlockByTheTable) {
    const double a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8;
    struct Case {
        RVec table, in, out;
        double codeRate;
    } cases[] = {
        {{3, 1, 4, 2}, {a, b, c, d}, {b, d, a, c}, 0.75},
        {{3, 1, 4, 2}, {a, b, c, d, e, f, g, h}, {b, d, a, c, f, h, e, g}, 0.75},
        {{1, 2, 3, 4}, {a, b, c, d, e, f, g, h}, {a, b, c, d, e, f, g, h}, 0.75},
        {{3, 1, 4, 2}, {a, b, c, d}, {b, d, a, c}, 0.5},
        {{3, 1, 4, 2}, {}, {}, 0.75},
    };
    for (const Case& k : cases)
        EXPECT_EQ(wf::wfReorder(k.in, interleaver(k.table, k.codeRate)).out, k.out);
}

// Reordering inverts the sender's gather: transmitted value j = coded value interTable(j).
TEST(Reorder, InvertsTheInterleaver) {
    wf::TwisterHost rng(6);
    RVec table(4352);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = double(i + 1);
    // Shuffles from the end down, swapping entry i with one at or before it. Swaps only move
    // entries, so the table still names each position once, as wfReorder requires.
    for (std::size_t i = table.size() - 1; i > 0; --i)
        std::swap(table[i], table[static_cast<std::size_t>(rng.uniform() * double(i + 1))]);
    // Three blocks with different contents, so that a table applied without the block's offset
    // would be noticed.
    RVec coded(3 * table.size()), sent(coded.size());
    for (double& v : coded) v = std::floor(2 * rng.uniform());
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t j = 0; j < table.size(); ++j)
            sent[c * table.size() + j] =
                coded[c * table.size() + static_cast<std::size_t>(table[j]) - 1];
    EXPECT_EQ(wf::wfReorder(sent, interleaver(table)).out, coded);
}

// Table faults are refused even when there is no input to reorder, as the second repeated-entry
// case shows.
TEST(Reorder, RefusesTablesAndLengthsThatDoNotFit) {
    const RVec four = {1, 2, 3, 4};
    auto with = [](wf::Milstd ms, auto change) {
        change(ms);
        return ms;
    };
    const wf::Milstd good = interleaver({3, 1, 4, 2});
    struct Case {
        const char* what;
        wf::Milstd ms;
        RVec in;
        const char* id;
    } cases[] = {
        {"not whole blocks", good, {1, 2, 3, 4, 5, 6}, ids::kReshapeNumel},
        {"table shorter than the block",
         with(good,
              [](auto& m) {
                  // interLength stays 4 while the table shrinks to two entries.
                  m.interTable = {2, 1};
              }),
         four, ids::kSizeMismatch},
        {"entry past the block", interleaver({3, 1, 5, 2}), four, ids::kIndexOutOfRange},
        {"entry zero", interleaver({3, 1, 0, 2}), four, ids::kIndexOutOfRange},
        {"entry not whole", interleaver({3, 1, 2.5, 2}), four, ids::kNonInteger},
        {"repeated entry", interleaver({3, 1, 3, 2}), four, ids::kBadRecord},
        {"repeated entry, no input", interleaver({3, 1, 3, 2}), {}, ids::kBadRecord},
        {"interLength NaN", with(good, [](auto& m) { m.interLength = kNaN; }), four,
         ids::kNonInteger},
        {"interLength 0", with(good, [](auto& m) { m.interLength = 0; }), four, ids::kNonInteger},
        {"no table", with(good, [](auto& m) { m.interTable.clear(); }), four, ids::kNonInteger},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what);
        expectError([&] { wf::wfReorder(c.in, c.ms); }, c.id);
    }

    // The refused repetition names the table, the entries and the position.
    for (const char* piece : {"interTable", "entries 1 and 3"})
        expectError(
            [&] {
                wf::wfReorder(four, interleaver({3, 1, 3, 2}));
            },
            ids::kBadRecord, wf::test::Part(piece));

    // Without interleaving the authors' message comes first, whatever the other fields hold.
    for (const wf::Milstd& ms : {interleaver({3, 1, 3, 2}, 1), interleaver({}, 1)}) {
        // Both records and the three-value input would fail other checks too: one table repeats an
        // entry, the other is empty. Getting this message shows that the code rate is examined
        // before them.
        expectError(
            [&] {
                wf::wfReorder({1, 2, 3}, ms);
            },
            "", "ERRO! Esta configuracao da forma de onda nao utiliza interleaving.");
    }
}

}  // namespace
