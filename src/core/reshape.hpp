// The host's reshape, size-sum and table-index checks, shared by the sender and the receive
// blocks.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>

#include "core/error.hpp"
#include "core/numeric.hpp"

namespace wf {

// The column count of a column-major reshape to a given number of rows, checked as the host
// checks reshape(x, rows, []): rows a whole, non-negative size that divides the element count.
struct ReshapeDims {
    std::size_t rows = 0;
    std::size_t cols = 0;
};

inline ReshapeDims reshapeToRows(std::size_t numel, double rows, const std::string& what) {
    ReshapeDims d;
    d.rows = toSize(rows, what);
    // No rows hold no elements: an empty array reshapes to no columns, anything else cannot.
    if ((d.rows == 0 && numel != 0) || (d.rows != 0 && numel % d.rows != 0))
        raise(ids::kReshapeNumel, std::to_string(numel) + " elements cannot be reshaped to " +
                                      std::to_string(d.rows) + " rows (" + what + ").");
    d.cols = d.rows == 0 ? 0 : numel / d.rows;
    return d;
}

// Columns of a `numel`-element column arranged as `rows` rows, filled column by column.
// `cols` is the requested column count as a double: it must be a valid size (kNonInteger,
// kMaxSize, kNegativeSize) and rows * cols must equal numel (kReshapeNumel).
inline std::size_t reshapeColumns(std::size_t numel, std::size_t rows, double cols,
                                  const std::string& what) {
    const std::size_t c = toSize(cols, "(columns of " + what + ")");
    if (checkedProduct(rows, c, "(" + what + ")") != numel)
        raise(ids::kReshapeNumel, "Cannot arrange the " + std::to_string(numel) + " elements of " +
                                      what + " as " + std::to_string(rows) + " x " +
                                      std::to_string(c) + ".");
    return c;
}

// a + b as an array size, refusing a sum above the host's element limit.
inline std::size_t checkedSum(std::size_t a, std::size_t b, const std::string& what) {
    const auto limit = static_cast<std::size_t>(kMaxElements);
    if (a > limit || b > limit - a)
        raise(ids::kMaxSize, "Size " + what + " exceeds the maximum of 2147483647 elements.");
    return a + b;
}

// 0-based position of the 1-based index x into a table of n entries. The common valid case is
// tested inline; anything else goes to toIndex, which raises the host's error.
inline std::size_t tableIndex(double x, std::size_t n, const char* what) {
    if (x >= 1 && x <= static_cast<double>(n) && std::floor(x) == x)
        return static_cast<std::size_t>(x) - 1;
    return toIndex(x, n, what);
}

}  // namespace wf
