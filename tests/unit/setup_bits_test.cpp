// bin2int / int2bin: packing examples, limits, size refusals and the round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/error.hpp"
#include "setup/bits.hpp"
#include "support.hpp"

namespace {

using wf::RMat;
using wf::RVec;
using wf::test::expectError;

// Both int2bin and int2binColumn must give this text when a value exceeds 2^n - 1, the largest
// that n bits can hold.
const std::string kBitsMessage =
    "ERRO! Número de bits insuficientes para representar o símbolo (n).";

// Row i of the matrix as a vector.
RVec rowOf(const RMat& m, std::size_t i) {
    // Reads through m(i, j), so the result does not depend on how RMat stores its elements, and a
    // row can be compared directly with an RVec literal.
    RVec r;
    for (std::size_t j = 0; j < m.cols; ++j) r.push_back(m(i, j));
    return r;
}

// Each group of n bits becomes one number, its first bit weighing 2^(n-1). For 101101, n = 2
// splits into 10, 11, 01 and gives 2, 3, 1, while n = 6 gives 32 + 8 + 4 + 1 = 45.
TEST(Bin2int, PacksGroupsFirstBitMostSignificant) {
    struct Case {
        RVec bits;
        double n;
        RVec expected;
    } cases[] = {
        {{1, 0, 1, 1, 0, 1}, 3, {5, 5}},
        {{1, 0, 1, 1, 0, 1}, 2, {2, 3, 1}},
        {{1, 0, 1, 1, 0, 1}, 6, {45}},
        {{1, 0, 1, 1, 0, 1}, 1, {1, 0, 1, 1, 0, 1}},
        {{0, 1, 1, 0, 1, 1, 0, 0, 1, 0}, 2, {1, 2, 3, 0, 2}},
        {{}, 1, {}},
        {{}, 3, {}},
        {{}, 1e9, {}},  // no group at all: nothing is sized by n
    };
    for (const auto& c : cases) EXPECT_EQ(wf::bin2int(c.bits, c.n), c.expected) << c.n;
}

// Whole sizes that do not divide the six bits (4 and 7) give the reshape error, while 2.5 is
// refused earlier as not whole. The size limit also comes before divisibility: 1e12 does not
// divide 6 either, yet it must report kMaxSize.
TEST(Bin2int, RefusesGroupSizesThatDoNotDivideTheBits) {
    const RVec six = {1, 0, 1, 1, 0, 1};
    expectError([&] { wf::bin2int(six, 4); }, wf::ids::kReshapeNumel);
    expectError([&] { wf::bin2int(six, 7); }, wf::ids::kReshapeNumel);
    expectError([&] { wf::bin2int(six, 2.5); }, wf::ids::kNonInteger);
    expectError([&] { wf::bin2int(six, NAN); }, wf::ids::kNonInteger);
    expectError([&] { wf::bin2int(six, INFINITY); }, wf::ids::kNonInteger);
    expectError([&] { wf::bin2int(six, 0); }, wf::ids::kNonInteger);  // numel/0 is not whole
    // 0/0 is NaN, which is not whole, so a zero group size is refused even when there are no bits
    // to group.
    expectError([&] { wf::bin2int({}, 0); }, wf::ids::kNonInteger);
    expectError([&] { wf::bin2int(six, -2); }, wf::ids::kNegativeSize);
    expectError([&] { wf::bin2int(six, 1e12); }, wf::ids::kMaxSize);
}

// One row per value, one column per bit. For example 19 in five bits is 16 + 2 + 1, hence 1 0 0 1
// 1.
TEST(Int2bin, UnpacksRowsMostSignificantFirst) {
    struct Case {
        double x;
        double n;
        RVec bits;
    } cases[] = {
        {2, 2, {1, 0}},           {3, 2, {1, 1}},    {19, 5, {1, 0, 0, 1, 1}},
        {31, 5, {1, 1, 1, 1, 1}}, {0, 3, {0, 0, 0}}, {1, 1, {1}},
    };
    for (const auto& c : cases) {
        RMat m = wf::int2bin({c.x}, c.n);
        EXPECT_EQ(m.rows, 1u);
        EXPECT_EQ(rowOf(m, 0), c.bits) << c.x;
        EXPECT_EQ(wf::int2binColumn({c.x}, c.n), c.bits) << c.x;
    }
    RMat m = wf::int2bin({0, 5, 7}, 3);
    ASSERT_EQ(m.rows, 3u);
    ASSERT_EQ(m.cols, 3u);
    EXPECT_EQ(rowOf(m, 0), (RVec{0, 0, 0}));
    EXPECT_EQ(rowOf(m, 1), (RVec{1, 0, 1}));
    EXPECT_EQ(rowOf(m, 2), (RVec{1, 1, 1}));
    // The column form joins the rows one after another: 000, 101, 111. Reading the matrix column
    // by column would give 0 1 1 0 0 1 0 1 1 instead, so the two orders must not be mixed up.
    EXPECT_EQ(wf::int2binColumn({0, 5, 7}, 3), (RVec{0, 0, 0, 1, 0, 1, 1, 1, 1}));
}

// The limit is 2^n - 1. With n = 2 it is 3, so 4 and even 3.5 fail, and with n = 0 it is 0, so 1
// fails.
TEST(Int2bin, OnlyValuesAboveTheLimitFail) {
    const std::function<void(const RVec&, double)> forms[] = {
        [](const RVec& x, double n) { wf::int2bin(x, n); },
        [](const RVec& x, double n) { wf::int2binColumn(x, n); },
    };
    for (const auto& form : forms) {
        expectError([&] { form({4}, 2); }, "", kBitsMessage);
        expectError([&] { form({32}, 5); }, "", kBitsMessage);
        // One value over the limit, here 8 against 7, refuses the whole vector.
        expectError([&] { form({0, 1, 8, 2}, 3); }, "", kBitsMessage);
        expectError([&] { form({3.5}, 2); }, "", kBitsMessage);
        expectError([&] { form({INFINITY}, 8); }, "", kBitsMessage);
        expectError([&] { form({1}, 0); }, "", kBitsMessage);
        // Only the upper limit is compared: negative values lie below it, a comparison with NaN is
        // false, and 3 equals the limit without exceeding it.
        EXPECT_NO_THROW(form({NAN, -1, -1e300, -INFINITY, 3}, 2));
    }
    // NaN passes the check and stays NaN; the empty input gives the empty result.
    RMat m = wf::int2bin({NAN}, 2);
    EXPECT_TRUE(std::isnan(m(0, 0)) && std::isnan(m(0, 1)));
    EXPECT_EQ(wf::int2bin({}, 4).data.size(), 0u);
    EXPECT_TRUE(wf::int2binColumn({}, 4).empty());
    // With zero bits the limit is 0, so zeros are accepted, and two rows of no columns hold no
    // data.
    EXPECT_EQ(wf::int2bin({0, 0}, 0).data.size(), 0u);
}

// The value 1 fits in any positive number of bits, so these refusals come from n alone.
TEST(Int2bin, RefusesBitCountsThatAreNotSaneSizes) {
    const std::function<void(double)> forms[] = {
        [](double n) { wf::int2bin({1}, n); },
        [](double n) { wf::int2binColumn({1}, n); },
    };
    for (const auto& form : forms) {
        expectError([&] { form(2.5); }, wf::ids::kNonInteger);
        expectError([&] { form(NAN); }, wf::ids::kNonInteger);
        expectError([&] { form(INFINITY); }, wf::ids::kNonInteger);
        expectError([&] { form(-1); }, wf::ids::kNegativeSize);
        expectError([&] { form(1e12); }, wf::ids::kMaxSize);
        expectError([&] { form(2147483647); }, wf::ids::kMaxSize);
        // 1025 is the first refused count; the check after the loop shows that 1024 is still
        // accepted.
        expectError([&] { form(1025); }, wf::ids::kMaxSize);
    }
    EXPECT_EQ(wf::int2bin({1}, 1024).cols, 1024u);
}

TEST(Bits, RoundTripForEveryValueOfUpToTwelveBits) {
    for (int n = 1; n <= 12; ++n) {
        RVec v;
        // Every n-bit value appears once, in order. For n = 3 that is 0..7, giving 24 bits.
        for (int i = 0; i < (1 << n); ++i) v.push_back(i);
        RVec bits = wf::int2binColumn(v, n);
        RMat m = wf::int2bin(v, n);
        RVec rowByRow;
        for (std::size_t i = 0; i < m.rows; ++i)
            for (std::size_t j = 0; j < m.cols; ++j) rowByRow.push_back(m(i, j));
        EXPECT_EQ(rowByRow, bits) << n;
        // Grouping the joined bits by the same n must restore the values, which holds only if both
        // directions put the most significant bit first.
        EXPECT_EQ(wf::bin2int(bits, n), v) << n;
    }
}

}  // namespace
