#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "core/cpu.hpp"
#include "core/error.hpp"
#include "embedded/octave_stream.hpp"

using wf::OctaveStreamHost;

// Values printed by Octave 7.3 with format %.17g after rng(seed, "twister"): the first uniform
// and the first normal draw of each stream.
struct FirstDraws {
    double seed;
    double uniform;
    double normal;
};
constexpr FirstDraws kOctaveFirstDraws[] = {
    {0, 0.84442185152504812, -1.2248365273682387},
    {1, 0.13436424411240122, -2.666521678978671},
    {2, 0.95603427188924939, -1.6169967107453544},
    {4294967295, 0.63535744413411732, -0.68409063731968334},
};

TEST(OctaveStream, FirstDrawsOfEverySeedAgreeWithOctave) {
    for (const auto& c : kOctaveFirstDraws) {
        OctaveStreamHost h;
        h.seedTwister(c.seed);
        EXPECT_EQ(h.rand(1)[0], c.uniform) << "seed " << c.seed;
        EXPECT_EQ(h.randn(1, 1)[0], c.normal) << "seed " << c.seed;
    }
}

// 200000 normal draws after rng(7, "twister") take every branch of the ziggurat: 48 of them lie
// in the tail beyond the base layer.
TEST(OctaveStream, LongNormalRunAgreesWithOctave) {
    OctaveStreamHost h;
    h.seedTwister(7);
    const wf::RVec v = h.randn(200000, 1);
    EXPECT_EQ(v[0], 0.48062669408619202);
    EXPECT_EQ(v[1], -0.51606018503286399);
    EXPECT_EQ(v[199998], -0.99911149555703316);
    EXPECT_EQ(v[199999], -0.40220410986668731);
    double sum = 0;
    int tail = 0;
    for (double x : v) {
        sum += x;
        tail += std::abs(x) > 3.6541528853610088;
    }
    EXPECT_NEAR(sum, -264.3117249664345, 1e-9);
    EXPECT_EQ(tail, 48);
}

// rand and randn continue streams of their own, both seeded by one seedTwister.
TEST(OctaveStream, UniformAndNormalStreamsAreSeparate) {
    OctaveStreamHost h;
    h.seedTwister(7);
    const wf::RVec u = h.rand(5);
    EXPECT_EQ(u[0], 0.32383276483316237);
    EXPECT_EQ(u[4], 0.5358820043066892);
    EXPECT_EQ(h.randn(1, 1)[0], 0.48062669408619202);
    h.restore();
}

TEST(OctaveStream, SeedAndRestoreLeaveTheStreamsAsTheyWere) {
    OctaveStreamHost a(3), b(3);
    a.uniform();
    b.uniform();
    a.seedTwister(42);
    const wf::RVec draws = a.randn(10, 3);
    a.restore();
    EXPECT_EQ(a.uniform(), b.uniform());
    EXPECT_EQ(a.normal(), b.normal());
    a.seedTwister(42);
    EXPECT_EQ(a.randn(10, 3), draws);
    a.restore();
}

TEST(OctaveStream, RefusesBadSeeds) {
    OctaveStreamHost h;
    for (double s : {-1.0, 0.5, 4294967296.0, double(NAN), double(INFINITY)}) {
        try {
            h.seedTwister(s);
            ADD_FAILURE() << "seed " << s << " accepted";
        } catch (const wf::Error& e) {
            EXPECT_EQ(e.id(), "wf:badSeed");
        }
    }
    h.restore();  // nothing saved: no effect
    OctaveStreamHost fresh;
    EXPECT_EQ(h.uniform(), fresh.uniform());
}

// How the draws are split into calls changes nothing: the block-wise fast path and the
// one-at-a-time path take the same words, and so do draws into a vector kept between calls
// (whatever it held and however much room it has).
TEST(OctaveStream, DrawsDoNotDependOnHowTheyAreAsked) {
    OctaveStreamHost whole, pieces;
    whole.seedTwister(11);
    pieces.seedTwister(11);
    const wf::RVec all = whole.randn(5000, 1);
    wf::RVec parts, kept(700, -1.0);
    bool into = false;
    for (std::size_t n : {20, 20, 20, 1, 333, 0, 624, 3000}) {
        wf::RVec p;
        if (into)
            pieces.randnInto(kept, 1, n), p = kept;
        else
            p = pieces.randn(1, n);
        into = !into;
        ASSERT_EQ(p.size(), n);
        parts.insert(parts.end(), p.begin(), p.end());
    }
    while (parts.size() < all.size()) parts.push_back(pieces.normal());
    EXPECT_EQ(parts, all);
}

// The block-wise draws of every instruction set against normal(), the one-at-a-time reference,
// over enough draws to meet the tail and the edge cases many times.
TEST(OctaveStream, BlockDrawsAgreeWithTheReferenceOnEveryInstructionSet) {
    OctaveStreamHost reference;
    reference.seedTwister(5);
    wf::RVec expected(300000);
    for (double& x : expected) x = reference.normal();
    for (wf::cpu::Isa isa : wf::cpu::runnable()) {
        const wf::cpu::ScopedIsa level(isa);
        OctaveStreamHost h;
        h.seedTwister(5);
        EXPECT_EQ(h.randn(300000, 1), expected) << wf::cpu::name(isa);
    }
}
