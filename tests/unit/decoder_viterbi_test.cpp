// The Viterbi kernels: the SIMD versions make exactly the scalar reference's decisions, the
// circular window decodes noiseless tail-biting blocks exactly at every size, and the kernel
// choice follows the code's shape.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/cpu.hpp"
#include "decoder/viterbi.hpp"
#include "viterbi_codes.hpp"

namespace {

using wf::viterbi::Code;
using wf::viterbi::Kernel;

// A code of W taps whose polynomials all tap the newest and the oldest bit, middle taps drawn.
Code symmetricCode(int W, int P, std::mt19937& rng) {
    Code c;
    c.W = W;
    c.P = P;
    for (int p = 0; p < P; ++p)
        c.poly[p] =
            1u | (1u << (W - 1)) | (static_cast<std::uint32_t>(rng()) & ((1u << (W - 1)) - 2));
    return c;
}

// Tail-biting code bits of u as quantised values +-amplitude (register bit j: the input j
// steps before, cyclically), optionally with uniform noise of the given spread, clipped.
std::vector<std::int16_t> encode(const Code& c, const std::vector<std::uint8_t>& u, int amplitude,
                                 int noise, std::mt19937& rng) {
    const std::size_t n = u.size();
    std::uniform_int_distribution<int> spread(-noise, noise);
    std::vector<std::int16_t> q;
    for (std::size_t t = 0; t < n; ++t) {
        std::uint32_t reg = 0;
        for (int j = 0; j < c.W; ++j) reg |= std::uint32_t{u[(t + n * 16 - j) % n]} << j;
        for (int p = 0; p < c.P; ++p) {
            int v = __builtin_parity(reg & c.poly[p]) ? -amplitude : amplitude;
            if (noise > 0) v += spread(rng);
            q.push_back(static_cast<std::int16_t>(
                std::clamp(v, -wf::viterbi::kMaxSoft, wf::viterbi::kMaxSoft)));
        }
    }
    return q;
}

using wf::test::octalCode;

std::vector<std::uint8_t> randomBits(std::size_t n, std::mt19937& rng) {
    std::vector<std::uint8_t> u(n);
    for (auto& b : u) b = rng() & 1u;
    return u;
}

TEST(Viterbi, SimdKernelsMakeTheScalarDecisions) {
    std::mt19937 rng(7);
    for (int W = 5; W <= wf::viterbi::kMaxTaps; ++W)
        for (int P = 1; P <= 2; ++P) {
            SCOPED_TRACE("W=" + std::to_string(W) + " P=" + std::to_string(P));
            const Code c = symmetricCode(W, P, rng);
            // Heavy noise, so that many decisions are close; then the extremes, which drive the
            // metrics as far apart as they go.
            for (int noise : {150, 0}) {
                const std::vector<std::uint8_t> u = randomBits(1500, rng);
                const auto q = encode(c, u, noise ? 40 : wf::viterbi::kMaxSoft, noise, rng);
                const auto ref =
                    wf::viterbi::forwardRecursion(c, q.data(), u.size(), Kernel::Generic);
                const auto refBits =
                    wf::viterbi::decodeTailBiting(c, q.data(), u.size(), Kernel::Generic);
                for (Kernel k : {Kernel::Ssse3, Kernel::Avx2, Kernel::Avx512}) {
                    if (!wf::viterbi::kernelAvailable(k, c)) continue;
                    const auto f = wf::viterbi::forwardRecursion(c, q.data(), u.size(), k);
                    EXPECT_EQ(f.decisions, ref.decisions) << int(k);
                    EXPECT_EQ(f.metrics, ref.metrics) << int(k);
                    EXPECT_EQ(wf::viterbi::decodeTailBiting(c, q.data(), u.size(), k), refBits)
                        << int(k);
                }
            }
        }
}

TEST(Viterbi, OffersTheKernelsTheCodeAllows) {
    std::mt19937 rng(1);
    const Code w4 = symmetricCode(4, 2, rng), w5 = symmetricCode(5, 2, rng),
               w7 = symmetricCode(7, 2, rng);
    Code lopsided = w7;
    lopsided.poly[1] &= ~(1u << 6);  // no oldest tap
    EXPECT_TRUE(wf::viterbi::kernelAvailable(Kernel::Generic, lopsided));
    for (Kernel k : {Kernel::Ssse3, Kernel::Avx2, Kernel::Avx512}) {
        EXPECT_FALSE(wf::viterbi::kernelAvailable(k, w4));
        EXPECT_FALSE(wf::viterbi::kernelAvailable(k, lopsided));
    }
    EXPECT_FALSE(wf::viterbi::kernelAvailable(Kernel::Avx2, w5));
    EXPECT_FALSE(wf::viterbi::kernelAvailable(Kernel::Avx512, symmetricCode(6, 2, rng)));
    EXPECT_EQ(wf::viterbi::bestKernel(lopsided), Kernel::Generic);
    // A kernel the code does not allow is never run: the scalar one stands in.
    const auto u = randomBits(40, rng);
    const auto q = encode(lopsided, u, 20, 0, rng);
    EXPECT_EQ(wf::viterbi::decodeTailBiting(lopsided, q.data(), u.size(), Kernel::Avx2), u);
}

// The whole decoder at every instruction-set level (its best kernel and traceback there) makes
// the generic kernel's decisions: the waveform's codes, blocks short and long and of every
// length modulo the fast traceback's eight steps, noisy and with punctured positions at 0.
TEST(Viterbi, EveryLevelDecodesAsTheGenericKernel) {
    std::mt19937 rng(11);
    const struct {
        const char* name;
        std::vector<int> kept;  // per step and polynomial in turn, 1 kept, 0 an erasure
    } patterns[] = {
        {"rate 1/2", {1}}, {"rate 2/3", {1, 1, 1, 0}}, {"rate 3/4", {1, 1, 0, 1, 1, 0}}};
    for (const Code& c : {octalCode(7, 0133, 0171), octalCode(9, 0561, 0753)})
        for (const auto& pattern : patterns)
            for (std::size_t n : {std::size_t(9), std::size_t(100), std::size_t(1001),
                                  std::size_t(1006), std::size_t(4099)}) {
                SCOPED_TRACE("W=" + std::to_string(c.W) + " " + pattern.name +
                             " n=" + std::to_string(n));
                const auto u = randomBits(n, rng);
                auto q = encode(c, u, 30, 60, rng);
                for (std::size_t j = 0; j < q.size(); ++j)
                    if (pattern.kept[j % pattern.kept.size()] == 0) q[j] = 0;
                const auto expected =
                    wf::viterbi::decodeTailBiting(c, q.data(), n, Kernel::Generic);
                for (wf::cpu::Isa isa : wf::cpu::runnable()) {
                    const wf::cpu::ScopedIsa level(isa);
                    EXPECT_EQ(
                        wf::viterbi::decodeTailBiting(c, q.data(), n, wf::viterbi::bestKernel(c)),
                        expected)
                        << wf::cpu::name(isa);
                }
            }
}

TEST(Viterbi, DecodesNoiselessBlocksOfEverySize) {
    std::mt19937 rng(3);
    for (const Code& c :
         {octalCode(3, 07, 05), octalCode(7, 0133, 0171), octalCode(9, 0561, 0753)}) {
        const int W = c.W;
        const Kernel k = wf::viterbi::bestKernel(c);
        // Shorter than the wrapped window, as long as it, one step either side, and long.
        const std::size_t wrap = wf::viterbi::wrapLength(c);
        for (std::size_t n : {std::size_t(W - 1), std::size_t(W), std::size_t(17), wrap - 1, wrap,
                              wrap + 1, std::size_t(5000)}) {
            SCOPED_TRACE("W=" + std::to_string(W) + " n=" + std::to_string(n));
            const auto u = randomBits(n, rng);
            const auto q = encode(c, u, 30, 0, rng);
            EXPECT_EQ(wf::viterbi::decodeTailBiting(c, q.data(), n, k), u);
        }
    }
}

}  // namespace

