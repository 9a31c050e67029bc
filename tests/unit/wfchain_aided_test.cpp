// Decoder-aided re-equalization: the re-encoding is the sender's, a stretch turned with its taps
// is turned back, and replayed runs of "muito_ruim" that the plain equalized path loses come
// out whole.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "chain.hpp"
#include "channel/channel.hpp"
#include "core/error.hpp"
#include "decoder/decoder.hpp"
#include "decoder_aided.hpp"
#include "embedded/twister.hpp"
#include "equalizer/equalizer.hpp"
#include "options.hpp"
#include "receiver/receiver.hpp"
#include "sender/sender.hpp"
#include "shaping/shaping.hpp"
#include "support.hpp"
#include "sweep.hpp"
#include "sync/sync.hpp"

namespace {

using namespace wfcli;

wf::RVec softDecoded(const wf::EqualizeResult& eq, const wf::Milstd& m) {
    const wf::ReorderPlan plan(m);
    const wf::RVec llr = wf::wfSoftDemap(eq.out, m, eq.noiseVariance).out;
    return wf::wfDecode(wf::wfReorder(llr, plan).out, m).out;
}

// A stream sent in `mode` through the fading channel, found and sampled as the receiver does.
struct Received {
    wf::Milstd m;
    wf::SenderResult tx;
    wf::CVec symbols;
};
Received received(const char* mode, double nframe, const char* model, double EsNodB) {
    Received r{wf::test::waveformRecord(mode), {}, {}};
    const wf::VarShapping sh{0.35, 6, 5};
    wf::TwisterHost host;
    r.tx = wf::wfSend(host, r.m, nframe, 1);
    const wf::CVec shaped = wf::wfPulseShape(r.tx.MultiplexOut, sh).out;
    const wf::CVec filtered =
        wf::wfMatched(wf::wfFading(host, shaped, {model, EsNodB, 2}, sh).AwgnOut, sh).out;
    const wf::RVec start = wf::wfFrameAlign(filtered, r.m, sh);
    EXPECT_EQ(start.size(), 1u);
    if (start.size() == 1) r.symbols = wf::wfSymbolTiming(filtered, start[0], sh).out;
    return r;
}

std::size_t differing(const wf::RVec& a, const wf::RVec& b) {
    std::size_t d = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) d += a[i] != b[i];
    return d;
}

TEST(Reencoding, GivesTheSendersStagesFromTheSentBits) {
    struct Case {
        const char* mode;
        double K, nframe, seed;
    };
    for (const Case c : {Case{"short", 7, 2, 5}, Case{"medium", 9, 1, 3},
                         Case{"ultrashort", 7, 3, 11}, Case{"short", 9, 0, 1}}) {
        SCOPED_TRACE(std::string(c.mode) + " K " + std::to_string(c.K));
        const wf::Milstd m = wf::test::waveformRecord(c.mode, c.K);
        wf::TwisterHost host;
        const wf::SenderResult tx = wf::wfSend(host, m, c.nframe, c.seed);
        const wf::SenderResult again = wf::senderSymbols(m, tx.BitInCodIn);
        EXPECT_EQ(again.BitInCodIn, tx.BitInCodIn);
        EXPECT_EQ(again.CodOutInterIn, tx.CodOutInterIn);
        EXPECT_EQ(again.InterOutMapIn, tx.InterOutMapIn);
        EXPECT_EQ(again.MapOutScrambIn, tx.MapOutScrambIn);
        EXPECT_EQ(again.ScrambOutMultiplexIn, tx.ScrambOutMultiplexIn);
        EXPECT_EQ(again.ComplexPSKSymbols, tx.ComplexPSKSymbols);  // to the last bit
    }
}

