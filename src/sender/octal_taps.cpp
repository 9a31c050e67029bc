// Octal polynomials to tap rows: the decimal digits of each entry are read as octal digits, and
// the value is written in binary, most significant bit first, padded to the widest entry.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/numeric.hpp"
#include "sender/sender.hpp"

namespace wf {

namespace {

// Digit value of every character code: 0..9 for "0".."9", -1 for every other code.
constexpr std::array<double, 256> kValues = [] {
    std::array<double, 256> v{};
    for (auto& x : v) x = -1;
    for (int d = 0; d <= 9; ++d) v['0' + d] = d;
    return v;
}();

// The value of a character code through kValues, which is indexed at code + 1.
double valueOfCode(double code) {
    return kValues[toIndex(code + 1, kValues.size(), "the character value table")];
}

// Number of decimal digits as the authors count them: ceil(log10(c)), one more when
// ceil(log10(c + 1)) differs (c a power of ten). Infinite for c = 0.
std::size_t digitCount(double c) {
    if (c < 0)
        raise(ids::kLog10Domain, "log10 of the negative polynomial entry " + std::to_string(c) +
                                     " is outside the real domain.");
    double n = std::ceil(std::log10(c));
    if (std::ceil(std::log10(c + 1)) != n) n += 1;
    if (!isWhole(n))
        raise(ids::kInvalidSizeVector, "The digit count of the polynomial entry " +
                                           std::to_string(c) + " is not a finite whole number.");
    if (n > kMaxElements)
        raise(ids::kMaxSize, "The digit count of a polynomial entry exceeds 2147483647.");
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

// The entry's decimal digits read as an octal number.
double octalValue(double c) {
    const std::size_t n = digitCount(c);
    // Character codes of the digit text; a position the digits do not reach keeps code 0.
    std::vector<double> codes(n, 0.0);
    std::size_t pos = n;  // next position to fill, 1-based, filled from the last
    while (c != 0) {
        const double digit = c - 10 * std::floor(c / 10);
        c = std::floor(c / 10);
        const double code = 48 + digit;
        if (!isWhole(code))
            raise(ids::kNonInteger, "The polynomial entry is not a whole number (digit " +
                                        std::to_string(digit) + ").");
        if (pos == 0)
            raise(ids::kIndexOutOfRange,
                  "The polynomial entry has more digits than " + std::to_string(n) + ".");
        codes[--pos] = code;
    }
    double v = 0, power = 1;
    for (std::size_t j = n; j-- > 0;) {
        v += valueOfCode(codes[j]) * power;
        power *= 8;
    }
    return v;
}

// Number of binary digits of a whole v >= 0 (0 for v = 0).
int bitLength(double v) {
    int e = 0;
    std::frexp(v, &e);
    return v == 0 ? 0 : e;
}

// Bit k (0 the least significant) of a whole v >= 0, exact for every double.
int bitOf(double v, int k) {
    int e = 0;
    const double f = std::frexp(v, &e);
    if (v == 0 || k >= e) return 0;
    if (e <= 53) return static_cast<int>((static_cast<std::uint64_t>(v) >> k) & 1u);
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(f, 53));
    const int shift = e - 53;
    return k < shift ? 0 : static_cast<int>((mantissa >> (k - shift)) & 1u);
}

}  // namespace

RMat octalToTaps(const RVec& genPolinomials) {
    std::vector<double> values;
    values.reserve(genPolinomials.size());
    for (double c : genPolinomials) values.push_back(octalValue(c));
    int width = 1;
    for (double v : values) {
        if (!(v >= 0) || !std::isfinite(v))
            raise(ids::kDec2binNegative,
                  "A polynomial value to write in binary must be "
                  "non-negative and finite (got " +
                      std::to_string(v) + ").");
        width = std::max(width, bitLength(v));
    }
    const auto W = static_cast<std::size_t>(width);
    RMat G(values.size(), W);
    for (std::size_t p = 0; p < values.size(); ++p)
        for (std::size_t j = 0; j < W; ++j)
            G(p, j) = valueOfCode('0' + bitOf(values[p], static_cast<int>(W - 1 - j)));
    return G;
}

}  // namespace wf
