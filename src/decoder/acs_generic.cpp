// The plain add-compare-select kernel: the reference that the SIMD kernels must agree with.
#include <algorithm>
#include <vector>

#include "decoder/viterbi_kernels.hpp"

namespace wf::viterbi {

namespace {

// Clamping matches the saturating adds and subtracts of the SIMD kernels; a plain narrowing of
// 32767 + 10 would wrap negative and turn the best path into the worst.
std::int16_t saturate(int x) {
    return static_cast<std::int16_t>(std::clamp(x, -32768, 32767));
}

}  // namespace

// With both end bits in every polynomial, flipping either the input bit or the oldest register bit
// flips all code bits, which negates the branch metric.
bool symmetricButterfly(const Code& code) {
    const std::uint32_t ends = 1u | (1u << (code.W - 1));
    for (int p = 0; p < code.P; ++p)
        if ((code.poly[static_cast<std::size_t>(p)] & ends) != ends) return false;
    return true;
}

// Indexed by register, (old state << 1) | input; bit p is the parity of the taps of polynomial p.
// With taps 0b111, register 0b011 gives 0 and 0b001 gives 1.
std::vector<unsigned> branchBits(const Code& code) {
    const std::size_t regs = 2 * numStates(code);
    const std::size_t P = static_cast<std::size_t>(code.P);
    std::vector<unsigned> bits(regs, 0);
    for (std::size_t reg = 0; reg < regs; ++reg)
        for (std::size_t p = 0; p < P; ++p)
            bits[reg] |=
                static_cast<unsigned>(__builtin_parity(static_cast<unsigned>(reg) & code.poly[p]))
                << p;
    return bits;
}

void acsGeneric(const Code& code, const std::int16_t* q, std::size_t steps, std::uint8_t* dec,
                std::int16_t* metrics) {
    const std::size_t S = numStates(code);
    const std::size_t H = S / 2;
    const std::size_t P = static_cast<std::size_t>(code.P);
    const std::size_t stride = decisionStride(code);

    const std::vector<unsigned> bits = branchBits(code);

    std::vector<std::int16_t> cur(metrics, metrics + S), next(S);
    int bm[1 << kMaxPolys];
    for (std::size_t t = 0; t < steps; ++t) {
        // One sum per code-bit pattern, bit 0 adding and bit 1 subtracting: q = {3, -5} gives -2,
        // -8, 8, 2 for patterns 0 to 3.
        for (unsigned pattern = 0; pattern < (1u << P); ++pattern) {
            int m = 0;
            for (std::size_t p = 0; p < P; ++p) m += ((pattern >> p) & 1u) ? -q[p] : q[p];
            bm[pattern] = m;
        }
        q += P;
        std::uint8_t* row = dec + t * stride;
        // Decisions are ORed in below, so stale bits must go first.
        std::fill(row, row + stride, std::uint8_t{0});
        for (std::size_t i = 0; i < H; ++i) {
            const int a = cur[i];
            const int b = cur[i + H];  // register (i + H) << 1 = 2i + S
            const std::int16_t m0a = saturate(a + bm[bits[2 * i]]);
            const std::int16_t m0b = saturate(b + bm[bits[2 * i + S]]);
            const std::int16_t m1a = saturate(a + bm[bits[2 * i + 1]]);
            const std::int16_t m1b = saturate(b + bm[bits[2 * i + 1 + S]]);
            // Strict comparison: a tie keeps the branch from state i, as the SIMD compares do.
            const bool d0 = m0b > m0a;
            const bool d1 = m1b > m1a;
            next[2 * i] = d0 ? m0b : m0a;
            next[2 * i + 1] = d1 ? m1b : m1a;
            // For i = 5, states 10 and 11 land in byte 1, bits 2 and 3.
            row[(2 * i) >> 3] |= static_cast<std::uint8_t>(d0 << ((2 * i) & 7));
            row[(2 * i + 1) >> 3] |= static_cast<std::uint8_t>(d1 << ((2 * i + 1) & 7));
        }
        if ((t + 1) % kRenormPeriod == 0) {
            // Copied before the loop, which sets next[0] itself to 0.
            const int ref = next[0];
            for (auto& m : next) m = saturate(m - ref);
        }
        cur.swap(next);
    }
    std::copy(cur.begin(), cur.end(), metrics);
}

}  // namespace wf::viterbi