// The code bits' a-posteriori ratios of a clean stream give back the sent symbols, sure of
// them; ratios of 0 give the alphabet's centre, sure of nothing.
TEST(SoftPriors, FromTheCodeBitsRatios) {
    const wf::Milstd m = wf::test::waveformRecord("short");
    wf::TwisterHost host;
    const wf::SenderResult tx = wf::wfSend(host, m, 1, 6);
    const wf::EqualizeResult eq = wf::wfEqualize(tx.MultiplexOut, m);
    const wf::ReorderPlan plan(m);
    wf::RVec noise(eq.out.size(), 0.05);  // as at 13 dB
    const wf::RVec llr = wf::wfSoftDemap(eq.out, m, noise).out;
    const wf::RVec app = wf::codedBitRatios(wf::wfReorder(llr, plan).out, m);
    ASSERT_EQ(app.size(), tx.CodOutInterIn.size());
    for (std::size_t k = 0; k < app.size(); ++k)
        ASSERT_EQ(app[k] < 0, tx.CodOutInterIn[k] == 1) << "coded bit " << k;
    wf::CVec mean;
    wf::RVec variance;
    ASSERT_TRUE(softPriors(m, app, mean, variance));
    ASSERT_EQ(mean.size(), tx.ComplexPSKSymbols.size());
    for (std::size_t k = 0; k < mean.size(); ++k) {
        ASSERT_LT(std::abs(mean[k] - tx.ComplexPSKSymbols[k]), 1e-6) << "symbol " << k;
        ASSERT_LT(variance[k], 1e-6);
    }
    ASSERT_TRUE(softPriors(m, wf::RVec(app.size(), 0.0), mean, variance));
    EXPECT_LT(std::abs(mean[5]), 1e-12);
    EXPECT_NEAR(variance[5], 1, 1e-12);
}

// A clean stream whose equalized frame 2 comes out turned by a quarter turn over most of its
// length, as a front of trust that slipped past a fade leaves it: too many wrong symbols for the
// code, and every one of them turned the same way.
TEST(DecoderAided, TurnsBackAStretchTurnedWithItsTaps) {
    const wf::Milstd m = wf::test::waveformRecord("short");
    wf::TwisterHost host;
    const wf::SenderResult tx = wf::wfSend(host, m, 1, 4);
    const wf::EqualizeResult clean = wf::wfEqualize(tx.MultiplexOut, m);
    ASSERT_EQ(clean.out.size(), tx.ComplexPSKSymbols.size());
    const std::size_t U = static_cast<std::size_t>(m.dataLength);
    wf::EqualizeResult turned = clean;
    ASSERT_EQ(turned.tracked.size(), 4u);
    EXPECT_EQ(turned.tracked, std::vector<char>(4, 0));  // nothing to track on a clean stream
    turned.tracked[1] = 1;                               // a slip comes with tracked taps
    // Between two fades, where the outputs are poor.
    for (std::size_t j = U + 64; j < U + 128; ++j) turned.noiseVariance[j] = 0.3;
    for (std::size_t j = 2 * U - 96; j < 2 * U - 32; ++j) turned.noiseVariance[j] = 0.3;
    for (std::size_t j = U + 90; j < 2 * U - 70; ++j) turned.out[j] *= wf::cplx(0, 1);
    const wf::RVec lost = softDecoded(turned, m);
    ASSERT_GT(differing(lost, tx.BitInCodIn), 100u) << "the code alone mends the turn";

    const wf::ReorderPlan plan(m);
    const AidedOutcome a = decoderAided(tx.MultiplexOut, m, plan, turned, lost);
    EXPECT_EQ(a.turns, 1);
    EXPECT_EQ(differing(a.bits, tx.BitInCodIn), 0u);
    std::size_t off = 0;
    for (std::size_t k = 0; k < a.eq.out.size(); ++k)
        off += std::abs(a.eq.out[k] - tx.ComplexPSKSymbols[k]) > 0.5;
    EXPECT_LT(off, 80u);  // at most the ends of the turn, within the fades
}

// Nothing to do where the decisions agree with their decoding, tracked or not: the result is
// the equalizer's.
TEST(DecoderAided, LeavesAgreeingFramesAlone) {
    const wf::Milstd m = wf::test::waveformRecord("short");
    wf::TwisterHost host;
    const wf::SenderResult tx = wf::wfSend(host, m, 1, 8);
    wf::EqualizeResult eq = wf::wfEqualize(tx.MultiplexOut, m);
    eq.tracked.assign(eq.tracked.size(), 1);
    const wf::ReorderPlan plan(m);
    const AidedOutcome a = decoderAided(tx.MultiplexOut, m, plan, eq, softDecoded(eq, m));
    EXPECT_EQ(a.rounds, 0);
    EXPECT_EQ(a.turns, 0);
    EXPECT_EQ(a.eq.out, eq.out);
    EXPECT_EQ(a.bits, tx.BitInCodIn);
}

