// The vectorised soft-demapping kernel against its exact scalar reference: within the stated
// tolerance over a table of alphabets, spreads and variances (special values included), the same
// bits on every instruction set, and the same decoded bits as the exact ratios.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/cpu.hpp"
#include "decoder/decoder.hpp"
#include "decoder/soft_ratios.hpp"
#include "embedded/twister.hpp"
#include "receiver/alphabet.hpp"
#include "receiver/receiver.hpp"
#include "sender/sender.hpp"
#include "support.hpp"

namespace {

using wf::cplx;
using wf::CVec;
using wf::RVec;
using wf::detail::PskInput;
using wf::detail::PskLabels;

struct Case {
    const char* what;
    std::vector<unsigned> labels;  // 4 or 8 points
    double spread;                 // standard deviation of each part of the symbols
    double variance;               // the first symbol's; per-symbol ones grow from it
    bool perSymbol;
};

const std::vector<unsigned> kGray4 = {0, 1, 3, 2}, kNatural8 = {0, 1, 2, 3, 4, 5, 6, 7},
                            kGray8 = {0, 1, 3, 2, 6, 7, 5, 4};

RVec ratios(void (*kernel)(const PskInput&, const PskLabels&, double*), const CVec& y,
            const CVec& turn, const RVec& variance, const CVec& points,
            const std::vector<unsigned>& labels) {
    const std::size_t b = labels.size() == 4 ? 2 : 3;
    RVec out(y.size() * b, 0.0);
    kernel({y.data(), y.size(), turn.data(), turn.size(), variance.data(), variance.size() != 1},
           {points.data(), labels.data(), points.size(), b}, out.data());
    return out;
}

TEST(SoftRatios, FastKernelStaysWithinToleranceOfTheExactRatios) {
    const double kMin = std::numeric_limits<double>::min();
    const Case cases[] = {
        {"QPSK, noisy", kGray4, 0.7, 0.5, false},       {"QPSK, clean", kGray4, 1.0, 1e-3, true},
        {"QPSK, sharp", kGray4, 1.0, 1e-9, false},      {"QPSK, flat", kGray4, 0.1, 1e3, true},
        {"QPSK, far out", kGray4, 1e6, 1.0, false},     {"QPSK, realmin", kGray4, 1.0, kMin, false},
        {"8-PSK natural", kNatural8, 0.8, 0.2, true},   {"8-PSK Gray", kGray8, 1.2, 0.05, false},
        {"8-PSK Gray, sharp", kGray8, 1.0, 1e-7, true},
    };
    const CVec turn = wf::descramblingTurns({0, 1, 2, 3, 4, 5, 6, 7, 3});
    for (const Case& c : cases) {
        const CVec points = wf::pskPoints(c.labels.size() == 4 ? 2 : 3);
        std::mt19937 rng(7);
        std::normal_distribution<double> g(0, c.spread);
        CVec y(1001);
        for (auto& v : y) v = {g(rng), g(rng)};
        // Symbols that are not finite, or whose distances overflow, and exact ties.
        y[3] = {std::nan(""), 0};
        y[10] = {std::numeric_limits<double>::infinity(), 1};
        y[20] = {1e200, -1e200};
        y[30] = {0, 0};
        y[40] = {1, 1};
        RVec variance(c.perSymbol ? y.size() : 1, c.variance);
        for (std::size_t i = 0; i < variance.size(); ++i) variance[i] *= 1 + 0.01 * double(i % 37);
        const RVec exact = ratios(wf::detail::pskRatiosExact, y, turn, variance, points, c.labels);
        RVec first;
        for (wf::cpu::Isa isa : wf::cpu::runnable()) {
            const wf::cpu::ScopedIsa level(isa);
            const RVec fast =
                ratios(wf::detail::pskRatiosFast, y, turn, variance, points, c.labels);
            ASSERT_EQ(fast.size(), exact.size());
            for (std::size_t i = 0; i < fast.size(); ++i)
                ASSERT_LE(std::fabs(fast[i] - exact[i]),
                          wf::detail::kSoftRatioTolerance * (1 + std::fabs(exact[i])))
                    << c.what << ", ratio " << i << ": " << fast[i] << " against " << exact[i];
            if (first.empty()) first = fast;
            EXPECT_EQ(fast, first) << c.what << ": " << wf::cpu::name(isa);
        }
    }
}

// The decoder quantises the ratios: the fast ones decode to exactly the bits the exact ones
// give, from error-free to well past the decoder's limit.
TEST(SoftRatios, DecodeToTheBitsOfTheExactRatios) {
    const wf::Milstd m = wf::test::waveformRecord("short");
    wf::TwisterHost host;
    const wf::SenderResult tx = wf::wfSend(host, m, 1, 11);
    const CVec turn = wf::descramblingTurns(m.scrambler);
    const CVec points = wf::pskPoints(m.bitsToSym);
    std::vector<unsigned> labels;
    for (std::size_t k = 0; k < points.size(); ++k)
        labels.push_back(static_cast<unsigned>(m.demapper[k]));
    for (double EsNodB : {-2.0, 2.0, 5.0, 10.0}) {
        const double variance = std::pow(10.0, -EsNodB / 10);
        std::mt19937 rng(static_cast<unsigned>(EsNodB + 100));
        std::normal_distribution<double> g(0, std::sqrt(variance / 2));
        CVec y = tx.ComplexPSKSymbols;
        for (auto& v : y) v += cplx(g(rng), g(rng));
        const RVec exact = ratios(wf::detail::pskRatiosExact, y, turn, {variance}, points, labels);
        const RVec fast = wf::wfSoftDemap(y, m, {variance}).out;
        EXPECT_EQ(wf::wfDecode(wf::wfReorder(fast, m).out, m).out,
                  wf::wfDecode(wf::wfReorder(exact, m).out, m).out)
            << EsNodB << " dB";
    }
}

}  // namespace
