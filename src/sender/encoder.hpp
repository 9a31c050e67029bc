// The tail-biting punctured encoder behind convcoder_puncturing, split so that the sender chain
// validates the code once and encodes many blocks, and repeats the polynomial set R times
// without building the stacked matrix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/types.hpp"

namespace wf {

class PuncturedEncoder {
public:
    // Runs the four checks of the code description, in order, with the authors' messages.
    // genPolinomials is P x K (0/1 taps, column 1 the current bit); the encoder behaves as if
    // it had been given `repeat` copies of it stacked one under the other (R*P rows).
    PuncturedEncoder(const RMat& genPolinomials, std::size_t repeat, const RVec& puncturingMask);

    // Encodes one block of N = n bits. Fails with the host's errors when the code has no taps
    // (K = 0) or when n < K - 1.
    RVec encode(const double* inputBits, std::size_t n) const;

    // M = ceil(N*rows*W / L) for a block of n bits, computed exactly; 0 when there are no rows.
    std::size_t outputLength(std::size_t n) const;

    std::size_t constraintLength() const { return K_; }
    std::size_t rows() const { return rows_; }

private:
    void checkBlock(std::size_t n) const;

    RMat G_;
    std::size_t P_;     // rows of one copy of the polynomial set
    std::size_t repeat_;  // R, copies of the polynomial set
    std::size_t rows_;    // R * P, the rows the encoder works with
    std::size_t K_;     // columns of genPolinomials
    std::vector<std::uint8_t> keep_;  // the mask as 0/1 flags
    std::size_t W_ = 0;               // ones in the mask
    bool punctured_ = false;          // the mask holds at least one 0
    // Tap words for K <= 64: bit i taps the bit that entered the register K - 1 - i steps ago.
    std::vector<std::uint64_t> taps_;
};

}  // namespace wf
