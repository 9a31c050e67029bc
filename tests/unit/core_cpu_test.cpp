// The instruction-set levels: names, the variant a table gives for each level, and the thread's
// override, which never goes above what the processor runs.
#include <gtest/gtest.h>

#include "core/cpu.hpp"

namespace {

using wf::cpu::Isa;

int one() {
    return 1;
}
int two() {
    return 2;
}
int four() {
    return 4;
}

TEST(Cpu, NamesRoundTrip) {
    for (Isa isa : wf::cpu::kLevels) EXPECT_EQ(wf::cpu::parse(wf::cpu::name(isa)), isa);
    EXPECT_FALSE(wf::cpu::parse("AVX2"));
    EXPECT_FALSE(wf::cpu::parse(""));
    EXPECT_FALSE(wf::cpu::parse("neon"));
}

// A table without an ssse3 or avx512 entry: those levels take the next lower variant.
TEST(Cpu, SelectTakesTheHighestVariantNotAboveTheLevel) {
    using Fn = int (*)();
    constexpr wf::cpu::Variant<Fn> table[] = {{Isa::generic, one}, {Isa::avx2, two}};
    const struct {
        Isa level;
        int want;
    } cases[] = {{Isa::generic, 1}, {Isa::ssse3, 1}, {Isa::avx2, 2}, {Isa::avx512, 2}};
    for (const auto& c : cases) EXPECT_EQ(wf::cpu::select(table, c.level)(), c.want);
    constexpr wf::cpu::Variant<Fn> all[] = {
        {Isa::generic, one}, {Isa::avx2, two}, {Isa::avx512, four}};
    EXPECT_EQ(wf::cpu::select(all, Isa::avx512)(), 4);
}

TEST(Cpu, ScopedLevelNestsAndNeverExceedsTheProcessor) {
    const Isa before = wf::cpu::active();
    const std::vector<Isa> levels = wf::cpu::runnable();
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels.front(), Isa::generic);
    EXPECT_EQ(levels.back(), before);  // no override in place: the best the kernels may use
    EXPECT_LE(static_cast<int>(before), static_cast<int>(wf::cpu::detected()));
    {
        wf::cpu::ScopedIsa top(Isa::avx512);
        EXPECT_EQ(wf::cpu::active(), levels.back());
        {
            wf::cpu::ScopedIsa generic(Isa::generic);
            EXPECT_EQ(wf::cpu::active(), Isa::generic);
        }
        EXPECT_EQ(wf::cpu::active(), levels.back());
    }
    EXPECT_EQ(wf::cpu::active(), before);
}

}  // namespace
