// The channel's output-only forms (a new column, or in place with kept noise room) against the
// full record: the same AwgnOut bit for bit, the same refusals, and the caller's generator left
// as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "channel/channel.hpp"
#include "core/cpu.hpp"
#include "core/error.hpp"
#include "embedded/octave_stream.hpp"

namespace {

using wf::CVec;

CVec ramp(std::size_t n) {
    CVec x(n);
    for (std::size_t k = 0; k < n; ++k)
        x[k] = {std::sin(0.01 * double(k)), std::cos(0.3 * double(k))};
    return x;
}

TEST(ChannelAwgnOut, GivesTheFullRecordsOutputBitForBit) {
    struct Case {
        const char* model;
        double S;
        std::size_t n;  // shorter than the path delay, a block's edge, several blocks, several
                        // chunks of the in-place form's noise draws
        double EsNodB;
    };
    const Case cases[] = {
        {"bom", 5, 3000, 10},        {"moderado", 5, 0, 15},           {"moderado", 5, 50, 15},
        {"moderado", 5, 512, 20},    {"moderado", 10, 5000, 0},        {"ruim", 5, 1537, 30},
        {"muito_ruim", 1, 2000, 12}, {"muito_ruim", 3, 700, INFINITY}, {"ruim", 5, 20000, 10},
        {"muito_ruim", 5, 300, 5},
    };
    wf::ChannelScratch scratch;
    for (wf::cpu::Isa isa : wf::cpu::runnable()) {
        const wf::cpu::ScopedIsa level(isa);
        for (const Case& c : cases) {
            const CVec in = ramp(c.n);
            const wf::VarWatterson w{c.model, c.EsNodB, 7};
            const wf::VarShapping sh{0.35, 6, c.S};
            wf::OctaveStreamHost host(3);
            const wf::FadingResult full = wf::wfFading(host, in, w, sh);
            const double next = host.normal();
            wf::OctaveStreamHost again(3);
            const wf::AwgnOutResult out = wf::wfFadingAwgnOut(again, in, w, sh);
            const std::string what = std::string(c.model) + " n " + std::to_string(c.n);
            EXPECT_EQ(again.normal(), next) << what;
            EXPECT_EQ(out.RER, full.RER) << what;
            EXPECT_EQ(out.ED, full.ED) << what;
            ASSERT_EQ(out.AwgnOut.size(), full.AwgnOut.size()) << what;
            for (std::size_t k = 0; k < out.AwgnOut.size(); ++k)
                ASSERT_EQ(out.AwgnOut[k], full.AwgnOut[k]) << what << ", sample " << k;
            // In place, once into a signal with no room to spare and once with room reserved,
            // the noise room kept from the case before.
            for (bool reserved : {false, true}) {
                CVec signal = in;
                if (reserved) signal.reserve(full.AwgnOut.size() + 3);
                wf::OctaveStreamHost inPlace(3);
                const wf::ChannelPaths p =
                    wf::wfFadingAwgnOutInPlace(inPlace, signal, w, sh, scratch);
                EXPECT_EQ(inPlace.normal(), next) << what;
                EXPECT_EQ(p.RER, full.RER) << what;
                EXPECT_EQ(p.ED, full.ED) << what;
                EXPECT_EQ(signal, full.AwgnOut) << what << (reserved ? ", room reserved" : "");
            }
        }
    }
}

TEST(ChannelAwgnOut, RefusesWhatTheFullRecordRefuses) {
    const CVec in = ramp(10);
    const struct {
        wf::VarWatterson w;
        double S;
    } cases[] = {{{"calmo", 10, 1}, 5}, {{"bom", 10, 1}, 3}, {{"bom", 10, 0.5}, 5}};
    for (const auto& c : cases) {
        const wf::VarShapping sh{0.35, 6, c.S};
        std::string full, out;
        wf::OctaveStreamHost a(1), b(1);
        try {
            wf::wfFading(a, in, c.w, sh);
        } catch (const wf::Error& e) {
            full = e.id() + " " + e.what();
        }
        try {
            wf::wfFadingAwgnOut(b, in, c.w, sh);
        } catch (const wf::Error& e) {
            out = e.id() + " " + e.what();
        }
        EXPECT_FALSE(full.empty()) << c.w.model;
        EXPECT_EQ(out, full) << c.w.model;
        EXPECT_EQ(a.normal(), b.normal()) << c.w.model;
        // In place: the same refusal, the signal and the generator untouched.
        CVec signal = in;
        wf::ChannelScratch scratch;
        wf::OctaveStreamHost d(1);
        std::string inPlace;
        try {
            wf::wfFadingAwgnOutInPlace(d, signal, c.w, sh, scratch);
        } catch (const wf::Error& e) {
            inPlace = e.id() + " " + e.what();
        }
        EXPECT_EQ(inPlace, full) << c.w.model;
        EXPECT_EQ(signal, in) << c.w.model;
        EXPECT_EQ(d.normal(), wf::OctaveStreamHost(1).normal()) << c.w.model;
    }
}

}  // namespace
