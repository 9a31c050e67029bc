// Tail-biting Viterbi decoding of a rate-1/P convolutional code on quantised soft values.
//
// The trellis follows the encoder's register: the state before a step holds the W - 1 latest
// input bits, the newest in the least significant bit; the step's input u enters at the bottom,
// so the register of the step is (state << 1) | u and the oldest bit drops off the top.
// A polynomial is kept in that register's bit order: bit j - 1 taps the bit that entered j - 1
// steps before the current one (column j of the tap matrix).
//
// Path metrics are correlations, int16, maximised: a branch adds +q for every code bit 0 and -q
// for every code bit 1, q the quantised LLR (positive: 0 more likely, |q| <= kMaxSoft). Every
// sum saturates to int16 and the metrics are renormalised every kRenormPeriod steps by
// subtracting the metric of state 0; with |q| <= kMaxSoft and W <= kMaxTaps they never reach
// the saturation, which is kept only as a guard. The scalar kernel is the reference; the SIMD
// kernels make the same decisions (ties keep the predecessor with the lower state number).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace wf::viterbi {

inline constexpr int kMaxTaps = 12;       // W limit: 2048 states
inline constexpr int kMaxPolys = 2;       // P limit
inline constexpr int kMaxSoft = 127;      // largest quantised LLR magnitude
inline constexpr int kRenormPeriod = 32;  // steps between renormalisations

struct Code {
    int W = 0;                                    // taps per polynomial, 2..kMaxTaps
    int P = 0;                                    // polynomials, 1..kMaxPolys
    std::array<std::uint32_t, kMaxPolys> poly{};  // register bit order, see above
};

// The add-compare-select variants, named after their instruction-set level (core/cpu).
enum class Kernel { Generic, Ssse3, Avx2, Avx512 };

// True when the kernel can run this code at the active instruction-set level (cpu::active()).
// The SIMD kernels need every polynomial to tap both the newest and the oldest bit (the
// butterfly's symmetry), and at least 16 (SSSE3), 32 (AVX2) or 64 (AVX-512, which also needs
// AVX-512BW and BMI2) states.
bool kernelAvailable(Kernel kernel, const Code& code);

// The fastest available kernel.
Kernel bestKernel(const Code& code);

// Steps of the wrapped window added before and after the block.
std::size_t wrapLength(const Code& code);

// Decodes one tail-biting block of n steps (n >= 1): q holds n * P quantised values, step after
// step. The Viterbi recursion runs over the circular window of wrapLength steps before the
// block, the block, and wrapLength steps after it, all states starting equal; the traceback
// starts from the best state at the end of the window. Returns the n decided input bits.
std::vector<std::uint8_t> decodeTailBiting(const Code& code, const std::int16_t* q, std::size_t n,
                                           Kernel kernel);
// Room for the decisions of a block's window, kept from block to block. Left uninitialised:
// the kernels write every byte.
class DecisionRoom {
  public:
    std::uint8_t* atLeast(std::size_t bytes) {
        if (bytes > size_) {
            // The old room goes first, and its size with it: a failed allocation leaves none.
            data_.reset();
            size_ = 0;
            data_.reset(new std::uint8_t[bytes]);
            size_ = bytes;
        }
        return data_.get();
    }

  private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

// The same into bits[0 .. n-1], the window's decisions in `room` (the traceback may write its
// own tables over them).
void decodeTailBitingInto(const Code& code, const std::int16_t* q, std::size_t n, Kernel kernel,
                          DecisionRoom& room, std::uint8_t* bits);

// The forward recursion alone over `steps` steps of q (no wrapping), all states starting at 0:
// the decisions in state order (bit s of step t at byte t * stride + s / 8, bit s % 8, with
// stride = max(1, 2^(W-1) / 8)); a 1 means the predecessor with the oldest bit set. Also the
// final metrics in state order. For comparing kernels.
struct Forward {
    std::vector<std::uint8_t> decisions;
    std::vector<std::int16_t> metrics;
};
Forward forwardRecursion(const Code& code, const std::int16_t* q, std::size_t steps, Kernel kernel);

// The input bits of window steps first .. first + count - 1, followed back over `steps` steps of
// decisions (forwardRecursion's layout) from `state` after the last: the decoder's traceback, or
// with `reference` the plain one-step loop it must agree with. Zeros when the decisions are
// fewer than `steps` rows or the window or the state is out of range. For comparing them.
std::vector<std::uint8_t> traceBack(const Code& code, const std::vector<std::uint8_t>& decisions,
                                    std::size_t steps, std::size_t state, std::size_t first,
                                    std::size_t count, bool reference);

}  // namespace wf::viterbi