// Runs of a sweep (seed 7, "muito_ruim", 20 dB, one interleaver block) that the equalized path
// loses: in run 76 a frame's taps and decisions slipped over a stretch that the code mends, and
// the priors from its decoding put the taps right; in run 267 most of a frame is turned, which
// only the turn tried against its decoding mends.
TEST(DecoderAided, RecoversReplayedLostRuns) {
    ChainSettings base;
    base.nframe = 1;
    for (const std::uint64_t run : {76u, 267u}) {
        base.aided = "off";
        const RunOutcome plain = runOnce(base, "muito_ruim", 20, 7, run, PathSet{});
        EXPECT_GT(plain.paths[1].soft.errors, 0u) << "run " << run;  // the block is lost
        for (const char* mode : {"on", "soft"}) {
            SCOPED_TRACE("run " + std::to_string(run) + ", " + mode);
            base.aided = mode;
            const RunOutcome aided = runOnce(base, "muito_ruim", 20, 7, run, PathSet{});
            EXPECT_EQ(aided.paths[1].soft.errors, 0u);
            EXPECT_LT(aided.paths[1].symbols.errors, plain.paths[1].symbols.errors / 4);
            // The plain path is the same either way.
            EXPECT_EQ(aided.paths[0], plain.paths[0]);
        }
    }
}

// Figures of the pass on long blocks of "muito_ruim" (one interleaver block, the channel seed
// and Es/N0 of each case): the equalized path's symbol, hard-decoded and soft-decoded bit errors
// after it, and the symbols it equalized again. A change meant to leave the pass's decisions
// alone (its columns, its re-encoding, its agreement) keeps every one.
TEST(DecoderAided, KeepsItsFiguresOnLongBlocks) {
    struct Case {
        const char* aided;
        double EsNodB, channelSeed;
        std::size_t symbols, hard, soft, redone;
    };
    constexpr Case kCases[] = {
        {"on", 12, 2, 3873, 1573, 0, 4352}, {"on", 12, 5, 4061, 1463, 0, 4352},
        {"on", 17, 2, 775, 0, 0, 0},        {"on", 17, 5, 487, 0, 0, 2176},
        {"on", 23, 5, 31, 0, 0, 0},         {"soft", 17, 5, 487, 0, 0, 2176},
    };
    ChainWorkspace ws;  // kept from case to case, as a sweep thread keeps it
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.aided) + " " + std::to_string(c.EsNodB) + " dB, seed " +
                     std::to_string(c.channelSeed));
        ChainSettings s;
        s.waveform.modointer = "long";
        s.nframe = 1;
        s.channel = "muito_ruim";
        s.EsNodB = c.EsNodB;
        s.channelSeed = c.channelSeed;
        s.aided = c.aided;
        const ChainResult r = runChain(s, ws);
        EXPECT_EQ(r.equalized.symbols.errors, c.symbols);
        EXPECT_EQ(r.equalized.hard.errors, c.hard);
        EXPECT_EQ(r.equalized.soft.errors, c.soft);
        EXPECT_EQ(r.stage(StageId::eqAided).size, c.redone);
    }
}

