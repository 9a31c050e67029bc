// wfPulseShapeTo writes wfPulseShape's output into room its caller makes: the same samples bit
// for bit (the phases without a tap cleared in room that came with other values), room asked
// once after every refusal.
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
        const wf::RVec filter = wf::wfPulseShapeTo(x, c.s, [&](std::size_t n) {
            ++asked;
            room.assign(n, cplx(NAN, 3));  // what uncleared room may hold
            return room.data();
        });
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(filter, whole.filter);
        ASSERT_EQ(room.size(), whole.out.size());
        EXPECT_TRUE(room.empty() ||
                    std::memcmp(room.data(), whole.out.data(), room.size() * sizeof(cplx)) == 0);
    }
}

TEST(PulseShapeTo, RefusalsComeBeforeTheRoom) {
    const CVec x(20, cplx(1, 0)), none;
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
            wf::wfPulseShapeTo(x, s, [&](std::size_t) -> cplx* {
                ++asked;
                return nullptr;
            });
        } catch (const wf::Error& e) {
            to = e.id() + " " + e.what();
        }
        EXPECT_FALSE(whole.empty());
        EXPECT_EQ(to, whole);
        EXPECT_EQ(asked, 0);
    }
}

}  // namespace
