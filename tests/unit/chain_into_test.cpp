// The Into forms of the chain's blocks write into a caller's columns and keep their room: each
// must give its plain form's result whatever the columns held before (longer or shorter results
// of other records), and the plain form's errors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "decoder/decoder.hpp"
#include "embedded/octave_stream.hpp"
#include "equalizer/equalizer.hpp"
#include "receiver/receiver.hpp"
#include "sender/sender.hpp"
#include "setup/bits.hpp"
#include "support.hpp"

namespace {

using wf::CVec;
using wf::RVec;

using wf::test::failure;

// Every column an Into form writes, kept from case to case as a sweep thread keeps them.
struct Kept {
    wf::SenderResult sent;
    wf::SendScratch scratch;
    CVec data;
    wf::DemapResult demap;
    RVec coded, hard, llr, llrOrdered, soft, numbers;
    wf::DecodeScratch decode;
    wf::EqualizeResult equalized;
};

using wf::test::expectSameSend;

// Larger results, then smaller ones, then none, then larger again, and the decoder's windows
// of both constraint lengths: whatever a column keeps from the case before must not show.
struct Case {
    const char* mode;
    double codLength;
    double nframe;
    double seed;
};
constexpr Case kCases[] = {{"long", 7, 2, 5},       {"short", 9, 3, 6}, {"long", 7, 1, 7},
                           {"ultrashort", 7, 0, 8}, {"short", 7, 1, 9}, {"ultrashort", 9, 4, 10}};

TEST(IntoForms, GiveThePlainFormsResultsWhateverTheColumnsHeld) {
    Kept kept;
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.mode) + " K " + std::to_string(c.codLength) + " nframe " +
                     std::to_string(c.nframe));
        const wf::Milstd m = wf::test::waveformRecord(c.mode, c.codLength);
        wf::OctaveStreamHost plainHost(3), intoHost(3);
        const wf::SenderResult sent = wf::wfSend(plainHost, m, c.nframe, c.seed);
        wf::wfSendInto(intoHost, m, c.nframe, c.seed, kept.sent, kept.scratch);
        expectSameSend(kept.sent, sent);
        EXPECT_EQ(intoHost.rand(4), plainHost.rand(4));  // both generators left alike

        wf::bin2intInto(sent.InterOutMapIn, 2, kept.numbers);
        EXPECT_EQ(kept.numbers, wf::bin2int(sent.InterOutMapIn, 2));

        // The stream through a distorting channel, so that decisions and ratios vary; one data
        // symbol that is not finite, whose ratios must be zeros in the kept column too.
        CVec rx = sent.MultiplexOut;
        for (std::size_t k = 0; k < rx.size(); ++k)
            rx[k] += 0.6 * wf::cplx(std::sin(0.7 * double(k)), std::cos(1.3 * double(k)));
        const CVec data = wf::wfUnpack(rx, m).out;
        wf::wfUnpackInto(rx, m, kept.data);
        EXPECT_EQ(kept.data, data);
        CVec symbols = data;
        if (!symbols.empty()) symbols[symbols.size() / 2] = wf::cplx(NAN, 0);

        const wf::DemapResult demap = wf::wfDemap(data, m);
        wf::wfDemapInto(data, m, kept.demap);
        EXPECT_EQ(kept.demap.DemodOutDemapIn, demap.DemodOutDemapIn);
        EXPECT_EQ(kept.demap.DemapOut, demap.DemapOut);

        const wf::ReorderPlan plan(m);
        const RVec coded = wf::wfReorder(demap.DemapOut, plan).out;
        wf::wfReorderInto(demap.DemapOut, plan, kept.coded);
        EXPECT_EQ(kept.coded, coded);
        wf::wfDecodeInto(coded, m, kept.hard, kept.decode);
        EXPECT_EQ(kept.hard, wf::wfDecode(coded, m).out);

        const RVec variance{0.3};
        const RVec llr = wf::wfSoftDemap(symbols, m, variance).out;
        wf::wfSoftDemapInto(symbols, m, variance, kept.llr);
        EXPECT_EQ(kept.llr, llr);
        const RVec llrOrdered = wf::wfReorder(llr, plan).out;
        wf::wfReorderInto(llr, plan, kept.llrOrdered);
        EXPECT_EQ(kept.llrOrdered, llrOrdered);
        wf::wfDecodeInto(llrOrdered, m, kept.soft, kept.decode);
        EXPECT_EQ(kept.soft, wf::wfDecode(llrOrdered, m).out);

        // Without a data frame both forms refuse the stream alike.
        if (data.empty()) {
            const std::string e = failure([&] { wf::wfEqualize(rx, m); });
            EXPECT_FALSE(e.empty());
            EXPECT_EQ(failure([&] { wf::wfEqualizeInto(rx, m, kept.equalized); }), e);
            continue;
        }
        const wf::EqualizeResult eq = wf::wfEqualize(rx, m);
        wf::wfEqualizeInto(rx, m, kept.equalized);
        EXPECT_EQ(kept.equalized.out, eq.out);
        EXPECT_EQ(kept.equalized.noiseVariance, eq.noiseVariance);
        EXPECT_EQ(kept.equalized.channelEstimate, eq.channelEstimate);
        EXPECT_EQ(kept.equalized.tracked, eq.tracked);
    }
}

TEST(IntoForms, RefuseWhatThePlainFormsRefuse) {
    const wf::Milstd m = wf::test::waveformRecord("short");
    Kept kept;
    wf::Milstd broken = m;
    broken.preambleLength += 1;
    wf::OctaveStreamHost a(1), b(1);
    const std::string send = failure([&] { wf::wfSend(a, broken, 2, 4); });
    EXPECT_FALSE(send.empty());
    EXPECT_EQ(failure([&] { wf::wfSendInto(b, broken, 2, 4, kept.sent, kept.scratch); }), send);

    const CVec ragged(static_cast<std::size_t>(m.dataLength) + 1, wf::cplx(1, 0));
    const RVec raggedBits(m.interTable.size() + 1, 1.0);
    const std::string demap = failure([&] { wf::wfDemap(ragged, m); });
    const std::string soft = failure([&] { wf::wfSoftDemap(ragged, m, {0.1}); });
    const std::string reorder = failure([&] { wf::wfReorder(raggedBits, wf::ReorderPlan(m)); });
    const std::string decode = failure([&] { wf::wfDecode(raggedBits, m); });
    for (const std::string* e : {&demap, &soft, &reorder, &decode}) EXPECT_FALSE(e->empty());
    EXPECT_EQ(failure([&] { wf::wfDemapInto(ragged, m, kept.demap); }), demap);
    EXPECT_EQ(failure([&] { wf::wfSoftDemapInto(ragged, m, {0.1}, kept.llr); }), soft);
    EXPECT_EQ(failure([&] { wf::wfReorderInto(raggedBits, wf::ReorderPlan(m), kept.coded); }),
              reorder);
    EXPECT_EQ(failure([&] { wf::wfDecodeInto(raggedBits, m, kept.hard, kept.decode); }), decode);
}

}  // namespace
