#include <string>

#include "core/error.hpp"
#include "core/numeric.hpp"
#include "setup/bits.hpp"
#include "setup/layout.hpp"
#include "setup/setup.hpp"
#include "setup/tables.hpp"

namespace wf {

namespace {

// Bits are 0/1 doubles; any non-zero value counts as set, as in the host's xor.
double xorBits(double a, double b) {
    return (a != 0) != (b != 0) ? 1.0 : 0.0;
}
double xorBits(double a, double b, double c) {
    return xorBits(xorBits(a, b), c);
}

}  // namespace

RVec fixedDibits(int N_fixa) {
    if (N_fixa == 1) return {3};
    if (N_fixa == 9) return {0, 0, 2, 1, 2, 1, 0, 2, 3};
    raise(ids::kSizeMismatch,
          "The fixed subsection holds 1 or 9 Walsh symbols, not " + std::to_string(N_fixa) + ".");
}

// Five bits of the count with three check bits in front: p1 p2 p3 c1 .. c5, four dibits.
RVec countDibits(double count) {
    const RMat c = int2bin({count}, 5);  // c(0, 0) is c1, the most significant bit
    const double c1 = c(0, 0), c2 = c(0, 1), c3 = c(0, 2), c4 = c(0, 3), c5 = c(0, 4);
    const RVec bits = {
        xorBits(c2, c3, c4), xorBits(c1, c2, c3), xorBits(c3, c4, c5), c1, c2, c3, c4, c5};
    return bin2int(bits, 2);
}

// Waveform number 6 in four bits, the mode in two, the constraint-length bit, three check bits.
RVec modeDibits(int modeIndex, double codLength) {
    const RMat b = int2bin({static_cast<double>(modeIndex) - 1}, 2);
    const double b1 = b(0, 0), b2 = b(0, 1);
    const double k = codLength == 9 ? 1 : 0;
    const RVec bits = {0, 1, 1, 0, b1, b2, k, 0, 1 - b1, xorBits(b1, b2, k)};
    return bin2int(bits, 2);
}

// TLC section, then M superframes of fixed, count (M - k) and mode subsections.
CVec buildPreamble(int N_tlc, int N_fixa, int M, int modeIndex, double codLength) {
    const std::size_t tlc = toSize(N_tlc, "N_tlc");
    const std::size_t superframes = toSize(M, "M");
    const RVec fixed = fixedDibits(N_fixa);
    const RVec mode = modeDibits(modeIndex, codLength);
    const CVec spreadFixed = spreadingTable(Spread::Fixed);
    const CVec spreadCount = spreadingTable(Spread::Count);
    const CVec spreadMode = spreadingTable(Spread::Mode);

    // 256*N_tlc + M*(256*N_fixa + 2304) symbols, refused above the host's limit before any
    // section is laid out.
    const std::size_t frameLength =
        kWalshChips * (fixed.size() + kCountWalshSymbols + kModeWalshSymbols);
    const std::size_t length = checkedProduct(tlc, kWalshChips, "preambleFrame") +
                               checkedProduct(superframes, frameLength, "preambleFrame");
    checkedProduct(length, 1, "preambleFrame");  // the sum, too, within the host's limit

    CVec frame;
    frame.reserve(length);
    using Kind = PreambleSection::Kind;
    for (const PreambleSection& s : preambleSections(tlc, fixed.size(), superframes)) {
        switch (s.kind) {
            case Kind::tlc:
                for (std::size_t b = 0; b < tlc; ++b)
                    for (const cplx& chip : spreadFixed) frame.push_back(std::conj(chip));
                break;
            case Kind::fixed:
                appendWalsh(frame, fixed, spreadFixed);
                break;
            case Kind::count:
                appendWalsh(frame, countDibits(static_cast<double>(s.count)), spreadCount);
                break;
            case Kind::mode:
                appendWalsh(frame, mode, spreadMode);
                break;
        }
    }
    return frame;
}

}  // namespace wf