// The pass in kept columns, with the channel the equalizer kept and the soft path's ratios lent
// to it, against the pass that estimates and demaps for itself: the same outcome, the ratios
// given back as they were, and the hard path's columns, made again only where frames changed,
// those of the final output.
TEST(DecoderAided, InKeptColumnsTheSameAsOnItsOwn) {
    const Received in = received("long", 1, "muito_ruim", 12);
    const wf::Milstd& m = in.m;
    const wf::ReorderPlan plan(m);
    wf::EqualizeResult first;
    wf::EqualizeState state;
    wf::wfEqualizeInto(in.symbols, m, first, state);
    const wf::RVec firstBits = softDecoded(first, m);
    const AidedOutcome alone = decoderAided(in.symbols, m, plan, first, firstBits);
    ASSERT_GT(alone.rounds, 0);

    const wf::RVec llr = wf::wfSoftDemap(first.out, m, first.noiseVariance).out;
    const wf::RVec ordered = wf::wfReorder(llr, plan).out;
    const wf::DemapResult firstDemap = wf::wfDemap(first.out, m);
    const wf::RVec firstCoded = wf::wfReorder(firstDemap.DemapOut, plan).out;
    const wf::SymbolPlan symbols(m);
    AidedWorkspace ws;
    for (int again = 0; again < 2; ++again) {  // the second time in columns the first has used
        SCOPED_TRACE(again);
        wf::EqualizeResult eq = first;
        wf::RVec bits = firstBits, lent = llr, lentOrdered = ordered;
        const AidedReport r =
            decoderAidedInto(in.symbols, m, plan, symbols, state, eq, bits, lent, lentOrdered, ws);
        EXPECT_EQ(r.rounds, alone.rounds);
        EXPECT_EQ(r.turns, alone.turns);
        EXPECT_EQ(r.framesRedone, alone.framesRedone);
        EXPECT_EQ(eq.out, alone.eq.out);
        EXPECT_EQ(eq.noiseVariance, alone.eq.noiseVariance);
        EXPECT_EQ(bits, alone.bits);
        EXPECT_EQ(lent, llr);
        EXPECT_EQ(lentOrdered, ordered);
        EXPECT_EQ(softDecoded(eq, m), bits);
        wf::DemapResult demap = firstDemap;
        wf::RVec coded = firstCoded;
        refreshHardPath(eq, m, plan, ws, demap, coded);
        const wf::DemapResult want = wf::wfDemap(eq.out, m);
        EXPECT_EQ(demap.DemodOutDemapIn, want.DemodOutDemapIn);
        EXPECT_EQ(demap.DemapOut, want.DemapOut);
        EXPECT_EQ(coded, wf::wfReorder(want.DemapOut, plan).out);
        EXPECT_NE(demap.DemapOut, firstDemap.DemapOut);  // the pass did change frames
    }
}

Options parse(std::vector<const char*> args) {
    args.insert(args.begin(), "wfchain");
    return parseOptions(static_cast<int>(args.size()), args.data());
}

TEST(DecoderAided, OnByDefaultAndSelectedByOption) {
    EXPECT_EQ(parse({"run"}).chain.aided, "on");
    for (const char* command : {"run", "sweep", "bench"}) {
        SCOPED_TRACE(command);
        for (const char* mode : {"on", "soft", "off"})
            EXPECT_EQ(parse({command, "--aided", mode}).chain.aided, mode);
        EXPECT_THROW(parse({command, "--aided", "yes"}), UsageError);
    }
    EXPECT_THROW(parse({"setup", "--aided", "off"}), UsageError);  // nothing to equalize there
}

// The kept form's frames are the reference's: on a stream of "muito_ruim", where frames are
// tracked, the flagged frames with the sent symbols as priors.
TEST(EqualizeWithDataPriors, TheKeptChannelGivesTheSameFrames) {
    const Received in = received("short", 2, "muito_ruim", 17);
    const wf::Milstd& m = in.m;
    wf::EqualizeResult base;
    wf::EqualizeState state;
    wf::wfEqualizeInto(in.symbols, m, base, state);
    wf::DataPriors p;
    p.mean = in.tx.ComplexPSKSymbols;
    p.variance.assign(p.mean.size(), 0.01);
    p.redo.assign(base.tracked.size(), 1);
    p.redo[1] = 0;
    const wf::EqualizeResult want = wf::equalizeWithDataPriors(in.symbols, m, base, p);
    // A result used before: the frames left out come out zero all the same.
    wf::EqualizeResult again;
    again.out.assign(want.out.size(), wf::cplx(NAN, NAN));
    again.noiseVariance.assign(want.out.size(), NAN);
    std::vector<char> fromPriors;
    wf::equalizeWithDataPriorsInto(in.symbols, m, state, p, again, fromPriors);
    ASSERT_EQ(fromPriors.size(), base.tracked.size());
    const auto U = static_cast<std::size_t>(m.dataLength);
    std::size_t redone = 0;
    for (std::size_t f = 0; f < fromPriors.size(); ++f) {
        SCOPED_TRACE(f);
        const wf::EqualizeResult& from = fromPriors[f] ? again : base;
        redone += fromPriors[f];
        EXPECT_TRUE(!fromPriors[f] || (p.redo[f] && base.tracked[f]));
        for (std::size_t j = f * U; j < (f + 1) * U; ++j) {
            ASSERT_EQ(want.out[j], from.out[j]);
            ASSERT_EQ(want.noiseVariance[j], from.noiseVariance[j]);
            if (!p.redo[f]) {
                ASSERT_EQ(again.out[j], wf::cplx{});
                ASSERT_EQ(again.noiseVariance[j], 0.0);
            }
        }
    }
    EXPECT_GT(redone, 0u);
}

