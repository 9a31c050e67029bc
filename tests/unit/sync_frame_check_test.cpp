// The frame start checked against the whole preamble and the probes, and the lock classes.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "embedded/twister.hpp"
#include "setup/setup.hpp"
#include "shaping/shaping.hpp"
#include "support.hpp"
#include "sync/frame_check.hpp"
#include "sync/lock_class.hpp"
#include "sync/sync.hpp"

namespace {

using wf::cplx;
using wf::CVec;

// Preamble, probe 0 and two periods of random data and probe, shaped and filtered at S = 5,
// through a path whose gain, by transmitted symbol, is gain(symbol).
template <class Gain>
CVec filteredStream(const wf::Milstd& m, const wf::VarShapping& sh, Gain gain) {
    wf::TwisterHost host(3);
    CVec x = m.preambleFrame;
    x.insert(x.end(), m.probeFrame.begin(), m.probeFrame.end());
    for (int f = 0; f < 2; ++f) {
        for (std::size_t j = 0; j < static_cast<std::size_t>(m.dataLength); ++j)
            x.push_back(std::polar(
                1.0, std::numbers::pi / 4 * (2 * static_cast<int>(4 * host.uniform()) + 1)));
        x.insert(x.end(), m.probeFrame.begin(), m.probeFrame.end());
    }
    CVec s = wf::wfPulseShape(x, sh).out;
    const double S = sh.oversamplingFactor, half = sh.pulseDelay * S;
    for (std::size_t k = 0; k < s.size(); ++k)
        s[k] *= gain(std::floor((static_cast<double>(k) - half) / S));
    for (std::size_t k = 0; k < s.size(); ++k) s[k] += 1e-3 * cplx(host.normal(), host.normal());
    return wf::wfMatched(s, sh).out;
}

// A path that fades out over the first 256 symbols and turns half a turn in the middle of the
// next 256: the 512-symbol reference then scores higher 256 symbols late, where the repeated
// part of the preamble lines up with it, than at the true start. The check over the whole
// preamble and the probes finds the true start again; on a plain path it keeps what it got.
TEST(FrameCheck, CorrectsTheLockAQuarterOfTheReferenceLate) {
    const wf::Milstd m = wf::test::waveformRecord("short");
    const wf::VarShapping sh{0.35, 6, 5};
    const double path = 2 * sh.pulseDelay * sh.oversamplingFactor + 1;
    const CVec faded = filteredStream(m, sh, [](double sym) {
        if (sym < 256) return cplx{1e-3};
        return cplx{sym < 384 ? 1.0 : sym < 512 ? -1.0 : 1.0};
    });
    const wf::RVec found = wf::wfFrameAlign(faded, m, sh);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], path + 256 * sh.oversamplingFactor);
    EXPECT_EQ(wf::checkFrameStart(faded, m, sh, found), wf::RVec{path});

    const CVec plain = filteredStream(m, sh, [](double) { return cplx{0.6, 0.3}; });
    const wf::RVec start = wf::wfFrameAlign(plain, m, sh);
    EXPECT_EQ(start, wf::RVec{path});
    EXPECT_EQ(wf::checkFrameStart(plain, m, sh, start), start);
    EXPECT_TRUE(wf::checkFrameStart(plain, m, sh, {}).empty());
}

TEST(FrameCheck, RefusesWhatItCannotRead) {
    const wf::Milstd m = wf::test::waveformRecord("short");
    const CVec x(20000, cplx{1});
    const wf::VarShapping sh{0.35, 6, 5};
    struct Case {
        wf::RVec start;
        double S;
        const char* id;
    };
    for (const Case& c : {Case{{0}, 5, "wf:badArgument"}, Case{{1.5}, 5, "wf:badArgument"},
                          Case{{20001}, 5, "wf:badArgument"}, Case{{1, 2}, 5, "wf:badArgument"},
                          Case{{1}, 0, "wf:badArgument"}, Case{{1}, 2.5, "wf:badArgument"}}) {
        wf::VarShapping v = sh;
        v.oversamplingFactor = c.S;
        wf::test::expectError([&] { wf::checkFrameStart(x, m, v, c.start); }, c.id);
    }
    wf::Milstd bad = m;
    bad.probeLength = 271;
    wf::test::expectError([&] { wf::checkFrameStart(x, bad, sh, {1}); }, "wf:badRecord");
}

// Exact on a path's start, "±1 sample" one sample from one, lost otherwise or without a start.
TEST(LockClass, ExactNearbyAndLost) {
    const std::vector<double> paths{61, 541};
    struct Case {
        wf::RVec start;
        wf::LockClass expected;
    };
    for (const Case& c : {Case{{61}, wf::LockClass::exact}, Case{{541}, wf::LockClass::exact},
                          Case{{60}, wf::LockClass::nearby}, Case{{542}, wf::LockClass::nearby},
                          Case{{63}, wf::LockClass::lost}, Case{{1341}, wf::LockClass::lost},
                          Case{{}, wf::LockClass::lost}, Case{{61, 62}, wf::LockClass::lost}})
        EXPECT_EQ(wf::classifyLock(c.start, paths), c.expected)
            << (c.start.empty() ? -1 : c.start[0]);
    EXPECT_STREQ(wf::lockClassName(wf::LockClass::nearby), "±1 sample");
}

}  // namespace