// The decoder's traceback (two steps a turn, or eight through composed maps, where it can)
// against the one-step reference at every instruction-set level, over random decisions of every
// register width, from every kind of start: the whole window, a part in the middle, an odd
// number of steps, spans that end inside a block of eight, none.
TEST(Viterbi, TracebackFollowsTheReference) {
    std::mt19937 rng(21);
    for (int W = 2; W <= wf::viterbi::kMaxTaps; ++W) {
        wf::viterbi::Code code;
        code.W = W;
        code.P = 1;
        const std::size_t states = std::size_t{1} << (W - 1);
        const std::size_t stride = states < 8 ? 1 : states / 8;
        const std::size_t steps = 301;
        std::vector<std::uint8_t> dec(steps * stride);
        for (auto& b : dec) b = static_cast<std::uint8_t>(rng());
        const struct {
            std::size_t first, count;
        } spans[] = {{0, steps}, {40, 200}, {41, 199}, {7, 1},   {300, 1},
                     {5, 0},     {3, 290},  {0, 8},    {293, 8}, {286, 3}};
        for (const auto& span : spans)
            for (std::size_t state : {std::size_t{0}, states - 1, states / 2 + 1 - (W == 2)}) {
                const auto expected =
                    wf::viterbi::traceBack(code, dec, steps, state, span.first, span.count, true);
                for (wf::cpu::Isa isa : wf::cpu::runnable()) {
                    const wf::cpu::ScopedIsa level(isa);
                    EXPECT_EQ(wf::viterbi::traceBack(code, dec, steps, state, span.first,
                                                     span.count, false),
                              expected)
                        << "W " << W << ", first " << span.first << ", count " << span.count
                        << ", state " << state << ", " << wf::cpu::name(isa);
                }
            }
    }
}