TEST(EqualizeWithDataPriors, RefusesPriorsThatDoNotFit) {
    const wf::Milstd m = wf::test::waveformRecord("short");
    wf::TwisterHost host;
    const wf::SenderResult tx = wf::wfSend(host, m, 1, 2);
    const wf::EqualizeResult eq = wf::wfEqualize(tx.MultiplexOut, m);
    const std::size_t n = eq.out.size(), F = n / static_cast<std::size_t>(m.dataLength);
    auto good = [&] {
        wf::DataPriors p;
        p.mean = tx.ComplexPSKSymbols;
        p.variance.assign(n, 0.01);
        p.redo.assign(F, 1);
        return p;
    };
    struct Case {
        const char* what;
        void (*spoil)(wf::DataPriors&, wf::EqualizeResult&);
        const char* id;
    };
    const Case cases[] = {
        {"short means", [](wf::DataPriors& p, wf::EqualizeResult&) { p.mean.pop_back(); },
         wf::ids::kSizeMismatch},
        {"long variances", [](wf::DataPriors& p, wf::EqualizeResult&) { p.variance.push_back(0); },
         wf::ids::kSizeMismatch},
        {"a flag missing", [](wf::DataPriors& p, wf::EqualizeResult&) { p.redo.pop_back(); },
         wf::ids::kSizeMismatch},
        {"a short base", [](wf::DataPriors&, wf::EqualizeResult& b) { b.noiseVariance.pop_back(); },
         wf::ids::kSizeMismatch},
        {"a NaN mean",
         [](wf::DataPriors& p, wf::EqualizeResult&) {
             p.mean[7] = {wf::test::kNaN, 0};
         },
         wf::ids::kNonFiniteInput},
        {"a negative variance", [](wf::DataPriors& p, wf::EqualizeResult&) { p.variance[3] = -1; },
         wf::ids::kBadArgument},
        {"an infinite variance",
         [](wf::DataPriors& p, wf::EqualizeResult&) { p.variance[3] = wf::test::kInf; },
         wf::ids::kBadArgument},
        {"no trust", [](wf::DataPriors& p, wf::EqualizeResult&) { p.trust = 0; },
         wf::ids::kBadArgument},
    };
    const wf::EqualizeState state = wf::equalizeState(tx.MultiplexOut, m);
    wf::EqualizeResult again;
    std::vector<char> fromPriors;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wf::DataPriors p = good();
        wf::EqualizeResult base = eq;
        c.spoil(p, base);
        wf::test::expectError([&] { wf::equalizeWithDataPriors(tx.MultiplexOut, m, base, p); },
                              c.id);
        if (base.noiseVariance.size() == eq.noiseVariance.size())  // the kept form has no base
            wf::test::expectError(
                [&] {
                    wf::equalizeWithDataPriorsInto(tx.MultiplexOut, m, state, p, again, fromPriors);
                },
                c.id);
    }
    // A kept channel of another stream: two frames where this one has four.
    wf::TwisterHost other;
    const wf::SenderResult shorter =
        wf::wfSend(other, wf::test::waveformRecord("ultrashort"), 2, 2);
    const wf::EqualizeState otherState =
        wf::equalizeState(shorter.MultiplexOut, wf::test::waveformRecord("ultrashort"));
    wf::test::expectError(
        [&] {
            wf::equalizeWithDataPriorsInto(tx.MultiplexOut, m, otherState, good(), again,
                                           fromPriors);
        },
        wf::ids::kSizeMismatch);
    // No frame flagged: the base comes back as it was.
    wf::DataPriors none = good();
    none.redo.assign(F, 0);
    EXPECT_EQ(wf::equalizeWithDataPriors(tx.MultiplexOut, m, eq, none).out, eq.out);
}

}  // namespace
