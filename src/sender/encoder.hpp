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
    // Runs the four checks of the code, in order, with the authors' messages. genPolinomials is
    // P x K (0/1 taps, column 1 the current bit); the encoder behaves as if it had been given
    // `repeat` copies of it stacked one under the other (R*P rows).
    PuncturedEncoder(const RMat& genPolinomials, std::size_t repeat, const RVec& puncturingMask);

    // Encodes one block of n bits. Fails with the host's errors when the code has no taps
    // (K = 0) or when n < K - 1.
    RVec encode(const double* inputBits, std::size_t n) const;
    // The checks of encode for a block of n bits, then outputLength(n).
    std::size_t checkedLength(std::size_t n) const;
    // The same bits as encode, written to out, which holds outputLength(n) values.
    void encodeInto(const double* inputBits, std::size_t n, double* out) const;
    // The same bits as bytes, for input bits that are all 0 or 1: false, out unspecified, for
    // other input.
    bool encodeBitsInto(const double* inputBits, std::size_t n, std::uint8_t* out) const;

    // M = ceil(n*R*P*W / L) for a block of n bits, computed exactly; 0 when there are no rows.
    std::size_t outputLength(std::size_t n) const;

  private:
    void checkBlock(std::size_t n) const;
    template <class Bit, class Out>
    void puncture(std::size_t n, std::size_t m, const Bit& bit, Out* out) const;
    // The packed encoding of 0/1 input into out; false, writing nothing, for other input.
    template <class Out>
    bool encodePacked(const double* inputBits, std::size_t n, std::size_t m, Out* out) const;

    RMat G_;
    std::size_t P_;      // rows of one copy of the polynomial set
    std::size_t rows_;   // R * P, the rows the encoder works with
    std::size_t K_;      // columns of genPolinomials
    std::size_t L_;      // mask length
    std::size_t Q_ = 0;  // encoding steps per mask period, L / (R*P)
    // The kept positions of one mask period, in mask order: step within the period and the
    // polynomial (row of one copy) whose bit sits there.
    std::vector<std::size_t> keptStep_;
    std::vector<std::size_t> keptPoly_;
    // Columns (0-based) holding a 1, per polynomial: tapStart_[p] .. tapStart_[p + 1].
    std::vector<std::size_t> tapColumn_;
    std::vector<std::size_t> tapStart_;
};

}  // namespace wf
