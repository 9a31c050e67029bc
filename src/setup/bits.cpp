#include "setup/bits.hpp"

#include <cmath>
#include <string>

#include "core/error.hpp"
#include "core/numeric.hpp"

namespace wf {

namespace {

// Beyond this many bits 2^n - 1 is no longer a finite double and the limit check is void; larger
// bit counts would only request enormous results of meaningless columns, so they are refused.
constexpr std::size_t kMaxBits = 1024;

// The bit count of int2bin: a whole, non-negative size of at most kMaxBits.
std::size_t bitCount(double n) {
    std::size_t bits = toSize(n, "n of int2bin");
    if (bits > kMaxBits)
        raise(ids::kMaxSize,
              "Size n of int2bin exceeds the limit of " + std::to_string(kMaxBits) + " bits.");
    return bits;
}

// The authors' limit check: no value may exceed 2^n - 1. NaN and negative values pass.
void checkLimit(const RVec& x, std::size_t bits) {
    const double limit = std::pow(2.0, static_cast<double>(bits)) - 1.0;
    for (double v : x)
        if (v > limit) erro("ERRO! Número de bits insuficientes para representar o símbolo (n).");
}

// The scales 2^(j-n) of bits j = 1 .. n (1 most significant), exact powers of two.
RVec bitScales(std::size_t bits) {
    RVec scale(bits);
    for (std::size_t j = 0; j < bits; ++j)
        scale[j] = std::pow(2.0, static_cast<double>(j + 1) - static_cast<double>(bits));
    return scale;
}

// Bit j of v: rem(floor(v * 2^(j-n)), 2). The power is formed first, then the product, as the
// host does.
double bitOf(double v, double scale) {
    return remHost(std::floor(v * scale), 2.0);
}

}  // namespace

RVec bin2int(const RVec& x, double n) {
    RVec y;
    bin2intInto(x, n, y);
    return y;
}

void bin2intInto(const RVec& x, double n, RVec& y) {
    const std::size_t rows = toSize(n, "n of bin2int");
    // The bits are arranged as n rows of numel(x) / n columns; that count must be whole.
    if (rows == 0)
        raise(ids::kNonInteger, "Size numel(x)/n of bin2int must be a finite whole number.");
    if (x.size() % rows != 0)
        raise(ids::kReshapeNumel, "bin2int: " + std::to_string(x.size()) +
                                      " bits cannot be arranged in groups of " +
                                      std::to_string(rows) + ".");
    const std::size_t cols = x.size() / rows;
    y.resize(cols);
    if (cols == 0) return;
    // Weights 2^(n-1) ... 1; here n <= numel(x), so the row is no larger than the input.
    RVec w(rows);
    for (std::size_t i = 0; i < rows; ++i) w[i] = std::pow(2.0, static_cast<double>(rows - 1 - i));
    for (std::size_t k = 0; k < cols; ++k) {
        double sum = 0.0;
        for (std::size_t i = 0; i < rows; ++i) sum += w[i] * x[k * rows + i];
        y[k] = sum;
    }
}

RMat int2bin(const RVec& x, double n) {
    const std::size_t bits = bitCount(n);
    checkLimit(x, bits);
    checkedProduct(x.size(), bits, "numel(x)*n of int2bin");
    RMat y(x.size(), bits);
    const RVec scale = bitScales(bits);
    for (std::size_t j = 0; j < bits; ++j)
        for (std::size_t i = 0; i < x.size(); ++i) y(i, j) = bitOf(x[i], scale[j]);
    return y;
}

RVec int2binColumn(const RVec& x, double n) {
    const std::size_t bits = bitCount(n);
    checkLimit(x, bits);
    RVec y(checkedProduct(x.size(), bits, "numel(x)*n of int2bin"));
    const RVec scale = bitScales(bits);
    for (std::size_t i = 0; i < x.size(); ++i)
        for (std::size_t j = 0; j < bits; ++j) y[i * bits + j] = bitOf(x[i], scale[j]);
    return y;
}

}  // namespace wf
