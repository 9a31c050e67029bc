// A reorder plan checks the record once: the same columns as wfReorder, the same refusals of the
// record, and the input's checks still made on every call.
#include <gtest/gtest.h>

#include <string>

#include "core/error.hpp"
#include "receiver/receiver.hpp"
#include "support.hpp"

namespace {

using wf::RVec;

using wf::test::failure;

TEST(ReorderPlan, GivesWfReordersColumns) {
    const wf::Milstd m = wf::test::waveformRecord("short");
    const wf::ReorderPlan plan(m);
    const std::size_t T = m.interTable.size();
    for (std::size_t blocks : {0, 1, 3}) {
        RVec in(blocks * T);
        for (std::size_t k = 0; k < in.size(); ++k) in[k] = 0.5 * double(k % 1013) - 7;
        EXPECT_EQ(wf::wfReorder(in, plan).out, wf::wfReorder(in, m).out) << blocks;
    }
    const RVec ragged(T + 1, 0.0);
    EXPECT_FALSE(failure([&] { wf::wfReorder(ragged, m); }).empty());
    EXPECT_EQ(failure([&] { wf::wfReorder(ragged, plan); }),
              failure([&] { wf::wfReorder(ragged, m); }));
}

TEST(ReorderPlan, RefusesTheRecordsWfReorderRefuses) {
    const wf::Milstd good = wf::test::waveformRecord("short");
    wf::Milstd repeated = good, outside = good, shorter = good, uncoded = good, both = good;
    repeated.interTable[5] = repeated.interTable[6];
    outside.interTable[0] = 0;
    // A repeat before an entry that names no position: the entry is refused first.
    both.interTable[5] = both.interTable[6];
    both.interTable[9] = 1.5;
    shorter.interTable.pop_back();
    uncoded.codeRate = 1;
    const RVec in;  // no blocks: wfReorder reaches the record's checks whatever the table's length
    const RVec block(good.interTable.size(), 1.0);
    for (const wf::Milstd* m : {&repeated, &outside, &shorter, &uncoded, &both}) {
        const std::string plain = failure([&] { wf::wfReorder(in, *m); });
        EXPECT_FALSE(plain.empty());
        EXPECT_EQ(failure([&] { wf::ReorderPlan plan(*m); }), plain);
        if (m->interTable.size() == block.size()) {
            EXPECT_EQ(failure([&] { wf::wfReorder(block, *m); }), plain);
        }
    }
}

}  // namespace
