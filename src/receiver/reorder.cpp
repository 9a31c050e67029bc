// De-interleaver: scatters every interleaver block back by the interleaver table.
#include <vector>

#include "core/error.hpp"
#include "core/numeric.hpp"
#include "core/reshape.hpp"
#include "receiver/receiver.hpp"

namespace wf {
namespace {

// Every entry of the table must name a position of the block, and no position twice: a repeated
// entry would silently lose the bits of the positions that no entry names.
std::vector<std::size_t> checkedTable(const RVec& interTable) {
    const std::size_t T = interTable.size();
    const std::string what = "the interleaver block (milstd.interTable)";
    std::vector<std::size_t> pos(T);
    const double limit = static_cast<double>(T);
    for (std::size_t j = 0; j < T; ++j) {
        // A whole entry in 1..T is taken as it is; any other goes to toIndex for its error.
        const double e = interTable[j];
        const auto k = e >= 1 && e <= limit ? static_cast<std::size_t>(e) : 0;
        pos[j] = k != 0 && static_cast<double>(k) == e ? k - 1 : toIndex(e, T, what);
    }
    std::vector<unsigned char> named(T, 0);
    for (std::size_t j = 0; j < T; ++j) {
        if (named[pos[j]]) {
            std::size_t earlier = 0;
            while (pos[earlier] != pos[j]) ++earlier;
            raise(ids::kBadRecord,
                  "wfReorder: milstd.interTable is not a permutation of 1.." + std::to_string(T) +
                      ": entries " + std::to_string(earlier + 1) + " and " + std::to_string(j + 1) +
                      " both name position " + std::to_string(pos[j] + 1) + ".");
        }
        named[pos[j]] = 1;
    }
    return pos;
}

}  // namespace

ReorderResult wfReorder(const RVec& DeinterleaverIn, const Milstd& milstd) {
    if (milstd.codeRate == 1)
        erro("ERRO! Esta configuracao da forma de onda nao utiliza interleaving.");
    const std::size_t n = DeinterleaverIn.size();
    const double B = milstd.interLength;
    const std::size_t rows = toSize(roundHalfAway(B), "(rows of the interleaver blocks)");
    const std::size_t cols =
        reshapeColumns(n, rows, roundHalfAway(static_cast<double>(n) / B), "DeinterleaverIn");

    const std::size_t T = milstd.interTable.size();
    toSize(static_cast<double>(n) / static_cast<double>(T), "(columns of dados_deinter_out)");
    if (T != rows)
        raise(ids::kSizeMismatch, "wfReorder: milstd.interTable has " + std::to_string(T) +
                                      " entries but an interleaver block holds " +
                                      std::to_string(rows) + " values.");
    const std::vector<std::size_t> pos = checkedTable(milstd.interTable);

    ReorderResult r;
    r.out.assign(n, 0.0);
    for (std::size_t c = 0; c < cols; ++c) {
        const std::size_t base = c * T;
        for (std::size_t j = 0; j < T; ++j) r.out[base + pos[j]] = DeinterleaverIn[base + j];
    }
    return r;
}

}  // namespace wf
