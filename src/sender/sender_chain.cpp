// The sender chain: data bits, per-block tail-biting coding and interleaving, grouping into
// symbol numbers, mapping, per-frame scrambling and the constellation look-up.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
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

// The coding stage's checks, in the order the stage makes them, and what its writing needs.
struct CodingPlan {
    std::size_t N = 0, blocks = 0, shift = 0, interLength = 0;
    std::optional<PuncturedEncoder> encoder;  // made when there is a block to code
};

// interTable(j) is the 1-based position within the coded block of interleaved bit j: the
// common valid entry is taken without a branch, any other goes to tableIndex for its error.
// Index must hold every position below interLength.
template <class Index>
void tablePositions(const Milstd& m, std::size_t interLength, std::vector<Index>& from) {
    const std::size_t T = m.interTable.size();
    from.resize(T);
    const double limit = static_cast<double>(interLength);
    for (std::size_t j = 0; j < T; ++j) {
        const double e = m.interTable[j];
        const auto k = e >= 1 && e <= limit ? static_cast<std::size_t>(e) : 0;
        from[j] = static_cast<Index>(k != 0 && static_cast<double>(k) == e
                                         ? k - 1
                                         : tableIndex(e, interLength, "interTable"));
    }
}

// The coding stage's checks before its table, in the order the stage makes them.
CodingPlan planCodingChecks(const Milstd& m, std::size_t bits) {
    CodingPlan p;
    const RMat G = octalToTaps(m.genPolinomials);
    const ReshapeDims blocks = reshapeToRows(bits, m.inputBitsPerInter, "inputBitsPerInter");
    p.N = blocks.rows;
    p.blocks = blocks.cols;
    // The rotation turns each block left by K - 1: K from 1 to N + 1.
    const double K = m.codLength;
    if (!isWhole(K)) raise(ids::kNonInteger, "codLength must be a whole number.");
    if (K < 1 || K > static_cast<double>(p.N) + 1)
        raise(ids::kIndexOutOfRange, "wfSend: codLength " + wholeText(K) + " is outside 1.." +
                                         std::to_string(p.N + 1) + " for blocks of " +
                                         std::to_string(p.N) + " bits.");
    p.shift = static_cast<std::size_t>(K) - 1;
    const std::size_t R = toSize(m.repFactor, "repFactor");
    p.interLength = toSize(m.interLength, "interLength");
    checkedProduct(p.interLength, p.blocks, "nframe*interLength");
    if (p.blocks > 0) {
        p.encoder.emplace(G, R, m.puncturingMask);
        const std::size_t coded = p.encoder->checkedLength(p.N);
        if (coded != p.interLength)
            raise(ids::kSizeMismatch, "wfSend: the encoder gives " + std::to_string(coded) +
                                          " coded bits per block but interLength is " +
                                          std::to_string(p.interLength) + ".");
    }
    return p;
}

CodingPlan planCoding(const Milstd& m, std::size_t bits, SendScratch& scratch) {
    CodingPlan p = planCodingChecks(m, bits);
    tablePositions(m, p.interLength, scratch.from);
    checkedProduct(m.interTable.size(), p.blocks, "nframe*numel(interTable)");
    return p;
}

// Codes and interleaves the planned blocks of `bits`: coded holds interLength values a block,
// inter numel(interTable).
void writeCoding(const CodingPlan& p, const double* bits, double* coded, double* inter,
                 SendScratch& scratch) {
    RVec& rotated = scratch.rotated;
    rotated.resize(p.N);
    for (std::size_t c = 0; c < p.blocks; ++c) {
        const double* block = bits + c * p.N;
        std::rotate_copy(block, block + p.shift, block + p.N, rotated.begin());
        p.encoder->encodeInto(rotated.data(), p.N, coded + c * p.interLength);
    }
    const std::vector<std::size_t>& from = scratch.from;
    const std::size_t T = from.size();
    for (std::size_t c = 0; c < p.blocks; ++c) {
        const double* in = coded + c * p.interLength;
        double* out = inter + c * T;
        for (std::size_t j = 0; j < T; ++j) out[j] = in[from[j]];
    }
}

