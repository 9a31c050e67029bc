/*
 * Sends a frame through the pulse filter and its matched filter, then undoes the sender's steps
 * one by one. Each receive stage takes the output of the one before it, so a wrong frame start
 * would spoil all the later comparisons.
 */
#include <gtest/gtest.h>

#include <string>

#include "embedded/twister.hpp"
#include "receiver/receiver.hpp"
#include "sender/sender.hpp"
#include "setup/setup.hpp"
#include "shaping/shaping.hpp"
#include "sync/sync.hpp"

namespace {

// Sender to de-interleaver with nothing between the two filters: the frame is found where the
// filter delays put it and every coded bit comes back in the encoder's order.
TEST(Chain, NoChannelGivesBackTheCodedBits) {
    for (const char* mode : {"ultrashort", "short", "medium", "long"})
        for (double K : {7.0, 9.0}) {
            SCOPED_TRACE(std::string(mode) + " K=" + std::to_string(int(K)));
            wf::VarMilstd v;
            v.modointer = mode;
            v.codLength = K;
            const wf::Milstd ms = wf::wfSetup(v);
            wf::TwisterHost host(1);
            const wf::SenderResult sent = wf::wfSend(host, ms, 1, 20 + K);

            wf::VarShapping sh;
            sh.pulseDelay = 6;
            sh.oversamplingFactor = K == 7 ? 4 : 5;
            const wf::CVec rx = wf::wfMatched(wf::wfPulseShape(sent.MultiplexOut, sh).out, sh).out;

            const wf::RVec start = wf::wfFrameAlign(rx, ms, sh);
            // Each filter delays by oversamplingFactor * pulseDelay samples and positions count
            // from one: 2 * 4 * 6 + 1 = 49 for K=7, 61 for K=9. Stopping here on a mismatch also
            // keeps start[0] from reading an empty result.
            ASSERT_EQ(start, wf::RVec{2 * sh.oversamplingFactor * sh.pulseDelay + 1});
            const wf::CVec symbols = wf::wfSymbolTiming(rx, start[0], sh).out;
            ASSERT_EQ(symbols.size(), sent.MultiplexOut.size());
            const wf::CVec data = wf::wfUnpack(symbols, ms).out;
            ASSERT_EQ(data.size(), ms.dataFramesPerInter * ms.dataLength);
            const wf::DemapResult demapped = wf::wfDemap(data, ms);
            // Checked before reordering, so a demapping error shows apart from a de-interleaving
            // one.
            EXPECT_EQ(demapped.DemapOut, sent.InterOutMapIn);
            EXPECT_EQ(wf::wfReorder(demapped.DemapOut, ms).out, sent.CodOutInterIn);
        }
}

}  // namespace
