// The equalizer through the real channel block: on fixed seeds, the estimated channel decides
// almost as well as the genie given the true one.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "channel/channel.hpp"
#include "embedded/twister.hpp"
#include "equalizer/equalizer.hpp"
#include "genie.hpp"
#include "receiver/receiver.hpp"
#include "sender/sender.hpp"
#include "shaping/shaping.hpp"
#include "support.hpp"
#include "sync/sync.hpp"

namespace {

using wf::test::symbolErrors;

struct Errors {
    std::size_t estimated = 0, genie = 0, symbols = 0;
};

Errors runFading(const std::string& model, double EsNodB, double seed) {
    const wf::Milstd m = wf::test::waveformRecord("short");
    const wf::VarShapping sh{0.35, 6, 5};
    wf::TwisterHost host;
    const wf::SenderResult tx = wf::wfSend(host, m, 1, seed);
    const wf::CVec shaped = wf::wfPulseShape(tx.MultiplexOut, sh).out;
    const wf::FadingResult f = wf::wfFading(host, shaped, {model, EsNodB, seed + 1}, sh);
    const wf::CVec filtered = wf::wfMatched(f.AwgnOut, sh).out;
    const wf::RVec start = wf::wfFrameAlign(filtered, m, sh);
    EXPECT_EQ(start.size(), 1u);
    Errors e;
    if (start.size() != 1) return e;
    const wf::CVec symbols = wf::wfSymbolTiming(filtered, start[0], sh).out;
    e.symbols = tx.MapOutScrambIn.size();
    e.estimated = symbolErrors(wf::wfEqualize(symbols, m).out, m, tx.MapOutScrambIn);
    const std::size_t delay = f.AwgnOut.size() - shaped.size();
    e.genie = symbolErrors(wf::test::genieEqualize(symbols, m, f.raios, delay, sh, start[0],
                                                   std::pow(10.0, -EsNodB / 10))
                               .out,
                           m, tx.MapOutScrambIn);
    return e;
}

TEST(EqualizerThroughTheChannel, EstimatedChannelDecidesNearlyAsWellAsTheGenie) {
    for (const char* model : {"bom", "moderado", "ruim"}) {
        Errors sum;
        for (double seed : {3.0, 11.0, 29.0}) {
            const Errors e = runFading(model, 12, seed);
            sum.estimated += e.estimated;
            sum.genie += e.genie;
            sum.symbols += e.symbols;
        }
        // At 12 dB both make a few hundred errors in 26112 symbols (the plain path three in
        // four): enough to compare. The estimate costs a fraction of a dB, so it makes at most
        // half as many again as the genie.
        EXPECT_GT(sum.genie, 20u) << model;
        EXPECT_LT(sum.estimated, sum.symbols / 20) << model;
        EXPECT_LE(sum.estimated, 3 * sum.genie / 2 + 10) << model << ": genie " << sum.genie;
    }
}

// On "muito_ruim" at 20 dB these draws each have a frame whose trust stalled short of the
// middle, its two fronts a turn apart (1012 and 370 errors when the gap was left as it was);
// turning the front that slipped back brings them to a handful.
TEST(EqualizerThroughTheChannel, MendsAFrameWhoseFrontsDisagreeByATurn) {
    for (double seed : {98.0, 119.0}) {
        const Errors e = runFading("muito_ruim", 20, seed);
        EXPECT_LT(e.estimated, 100u) << "seed " << seed << " of " << e.symbols;
    }
}

}  // namespace
