// Frame start: the candidate whose strided window correlates best with the training sequence.
#include <cmath>

#include "core/error.hpp"
#include "core/numeric.hpp"
#include "sync/sync.hpp"

namespace wf {
namespace {

// Symbols in a window, and in the training sequence taken from the start of the preamble.
constexpr std::size_t kWindowLength = 512;

}  // namespace

RVec wfFrameAlign(std::span<const cplx> SincroFrameIn, const Milstd& milstd,
                  const VarShapping& varShapping) {
    const double S = varShapping.oversamplingFactor;
    const std::size_t P = toSize(512 * S, "512*oversamplingFactor (candidate count)");
    std::size_t stride = 0;
    if (P > 0) {
        // Window i reads SincroFrameIn(i + m*S): whole indices only, the last 1023*S.
        if (!isWhole(S))
            raise(ids::kNonInteger,
                  "Index into SincroFrameIn must be a whole number: oversamplingFactor " +
                      std::to_string(S) + " is not whole.");
        toIndex(1023 * S, SincroFrameIn.size(), "SincroFrameIn");
        stride = static_cast<std::size_t>(S);
    }
    if (milstd.preambleFrame.size() < kWindowLength)
        toIndex(static_cast<double>(kWindowLength), milstd.preambleFrame.size(),
                "milstd.preambleFrame (training sequence)");
    const CVec training(milstd.preambleFrame.begin(), milstd.preambleFrame.begin() + kWindowLength);

    const CVec c = corr({SincroFrameIn, stride, P, kWindowLength}, training);
    if (c.empty())
        raise(ids::kMinMaxEmpty,
              "wfFrameAlign: no candidate start (oversamplingFactor is 0), so the largest "
              "correlation is undefined.");

    // Largest score, NaN scores skipped, ties to the earliest candidate.
    bool found = false;
    double best = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < c.size(); ++i) {
        const double s = std::hypot(c[i].real(), c[i].imag());
        if (std::isnan(s)) continue;
        if (!found || s > best) {
            found = true;
            best = s;
            at = i;
        }
    }
    if (!found) return {};
    return {static_cast<double>(at + 1)};
}

}  // namespace wf
