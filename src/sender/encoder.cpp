#include "sender/encoder.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "core/numeric.hpp"
#include "sender/sender.hpp"

namespace wf {

namespace {

// The host's error for filter coefficients that are not a vector: a polynomial set with no
// columns has no taps to filter with.

bool isBit(double x) {
    return x == 0.0 || x == 1.0;
}

// The wrapped block e = inputBits(1..N), inputBits(1..K-1) packed 64 bits to a word, with
// zero words behind it so that any 64-bit window starting inside e can be read. Returns false,
// leaving e unfinished, when an input value is neither 0 nor 1.
bool packWrapped(const double* in, std::size_t n, std::size_t K, std::vector<std::uint64_t>& e) {
    const std::size_t len = n + K - 1;
    e.assign(len / 64 + 2, 0);
    // On the values' bits, in integer steps without a branch: 1.0 is the only double with bit
    // 52 set whose other bits are those of 1.0, 0.0 the one with none set (-0.0 and anything
    // else leave `other` nonzero, and the caller takes the general way).
    constexpr std::uint64_t kOne = 0x3FF0000000000000u;
    std::uint64_t other = 0;
    for (std::size_t w = 0; w * 64 < n; ++w) {
        const std::size_t end = std::min(n, w * 64 + 64);
        std::uint64_t acc = 0;
        for (std::size_t i = w * 64; i < end; ++i) {
            const auto u = std::bit_cast<std::uint64_t>(in[i]);
            const std::uint64_t bit = (u >> 52) & 1u;
            other |= u ^ (bit * kOne);
            acc |= bit << (i & 63);
        }
        e[w] = acc;
    }
    if (other != 0) return false;
    // The K - 1 wrapped bits repeat bits 0 .. K - 2 at n .. n + K - 2.
    for (std::size_t i = n; i < len; ++i)
        e[i >> 6] |= ((e[(i - n) >> 6] >> ((i - n) & 63)) & 1u) << (i & 63);
    return true;
}

// Bits pos .. pos + 63 of a packed sequence, bit 0 of the result being bit pos.
std::uint64_t window(const std::vector<std::uint64_t>& e, std::size_t pos) {
    const std::size_t w = pos >> 6;
    const unsigned b = pos & 63;
    return b == 0 ? e[w] : (e[w] >> b) | (e[w + 1] << (64 - b));
}

}  // namespace

PuncturedEncoder::PuncturedEncoder(const RMat& genPolinomials, std::size_t repeat,
                                   const RVec& puncturingMask)
    : G_(genPolinomials),
      P_(genPolinomials.rows),
      K_(genPolinomials.cols),
      L_(puncturingMask.size()) {
    for (double g : G_.data)
        if (!isBit(g)) erro("ERRO! Um ou mais polinomios geradores invalidos (genPolinomials).");
    for (double m : puncturingMask)
        if (!isBit(m)) erro("ERRO! Mascara de truncamento invalida (puncturingMask).");
    // R*P rows; a product too large for any mask saturates, which the length test then refuses.
    if (__builtin_mul_overflow(repeat, P_, &rows_)) rows_ = SIZE_MAX;
    // mod(L, 0) is L, so with no rows only an empty mask passes.
    if ((rows_ == 0 && L_ != 0) || (rows_ != 0 && L_ % rows_ != 0))
        erro(
            "ERRO! O comprimento da mascara de truncamento deve ser um multiplo do numero de "
            "polinomios geradores.");
    for (std::size_t r = 0; r < L_; ++r)
        if (puncturingMask[r] == 1.0) {
            keptStep_.push_back(r / rows_);
            keptPoly_.push_back((r % rows_) % P_);
        }
    // Q = L / (R*P) input bits per period against W kept bits; with no rows Q is 0/0 and passes.
    if (rows_ != 0) {
        Q_ = L_ / rows_;
        if (Q_ >= keptStep_.size())
            erro("ERRO! Taxa de codificacao resultante igual ou superior a 1.");
    }
    tapStart_.push_back(0);
    for (std::size_t p = 0; p < P_; ++p) {
        for (std::size_t j = 0; j < K_; ++j)
            if (G_(p, j) == 1.0) tapColumn_.push_back(j);
        tapStart_.push_back(tapColumn_.size());
    }
}

std::size_t PuncturedEncoder::outputLength(std::size_t n) const {
    const std::size_t np = checkedProduct(n, rows_, "N*P of outputStreamMatrix");
    if (rows_ == 0) return 0;
    const auto num = static_cast<unsigned __int128>(np) * keptStep_.size();
    return static_cast<std::size_t>((num + L_ - 1) / L_);
}

void PuncturedEncoder::checkBlock(std::size_t n) const {
    if (K_ == 0) raise(ids::kFilterNotVectorB, "The generator polynomials have no taps (K = 0).");
    // The wrap reads inputBits(K - 1).
    if (K_ >= 2 && n < K_ - 1)
        raise(ids::kIndexOutOfRange, "Index " + std::to_string(K_ - 1) + " is outside 1.." +
                                         std::to_string(n) + " of inputBits.");
}

// Writes the first m output bits: mask period after mask period, the kept positions in mask
// order. bit(w, t) is the code bit at kept position w of the period for encoding step t;
// positions past the last step are the zero padding of the last period.
template <class Bit, class Out>
void PuncturedEncoder::puncture(std::size_t n, std::size_t m, const Bit& bit, Out* out) const {
    const std::size_t W = keptStep_.size();
    if (m == 0) return;
    std::size_t k = 0, step0 = 0;
    // Whole periods inside the block and inside the output need no bounds tests.
    while (step0 + Q_ <= n && k + W <= m) {
        for (std::size_t w = 0; w < W; ++w) out[k + w] = bit(w, step0 + keptStep_[w]);
        k += W;
        step0 += Q_;
    }
    for (; k < m; step0 += Q_)
        for (std::size_t w = 0; w < W && k < m; ++w, ++k) {
            const std::size_t t = step0 + keptStep_[w];
            out[k] = t < n ? bit(w, t) : Out{0};
        }
}

std::size_t PuncturedEncoder::checkedLength(std::size_t n) const {
    checkBlock(n);
    return outputLength(n);
}

RVec PuncturedEncoder::encode(const double* in, std::size_t n) const {
    RVec out(checkedLength(n));
    encodeInto(in, n, out.data());
    return out;
}

template <class Out>
bool PuncturedEncoder::encodePacked(const double* in, std::size_t n, std::size_t m,
                                    Out* outBits) const {
    std::vector<std::uint64_t> e;
    if (!packWrapped(in, n, K_, e)) return false;
    // Step t (0-based) sees e(t + K - 1 - j) at column j, so the code bits of 64 steps are the
    // exclusive or of one 64-bit window of e per tap.
    const std::size_t words = (n + 63) / 64;
    std::vector<std::uint64_t> c(checkedProduct(P_, words, "of the packed code bits"), 0);
    for (std::size_t p = 0; p < P_; ++p)
        for (std::size_t w = 0; w < words; ++w) {
            std::uint64_t x = 0;
            for (std::size_t i = tapStart_[p]; i < tapStart_[p + 1]; ++i)
                x ^= window(e, w * 64 + K_ - 1 - tapColumn_[i]);
            c[p * words + w] = x;
        }
    std::vector<const std::uint64_t*> row(keptPoly_.size());
    for (std::size_t w = 0; w < row.size(); ++w) row[w] = c.data() + keptPoly_[w] * words;
    const std::uint64_t* const* r = row.data();
    puncture(
        n, m,
        [r](std::size_t w, std::size_t t) {
            return static_cast<Out>((r[w][t >> 6] >> (t & 63)) & 1u);
        },
        outBits);
    return true;
}

void PuncturedEncoder::encodeInto(const double* in, std::size_t n, double* outBits) const {
    const std::size_t m = checkedLength(n);
    if (m == 0 || encodePacked(in, n, m, outBits)) return;
    // Values other than 0 and 1: the integer-valued sum of taps times bits, reduced as
    // x - 2*floor(x/2), exactly as defined.
    RVec c(checkedProduct(P_, n, "N*P of outputStreamMatrix"));
    for (std::size_t t = 0; t < n; ++t)
        for (std::size_t p = 0; p < P_; ++p) {
            double x = 0.0;
            for (std::size_t j = 0; j < K_; ++j) {
                const std::size_t i = t + K_ - 1 - j;  // e(i), 0-based
                x += G_(p, j) * in[i < n ? i : i - n];
            }
            c[t * P_ + p] = x - 2.0 * std::floor(x / 2.0);
        }
    const double* cv = c.data();
    const std::size_t* poly = keptPoly_.data();
    const std::size_t P = P_;
    puncture(
        n, m, [cv, poly, P](std::size_t w, std::size_t t) { return cv[t * P + poly[w]]; }, outBits);
}

bool PuncturedEncoder::encodeBitsInto(const double* in, std::size_t n, std::uint8_t* out) const {
    const std::size_t m = checkedLength(n);
    return m == 0 || encodePacked(in, n, m, out);
}

RVec convcoder_puncturing(const RVec& inputBits, const RMat& genPolinomials,
                          const RVec& puncturingMask) {
    PuncturedEncoder enc(genPolinomials, 1, puncturingMask);
    return enc.encode(inputBits.data(), inputBits.size());
}

}  // namespace wf
