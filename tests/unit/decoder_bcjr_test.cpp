// The a-posteriori ratios of the code bits (codedBitRatios): their signs are the code bits of
// the best path, which the Viterbi decoder finds, and their size says how sure the code is.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "decoder/decoder.hpp"
#include "embedded/twister.hpp"
#include "sender/sender.hpp"
#include "support.hpp"

namespace {

// Coded bits of `blocks` interleaver blocks as ratios through noise of standard deviation
// sigma per ratio unit (a bit b is sent as 1 - 2b), with their true bits.
struct Noisy {
    wf::RVec ratios, sent;
};

Noisy noisyBlocks(const wf::Milstd& m, double blocks, double seed, double sigma) {
    wf::TwisterHost host;
    const wf::SenderResult tx = wf::wfSend(host, m, blocks, seed);
    Noisy n;
    n.sent = tx.CodOutInterIn;
    const wf::RVec noise = [&] {
        wf::GeneratorLease lease(host, seed + 1);
        wf::RVec v;
        host.randnInto(v, n.sent.size(), 1);
        return v;
    }();
    n.ratios.resize(n.sent.size());
    for (std::size_t k = 0; k < n.sent.size(); ++k)
        n.ratios[k] = (2 / (sigma * sigma)) * (1 - 2 * n.sent[k] + sigma * noise[k]);
    return n;
}

TEST(CodedBitRatios, SignsAreTheBestPathsCodeBits) {
    for (const double K : {7.0, 9.0}) {
        const wf::Milstd m = wf::test::waveformRecord("short", K);
        for (const double sigma : {0.4, 0.45}) {
            SCOPED_TRACE("K " + std::to_string(K) + ", sigma " + std::to_string(sigma));
            const Noisy n = noisyBlocks(m, 2, 3, sigma);
            const wf::RVec app = wf::codedBitRatios(n.ratios, m);
            ASSERT_EQ(app.size(), n.ratios.size());
            // The Viterbi decoder's bits, encoded again: the best path's code bits.
            const wf::RVec best = wf::senderSymbols(m, wf::wfDecode(n.ratios, m).out).CodOutInterIn;
            std::size_t differ = 0, wrong = 0, flipped = 0;
            for (std::size_t k = 0; k < app.size(); ++k) {
                differ += (app[k] < 0) != (best[k] == 1);
                wrong += (app[k] < 0) != (n.sent[k] == 1);
                flipped += (n.ratios[k] < 0) != (n.sent[k] == 1);
            }
            EXPECT_EQ(differ, 0u);
            EXPECT_GT(flipped, 100u);        // the channel flipped many
            EXPECT_LT(wrong * 20, flipped);  // the code put most right
        }
    }
}

TEST(CodedBitRatios, SureWhereTheChannelIsAndRefusesWhatWfDecodeRefuses) {
    const wf::Milstd m = wf::test::waveformRecord("short");
    const Noisy n = noisyBlocks(m, 1, 5, 1e-3);
    const wf::RVec app = wf::codedBitRatios(n.ratios, m);
    for (std::size_t k = 0; k < app.size(); ++k) ASSERT_GT(app[k] * (1 - 2 * n.sent[k]), 1e5) << k;
    wf::RVec shortBy(n.ratios.begin(), n.ratios.end() - 1);
    wf::test::expectError([&] { wf::codedBitRatios(shortBy, m); }, wf::ids::kReshapeNumel);
    wf::RVec nan = n.ratios;
    nan[17] = wf::test::kNaN;
    wf::test::expectError([&] { wf::codedBitRatios(nan, m); }, wf::ids::kBadValue,
                          "codedBitRatios: DecoderIn(18) is NaN.");
}

}  // namespace
