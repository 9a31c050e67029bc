// The four-point decision kernel against the scalar reference: the same index for noisy
// symbols, exact ties, near ties, overflowing and non-finite symbols, on every instruction set.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <utility>

#include "core/cpu.hpp"
#include "receiver/alphabet.hpp"
#include "receiver/nearest.hpp"

namespace {

using wf::cplx;
using wf::CVec;
using wf::RVec;

TEST(NearestPoint, FourPointKernelDecidesAsTheReference) {
    const double inf = std::numeric_limits<double>::infinity();
    std::mt19937 rng(3);
    std::normal_distribution<double> g(0, 0.8);
    CVec y(1003);
    for (auto& v : y) v = {g(rng), g(rng)};
    const CVec special = {{0, 0},         {0.5, 0.5},  {-0.5, 0.5},       {1e-9, 1e-9 + 1e-25},
                          {1e300, 1e300}, {inf, 0},    {std::nan(""), 1}, {1e-320, 0},
                          {-inf, -inf},   {0.3, -0.3}, {1e154, -1e154},   {2, 2}};
    for (std::size_t k = 0; k < special.size(); ++k) y[7 * k] = special[k];
    // Seven rows wrap inside every group of four symbols; sixteen take whole groups.
    const wf::RVec rows7 = {0, 3, 6, 1, 4, 7, 2};
    const wf::RVec rows16 = {5, 0, 3, 6, 1, 4, 7, 2, 2, 7, 1, 0, 6, 3, 5, 4};
    for (const CVec& points : {wf::pskPoints(2), CVec{{1, 0}, {1, 0}, {0, 1}, {-1, -1}}}) {
        for (const auto& [turned, scrambler] :
             {std::pair{true, rows7}, std::pair{true, rows16}, std::pair{false, rows7}}) {
            const CVec turn = wf::descramblingTurns(scrambler);
            const wf::detail::TurnedSymbols in{y.data(), y.size(), turned ? turn.data() : nullptr,
                                               turned ? turn.size() : 1};
            RVec expected(y.size()), got(y.size());
            wf::detail::decideReference(in, points, expected.data());
            for (wf::cpu::Isa isa : wf::cpu::runnable()) {
                const wf::cpu::ScopedIsa level(isa);
                wf::detail::decideFourFast(in, points, got.data());
                EXPECT_EQ(got, expected) << wf::cpu::name(isa) << (turned ? ", turned" : "")
                                         << ", rows " << scrambler.size();
            }
        }
    }
}

}  // namespace
