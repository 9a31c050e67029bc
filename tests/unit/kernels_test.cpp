// Every fast kernel at every instruction-set level this machine runs, against its generic
// variant: bit for bit where the variants round alike (integer work, and the floating-point
// kernels that keep FMA out), within a stated tolerance where a variant fuses multiply-adds.
// Then the generic variants against plain formulas, so that the reference itself is checked on
// every machine (run the whole suite with WF_ISA=generic to see the rest of it on the generic
// kernels too).
//
// Results are the same on every processor except through the FFT, whose AVX2 passes fuse:
// there the equalizer's values agree to rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "channel/channel.hpp"
#include "channel/tap_gains.hpp"
#include "core/cpu.hpp"
#include "decoder/viterbi.hpp"
#include "embedded/twister.hpp"
#include "equalizer/fft.hpp"
#include "shaping/convolution.hpp"
#include "sync/sync.hpp"
#include "viterbi_codes.hpp"

namespace {

using wf::cplx;
using wf::CVec;
using wf::RVec;
using wf::cpu::Isa;

// Every length the equalizer transforms on the waveform's own records: the probe period (144),
// the block of a data frame and a probe (2448) and the blocks next to a shifted probe (2448 -/+
// 72); then radices 2 to 61 alone, a mix of odd primes, and lengths for Bluestein's method.
const std::size_t kFftSizes[] = {144, 2376, 2448, 2520, 1,  2,    3,    4,  5,    7,
                                 8,   11,   13,   61,   60, 1155, 4096, 67, 4099, 3 * 5 * 7 * 61};

CVec noiseSignal(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> d;
    CVec x(n);
    for (cplx& v : x) v = {d(rng), d(rng)};
    return x;
}

std::vector<double> asDoubles(const CVec& x) {
    std::vector<double> out(2 * x.size());
    std::memcpy(out.data(), x.data(), out.size() * sizeof(double));
    return out;
}

using wf::test::octalCode;

// Decisions and final metrics of the forward recursion with the best kernel of the level.
std::vector<double> viterbiRun(const wf::viterbi::Code& code) {
    std::mt19937 rng(static_cast<std::uint32_t>(code.W));
    std::uniform_int_distribution<int> soft(-127, 127);
    std::vector<std::int16_t> q(2 * 700);
    for (auto& v : q) v = static_cast<std::int16_t>(soft(rng));
    const auto f =
        wf::viterbi::forwardRecursion(code, q.data(), 700, wf::viterbi::bestKernel(code));
    std::vector<double> out(f.decisions.begin(), f.decisions.end());
    out.insert(out.end(), f.metrics.begin(), f.metrics.end());
    return out;
}

struct KernelCase {
    std::string name;
    double tolerance;  // 0: bit for bit; else of the largest magnitude
    std::function<std::vector<double>()> run;
};

std::vector<KernelCase> kernelCases() {
    std::vector<KernelCase> cases;
    for (std::size_t n : kFftSizes)
        cases.push_back({"fft " + std::to_string(n), 1e-13, [n] {
                             const CVec x = noiseSignal(n, static_cast<std::uint32_t>(n));
                             CVec X(n), back(n);
                             wf::FftPlan plan(n);
                             plan.forward(x.data(), X.data());
                             plan.inverse(X.data(), back.data());
                             X.insert(X.end(), back.begin(), back.end());
                             return asDoubles(X);
                         }});
    cases.push_back({"twister uniform", 0, [] { return wf::TwisterHost(5489).rand(5000); }});
    cases.push_back({"twister normal", 0, [] { return wf::TwisterHost(7).randn(30001, 1); }});
    cases.push_back({"tap gains", 0, [] {
                         std::array<cplx, wf::detail::kSinusoids> g;
                         std::array<double, wf::detail::kSinusoids> f;
                         for (std::size_t s = 0; s < g.size(); ++s) {
                             g[s] = {std::cos(1.3 * s), std::sin(0.7 * s + 0.2)};
                             f[s] = 2.5 * std::sin(2.1 * s + 1);
                         }
                         CVec gain(3001);
                         wf::detail::pathGain(g, f, 1 / 96000.0, gain.data(), gain.size());
                         return asDoubles(gain);
                     }});
    cases.push_back({"channel", 0, [] {
                         wf::TwisterHost host;
                         const auto r = wf::wfFading(host, noiseSignal(1500, 3),
                                                     {"muito_ruim", 8, 7}, {0.35, 6, 5});
                         std::vector<double> out = asDoubles(r.WattersonOutAwgnIn);
                         for (const CVec* c : {&r.noise, &r.AwgnOut, &r.raios.data}) {
                             const std::vector<double> d = asDoubles(*c);
                             out.insert(out.end(), d.begin(), d.end());
                         }
                         return out;
                     }});
    cases.push_back({"convolution", 0, [] {
                         const CVec a = noiseSignal(1003, 11);
                         RVec h(61);
                         for (std::size_t k = 0; k < h.size(); ++k) h[k] = std::sin(0.3 * k) + 0.1;
                         CVec out(a.size() + h.size() - 1);
                         wf::detail::convolveFull(a, h, out);
                         return asDoubles(out);
                     }});
    cases.push_back({"upsampled convolution", 0, [] {
                         const CVec x = noiseSignal(701, 12);
                         RVec h(61);
                         for (std::size_t k = 0; k < h.size(); ++k) h[k] = std::cos(0.2 * k) - 0.3;
                         CVec out(x.size() * 5 + h.size() - 1);
                         wf::detail::convolveUpsampled(x, 5, h, out);
                         return asDoubles(out);
                     }});
    cases.push_back({"strided convolution", 0, [] {
                         const CVec a = noiseSignal(1003, 13);
                         RVec h(61);
                         for (std::size_t k = 0; k < h.size(); ++k) h[k] = std::sin(0.3 * k) + 0.1;
                         CVec out((a.size() + h.size() - 1) / 5);
                         wf::detail::convolveFullStrided(a, h, 3, 5, out, 0, out.size());
                         return asDoubles(out);
                     }});
    cases.push_back({"pearson windows", 0, [] {
                         const CVec x = noiseSignal(3000, 14);
                         const CVec y = noiseSignal(500, 15);
                         return asDoubles(wf::corr({x, 5, 499, 500}, y));
                     }});
    cases.push_back({"viterbi K 7", 0, [] { return viterbiRun(octalCode(7, 0133, 0171)); }});
    cases.push_back({"viterbi K 9", 0, [] { return viterbiRun(octalCode(9, 0561, 0753)); }});
    cases.push_back({"viterbi K 5", 0, [] { return viterbiRun(octalCode(5, 023, 035)); }});
    return cases;
}

TEST(Kernels, EveryLevelAgreesWithTheGenericVariant) {
    for (const KernelCase& c : kernelCases()) {
        std::vector<double> want;
        {
            const wf::cpu::ScopedIsa generic(Isa::generic);
            want = c.run();
        }
        double peak = 0;
        for (double v : want) peak = std::max(peak, std::fabs(v));
        for (Isa isa : wf::cpu::runnable()) {
            if (isa == Isa::generic) continue;
            SCOPED_TRACE(c.name + " at " + std::string(wf::cpu::name(isa)));
            const wf::cpu::ScopedIsa level(isa);
            const std::vector<double> got = c.run();
            ASSERT_EQ(got.size(), want.size());
            if (c.tolerance == 0) {
                EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(double)), 0);
            } else {
                double worst = 0;
                for (std::size_t k = 0; k < got.size(); ++k)
                    worst = std::max(worst, std::fabs(got[k] - want[k]));
                EXPECT_LE(worst, c.tolerance * peak);
            }
        }
    }
}

