// The host's reshape check, shared by the receive blocks.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.hpp"
#include "core/numeric.hpp"

namespace wf {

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

}  // namespace wf
