// The sender chain: data bits, per-block tail-biting coding and interleaving, grouping into
// symbol numbers, mapping, per-frame scrambling and the constellation look-up.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/numeric.hpp"
#include "core/reshape.hpp"
#include "sender/encoder.hpp"
#include "sender/sender.hpp"
#include "setup/bits.hpp"

namespace wf {

namespace {

// Coding and interleaving of the blocks of `bits`; fills CodOutInterIn and InterOutMapIn.
void codeAndInterleave(const Milstd& m, SenderResult& s, SendScratch& scratch) {
    const RMat G = octalToTaps(m.genPolinomials);
    const ReshapeDims blocks =
        reshapeToRows(s.BitInCodIn.size(), m.inputBitsPerInter, "inputBitsPerInter");
    const std::size_t N = blocks.rows;
    // The rotation turns each block left by K - 1: K from 1 to N + 1.
    const double K = m.codLength;
    if (!isWhole(K)) raise(ids::kNonInteger, "codLength must be a whole number.");
    if (K < 1 || K > static_cast<double>(N) + 1)
        raise(ids::kIndexOutOfRange, "wfSend: codLength " + wholeText(K) + " is outside 1.." +
                                         std::to_string(N + 1) + " for blocks of " +
                                         std::to_string(N) + " bits.");
    const std::size_t shift = static_cast<std::size_t>(K) - 1;
    const std::size_t R = toSize(m.repFactor, "repFactor");
    const std::size_t interLength = toSize(m.interLength, "interLength");
    s.CodOutInterIn.assign(checkedProduct(interLength, blocks.cols, "nframe*interLength"), 0.0);

    if (blocks.cols > 0) {
        const PuncturedEncoder encoder(G, R, m.puncturingMask);
        RVec& rotated = scratch.rotated;
        rotated.resize(N);
        for (std::size_t c = 0; c < blocks.cols; ++c) {
            const double* block = s.BitInCodIn.data() + c * N;
            std::rotate_copy(block, block + shift, block + N, rotated.begin());
            const std::size_t coded = encoder.checkedLength(N);
            if (coded != interLength)
                raise(ids::kSizeMismatch, "wfSend: the encoder gives " + std::to_string(coded) +
                                              " coded bits per block but interLength is " +
                                              std::to_string(interLength) + ".");
            encoder.encodeInto(rotated.data(), N, s.CodOutInterIn.data() + c * interLength);
        }
    }

    // interTable(j) is the 1-based position within the coded block of interleaved bit j: the
    // common valid entry is taken without a branch, any other goes to tableIndex for its error.
    const std::size_t T = m.interTable.size();
    std::vector<std::size_t>& from = scratch.from;
    from.resize(T);
    const double limit = static_cast<double>(interLength);
    for (std::size_t j = 0; j < T; ++j) {
        const double e = m.interTable[j];
        const auto k = e >= 1 && e <= limit ? static_cast<std::size_t>(e) : 0;
        from[j] = k != 0 && static_cast<double>(k) == e ? k - 1
                                                        : tableIndex(e, interLength, "interTable");
    }
    s.InterOutMapIn.resize(checkedProduct(T, blocks.cols, "nframe*numel(interTable)"));
    for (std::size_t c = 0; c < blocks.cols; ++c) {
        const double* in = s.CodOutInterIn.data() + c * interLength;
        double* out = s.InterOutMapIn.data() + c * T;
        for (std::size_t j = 0; j < T; ++j) out[j] = in[from[j]];
    }
}

// tableIndex, with the whole-number test of the common valid case made by a conversion (the
// index fits a size there) instead of floor.
std::size_t lookupIndex(double x, std::size_t n, const char* what) {
    if (x >= 1 && x <= static_cast<double>(n)) {
        const auto k = static_cast<std::size_t>(x);
        if (static_cast<double>(k) == x) return k - 1;
    }
    return tableIndex(x, n, what);
}

// mod(x, 8), by an integer mask for the whole x below 2^31 that scrambling gives (where
// x - floor(x/8)*8 is exact and the same), by modHost otherwise.
double eighthsMod8(double x) {
    const bool small = x >= 0 && x < 2147483648.0;
    const int whole = small ? static_cast<int>(x) : 0;
    return small && static_cast<double>(whole) == x ? static_cast<double>(whole & 7)
                                                    : modHost(x, 8);
}

// The scrambler has to match the frame length exactly: it is never repeated or cut.
void checkScramblerLength(const Milstd& m, std::size_t dataLength, bool xorRule) {
    const std::size_t n = m.scrambler.size();
    if (n == dataLength) return;
    const std::string what = "scrambler has " + std::to_string(n) + " values but dataLength is " +
                             std::to_string(dataLength) + ".";
    if (xorRule)
        raise(ids::kXorSizeMismatch, "wfSend: bitwise xor of arrays of different sizes: " + what);
    if (n == 1 || dataLength == 1)
        raise(ids::kDynamicExpansion,
              "wfSend: a dimension of length 1 would have to be expanded: " + what);
    raise(ids::kDimensionsMustMatch,
          "wfSend: element-wise sum of arrays of different sizes: " + what);
}

}  // namespace

namespace {

// Every stage after the data source, from s.BitInCodIn.
void stagesFromBits(const Milstd& m, SenderResult& s, SendScratch& scratch) {
    // Exactly 1 means uncoded; the code fields are then neither used nor checked.
    if (m.codeRate == 1) {
        s.CodOutInterIn = s.BitInCodIn;
        s.InterOutMapIn = s.BitInCodIn;
    } else {
        codeAndInterleave(m, s, scratch);
    }

    RVec& numbers = scratch.numbers;
    bin2intInto(s.InterOutMapIn, m.bitsToSym, numbers);
    const std::size_t S = numbers.size();
    s.MapOutScrambIn.resize(S);
    for (std::size_t k = 0; k < S; ++k)
        s.MapOutScrambIn[k] = m.mapper[lookupIndex(numbers[k] + 1, m.mapper.size(), "mapper")];

    const ReshapeDims frames = reshapeToRows(S, m.dataLength, "dataLength");
    const bool xorRule = m.bitsToSym > 3;
    checkScramblerLength(m, frames.rows, xorRule);
    // Every data frame starts again at scrambler(1), across interleaver blocks too. Scrambling
    // raises nothing, so each symbol is looked up as soon as it is scrambled: the first symbol
    // outside the constellation is still the one reported.
    s.ScrambOutMultiplexIn.resize(S);
    s.ComplexPSKSymbols.resize(S);
    for (std::size_t f = 0; f < frames.cols; ++f)
        for (std::size_t i = 0; i < frames.rows; ++i) {
            const std::size_t k = f * frames.rows + i;
            const double v = s.MapOutScrambIn[k], sc = m.scrambler[i];
            const double x =
                xorRule ? static_cast<double>(toUint16(v) ^ toUint16(sc)) : eighthsMod8(v + sc);
            s.ScrambOutMultiplexIn[k] = x;
            s.ComplexPSKSymbols[k] =
                m.constellation[lookupIndex(x + 1, m.constellation.size(), "constellation")];
        }
}

}  // namespace

SenderResult senderChain(Host& host, const Milstd& m, double nframe, double seed) {
    SenderResult s;
    SendScratch scratch;
    senderChainInto(host, m, nframe, seed, s, scratch);
    return s;
}

SenderResult senderSymbols(const Milstd& m, RVec bits) {
    SenderResult s;
    s.BitInCodIn = std::move(bits);
    SendScratch scratch;
    stagesFromBits(m, s, scratch);
    return s;
}

void senderChainInto(Host& host, const Milstd& m, double nframe, double seed, SenderResult& s,
                     SendScratch& scratch) {
    drawDataBitsInto(host, nframe * m.inputBitsPerInter, seed, s.BitInCodIn);
    stagesFromBits(m, s, scratch);
}

}  // namespace wf