// The transform at every level against the direct sum (exact twiddles from the integer phase,
// in double: long double is emulated in software on some processors), for every length above;
// the inverse undoes it. Accuracy of the mixed-radix passes and of Bluestein's method alike.
TEST(Kernels, FftMatchesThePlainDft) {
    for (Isa isa : wf::cpu::runnable()) {
        const wf::cpu::ScopedIsa level(isa);
        for (std::size_t n : kFftSizes) {
            SCOPED_TRACE(std::to_string(n) + " at " + std::string(wf::cpu::name(isa)));
            const CVec x = noiseSignal(n, static_cast<std::uint32_t>(n) + 1);
            CVec X(n), back(n), w(n);
            wf::FftPlan plan(n);
            plan.forward(x.data(), X.data());
            plan.inverse(X.data(), back.data());
            for (std::size_t k = 0; k < n; ++k)
                w[k] = std::polar(
                    1.0, -2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
            // The equalizer's lengths bin by bin, the longer ones on a sample of bins.
            const std::size_t step = n > 2600 ? 37 : 1;
            double worst = 0, peak = 0, undone = 0;
            for (std::size_t k = 0; k < n; k += step) {
                double sr = 0, si = 0;
                for (std::size_t j = 0; j < n; ++j) {
                    const cplx t = w[(j * k) % n];
                    sr += x[j].real() * t.real() - x[j].imag() * t.imag();
                    si += x[j].real() * t.imag() + x[j].imag() * t.real();
                }
                worst = std::max(worst, std::abs(cplx(sr, si) - X[k]));
                peak = std::max(peak, std::abs(cplx(sr, si)));
            }
            for (std::size_t k = 0; k < n; ++k) undone = std::max(undone, std::abs(back[k] - x[k]));
            EXPECT_LE(worst, 2e-13 * peak);
            EXPECT_LE(undone, 1e-13);
        }
    }
}

// The twister's stream is MT19937's: its uniforms are made of two consecutive words of
// std::mt19937 from the same seed, and its normal draws are its one-by-one draws.
TEST(Kernels, TwisterIsTheStandardEngine) {
    for (Isa isa : wf::cpu::runnable()) {
        SCOPED_TRACE(wf::cpu::name(isa));
        const wf::cpu::ScopedIsa level(isa);
        for (std::uint32_t seed : {0u, 1u, 5489u, 4294967295u}) {
            wf::TwisterHost host(seed);
            std::mt19937 ref(seed);
            int wrong = 0;
            for (int i = 0; i < 100000; ++i) {
                const std::uint32_t a = ref() >> 5, b = ref() >> 6;
                const double want =
                    (static_cast<double>(a) * 67108864.0 + static_cast<double>(b) + 0.5) /
                    9007199254740992.0;
                wrong += host.uniform() != want;
            }
            EXPECT_EQ(wrong, 0) << seed;
            wf::TwisterHost batch(seed), single(seed);
            const RVec drawn = batch.randn(5000, 1);
            for (std::size_t i = 0; i < drawn.size(); ++i) wrong += drawn[i] != single.normal();
            EXPECT_EQ(wrong, 0) << seed;
            EXPECT_EQ(batch.state(), single.state()) << seed;
        }
    }
}

}  // namespace
