// wfSetup: the six checks in their order, the per-mode and fixed fields, and the whole record.
#include "setup/setup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "support.hpp"

namespace {

using wf::CVec;
using wf::Milstd;
using wf::RVec;
using wf::VarMilstd;
using wf::test::expectError;

// Indexed by the number of the check, 1 to 6, in the order wfSetup applies them. Entry 0 only
// fills the place so that the numbers match.
const std::string kMsg[7] = {
    "",
    "ERRO! Modo interleaving inválido (varmilstd.modointer).",
    "ERRO! O número de repetições do superquadro deve estar entre 1 e 32 (varmilstd.M).",
    "ERRO! O número de blocos TLC deve estar entre 0 e 255 (varmilstd.N_tlc)",
    "ERRO! O tamanho da subseção fixa do superquadro deve ser 1 ou 9 (varmilstd.N_fixa).",
    "ERRO! Quando o tamanho da subseção fixa (varmilstd.N_fixa) for 1, o número e repetições do "
    "subquadro (varmilstd.M) também deverá ser 1.",
    "ERRO! Constraint Length do codificador deve ser 7 ou 9 (varmilstd.codLength).",
};

// The defaults form an accepted record, so a test changes just what it is about. They use N_fixa =
// 1, which allows only M = 1; tests with another M must pass N_fixa = 9 to get past the fifth
// check.
VarMilstd settings(std::string mode = "ultrashort", double M = 1, double N_tlc = 0,
                   double N_fixa = 1, double codLength = 7) {
    VarMilstd v;
    v.modointer = std::move(mode);
    v.M = M;
    v.N_tlc = N_tlc;
    v.N_fixa = N_fixa;
    v.codLength = codLength;
    return v;
}

// The sizes are compared first, so memcmp never reads beyond the shorter vector. Comparing bytes
// suits the element types used here, double and complex, which hold no pointers.
template <class T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}
// Unlike ==, this finds a NaN equal to the same NaN and tells 0.0 from -0.0.
bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Names of the fields in which two records differ, bit for bit.
std::set<std::string> differingFields(const Milstd& a, const Milstd& b) {
    // Collects names rather than a yes or no, so a test can state exactly which fields may change
    // and a failure names the others.
    std::set<std::string> d;
// The macro uses the field name twice, as the member and, through #f, as the text put in the set.
// A field added to Milstd must be added to the list below, or a difference in it goes unnoticed.
#define WF_FIELD(f) \
    if (!sameBits(a.f, b.f)) d.insert(#f)
    WF_FIELD(symbolRate);
    WF_FIELD(bitsToSym);
    WF_FIELD(mapper);
    WF_FIELD(demapper);
    WF_FIELD(constellation);
    WF_FIELD(dataFramesPerInter);
    WF_FIELD(interLength);
    WF_FIELD(inputBitsPerInter);
    WF_FIELD(interIncrement);
    WF_FIELD(codeRate);
    WF_FIELD(codLength);
    WF_FIELD(genPolinomials);
    WF_FIELD(puncturingMask);
    WF_FIELD(repFactor);
    WF_FIELD(dataLength);
    WF_FIELD(probeLength);
    WF_FIELD(scrambler);
    WF_FIELD(preambleFrame);
    WF_FIELD(preambleLength);
    WF_FIELD(probeFrame);
    WF_FIELD(probeShiftFrame);
    WF_FIELD(interTable);
#undef WF_FIELD
    return d;
}

// Each case breaks one rule and keeps the earlier ones. The mode must match exactly: case, spaces,
// extra letters and even a trailing zero byte, which a C string comparison would overlook, all
// make it invalid.
TEST(WfSetupChecks, EachFaultAloneGivesItsMessage) {
    // The bad M values come with N_fixa = 9, so that the check tying M to a fixed subsection of 1
    // has no part in the result.
    struct Case {
        VarMilstd v;
        int message;
    } cases[] = {
        {settings("Long"), 1},
        {settings("long "), 1},
        {settings(" long"), 1},
        {settings("LONG"), 1},
        {settings(""), 1},
        {settings("longlong"), 1},
        {settings(std::string("long\0", 5)), 1},
        {settings("ultrashortx"), 1},
        {settings("short", 0, 0, 9), 2},
        {settings("short", 33, 0, 9), 2},
        {settings("short", 2.5, 0, 9), 2},
        {settings("short", -1, 0, 9), 2},
        {settings("short", NAN, 0, 9), 2},
        {settings("short", INFINITY, 0, 9), 2},
        {settings("medium", 1, 256), 3},
        {settings("medium", 1, -1), 3},
        {settings("medium", 1, 0.5), 3},
        {settings("medium", 1, NAN), 3},
        {settings("medium", 1, -INFINITY), 3},
        {settings("long", 2, 0, 3), 4},  // 4, not 5
        {settings("long", 1, 0, 0), 4},
        {settings("long", 1, 0, NAN), 4},
        {settings("long", 1, 0, 9.5), 4},
        {settings("long", 2, 0, 1), 5},
        {settings("long", 32, 255, 1), 5},
        {settings("long", 1, 0, 1, 8), 6},
        {settings("long", 1, 0, 1, NAN), 6},
        {settings("long", 1, 0, 1, 7.5), 6},
        {settings("long", 1, 0, 1, -7), 6},
    };
    for (const auto& c : cases) {
        // Adds the settings to any failure reported inside expectError, which would otherwise not
        // show which case it was.
        SCOPED_TRACE(testing::Message()
                     << "'" << c.v.modointer << "' M=" << c.v.M << " N_tlc=" << c.v.N_tlc
                     << " N_fixa=" << c.v.N_fixa << " K=" << c.v.codLength);
        // The authors' messages carry no identifier.
        expectError([&] { wf::wfSetup(c.v); }, "", kMsg[c.message]);
    }
}

// Each mended field must uncover the message of the next check, which fixes the order of all six.
TEST(WfSetupChecks, OnlyTheFirstFailingCheckIsReported) {
    // Every field wrong, then mended one at a time in check order.
    VarMilstd v = settings("Long", 40, 300, 3, 8);
    expectError([&] { wf::wfSetup(v); }, "", kMsg[1]);
    v.modointer = "long";
    expectError([&] { wf::wfSetup(v); }, "", kMsg[2]);
    // 2 rather than 1: valid on its own, but it keeps the fifth check failing once N_fixa becomes
    // 1.
    v.M = 2;
    expectError([&] { wf::wfSetup(v); }, "", kMsg[3]);
    v.N_tlc = 255;
    expectError([&] { wf::wfSetup(v); }, "", kMsg[4]);
    // A valid size at last, but together with M = 2 it breaks the rule that a fixed subsection of
    // 1 allows a single superframe.
    v.N_fixa = 1;
    expectError([&] { wf::wfSetup(v); }, "", kMsg[5]);
    v.M = 1;
    expectError([&] { wf::wfSetup(v); }, "", kMsg[6]);
    // Now every field is valid, and the same record that failed six times is accepted.
    v.codLength = 9;
    EXPECT_NO_THROW(wf::wfSetup(v));
    // A constraint length of 8 together with M = 40 reports M.
    expectError([&] { wf::wfSetup(settings("short", 40, 0, 9, 8)); }, "", kMsg[2]);
}

TEST(WfSetupChecks, AcceptsEveryAllowedValue) {
    for (const char* mode : {"ultrashort", "short", "medium", "long"})
        EXPECT_NO_THROW(wf::wfSetup(settings(mode))) << mode;
    // N_fixa has to be 9 here, as the size 1 would refuse every M above 1.
    for (int M = 1; M <= 32; ++M) EXPECT_NO_THROW(wf::wfSetup(settings("short", M, 0, 9))) << M;
    // Steps of 51 land on both ends of the range, 0 and 255.
    for (int t = 0; t <= 255; t += 51) EXPECT_NO_THROW(wf::wfSetup(settings("short", 1, t))) << t;
    EXPECT_NO_THROW(wf::wfSetup(settings("short", 1, 0, 1, 9)));
    // nFrames and seed are not examined.
    VarMilstd odd = settings("short", 3, 7, 9, 9);
    // NaN and -infinity would fail a range check on these fields if there were one. The comparison
    // below also shows that neither value leaves a trace in the record.
    odd.nFrames = NAN;
    odd.seed = -INFINITY;
    EXPECT_TRUE(
        differingFields(wf::wfSetup(odd), wf::wfSetup(settings("short", 3, 7, 9, 9))).empty());
}

// The mode fixes the number of data frames per interleaver block, and the other lengths follow
// from it.
TEST(WfSetupRecord, PerModeFields) {
    struct Case {
        const char* mode;
        double dataFramesPerInter, interLength, inputBitsPerInter, interIncrement;
    } cases[] = {
        {"ultrashort", 1, 4352, 3264, 545},
        {"short", 4, 17408, 13056, 2177},
        {"medium", 16, 69632, 52224, 8705},
        {"long", 64, 278528, 208896, 35361},
    };
    for (const auto& c : cases) {
        const Milstd r = wf::wfSetup(settings(c.mode));
        EXPECT_EQ(r.dataFramesPerInter, c.dataFramesPerInter) << c.mode;
        EXPECT_EQ(r.interLength, c.interLength) << c.mode;
        EXPECT_EQ(r.inputBitsPerInter, c.inputBitsPerInter) << c.mode;
        EXPECT_EQ(r.interIncrement, c.interIncrement) << c.mode;
        // For "short" this is 4 * 2176 * 2 = 17408 coded bits.
        EXPECT_EQ(r.interLength, r.dataFramesPerInter * r.dataLength * r.bitsToSym);
        // Three quarters of the coded bits are input bits: 17408 * 0.75 / 1 = 13056 for "short".
        EXPECT_EQ(r.inputBitsPerInter, r.interLength * r.codeRate / r.repFactor);
        EXPECT_EQ(r.interTable, wf::buildInterTable(c.interLength, c.interIncrement));
    }
}

TEST(WfSetupRecord, FixedFieldsAndTables) {
    // The arguments are mode, M, N_tlc, N_fixa and constraint length. buildPreamble below takes
    // the same values in another order: N_tlc, N_fixa, M, mode number and constraint length, with
    // "medium" as mode 3.
    const Milstd r = wf::wfSetup(settings("medium", 5, 3, 9, 7));
    EXPECT_EQ(r.symbolRate, 19200);
    EXPECT_EQ(r.bitsToSym, 2);
    EXPECT_EQ(r.mapper, (RVec{0, 2, 6, 4}));
    EXPECT_EQ(r.demapper, (RVec{0, 1, 3, 2}));
    EXPECT_TRUE(sameBits(r.constellation, wf::constellation8psk()));
    EXPECT_EQ(r.codeRate, 0.75);
    EXPECT_EQ(r.repFactor, 1);
    EXPECT_EQ(r.dataLength, 2176);
    EXPECT_EQ(r.probeLength, 272);
    EXPECT_EQ(r.codLength, 7);
    EXPECT_EQ(r.scrambler, wf::buildScrambler(2, 2176));
    EXPECT_TRUE(sameBits(r.probeFrame, wf::buildProbeFrame()));
    EXPECT_TRUE(sameBits(r.probeShiftFrame, wf::buildProbeShiftFrame()));
    EXPECT_TRUE(sameBits(r.preambleFrame, wf::buildPreamble(3, 9, 5, 3, 7)));
    // 768 symbols of TLC blocks and five superframes of 4608 make 23808. The next line ties the
    // stated length to the size of the frame itself.
    EXPECT_EQ(r.preambleLength, 256 * 3 + 5 * (256 * 9 + 2304));
    EXPECT_EQ(r.preambleLength, static_cast<double>(r.preambleFrame.size()));
    // The same settings twice give the same record, bit for bit.
    EXPECT_TRUE(differingFields(r, wf::wfSetup(settings("medium", 5, 3, 9, 7))).empty());
}

TEST(WfSetupRecord, CodeParametersByConstraintLength) {
    const Milstd k7 = wf::wfSetup(settings("short", 1, 0, 1, 7));
    const Milstd k9 = wf::wfSetup(settings("short", 1, 0, 1, 9));
    // The generators are written with their usual octal digits but held as decimal numbers, so 133
    // here is one hundred and thirty-three and not 91.
    EXPECT_EQ(k7.genPolinomials, (RVec{133, 171}));
    EXPECT_EQ(k7.puncturingMask, (RVec{1, 1, 1, 0, 0, 1}));
    EXPECT_EQ(k9.genPolinomials, (RVec{561, 753}));
    EXPECT_EQ(k9.puncturingMask, (RVec{1, 1, 1, 0, 1, 0}));
    // Walks over pointers, which avoids copying two whole records with their tables.
    for (const Milstd* r : {&k7, &k9}) {
        double kept = 0;
        for (double b : r->puncturingMask) kept += b;
        EXPECT_EQ(kept, 4);  // 4 of 6 mother-code bits: rate 3/4
    }
}

// Four superframes and two TLC blocks, so the changed mode bits turn up several times and behind
// an offset. preambleLength is not in the expected set, because both constraint lengths give five
// mode dibits.
TEST(WfSetupRecord, ConstraintLengthChangesOnlyItsFieldsAndTheModeBits) {
    for (const char* mode : {"ultrashort", "long"}) {
        const Milstd k7 = wf::wfSetup(settings(mode, 4, 2, 9, 7));
        const Milstd k9 = wf::wfSetup(settings(mode, 4, 2, 9, 9));
        EXPECT_EQ(differingFields(k7, k9),
                  (std::set<std::string>{"codLength", "genPolinomials", "puncturingMask",
                                         "preambleFrame"}))
            << mode;
        // Inside the preamble, only the last 1280 symbols of each superframe (the mode bits).
        const std::size_t frame = 256 * 9 + 2304;
        for (std::size_t i = 0; i < k7.preambleFrame.size(); ++i)
            if (k7.preambleFrame[i] != k9.preambleFrame[i]) {
                // Keeps the unsigned subtraction below from wrapping. 512 is the length of the two
                // TLC blocks, where nothing may differ.
                ASSERT_GE(i, 512u);
                ASSERT_GE((i - 512) % frame, frame - 1280) << i;
            }
    }
}

TEST(WfSetupRecord, ShortestAndLongestPreambles) {
    const Milstd shortest = wf::wfSetup(settings("ultrashort", 1, 0, 1, 7));
    EXPECT_EQ(shortest.preambleLength, 2560);
    EXPECT_EQ(shortest.preambleFrame.size(), 2560u);
    const Milstd longest = wf::wfSetup(settings("long", 32, 255, 9, 9));
    // Every length at its upper limit: 255 * 256 = 65280 symbols of TLC blocks plus 32 * 4608 =
    // 147456 of superframes.
    EXPECT_EQ(longest.preambleLength, 212736);
    EXPECT_EQ(longest.preambleFrame.size(), 212736u);
    EXPECT_EQ(longest.interTable.size(), 278528u);
    // The first entry after the wrap: 8 * 35361 = 282888, less 278528, plus 1.
    EXPECT_EQ(longest.interTable[8], 4361);
    // The last product is one increment short of a multiple of L, so the entry is 278528 - 35361 +
    // 1.
    EXPECT_EQ(longest.interTable.back(), 243168);
    // The scrambler and the probes do not depend on the settings.
    EXPECT_EQ(shortest.scrambler, longest.scrambler);
    // Compared bit for bit, since the probes' rounding residues are part of what must stay the
    // same.
    EXPECT_TRUE(sameBits(shortest.probeFrame, longest.probeFrame));
    EXPECT_TRUE(sameBits(shortest.probeShiftFrame, longest.probeShiftFrame));
}

}  // namespace
