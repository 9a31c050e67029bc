#include <gtest/gtest.h>

#include <cmath>

#include "core/error.hpp"
#include "embedded/twister.hpp"

using wf::TwisterHost;

// A uniform draw is built from two consecutive outputs of the reference MT19937 stream.
TEST(Twister, MatchesReferenceStream) {
    TwisterHost g(5489);
    double u = g.uniform();
    EXPECT_GT(u, 0.0);
    EXPECT_LT(u, 1.0);
    // 3499211612 and 581869302 are the first two reference outputs for seed 5489.
    double expected = ((3499211612u >> 5) * 67108864.0 + (581869302u >> 6) + 0.5) /
                      9007199254740992.0;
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
