/*
 * Lays out the preamble as an ordered list of typed sections with their chip counts, without
 * producing a chip itself.
 */
#include "setup/layout.hpp"

namespace wf {

std::vector<PreambleSection> preambleSections(std::size_t N_tlc, std::size_t N_fixa,
                                              std::size_t M) {
    using Kind = PreambleSection::Kind;
    std::vector<PreambleSection> s;
    if (N_tlc > 0) s.push_back({Kind::tlc, 0, 0, kWalshChips * N_tlc});
    for (std::size_t k = 1; k <= M; ++k) {
        s.push_back({Kind::fixed, k, 0, kWalshChips * N_fixa});
        // k never exceeds M, so the unsigned difference cannot wrap: M = 3 gives 2, 1, 0.
        s.push_back({Kind::count, k, M - k, kWalshChips * kCountWalshSymbols});
        s.push_back({Kind::mode, k, 0, kWalshChips * kModeWalshSymbols});
    }
    return s;
}

}  // namespace wf
