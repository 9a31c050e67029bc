// The add-compare-select kernels behind the Viterbi decoder: the generic reference and three SIMD
// variants (x86 only) that must make the same decisions. Internal to the decoder family.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/cpu.hpp"
#include "decoder/viterbi.hpp"

namespace wf::viterbi {

inline std::size_t numStates(const Code& code) {
    return std::size_t{1} << (code.W - 1);
}

// Bytes of decisions per step.
inline std::size_t decisionStride(const Code& code) {
    const std::size_t S = numStates(code);
    return S < 8 ? 1 : S / 8;
}

// Every polynomial taps the newest and the oldest register bit. Then the two branches into a
// new state carry complementary code bits, and so do the two branches out of an old state: one
// branch metric per butterfly serves all four.
bool symmetricButterfly(const Code& code);

// Code bits of every branch, bit p for polynomial p, indexed by the register (old << 1) | u.
std::vector<unsigned> branchBits(const Code& code);

// The variants in increasing instruction-set level, the generic one first.
inline constexpr struct {
    Kernel kernel;
    cpu::Isa isa;
} kAcsVariants[] = {
    {Kernel::Generic, cpu::Isa::generic},
#if WF_CPU_X86
    {Kernel::Ssse3, cpu::Isa::ssse3},
    {Kernel::Avx2, cpu::Isa::avx2},
    {Kernel::Avx512, cpu::Isa::avx512},
#endif
};

// True when the kernel is built here and its level is not above cpu::active().
inline bool levelRuns(Kernel kernel) {
    for (const auto& v : kAcsVariants)
        if (v.kernel == kernel) return static_cast<int>(v.isa) <= static_cast<int>(cpu::active());
    return false;
}

// Each kernel runs `steps` steps of q (P values per step) from `metrics` (2^(W-1) values in
// state order, updated in place), writing decisionStride bytes of decisions per step in its own
// bit order. The SIMD kernels require kernelAvailable (else the generic one stands in).
void acsGeneric(const Code& code, const std::int16_t* q, std::size_t steps, std::uint8_t* dec,
                std::int16_t* metrics);
void acsSsse3(const Code& code, const std::int16_t* q, std::size_t steps, std::uint8_t* dec,
              std::int16_t* metrics);
void acsAvx2(const Code& code, const std::int16_t* q, std::size_t steps, std::uint8_t* dec,
             std::int16_t* metrics);
void acsAvx512(const Code& code, const std::int16_t* q, std::size_t steps, std::uint8_t* dec,
               std::int16_t* metrics);

}  // namespace wf::viterbi
