#include <gtest/gtest.h>

#include <string>

#include "core/error.hpp"
#include "core/numeric.hpp"
#include "support.hpp"

namespace {

using wf::test::expectError;

// Indices far outside any integer type are reported with every digit, not through a cast that
// would be undefined.
TEST(Numeric, OutOfRangeIndicesAreReportedExactly) {
    struct Case {
        double index;
        std::string message;
    } cases[] = {
        {0, "Index 0 is outside 1..5 of x."},
        {-0.0, "Index 0 is outside 1..5 of x."},
        {6, "Index 6 is outside 1..5 of x."},
        {-1e19, "Index -10000000000000000000 is outside 1..5 of x."},
        {1e20, "Index 100000000000000000000 is outside 1..5 of x."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        expectError([&] { (void)wf::toIndex(c.index, 5, "x"); }, wf::ids::kIndexOutOfRange,
                    c.message);
    }
    EXPECT_EQ(wf::wholeText(1e300).size(), 301u);
    EXPECT_EQ(wf::toIndex(5, 5, "x"), 4u);
}

}  // namespace