// Coding and interleaving of the blocks of `bits`; fills CodOutInterIn and InterOutMapIn.
void codeAndInterleave(const Milstd& m, SenderResult& s, SendScratch& scratch) {
    const CodingPlan p = planCoding(m, s.BitInCodIn.size(), scratch);
    s.CodOutInterIn.resize(p.interLength * p.blocks);
    s.InterOutMapIn.resize(scratch.from.size() * p.blocks);
    writeCoding(p, s.BitInCodIn.data(), s.CodOutInterIn.data(), s.InterOutMapIn.data(), scratch);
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

// The scrambled value of mapped value v in a frame row whose scrambler value is sc.
double scrambledValue(double v, double sc, bool xorRule) {
    return xorRule ? static_cast<double>(toUint16(v) ^ toUint16(sc)) : eighthsMod8(v + sc);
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

// Looks up the mapper entry of each of the S symbol numbers number(k).
template <class Number>
void writeMapped(const Milstd& m, std::size_t S, const Number& number, double* mapped) {
    for (std::size_t k = 0; k < S; ++k)
        mapped[k] = m.mapper[lookupIndex(number(k) + 1, m.mapper.size(), "mapper")];
}

// Every data frame starts again at scrambler(1), across interleaver blocks too. Scrambling
// raises nothing, so each symbol is looked up as soon as it is scrambled: the first symbol
// outside the constellation is still the one reported.
void writeScrambled(const Milstd& m, const ReshapeDims& frames, bool xorRule, const double* mapped,
                    double* scrambled, cplx* symbols) {
    for (std::size_t f = 0; f < frames.cols; ++f)
        for (std::size_t i = 0; i < frames.rows; ++i) {
            const std::size_t k = f * frames.rows + i;
            const double x = scrambledValue(mapped[k], m.scrambler[i], xorRule);
            scrambled[k] = x;
            symbols[k] =
                m.constellation[lookupIndex(x + 1, m.constellation.size(), "constellation")];
        }
}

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
    writeMapped(
        m, S, [&](std::size_t k) { return numbers[k]; }, s.MapOutScrambIn.data());

    const ReshapeDims frames = reshapeToRows(S, m.dataLength, "dataLength");
    const bool xorRule = m.bitsToSym > 3;
    checkScramblerLength(m, frames.rows, xorRule);
    s.ScrambOutMultiplexIn.resize(S);
    s.ComplexPSKSymbols.resize(S);
    writeScrambled(m, frames, xorRule, s.MapOutScrambIn.data(), s.ScrambOutMultiplexIn.data(),
                   s.ComplexPSKSymbols.data());
}

// Whether x + 1 is a valid 1-based position in a table of n entries (lookupIndex passes it).
bool validLookup(double x, std::size_t n) {
    const double e = x + 1;
    if (!(e >= 1 && e <= static_cast<double>(n))) return false;
    return static_cast<double>(static_cast<std::size_t>(e)) == e;
}

// The widest symbol whose every mapper entry is tried beforehand.
constexpr std::size_t kMaxPlannedBitsToSym = 16;
// The most symbols per frame row and symbol number a plan tries (or tabulates) beforehand:
// past it the trial would cost more than the stages' own look-ups.
constexpr std::size_t kMaxPlannedSymbols = std::size_t{1} << 20;

// What the in-place form writes after its checks.
struct SendPlan {
    bool coded = false;
    CodingPlan coding;
    std::size_t bitsToSym = 0;
    ReshapeDims frames{};
    bool xorRule = false;
    SendLengths lengths;
};

// The checks of the stages and the multiplexer for the drawn bits, and the lengths they give:
// true only when every check passes and no table look-up can fail, whatever bits were drawn
// (0/1 bits, so every symbol number below 2^bitsToSym). False leaves the errors, in their order,
// to the stages themselves.
bool planSend(const Milstd& m, const RVec& bits, SendPlan& p, SendScratch& scratch) {
    // Without a branch on the random bits.
    bool binary = true;
    for (double b : bits) binary &= (b == 0) | (b == 1);
    if (!binary) return false;
    try {
        SendLengths& n = p.lengths;
        n.BitInCodIn = bits.size();
        p.coded = m.codeRate != 1;
        if (p.coded) {
            p.coding = planCoding(m, bits.size(), scratch);
            n.CodOutInterIn = p.coding.interLength * p.coding.blocks;
            n.InterOutMapIn = scratch.from.size() * p.coding.blocks;
        } else {
            n.CodOutInterIn = n.InterOutMapIn = bits.size();
        }
        if (!isWhole(m.bitsToSym) || m.bitsToSym < 1 ||
            m.bitsToSym > static_cast<double>(kMaxPlannedBitsToSym))
            return false;
        p.bitsToSym = static_cast<std::size_t>(m.bitsToSym);
        if (n.InterOutMapIn % p.bitsToSym != 0) return false;
        n.symbols = n.InterOutMapIn / p.bitsToSym;
        const std::size_t numbers = std::size_t{1} << p.bitsToSym;
        if (n.symbols > 0 && m.mapper.size() < numbers) return false;
        p.frames = reshapeToRows(n.symbols, m.dataLength, "dataLength");
        p.xorRule = m.bitsToSym > 3;
        checkScramblerLength(m, p.frames.rows, p.xorRule);
        if (p.frames.cols > 0) {
            if (p.frames.rows > kMaxPlannedSymbols / numbers) return false;
            for (std::size_t j = 0; j < numbers; ++j)
                for (std::size_t i = 0; i < p.frames.rows; ++i)
                    if (!validLookup(scrambledValue(m.mapper[j], m.scrambler[i], p.xorRule),
                                     m.constellation.size()))
                        return false;
        }
        n.ModConstellation = m.constellation.size();
        n.MultiplexOut = multiplexLength(m, n.symbols);
    } catch (const Error&) {
        return false;
    }
    return true;
}

// The planned stages from the drawn bits into the caller's room.
void writeSend(const Milstd& m, const SendPlan& p, const RVec& bits, const SendRoom& out,
               SendScratch& scratch) {
    const SendLengths& n = p.lengths;
    std::copy_n(bits.data(), n.BitInCodIn, out.BitInCodIn);
    if (p.coded) {
        writeCoding(p.coding, out.BitInCodIn, out.CodOutInterIn, out.InterOutMapIn, scratch);
    } else {
        std::copy_n(bits.data(), n.BitInCodIn, out.CodOutInterIn);
        std::copy_n(bits.data(), n.BitInCodIn, out.InterOutMapIn);
    }
    // bin2int's sum, weights 2^(b-1) ... 1, made as each symbol is mapped.
    const std::size_t b = p.bitsToSym;
    double w[kMaxPlannedBitsToSym];
    for (std::size_t i = 0; i < b; ++i) w[i] = std::pow(2.0, static_cast<double>(b - 1 - i));
    const double* inter = out.InterOutMapIn;
    writeMapped(
        m, n.symbols,
        [&](std::size_t k) {
            double sum = 0.0;
            for (std::size_t i = 0; i < b; ++i) sum += w[i] * inter[k * b + i];
            return sum;
        },
        out.MapOutScrambIn);
    writeScrambled(m, p.frames, p.xorRule, out.MapOutScrambIn, out.ScrambOutMultiplexIn,
                   out.ComplexPSKSymbols);
    std::copy_n(m.constellation.data(), n.ModConstellation, out.ModConstellation);
    writeMultiplex(m, out.ComplexPSKSymbols, n.symbols, out.MultiplexOut, out.ProbeInfo);
}

template <class T>
void copyColumn(const std::vector<T>& v, T* to) {
    std::copy(v.begin(), v.end(), to);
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

SymbolPlan::SymbolPlan(const Milstd& m) {
    replan(m);
}

void SymbolPlan::replan(const Milstd& m) {
    p_.planned = false;
    p_.encoder.reset();
    try {
        p_.coded = m.codeRate != 1;
        if (!isWhole(m.bitsToSym) || m.bitsToSym < 1 ||
            m.bitsToSym > static_cast<double>(kMaxPlannedBitsToSym))
            return;
        p_.bits = static_cast<std::size_t>(m.bitsToSym);
        p_.rows = toSize(m.dataLength, "dataLength");
        const std::size_t numbers = std::size_t{1} << p_.bits;
        if (p_.rows == 0 || m.mapper.size() < numbers || p_.rows > kMaxPlannedSymbols / numbers)
            return;
        checkScramblerLength(m, p_.rows, m.bitsToSym > 3);
        if (p_.coded) {
            // One block's plan; a stream of whole blocks repeats it. Each block must hold whole
            // frames, so that a frame's symbols come from one block's code bits.
            CodingPlan c = planCodingChecks(m, toSize(m.inputBitsPerInter, "inputBitsPerInter"));
            const std::size_t T = m.interTable.size();
            if (c.blocks != 1 || c.N == 0 || T % p_.bits != 0 || (T / p_.bits) % p_.rows != 0 ||
                c.interLength > UINT32_MAX)
                return;
            tablePositions(m, c.interLength, p_.from);
            p_.N = c.N;
            p_.shift = c.shift;
            p_.interLength = c.interLength;
            p_.encoder = std::move(c.encoder);
        } else {
            p_.N = p_.bits * p_.rows;  // a frame's bits
        }
        const bool xorRule = m.bitsToSym > 3;
        p_.symbol.resize(p_.rows * numbers);
        for (std::size_t i = 0; i < p_.rows; ++i)
            for (std::size_t j = 0; j < numbers; ++j) {
                const double x = scrambledValue(m.mapper[j], m.scrambler[i], xorRule);
                if (!validLookup(x, m.constellation.size())) return;
                p_.symbol[i * numbers + j] = m.constellation[static_cast<std::size_t>(x)];
            }
        p_.planned = true;
    } catch (const Error&) {
        // The stages raise it, in their order, when they run.
    }
}

namespace {

// The planned stages' symbols: each block's code bits (bytes) straight to its symbols. False,
// the symbols unspecified, for bits other than 0/1.
bool writeSymbols(const SymbolPlan::Layout& p, const RVec& bits, CVec& symbols,
                  SendScratch& scratch) {
    const std::size_t b = p.bits, M = std::size_t{1} << b, U = p.rows;
    const std::size_t blocks = bits.size() / p.N;
    const std::size_t perBlock = p.coded ? p.from.size() / b : p.N / b;
    symbols.resize(blocks * perBlock);
    const cplx* table = p.symbol.data();
    std::size_t row = 0;  // of the next symbol within its frame
    auto put = [&](std::size_t k, std::size_t number) {
        symbols[k] = table[row * M + number];
        if (++row == U) row = 0;
    };
    if (!p.coded) {
        bool binary = true;
        for (double x : bits) binary &= (x == 0) | (x == 1);
        if (!binary) return false;
        for (std::size_t k = 0; k < symbols.size(); ++k) {
            std::size_t number = 0;
            for (std::size_t i = 0; i < b; ++i) number = number << 1 | (bits[k * b + i] == 1);
            put(k, number);
        }
        return true;
    }
    RVec& rotated = scratch.rotated;
    rotated.resize(p.N);
    std::vector<std::uint8_t>& code = scratch.code;
    code.resize(p.interLength);
    const std::uint32_t* from = p.from.data();
    for (std::size_t blk = 0; blk < blocks; ++blk) {
        const double* block = bits.data() + blk * p.N;
        std::rotate_copy(block, block + p.shift, block + p.N, rotated.begin());
        if (!p.encoder->encodeBitsInto(rotated.data(), p.N, code.data())) return false;
        cplx* out = symbols.data() + blk * perBlock;
        if (b == 2) {
            for (std::size_t q = 0; q < perBlock; ++q) {
                out[q] =
                    table[row * 4 + (std::size_t{code[from[2 * q]]} << 1 | code[from[2 * q + 1]])];
                if (++row == U) row = 0;
            }
            continue;
        }
        for (std::size_t q = 0; q < perBlock; ++q) {
            std::size_t number = 0;
            for (std::size_t i = 0; i < b; ++i) number = number << 1 | code[from[q * b + i]];
            put(blk * perBlock + q, number);
        }
    }
    return true;
}

}  // namespace

void senderSymbolsInto(const Milstd& m, const SymbolPlan& plan, const RVec& bits, CVec& symbols,
                       SendScratch& scratch) {
    const SymbolPlan::Layout& p = plan.layout();
    if (p.planned && bits.size() % p.N == 0 && writeSymbols(p, bits, symbols, scratch)) return;
    // Bits or tables the plan does not cover: the stages themselves, for their errors or their
    // symbols.
    SenderResult s;
    s.BitInCodIn = bits;
    stagesFromBits(m, s, scratch);
    symbols.swap(s.ComplexPSKSymbols);
}

void senderSymbolsInto(const Milstd& m, const RVec& bits, CVec& symbols, SendScratch& scratch) {
    senderSymbolsInto(m, SymbolPlan(m), bits, symbols, scratch);
}

void senderChainInto(Host& host, const Milstd& m, double nframe, double seed, SenderResult& s,
                     SendScratch& scratch) {
    drawDataBitsInto(host, nframe * m.inputBitsPerInter, seed, s.BitInCodIn);
    stagesFromBits(m, s, scratch);
}

void wfSendTo(Host& host, const Milstd& m, double nframe, double seed, const SendRoomFn& room,
              SendScratch& scratch) {
    RVec& bits = scratch.bits;
    drawDataBitsInto(host, nframe * m.inputBitsPerInter, seed, bits);
    SendPlan plan;
    if (planSend(m, bits, plan, scratch)) {
        writeSend(m, plan, bits, room(plan.lengths), scratch);
        return;
    }
    // Bits or tables the plan does not cover: the stages as wfSend runs them, for their errors
    // (or their result, copied into the room).
    SenderResult s;
    s.BitInCodIn = bits;
    stagesFromBits(m, s, scratch);
    multiplexFramesInto(m, s.ComplexPSKSymbols, s.MultiplexOut, s.ProbeInfo);
    s.ModConstellation = m.constellation;
    const SendLengths n{s.BitInCodIn.size(),       s.CodOutInterIn.size(),
                        s.InterOutMapIn.size(),    s.ComplexPSKSymbols.size(),
                        s.ModConstellation.size(), s.MultiplexOut.size()};
    const SendRoom out = room(n);
    copyColumn(s.BitInCodIn, out.BitInCodIn);
    copyColumn(s.CodOutInterIn, out.CodOutInterIn);
    copyColumn(s.InterOutMapIn, out.InterOutMapIn);
    copyColumn(s.MapOutScrambIn, out.MapOutScrambIn);
    copyColumn(s.ScrambOutMultiplexIn, out.ScrambOutMultiplexIn);
    copyColumn(s.ComplexPSKSymbols, out.ComplexPSKSymbols);
    copyColumn(s.ModConstellation, out.ModConstellation);
    copyColumn(s.ProbeInfo, out.ProbeInfo);
    copyColumn(s.MultiplexOut, out.MultiplexOut);
}

}  // namespace wf
