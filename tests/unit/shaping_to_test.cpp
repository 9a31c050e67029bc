// wfPulseShapeTo and wfMatchedTo write their blocks' outputs into room their callers make: the
// same samples bit for bit (the pulse shape's phases without a tap cleared in room that came
// with other values), room asked once after every refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "core/error.hpp"
#include "shaping/shaping.hpp"

namespace {

using wf::cplx;
using wf::CVec;

TEST(PulseShapeTo, GivesWfPulseShapesOutput) {
    // The second case has one tap at 4 samples per symbol, so 3 of every 4 outputs have no tap:
    // 120 of its 160 samples must be written as zeros over whatever the room held.
    const struct {
        std::size_t N;
        wf::VarShapping s;
    } cases[] = {
        {500, {0.35, 6, 5}},
        {40, {0.35, 0, 4}},
        {33, {0.5, 2, 3}},
        {1, {0.35, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "N=" << c.N << " D=" << c.s.pulseDelay);
        CVec x(c.N);
        for (std::size_t k = 0; k < c.N; ++k) x[k] = cplx(std::sin(0.7 * k), std::cos(0.2 * k));
        const wf::PulseShapeResult whole = wf::wfPulseShape(x, c.s);
        CVec room;
        int asked = 0;
        // The callback sizes the room to exactly the count it is given, so the later size check
        // also verifies the requested length: 500 * 5 + 61 - 1 = 2560 for the first case.
        const wf::RVec filter = wf::wfPulseShapeTo(x, c.s, [&](std::size_t n) {
            ++asked;
            room.assign(n, cplx(NAN, 3));  // what uncleared room may hold
            return room.data();
        });
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(filter, whole.filter);
        ASSERT_EQ(room.size(), whole.out.size());
        // Comparing bytes also tells -0.0 from 0.0, which == would treat as equal. The empty check
        // keeps a possibly null data pointer away from memcmp.
        EXPECT_TRUE(room.empty() ||
                    std::memcmp(room.data(), whole.out.data(), room.size() * sizeof(cplx)) == 0);
    }
}

TEST(MatchedTo, GivesWfMatchedsOutput) {
    // These settings give 2 * 5 * 6 + 1 = 61 taps and the signal must be longer, so 2000 samples
    // succeed while 1 and 0 take the refusal path.
    for (const std::size_t M : {std::size_t{2000}, std::size_t{1}, std::size_t{0}}) {
        SCOPED_TRACE(M);
        CVec x(M);
        for (std::size_t k = 0; k < M; ++k) x[k] = cplx(std::cos(0.3 * k), std::sin(0.9 * k));
        const wf::VarShapping s{0.35, 6, 5};
        std::string plain;
        wf::MatchedResult whole;
        try {
            whole = wf::wfMatched(x, s);
        } catch (const wf::Error& e) {
            plain = e.what();
        }
        CVec room;
        int asked = 0;
        std::string to;
        wf::RVec filter;
        try {
            filter = wf::wfMatchedTo(x, s, [&](std::size_t n) {
                ++asked;
                room.assign(n, cplx(NAN, 3));
                return room.data();
            });
        } catch (const wf::Error& e) {
            to = e.what();
        }
        // Both strings stay empty on success, so this also fails when just one of the two forms
        // throws.
        EXPECT_EQ(to, plain);
        if (!plain.empty()) {
            EXPECT_EQ(asked, 0);
            continue;
        }
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(filter, whole.filter);
        ASSERT_EQ(room.size(), whole.out.size());
        EXPECT_EQ(std::memcmp(room.data(), whole.out.data(), room.size() * sizeof(cplx)), 0);
    }
}

TEST(PulseShapeTo, RefusalsComeBeforeTheRoom) {
    const CVec x(20, cplx(1, 0)), none;
    // In order: zero roll-off, fractional oversampling, a negative tap count (2 * 5 * -1 + 1 =
    // -9), zero oversampling and an empty signal.
    const struct {
        const CVec& x;
        wf::VarShapping s;
    } refused[] = {{x, {0, 6, 5}},
                   {x, {0.35, 6, 2.5}},
                   {x, {0.35, -1, 5}},
                   {x, {0.35, 6, 0}},
                   {none, {0.35, 6, 5}}};
    for (const auto& [x, s] : refused) {
        std::string whole, to;
        try {
            wf::wfPulseShape(x, s);
        } catch (const wf::Error& e) {
            whole = e.id() + " " + e.what();
        }
        int asked = 0;
        try {
            // The explicit return type is needed because a lone nullptr would deduce
            // std::nullptr_t.
            wf::wfPulseShapeTo(x, s, [&](std::size_t) -> cplx* {
                ++asked;
                return nullptr;
            });
        } catch (const wf::Error& e) {
            to = e.id() + " " + e.what();
        }
        // Without this check, a case that neither form refused would pass the comparison below
        // with two empty strings.
        EXPECT_FALSE(whole.empty());
        EXPECT_EQ(to, whole);
        EXPECT_EQ(asked, 0);
    }
}

}  // namespace
