// Fuzz target of the setup family: wfSetup on any settings, and the table builders and bit
// packing on any arguments. A refusal is a wf::Error; a record that comes back must hold
// together (lengths agree, the interleaver table is a permutation, the mapping stays inside
// the constellation).
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error.hpp"
#include "fuzz_input.hpp"
#include "setup/bits.hpp"
#include "setup/records.hpp"
#include "setup/setup.hpp"

namespace {

using wf::fuzz::Input;

// A 1-based permutation of 1..n is proved by counting: n entries, each whole, in range and not
// seen before, must cover every value. {2, 3, 1} passes, {1, 1, 3} fails at its second entry, and
// an empty table passes.
bool isPermutation(const wf::RVec& t) {
    std::vector<unsigned char> seen(t.size(), 0);
    for (double e : t) {
        // The range test is negated so that NaN, which fails both comparisons, is rejected here.
        // It must stay ahead of the cast below, because converting NaN or an out-of-range double
        // to an integer is undefined.
        if (!(e >= 1 && e <= static_cast<double>(t.size())) || e != std::floor(e)) return false;
        const auto k = static_cast<std::size_t>(e) - 1;
        if (seen[k]) return false;
        seen[k] = 1;
    }
    return true;
}

void checkRecord(const wf::VarMilstd& v, const wf::Milstd& m) {
    WF_FUZZ_CHECK(m.preambleLength == static_cast<double>(m.preambleFrame.size()));
    // With N_tlc 0, M 1 and N_fixa 1 this asks for 0 + 1 * (256 + 2304) = 2560 symbols.
    WF_FUZZ_CHECK(m.preambleLength == 256 * v.N_tlc + v.M * (256 * v.N_fixa + 2304));
    WF_FUZZ_CHECK(m.probeLength == static_cast<double>(m.probeFrame.size()));
    WF_FUZZ_CHECK(m.probeShiftFrame.size() == m.probeFrame.size());
    WF_FUZZ_CHECK(m.dataLength == static_cast<double>(m.scrambler.size()));
    WF_FUZZ_CHECK(m.interLength == static_cast<double>(m.interTable.size()));
    WF_FUZZ_CHECK(isPermutation(m.interTable));
    WF_FUZZ_CHECK(m.codLength == v.codLength);
    // Mapper entries are 0-based positions in the constellation, unlike the 1-based interleaver
    // table, so the size itself is already out of range.
    for (double k : m.mapper)
        WF_FUZZ_CHECK(k >= 0 && k < static_cast<double>(m.constellation.size()));
    for (double s : m.scrambler) WF_FUZZ_CHECK(s >= 0 && s <= 7);
}

void fuzzSetup(Input& in) {
    wf::VarMilstd v;
    v.modointer = in.name({"ultrashort", "short", "medium", "long"});
    v.M = in.whole(1, 32);
    v.N_tlc = in.whole(0, 255);
    v.N_fixa = in.oneOf({1, 9});
    v.codLength = in.oneOf({7, 9});
    v.nFrames = in.real();
    v.seed = in.real();
    // The longer modes differ only in their table sizes (up to 278528 entries, tens of
    // milliseconds here); most inputs that name one take the shortest mode instead.
    if ((v.modointer == "medium" || v.modointer == "long" || v.modointer == "short") &&
        !in.oneIn(8))
        v.modointer = "ultrashort";
    // A refusal leaves by exception from here, so checkRecord only sees records that wfSetup
    // returned.
    const wf::Milstd m = wf::wfSetup(v);
    checkRecord(v, m);
}

void fuzzInterTable(Input& in) {
    const double L = in.size(4096);
    const double d = in.flag() ? in.whole(0, 5000) : in.real();
    const wf::RVec t = wf::buildInterTable(L, d);
    // Compared as doubles: a table returned for a fractional or NaN L can never match, so such a
    // length has to be refused.
    WF_FUZZ_CHECK(static_cast<double>(t.size()) == L);
}

void fuzzScrambler(Input& in) {
    const double bits = in.whole(0, 10);
    const std::size_t n = in.below(2048);
    const wf::RVec s = wf::buildScrambler(bits, n);
    WF_FUZZ_CHECK(s.size() == n);
    // The bound is 2^bits - 1 above 3 bits, so 5 bits allow values up to 31. For 3 bits or fewer
    // it stays at 7.
    const double top = bits > 3 ? (1 << static_cast<int>(bits)) - 1 : 7;
    for (double x : s) WF_FUZZ_CHECK(x >= 0 && x <= top);
}

void fuzzPreamble(Input& in) {
    const int N_tlc = in.pick({0, 1, 2, 7, 255, 300, -1, INT_MIN, INT_MAX});
    const int N_fixa = in.pick({1, 9, 0, 2, -9, INT_MAX});
    const int M = in.pick({1, 2, 5, 32, 40, 0, -1, INT_MIN, INT_MAX});
    const int mode = in.pick({1, 2, 3, 4, 0, 5, -1, 100, INT_MIN, INT_MAX});
    const double K = in.oneOf({7, 9});
    const wf::CVec p = wf::buildPreamble(N_tlc, N_fixa, M, mode, K);
    // The 256.0 factors and the cast of M keep this sum in double, since the INT_MIN and INT_MAX
    // picks would overflow int. N_tlc 2, N_fixa 9 and M 1 give 512 + 2304 + 2304 = 5120.
    WF_FUZZ_CHECK(static_cast<double>(p.size()) ==
                  256.0 * N_tlc + static_cast<double>(M) * (256.0 * N_fixa + 2304));
}

void fuzzBits(Input& in) {
    const std::size_t n = in.below(257);
    const wf::RVec x = in.flag() ? in.wholes(n, 0, 1) : in.wholes(n, -2, 70000);
    const double bits = in.flag() ? in.whole(0, 20) : in.whole(0, 1100);
    switch (in.byte() % 3) {
        case 0: {
            const wf::RVec y = wf::bin2int(x, bits);
            // Multiplying back instead of dividing also covers 0 bits, where only an empty input
            // may return. Twelve values at 4 bits give 3 integers; thirteen cannot satisfy this
            // and must be refused.
            WF_FUZZ_CHECK(static_cast<double>(y.size()) * bits == static_cast<double>(n));
            break;
        }
        case 1: {
            const wf::RMat y = wf::int2bin(x, bits);
            WF_FUZZ_CHECK(y.rows == n && static_cast<double>(y.cols) == bits);
            break;
        }
        default: {
            const wf::RVec y = wf::int2binColumn(x, bits);
            // The same bits as a single vector: 3 values at 4 bits give 12 entries, where int2bin
            // gives 3 rows of 4.
            WF_FUZZ_CHECK(static_cast<double>(y.size()) == static_cast<double>(n) * bits);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    try {
        // The first byte picks the target before any arguments are drawn, so changing this mapping
        // changes what kept inputs exercise. Remainders 4 to 7 go to fuzzSetup, which gets half of
        // all byte values.
        switch (in.byte() % 8) {
            case 0:
                fuzzInterTable(in);
                break;
            case 1:
                fuzzScrambler(in);
                break;
            case 2:
                fuzzPreamble(in);
                break;
            case 3:
                fuzzBits(in);
                break;
            default:
                fuzzSetup(in);
                break;
        }
    } catch (const wf::Error&) {
        // A refusal with the block's identifier and message: an expected result.
    }
    return 0;
}
