// The pieces of wfReorder for a caller that holds the table's positions already checked: the
// permutation check, the checks that read no entry, and the scatter, each against wfReorder.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "receiver/receiver.hpp"
#include "support.hpp"

namespace {

using wf::RVec;
using Positions = std::vector<std::int64_t>;

using wf::test::failure;

// The table counts from 1 and is held in doubles, while the pieces tested here take positions from
// 0, so an entry of 1 becomes 0. The cast would cut off a fraction, so this suits only records
// whose entries are whole numbers.
Positions positionsOf(const wf::Milstd& m) {
    Positions p(m.interTable.size());
    for (std::size_t j = 0; j < p.size(); ++j)
        p[j] = static_cast<std::int64_t>(m.interTable[j]) - 1;
    return p;
}

TEST(ReorderPositions, PermutationCheck) {
    // A list of n passes only if it holds each of 0 to n - 1 once: {0, 2} fails because 2 lies
    // outside a list of two, {2, 0, 2} because 2 repeats and 1 is missing.
    const struct {
        Positions positions;
        bool permutation;
    } cases[] = {
        {{}, true},
        {{0}, true},
        {{1}, false},
        {{-1}, false},
        {{0, 0}, false},
        {{1, 0}, true},
        {{0, 2}, false},
        {{2, 0, 1}, true},
        {{2, 0, 2}, false},
        {{0, 1, 3}, false},
        {{INT64_MIN, 1}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(wf::isPermutation(c.positions), c.permutation);
    const wf::Milstd m = wf::test::waveformRecord("short");
    Positions p = positionsOf(m);
    EXPECT_TRUE(wf::isPermutation(p));
    p[p.size() - 1] = p[0];  // the last entry repeats the first: found at the very end
    EXPECT_FALSE(wf::isPermutation(p));
}

TEST(ReorderPositions, ScatterGivesWfReordersColumns) {
    const wf::Milstd m = wf::test::waveformRecord("short");
    const Positions p = positionsOf(m);
    const std::size_t T = p.size();
    for (std::size_t blocks : {0, 1, 3}) {
        RVec in(blocks * T);
        // Halves from -7 to 499, all exact in double, so the outputs can be compared with ==.
        for (std::size_t k = 0; k < in.size(); ++k) in[k] = 0.5 * double(k % 1013) - 7;
        EXPECT_EQ(wf::reorderBlocks(in.size(), m, T), blocks);
        // The scatter gets a bare pointer, so out must have its full size beforehand.
        RVec out(in.size(), -1.0);
        wf::scatterBlocks(in, p, out.data());
        EXPECT_EQ(out, wf::wfReorder(in, m).out) << blocks;
    }
}

TEST(ReorderPositions, BlocksRefuseWhatWfReorderRefusesBeforeTheEntries) {
    const wf::Milstd good = wf::test::waveformRecord("short");
    const std::size_t T = good.interTable.size();
    wf::Milstd shorter = good, uncoded = good;
    shorter.interTable.pop_back();
    uncoded.codeRate = 1;
    // An empty input does not excuse the shortened table: {&shorter, 0} must still be refused,
    // although there is nothing to reorder.
    const struct {
        const wf::Milstd* m;
        std::size_t n;
    } cases[] = {{&good, T + 1}, {&shorter, T}, {&shorter, 0}, {&uncoded, T}};
    for (const auto& c : cases) {
        const RVec in(c.n, 1.0);
        const std::string plain = failure([&] { wf::wfReorder(in, *c.m); });
        EXPECT_FALSE(plain.empty());
        EXPECT_EQ(failure([&] { wf::reorderBlocks(c.n, *c.m, c.m->interTable.size()); }), plain);
    }
}

}  // namespace
