// Symbol timing: one sample per symbol from the frame start, zeros past the end of the input.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/error.hpp"
#include "core/numeric.hpp"
#include "sync/sync.hpp"

namespace wf {
namespace {

// Number of elements of first:S:stop, the symbols between the filter delays at both ends.
// Only the count is used, never the samples at those indices.
std::size_t symbolCount(std::size_t n, double first, double stop, double S) {
    if (S == 0 || stop < first) return 0;
    if (!isWhole(first) || !isWhole(S) || !isWhole(stop))
        raise(ids::kNonInteger,
              "wfSymbolTiming: the symbol range " + std::to_string(first) + ":" +
                  std::to_string(S) + ":" + std::to_string(stop) +
                  " must be whole (2*pulseDelay*oversamplingFactor and oversamplingFactor).");
    toIndex(first, n, "SyncSymbolIn (first symbol after the filter delay)");
    toIndex(stop, n, "SyncSymbolIn (last symbol before the filter delay)");
    // Both ends lie in 1..n, so the span is below n and S can be clamped to it.
    const auto span = static_cast<std::uint64_t>(stop - first);
    if (S < 0) return span == 0 ? 1 : 0;
    const double limit = static_cast<double>(n);
    const auto step = static_cast<std::uint64_t>(S < limit ? S : limit);
    return static_cast<std::size_t>(span / step + 1);
}

}  // namespace

SymbolPicks symbolTimingPicks(std::size_t n, double FrameStartSample,
                              const VarShapping& varShapping) {
    const double P = varShapping.pulseDelay;
    const double S = varShapping.oversamplingFactor;
    const double N = static_cast<double>(n);
    const double G = (P + P) * S;  // both filters' delay, in samples
    const std::size_t L = symbolCount(n, G + 1, N - G, S);
    if (L == 0)
        raise(ids::kIndexOutOfRange,
              "wfSymbolTiming: SyncSymbolIn holds no symbol between the filter delays (" +
                  std::to_string(n) + " samples, guard " + std::to_string(G) +
                  " at each end), so the list of pick positions is empty.");

    const double F = FrameStartSample;
    const double last = (static_cast<double>(L) * S + F) - S;
    // Picks past the end read the zeros of an extension to ceil(last) samples, which is not
    // formed: only its length bounds the positions.
    std::size_t extended = n;
    if (last > N) extended = toSize(std::ceil(last), "of the zero-extended SyncSymbolIn");
    // S is whole here, so every position is whole when F is, and F and last bound them all.
    const std::string what = "SyncSymbolIn (pick positions from FrameStartSample)";
    const std::size_t first = toIndex(F, extended, what);
    toIndex(last, extended, what);

    // With two picks or more, (L - 1) * S spans less than the input, so S fits the step.
    const std::size_t step = L > 1 ? static_cast<std::size_t>(S) : 0;
    // Picks at or past n read zeros: the whole picks are the ones below n.
    const std::size_t inside =
        first >= n ? 0 : std::min(L, step == 0 ? 1 : (n - 1 - first) / step + 1);
    return {first, step, L, inside};
}

SymbolTimingResult wfSymbolTiming(std::span<const cplx> SyncSymbolIn, double FrameStartSample,
                                  const VarShapping& varShapping) {
    const SymbolPicks k = symbolTimingPicks(SyncSymbolIn.size(), FrameStartSample, varShapping);
    SymbolTimingResult r;
    r.out.assign(k.count, cplx{});
    const cplx* x = SyncSymbolIn.data() + k.first;
    for (std::size_t m = 0; m < k.inside; ++m) r.out[m] = x[m * k.step];
    return r;
}

}  // namespace wf
