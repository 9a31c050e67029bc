#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "core/error.hpp"
#include "embedded/twister.hpp"

using wf::RVec;
using wf::TwisterHost;

// A uniform draw is built from two consecutive outputs of the reference MT19937 stream.
TEST(Twister, MatchesReferenceStream) {
    TwisterHost g(5489);
    double u = g.uniform();
    EXPECT_GT(u, 0.0);
    EXPECT_LT(u, 1.0);
    // 3499211612 and 581869302 are the first two reference outputs for seed 5489.
    double expected =
        ((3499211612u >> 5) * 67108864.0 + (581869302u >> 6) + 0.5) / 9007199254740992.0;
    EXPECT_EQ(u, expected);
}

TEST(Twister, SeedAndRestoreLeaveTheStreamAsItWas) {
    TwisterHost a(1), b(1);
    a.uniform();
    b.uniform();
    a.seedTwister(42);
    auto draws = a.rand(100);
    a.restore();
    EXPECT_EQ(a.state(), b.state());
    EXPECT_EQ(a.savedDepth(), 0u);
    a.seedTwister(42);
    EXPECT_EQ(a.rand(100), draws);
    a.restore();
}

TEST(Twister, RefusesBadSeeds) {
    TwisterHost h;
    for (double s : {-1.0, 2.5, double(NAN), double(INFINITY), 4294967296.0}) {
        EXPECT_THROW(h.seedTwister(s), wf::Error) << s;
        EXPECT_EQ(h.savedDepth(), 0u);
    }
    EXPECT_NO_THROW(h.seedTwister(4294967295.0));
}

TEST(Twister, NormalDrawsHaveUnitVariance) {
    TwisterHost h(7);
    auto x = h.randn(200000, 1);
    double m = 0, v = 0;
    for (double d : x) m += d;
    m /= x.size();
    for (double d : x) v += (d - m) * (d - m);
    v /= x.size();
    EXPECT_NEAR(m, 0.0, 0.01);
    EXPECT_NEAR(v, 1.0, 0.01);
}

// The ziggurat's layers, edges and tail together give the normal distribution function.
TEST(Twister, NormalDrawsFollowTheNormalDistribution) {
    TwisterHost h(11);
    const std::size_t n = 1000000;
    auto x = h.randn(n, 1);
    for (double t : {-4.0, -3.4426, -2.0, -1.0, -0.3, 0.0, 0.7, 1.5, 3.0, 3.4426, 4.0}) {
        double p = 0.5 * std::erfc(-t / std::sqrt(2.0));
        double count = 0;
        for (double d : x) count += d < t;
        double sigma = std::sqrt(n * p * (1 - p));
        EXPECT_NEAR(count, n * p, 4.5 * sigma + 1) << "P(x < " << t << ")";
    }
    double m4 = 0;
    for (double d : x) m4 += d * d * d * d;
    EXPECT_NEAR(m4 / n, 3.0, 0.05);
}

// A column of draws is the draws of normal() one after another, from any point of the stream and
// across the regenerations of the state block (the state holds 312 trials); the generator ends
// where the single draws leave it. The long case passes many edge and tail cases, some at the end
// of a block.
TEST(Twister, ColumnDrawsAreSuccessiveNormalDraws) {
    struct Case {
        std::uint32_t seed;
        int uniformsBefore;  // moves the start within the block
        std::size_t rows, cols;
    };
    const Case cases[] = {{1, 0, 0, 1},    {1, 0, 1, 1},      {2, 0, 311, 1}, {2, 0, 312, 1},
                          {3, 0, 313, 1},  {4, 155, 1, 1},    {4, 155, 2, 1}, {5, 311, 7, 1},
                          {5, 312, 1, 20}, {6, 100, 1000, 1}, {7, 1, 3, 7},   {8, 0, 250000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", " << c.uniformsBefore
                                        << " uniforms, " << c.rows << "x" << c.cols);
        TwisterHost bulk(c.seed), single(c.seed);
        for (int i = 0; i < c.uniformsBefore; ++i) {
            bulk.uniform();
            single.uniform();
        }
        const RVec x = bulk.randn(c.rows, c.cols);
        ASSERT_EQ(x.size(), c.rows * c.cols);
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(x[i]),
                      std::bit_cast<std::uint64_t>(single.normal()))
                << i;
        EXPECT_EQ(bulk.state(), single.state());
    }
}

// Draws recorded from this generator, to the bit.
TEST(Twister, NormalDrawsMatchRecordedValues) {
    TwisterHost h(42);
    const RVec x = h.randn(1000000, 1);
    EXPECT_EQ(x[0], -0x1.00a6671962917p-2);
    EXPECT_EQ(x[1], 0x1.099ae6ab66e74p+0);
    EXPECT_EQ(x[12345], -0x1.1e282374037eap+0);
    EXPECT_EQ(x[999999], -0x1.38feada141a45p+0);
    TwisterHost g(5489);
    for (double want :
         {0x1.72eea09532e82p-1, 0x1.73e8f2dde5d2p+0, -0x1.56357103a1f5ep-1, 0x1.9998c1fb989c7p+0})
        EXPECT_EQ(g.normal(), want);
}
