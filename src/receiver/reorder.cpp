// De-interleaver: scatters every interleaver block back by the interleaver table.
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/numeric.hpp"
#include "core/reshape.hpp"
#include "receiver/receiver.hpp"

namespace wf {
namespace {

// Every entry of the table must name a position of the block, and no position twice: a repeated
// entry would silently lose the bits of the positions that no entry names.
// The 0-based position of entry j, or toIndex's error for an entry that names none.
std::size_t entryPosition(double e, std::size_t T, const std::string& what) {
    // A whole entry in 1..T is taken as it is; any other goes to toIndex for its error.
    const auto k = e >= 1 && e <= static_cast<double>(T) ? static_cast<std::size_t>(e) : 0;
    return k != 0 && static_cast<double>(k) == e ? k - 1 : toIndex(e, T, what);
}

[[noreturn]] void refuseRepeat(std::size_t earlier, std::size_t j, std::size_t p, std::size_t T) {
    raise(ids::kBadRecord, "wfReorder: milstd.interTable is not a permutation of 1.." +
                               std::to_string(T) + ": entries " + std::to_string(earlier + 1) +
                               " and " + std::to_string(j + 1) + " both name position " +
                               std::to_string(p + 1) + ".");
}

std::vector<std::size_t> checkedTable(std::span<const double> interTable) {
    const std::size_t T = interTable.size();
    const std::string what = "the interleaver block (milstd.interTable)";
    std::vector<std::size_t> pos(T);
    for (std::size_t j = 0; j < T; ++j) pos[j] = entryPosition(interTable[j], T, what);
    std::vector<unsigned char> named(T, 0);
    for (std::size_t j = 0; j < T; ++j) {
        if (named[pos[j]]) {
            std::size_t earlier = 0;
            while (pos[earlier] != pos[j]) ++earlier;
            refuseRepeat(earlier, j, pos[j], T);
        }
        named[pos[j]] = 1;
    }
    return pos;
}

// Every block of pos.size() values of `in` scattered back: out(pos(j)) = in(j) in each.
template <class Pos>
void scatterInto(std::span<const double> in, std::span<const Pos> pos, std::size_t cols,
                 double* out) {
    const std::size_t T = pos.size();
    for (std::size_t c = 0; c < cols; ++c) {
        const double* from = in.data() + c * T;
        double* to = out + c * T;
        for (std::size_t j = 0; j < T; ++j) to[static_cast<std::size_t>(pos[j])] = from[j];
    }
}

template <class Pos>
RVec scatter(std::span<const double> in, const std::vector<Pos>& pos, std::size_t cols) {
    RVec out(in.size());
    scatterInto(in, std::span<const Pos>(pos), cols, out.data());
    return out;
}

// The first entry of pos (all in 0..size-1) that names a position an earlier entry named, or
// pos.size(). One bit a position: the table of a long block (34 KB) stays in the nearest caches.
template <class Pos>
std::size_t firstRepeat(std::span<const Pos> pos) {
    const std::size_t T = pos.size();
    std::vector<std::uint64_t> named((T + 63) / 64, 0);
    for (std::size_t j = 0; j < T; ++j) {
        const auto p = static_cast<std::size_t>(pos[j]);
        const std::uint64_t bit = std::uint64_t{1} << (p % 64);
        if ((named[p / 64] & bit) != 0) return j;
        named[p / 64] |= bit;
    }
    return T;
}

// checkedTable and scatter with positions as narrow as the block allows: every entry is
// converted (the first that names no position refused, as checkedTable refuses it), the first
// repeated position refused next, then the columns scattered; the refusals come in
// checkedTable's order.
template <class Pos>
RVec checkedScatterAs(std::span<const double> in, std::span<const double> interTable,
                      std::size_t cols) {
    const std::size_t T = interTable.size();
    const std::string what = "the interleaver block (milstd.interTable)";
    std::vector<Pos> pos(T);
    for (std::size_t j = 0; j < T; ++j)
        pos[j] = static_cast<Pos>(entryPosition(interTable[j], T, what));
    if (const std::size_t j = firstRepeat(std::span<const Pos>(pos)); j < T) {
        std::size_t earlier = 0;
        while (pos[earlier] != pos[j]) ++earlier;
        refuseRepeat(earlier, j, pos[j], T);
    }
    return scatter(in, pos, cols);
}

RVec checkedScatter(std::span<const double> in, std::span<const double> interTable,
                    std::size_t cols) {
    if (interTable.size() <= std::numeric_limits<std::uint32_t>::max())
        return checkedScatterAs<std::uint32_t>(in, interTable, cols);
    return checkedScatterAs<std::size_t>(in, interTable, cols);
}

// Columns of whole blocks of `rows` values in n, the input's checks.
std::size_t blockColumns(std::size_t n, double B, std::size_t rows, std::size_t T) {
    const std::size_t cols =
        reshapeColumns(n, rows, roundHalfAway(static_cast<double>(n) / B), "DeinterleaverIn");
    toSize(static_cast<double>(n) / static_cast<double>(T), "(columns of dados_deinter_out)");
    return cols;
}

void checkCoded(const Milstd& milstd) {
    if (milstd.codeRate == 1)
        erro("ERRO! Esta configuracao da forma de onda nao utiliza interleaving.");
}

std::size_t blockRows(const Milstd& milstd) {
    return toSize(roundHalfAway(milstd.interLength), "(rows of the interleaver blocks)");
}

void checkTableLength(std::size_t T, std::size_t rows) {
    if (T != rows)
        raise(ids::kSizeMismatch, "wfReorder: milstd.interTable has " + std::to_string(T) +
                                      " entries but an interleaver block holds " +
                                      std::to_string(rows) + " values.");
}

}  // namespace

ReorderResult wfReorder(const RVec& DeinterleaverIn, const Milstd& milstd) {
    return wfReorder(DeinterleaverIn, milstd, milstd.interTable);
}

std::size_t reorderBlocks(std::size_t n, const Milstd& milstd, std::size_t tableLength) {
    checkCoded(milstd);
    const std::size_t rows = blockRows(milstd);
    const std::size_t cols = blockColumns(n, milstd.interLength, rows, tableLength);
    checkTableLength(tableLength, rows);
    return cols;
}

bool isPermutation(std::span<const std::int64_t> positions) {
    const auto T = static_cast<std::uint64_t>(positions.size());
    for (const std::int64_t p : positions)
        if (p < 0 || static_cast<std::uint64_t>(p) >= T) return false;
    return firstRepeat(positions) == positions.size();
}

void scatterBlocks(std::span<const double> in, std::span<const std::int64_t> positions,
                   double* out) {
    const std::size_t T = positions.size();
    if (T == 0) return;
    scatterInto(in, positions, in.size() / T, out);
}

ReorderResult wfReorder(std::span<const double> DeinterleaverIn, const Milstd& milstd,
                        std::span<const double> interTable) {
    const std::size_t cols = reorderBlocks(DeinterleaverIn.size(), milstd, interTable.size());
    return {checkedScatter(DeinterleaverIn, interTable, cols)};
}

ReorderPlan::ReorderPlan(const Milstd& milstd) {
    checkCoded(milstd);
    rows_ = blockRows(milstd);
    B_ = milstd.interLength;
    checkTableLength(milstd.interTable.size(), rows_);
    // The permutation's inverse: the plan gathers, out(p) = in(source(p)), writing each column
    // in order, where a scatter's writes would land all over a column that is not in the cache.
    const std::vector<std::size_t> pos = checkedTable(milstd.interTable);
    source_.resize(pos.size());
    for (std::size_t j = 0; j < pos.size(); ++j) source_[pos[j]] = j;
}

ReorderResult wfReorder(const RVec& DeinterleaverIn, const ReorderPlan& plan) {
    ReorderResult r;
    wfReorderInto(DeinterleaverIn, plan, r.out);
    return r;
}

void wfReorderInto(const RVec& DeinterleaverIn, const ReorderPlan& plan, RVec& out) {
    const std::size_t T = plan.source_.size();
    const std::size_t cols = blockColumns(DeinterleaverIn.size(), plan.B_, plan.rows_, T);
    out.resize(DeinterleaverIn.size());
    const std::size_t* source = plan.source_.data();
    for (std::size_t c = 0; c < cols; ++c) {
        const double* from = DeinterleaverIn.data() + c * T;
        double* to = out.data() + c * T;
        for (std::size_t p = 0; p < T; ++p) to[p] = from[source[p]];
    }
}

}  // namespace wf
