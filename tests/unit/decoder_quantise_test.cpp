// The decoder's vectorised quantiser against its scalar reference: the same int16 values for
// hard bits and for soft values across the whole range (halves, the clipping limit, infinities,
// NaN, signed zeros, subnormals), lengths that leave a tail, on every instruction set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/cpu.hpp"
#include "decoder/quantise.hpp"

namespace {

TEST(Quantise, FastKernelGivesTheReferenceValues) {
    const double inf = std::numeric_limits<double>::infinity();
    std::mt19937 rng(11);
    std::normal_distribution<double> g(0, 3);
    std::vector<double> soft(1027);
    for (double& v : soft) v = g(rng);
    const std::vector<double> special = {
        0.0,   -0.0,         0.5,      -0.5,      1.5,        -2.5,   126.5,
        127.0, 127.5,        -127.5,   128.0,     1e300,      -1e300, inf,
        -inf,  std::nan(""), 4.9e-324, -4.9e-324, 0.49999999, 63.25,  -63.75};
    for (std::size_t k = 0; k < special.size(); ++k) soft[11 * k] = special[k] / 2;
    std::vector<double> hard(1026);
    for (double& v : hard) v = static_cast<double>(rng() & 1u);
    struct Case {
        const char* what;
        const std::vector<double>* in;
        double scale;
        bool hard;
    } cases[] = {
        {"soft", &soft, 2.0, false},        {"soft, coarse", &soft, 37.3, false},
        {"soft, fine", &soft, 0.01, false}, {"soft, huge scale", &soft, 1e300, false},
        {"hard", &hard, 20.0, true},        {"hard, halves", &hard, 0.5, true},
    };
    for (const Case& c : cases)
        for (std::size_t n : {c.in->size(), std::size_t{3}, std::size_t{0}}) {
            std::vector<std::int16_t> expected(n), got(n);
            wf::detail::quantiseReference(c.in->data(), n, c.scale, c.hard, expected.data());
            for (wf::cpu::Isa isa : wf::cpu::runnable()) {
                const wf::cpu::ScopedIsa level(isa);
                std::fill(got.begin(), got.end(), std::int16_t{-999});
                wf::detail::quantiseFast(c.in->data(), n, c.scale, c.hard, got.data());
                EXPECT_EQ(got, expected)
                    << c.what << ", " << n << " values, " << wf::cpu::name(isa);
            }
        }
    // The reference itself: halves away from zero, clipped, NaN an erasure.
    const std::vector<double> in = {0.5, -0.5, 1.49, -2.5, 200, -inf, std::nan(""), -0.0};
    std::vector<std::int16_t> q(in.size());
    wf::detail::quantiseReference(in.data(), in.size(), 1.0, false, q.data());
    EXPECT_EQ(q, (std::vector<std::int16_t>{1, -1, 1, -3, 127, -127, 0, 0}));
}

}  // namespace
