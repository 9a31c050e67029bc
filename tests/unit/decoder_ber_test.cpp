// Decoded bit error rate on noise only against the union bound of the punctured code. The
// bound's weights are enumerated here from the waveform's own polynomials and mask; a decoder
// close to maximum likelihood sits just under the bound where the bound is tight.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include "decoder/decoder.hpp"
#include "embedded/twister.hpp"
#include "receiver/receiver.hpp"
#include "sender/sender.hpp"
#include "setup/setup.hpp"
#include "support.hpp"

namespace {

using wf::CVec;
using wf::Milstd;
using wf::RVec;

Milstd waveform(double K) {
    return wf::test::waveformRecord("short", K);
}

// Information weight of the error events of the punctured code, by output weight d <= dmax:
// every path that leaves the all-zero path at a step of the mask period and first returns to
// it later, over the periods' starting steps. The register holds the last W inputs, bit j the
// input j steps ago, tapped by column j + 1 of the tap matrix; the mask keeps code bit p of
// step t when entry (t * P + p) mod L is 1.
std::vector<double> eventInformationWeights(const Milstd& m, int dmax) {
    const wf::RMat G = wf::octalToTaps(m.genPolinomials);
    const std::size_t P = G.rows, W = G.cols, L = m.puncturingMask.size(), Q = L / P;
    const std::size_t S = std::size_t{1} << (W - 1);
    const auto stepWeight = [&](std::size_t reg, std::size_t phase) {
        int w = 0;
        for (std::size_t p = 0; p < P; ++p) {
            int bit = 0;
            for (std::size_t j = 0; j < W; ++j) bit ^= static_cast<int>(G(p, j)) & int(reg >> j);
            w += static_cast<int>(m.puncturingMask[phase * P + p]) * (bit & 1);
        }
        return w;
    };
    // Paths in progress: count and summed information weight per (state, phase, weight).
    const std::size_t D = static_cast<std::size_t>(dmax) + 1;
    const auto at = [&](std::size_t s, std::size_t ph, std::size_t w) {
        return (s * Q + ph) * D + w;
    };
    std::vector<double> B(D, 0.0);
    for (std::size_t start = 0; start < Q; ++start) {
        std::vector<double> count(S * Q * D, 0.0), info(S * Q * D, 0.0);
        const int w0 = stepWeight(1, start);
        if (w0 > dmax) continue;
        count[at(1, (start + 1) % Q, w0)] = 1;
        info[at(1, (start + 1) % Q, w0)] = 1;
        for (bool alive = true; alive;) {
            alive = false;
            std::vector<double> c2(count.size(), 0.0), i2(info.size(), 0.0);
            for (std::size_t s = 1; s < S; ++s)
                for (std::size_t ph = 0; ph < Q; ++ph)
                    for (std::size_t w = 0; w < D; ++w) {
                        const double c = count[at(s, ph, w)];
                        if (c == 0) continue;
                        for (std::size_t u = 0; u < 2; ++u) {
                            const std::size_t reg = (s << 1) | u;
                            const std::size_t w2 =
                                w + static_cast<std::size_t>(stepWeight(reg, ph));
                            if (w2 >= D) continue;
                            const double inf = info[at(s, ph, w)] + static_cast<double>(u) * c;
                            const std::size_t s2 = reg & (S - 1);
                            if (s2 == 0) {
                                B[w2] += inf;
                                continue;
                            }
                            c2[at(s2, (ph + 1) % Q, w2)] += c;
                            i2[at(s2, (ph + 1) % Q, w2)] += inf;
                            alive = true;
                        }
                    }
            count.swap(c2);
            info.swap(i2);
        }
    }
    for (double& b : B) b /= static_cast<double>(Q);  // per information bit: Q bits a period
    return B;
}

double unionBound(const std::vector<double>& B, double EbNodB, double rate) {
    const double EcNo = rate * std::pow(10.0, EbNodB / 10);
    double p = 0;
    for (std::size_t d = 1; d < B.size(); ++d)
        p += B[d] * 0.5 * std::erfc(std::sqrt(static_cast<double>(d) * EcNo));
    return p;
}

struct Rate {
    double ber, standardError;
};

// Bit error rate over blocks of N bits, with the standard error of the mean of the per-block
// rates (errors come in bursts, so counting bits alone would understate the spread).
Rate errorRate(const RVec& decoded, const RVec& sent, std::size_t N) {
    std::vector<double> perBlock;
    for (std::size_t b = 0; b * N < sent.size(); ++b) {
        std::size_t e = 0;
        for (std::size_t i = b * N; i < (b + 1) * N; ++i) e += decoded[i] != sent[i];
        perBlock.push_back(static_cast<double>(e) / static_cast<double>(N));
    }
    const double n = static_cast<double>(perBlock.size());
    const double mean = std::accumulate(perBlock.begin(), perBlock.end(), 0.0) / n;
    double var = 0;
    for (double r : perBlock) var += (r - mean) * (r - mean);
    return {mean, std::sqrt(var / (n - 1) / n)};
}

void expectNearTheBound(const Rate& r, double bound, const char* what, double EbNodB) {
    char line[160];
    std::snprintf(line, sizeof line, "%s Eb/N0 %.2f dB: BER %.3e +- %.1e, union bound %.3e", what,
                  EbNodB, r.ber, r.standardError, bound);
    SCOPED_TRACE(line);  // shown when an expectation fails
    EXPECT_GT(r.ber, 0.0);
    EXPECT_LE(r.ber - 3 * r.standardError, bound);
    EXPECT_GE(r.ber + 3 * r.standardError, 0.5 * bound);
}

TEST(DecodedErrorRate, FollowsTheUnionBoundOnNoiseOnly) {
    struct Case {
        double K;
        std::vector<double> EbNodB;
        double qpskEbNodB;  // one point through the symbols and wfSoftDemap
    } cases[] = {{7, {4.5, 5.0}, 4.5}, {9, {4.0, 4.5}, 4.0}};
    constexpr double kBlocks = 400;
    for (const auto& c : cases) {
        SCOPED_TRACE("K=" + std::to_string(int(c.K)));
        const Milstd m = waveform(c.K);
        const double rate = m.inputBitsPerInter / m.interLength;
        const std::vector<double> B = eventInformationWeights(m, 16);
        wf::TwisterHost host;
        const wf::SenderResult s = wf::wfSend(host, m, kBlocks, 100 + c.K);
        const auto N = static_cast<std::size_t>(m.inputBitsPerInter);

        // Antipodal coded bits with real Gaussian noise; one noise draw serves every point.
        wf::TwisterHost noise(7);
        const RVec n = noise.randn(s.CodOutInterIn.size(), 1);
        for (double EbNodB : c.EbNodB) {
            const double sigma2 = 1 / (2 * rate * std::pow(10.0, EbNodB / 10));
            RVec llr(n.size());
            for (std::size_t i = 0; i < llr.size(); ++i)
                llr[i] = 2 * ((1 - 2 * s.CodOutInterIn[i]) + std::sqrt(sigma2) * n[i]) / sigma2;
            expectNearTheBound(errorRate(wf::wfDecode(llr, m).out, s.BitInCodIn, N),
                               unionBound(B, EbNodB, rate), "BPSK", EbNodB);
        }

        // The waveform's QPSK symbols with complex noise, soft-demapped and de-interleaved.
        const double EsNodB = c.qpskEbNodB + 10 * std::log10(m.bitsToSym * rate);
        const double variance = std::pow(10.0, -EsNodB / 10);
        const RVec z = noise.randn(s.ComplexPSKSymbols.size(), 2);
        CVec y(s.ComplexPSKSymbols.size());
        const double a = std::sqrt(variance / 2);
        for (std::size_t i = 0; i < y.size(); ++i)
            y[i] = s.ComplexPSKSymbols[i] + wf::cplx(a * z[i], a * z[y.size() + i]);
        const RVec soft = wf::wfReorder(wf::wfSoftDemap(y, m, {variance}).out, m).out;
        expectNearTheBound(errorRate(wf::wfDecode(soft, m).out, s.BitInCodIn, N),
                           unionBound(B, c.qpskEbNodB, rate), "QPSK", c.qpskEbNodB);
    }
}

TEST(DecodedErrorRate, EnumerationFindsTheKnownFreeDistances) {
    // The rate-1/2 mother codes (no puncturing) have the textbook spectra: free distance 10
    // with information weight 36 for (133, 171), 12 with 33 for (561, 753). Punctured to rate
    // 3/4 by the waveform's masks the free distances drop to 5 and 6.
    struct Case {
        double K;
        RVec mask;
        std::size_t dfree;
        double weight;
    } cases[] = {
        {7, {1, 1}, 10, 36}, {9, {1, 1}, 12, 33}, {7, {}, 5, 42.0 / 3}, {9, {}, 6, 52.0 / 3}};
    for (const auto& c : cases) {
        Milstd m = waveform(c.K);
        if (!c.mask.empty()) m.puncturingMask = c.mask;
        const std::vector<double> B = eventInformationWeights(m, 14);
        std::size_t dfree = 1;
        while (dfree < B.size() && B[dfree] == 0) ++dfree;
        EXPECT_EQ(dfree, c.dfree) << c.K;
        EXPECT_DOUBLE_EQ(B[dfree], c.weight) << c.K;
    }
}

}  // namespace
