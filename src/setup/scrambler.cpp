#include <algorithm>
#include <array>

#include "core/error.hpp"
#include "core/numeric.hpp"
#include "setup/setup.hpp"

namespace wf {

// Nine-stage register, s(1)..s(9) shifting towards s(9), feedback s(5) xor s(9) into s(1):
// a maximal-length generator of period 511. Each value packs the last S bits s(10-S)..s(9),
// first bit most significant, before the S shifts of its symbol.
RVec buildScrambler(double bitsToSym, std::size_t length) {
    const double shifts = std::max(bitsToSym, 3.0);
    if (!isWhole(shifts) || shifts > 9)
        raise(ids::kIndexOutOfRange,
              "Shifts per symbol of the scrambler must be a whole number from 3 to 9.");
    const std::size_t S = static_cast<std::size_t>(shifts);

    std::array<int, 9> s{0, 0, 0, 0, 0, 0, 0, 0, 1};  // s[0] is s(1)
    RVec scrambler(length);
    for (std::size_t ind1 = 0; ind1 < length; ++ind1) {
        int value = 0;
        for (std::size_t b = 9 - S; b < 9; ++b) value = 2 * value + s[b];
        scrambler[ind1] = value;
        for (std::size_t shift = 0; shift < S; ++shift) {
            const int f = (s[4] + s[8]) % 2;
            std::copy_backward(s.begin(), s.end() - 1, s.end());
            s[0] = f;
        }
    }
    return scrambler;
}

}  // namespace wf
