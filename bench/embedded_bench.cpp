// The embedded host's generator against the standard engine it equals (std::mt19937, the same
// words from the same seed). Uniform and normal draws of the "long" mode channel's size (the two
// noise columns of 797676 samples); the standard engine feeds the very same ziggurat, one word
// at a time, and the benchmark first checks that it gives the very same draws. Items are draws.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>

#include "embedded/twister.hpp"

namespace {

constexpr std::size_t kDraws = 2 * 797676;

// Joins 27 high bits of one word and 26 of the next into a 53-bit fraction. The first word must be
// drawn first to follow the host's stream, and the added half keeps the result above zero, so
// std::log of it stays finite.
double uniformOf(std::mt19937& g) {
    const std::uint32_t a = g() >> 5, b = g() >> 6;
    return (static_cast<double>(a) * 67108864.0 + static_cast<double>(b) + 0.5) /
           9007199254740992.0;
}

// TwisterHost::normal() on std::mt19937.
struct StdNormal {
    // The three constants belong together: another layer count needs its own tail start and area,
    // and the 7-bit layer index below.
    static constexpr int kLayers = 128;
    static constexpr double kTailStart = 3.442619855899;
    static constexpr double kLayerArea = 9.91256303526217e-3;
    // Layer edges from the outside in. The extra last entry stays 0, so ratio[127] is 0 and the
    // innermost layer always takes the slow test.
    std::array<double, kLayers + 1> x{};
    std::array<double, kLayers> ratio{};
    std::mt19937 g;

    explicit StdNormal(std::uint32_t seed) : g(seed) {
        double f = std::exp(-0.5 * kTailStart * kTailStart);
        // Layer 0 includes the tail, so its width is a virtual one beyond kTailStart: about 3.713,
        // which makes ratio[0] about 0.927.
        x[0] = kLayerArea / f;
        x[1] = kTailStart;
        for (int i = 2; i < kLayers; ++i) {
            // Each edge lies where the density has risen by kLayerArea / x[i - 1], giving all
            // layers equal area; f must still hold the density at the previous edge.
            x[i] = std::sqrt(-2.0 * std::log(kLayerArea / x[i - 1] + f));
            f = std::exp(-0.5 * x[i] * x[i]);
        }
        for (int i = 0; i < kLayers; ++i) ratio[i] = x[i + 1] / x[i];
    }
    double operator()() {
        for (;;) {
            const std::uint32_t a = g(), b = g();
            // The layer comes from low bits that the shifts below discard, so it shares none with
            // u. Low bits 3 of a and 2 of b give 3 + 64 = 67.
            const unsigned layer = (a & 0x1fu) | ((b & 0x3u) << 5);
            const double u = 2.0 * ((static_cast<double>(a >> 5) * 67108864.0 +
                                     static_cast<double>(b >> 6) + 0.5) /
                                    9007199254740992.0) -
                             1.0;
            // Below this ratio the point falls inside the next edge, wholly under the curve, so no
            // exponential is needed.
            if (std::fabs(u) < ratio[layer]) return u * x[layer];
            if (layer == 0) {
                double t, y;
                do {
                    // Both logarithms are at most zero, so t is a negative distance past
                    // kTailStart; the sign of u picks the side.
                    t = std::log(uniformOf(g)) / kTailStart;
                    y = std::log(uniformOf(g));
                } while (-2.0 * y < t * t);
                return u < 0 ? t - kTailStart : kTailStart - t;
            }
            const double v = u * x[layer];
            // Both densities are divided by the one at v, hence the comparison with 1. A rejected
            // point starts over with two new words.
            const double f0 = std::exp(-0.5 * (x[layer] * x[layer] - v * v));
            const double f1 = std::exp(-0.5 * (x[layer + 1] * x[layer + 1] - v * v));
            if (f1 + uniformOf(g) * (f0 - f1) < 1.0) return v;
        }
    }
};

void BM_TwisterUniform(benchmark::State& state) {
    wf::TwisterHost host(1);
    for (auto _ : state) benchmark::DoNotOptimize(host.rand(kDraws).data());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDraws));
}

void BM_StdUniform(benchmark::State& state) {
    std::mt19937 g(1);
    wf::RVec out(kDraws);
    for (auto _ : state) {
        for (double& v : out) v = uniformOf(g);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDraws));
}

void BM_TwisterNormal(benchmark::State& state) {
    wf::TwisterHost host(1);
    for (auto _ : state) benchmark::DoNotOptimize(host.randn(kDraws, 1).data());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDraws));
}

void BM_StdNormal(benchmark::State& state) {
    {
        // Exact equality holds only if both sides consume words in the same order. Separate
        // generators leave the timed one at its seed.
        wf::TwisterHost host(9);
        StdNormal check(9);
        for (double v : host.randn(100000, 1))
            if (v != check()) {
                state.SkipWithError("std::mt19937 gives other draws");
                return;
            }
    }
    StdNormal normal(1);
    wf::RVec out(kDraws);
    for (auto _ : state) {
        for (double& v : out) v = normal();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDraws));
}

}  // namespace

BENCHMARK(BM_TwisterUniform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUniform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwisterNormal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdNormal)->Unit(benchmark::kMillisecond);
