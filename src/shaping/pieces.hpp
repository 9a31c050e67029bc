// Long filters run in pieces, with the host polled for an interrupt between two. Internal to the
// shaping family.
#pragma once

#include <algorithm>
#include <cstddef>

#include "core/host.hpp"

namespace wf::detail {

// Multiply-adds of one piece: about a millisecond, far above the cost of a poll.
inline constexpr std::size_t kPieceWork = std::size_t{1} << 22;

// Calls run(begin, end) over outputs 0 .. n-1 in increasing pieces of about kPieceWork
// multiply-adds (`work` per output), each a multiple of `align` outputs but the last, polling
// `host` before each.
template <class Run>
void inPieces(std::size_t n, std::size_t work, std::size_t align, Host* host, Run run) {
    std::size_t piece = std::max<std::size_t>(1, kPieceWork / std::max<std::size_t>(1, work));
    align = std::max<std::size_t>(1, align);
    piece = (piece + align - 1) / align * align;
    for (std::size_t k = 0; k < n; k += std::min(piece, n - k)) {
        checkInterrupt(host);
        run(k, k + std::min(piece, n - k));
    }
}

}  // namespace wf::detail
