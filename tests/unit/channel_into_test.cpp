// wfFadingInto writes wfFading's columns into room its caller makes: the same samples bit for
// bit, room asked once with the columns' lengths after every refusal, the generator restored
// on every way out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "channel/channel.hpp"
#include "core/error.hpp"
#include "embedded/twister.hpp"

namespace {

using wf::cplx;
using wf::CVec;

// Owns the four columns that wfFadingInto fills, and notes how often room was asked for and the
// last lengths given, so the test can check the request as well as the samples.
struct Room {
    CVec raios, faded, noise, out;
    int asked = 0;
    std::size_t N = 0, M = 0;
    // raios takes two values per input sample, so n = 30 gives 60, while the other three columns
    // take m each. The pointers returned stay valid only until the next call, which may reallocate
    // the vectors, and the Room must outlive the call that writes through them.
    wf::FadingRoom make(std::size_t n, std::size_t m) {
        ++asked;
        N = n;
        M = m;
        // Filled with a value no column holds, so that a sample left unwritten shows.
        raios.assign(2 * n, cplx(NAN, 7));
        faded.assign(m, cplx(NAN, 7));
        noise.assign(m, cplx(NAN, 7));
        out.assign(m, cplx(NAN, 7));
        return {raios.data(), faded.data(), noise.data(), out.data()};
    }
};

// Compares bytes, not values: == would take 0.0 and -0.0 as equal and a NaN as unequal to itself.
// Empty columns skip memcmp, since data() may then be null.
bool sameBits(const CVec& a, const CVec& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(cplx)) == 0);
}

TEST(FadingInto, GivesWfFadingsColumns) {
    const struct {
        const char* model;
        double EsNodB, S;
        std::size_t N;
    } cases[] = {
        {"moderado", 15, 5, 5000}, {"muito_ruim", 3, 1, 70}, {"bom", INFINITY, 5, 30},
        {"ruim", 20, 5, 0},        {"ruim", 20, 10, 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " N=" << c.N);
        CVec x(c.N);
        for (std::size_t k = 0; k < c.N; ++k) x[k] = cplx(std::sin(0.1 * k), std::cos(0.3 * k));
        const wf::VarWatterson w{c.model, c.EsNodB, 11};
        const wf::VarShapping s{0.35, 6, c.S};
        // Equal seeds make both hosts draw the same numbers, so any difference in the columns
        // comes from the function called.
        wf::TwisterHost a(3), b(3);
        const wf::FadingResult whole = wf::wfFading(a, x, w, s);
        Room room;
        const wf::ChannelPaths p = wf::wfFadingInto(
            b, x, w, s, [&](std::size_t n, std::size_t m) { return room.make(n, m); });
        EXPECT_EQ(room.asked, 1);
        EXPECT_EQ(room.N, c.N);
        EXPECT_EQ(room.M, whole.AwgnOut.size());
        EXPECT_TRUE(sameBits(room.raios, whole.raios.data));
        EXPECT_TRUE(sameBits(room.faded, whole.WattersonOutAwgnIn));
        EXPECT_TRUE(sameBits(room.noise, whole.noise));
        EXPECT_TRUE(sameBits(room.out, whole.AwgnOut));
        EXPECT_EQ(p.RER, whole.RER);
        EXPECT_EQ(p.ED, whole.ED);
        EXPECT_EQ(a.state(), b.state());  // both restored to where they began
    }
}

TEST(FadingInto, RefusalsComeBeforeTheRoomAndRestoreTheGenerator) {
    const CVec x(50, cplx(1, 0));
    const wf::VarShapping s{0.35, 6, 5};
    // Each row spoils one argument of a call that is otherwise accepted: the model name, a NaN
    // Es/N0, a negative and a fractional seed, then oversampling factors of 4 and 0.
    const struct {
        wf::VarWatterson w;
        wf::VarShapping s;
    } cases[] = {
        {{"nenhum", 10, 1}, s}, {{"bom", NAN, 1}, s},           {{"bom", 10, -1}, s},
        {{"bom", 10, 1.5}, s},  {{"bom", 10, 1}, {0.35, 6, 4}}, {{"bom", 10, 1}, {0.35, 6, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w.model << " " << c.w.EsNodB << " " << c.w.seed);
        wf::TwisterHost a(5), b(5);
        std::string whole, into;
        try {
            wf::wfFading(a, x, c.w, c.s);
        } catch (const wf::Error& e) {
            whole = e.id() + " " + e.what();
        }
        int asked = 0;
        try {
            wf::wfFadingInto(b, x, c.w, c.s, [&](std::size_t, std::size_t) {
                ++asked;
                // The null pointers are never written through, as the refusal must come before
                // this callback runs; asked would show a call.
                return wf::FadingRoom{};
            });
        } catch (const wf::Error& e) {
            into = e.id() + " " + e.what();
        }
        // Without this, two calls that both went through would leave two empty strings and pass
        // the comparison below.
        EXPECT_FALSE(whole.empty());
        EXPECT_EQ(into, whole);
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(a.state(), b.state());
        // Matching state alone would not show a saved level left behind on the host.
        EXPECT_EQ(b.savedDepth(), 0u);
    }
    // Room that cannot be made: the generator is restored all the same.
    wf::TwisterHost host(5);
    const auto before = host.state();
    // The lambda names its return type because a body that only throws would deduce void. The
    // exception must reach the caller unchanged.
    EXPECT_THROW(wf::wfFadingInto(
                     host, x, {"bom", 10, 1}, s,
                     [](std::size_t, std::size_t) -> wf::FadingRoom { throw std::bad_alloc(); }),
                 std::bad_alloc);
    EXPECT_EQ(host.state(), before);
    EXPECT_EQ(host.savedDepth(), 0u);
}

}  // namespace
