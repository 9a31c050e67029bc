#include "front_end.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/numeric.hpp"
#include "shaping/convolution.hpp"
#include "sync/frame_check.hpp"
#include "sync/sync.hpp"

namespace wfcli {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The candidates' windows reach this many symbols into the filter's output.
constexpr double kSearchSymbols = 1023;

// The whole output filtered, for settings the phase stream does not cover (an oversampling
// that is not a whole number from 1 to the check's limit): the blocks as they are.
FrontEnd wholeFront(const wf::CVec& received, const wf::Milstd& milstd, const wf::VarShapping& sh,
                    FrontEndBuffers& b, wf::CVec& symbols, FrontEndTimes& times) {
    FrontEnd f;
    auto t0 = Clock::now();
    b.head = wf::wfMatched(received, sh).out;
    times.matched = secondsSince(t0);
    f.filteredLength = b.head.size();
    t0 = Clock::now();
    const wf::RVec start =
        wf::checkFrameStart(b.head, milstd, sh, wf::wfFrameAlign(b.head, milstd, sh));
    times.frameAlign = secondsSince(t0);
    if (start.empty()) return f;
    f.start = start[0];
    t0 = Clock::now();
    symbols = wf::wfSymbolTiming(b.head, start[0], sh).out;
    times.symbolTiming = secondsSince(t0);
    return f;
}

}  // namespace

FrontEnd receiveFront(const wf::CVec& received, const wf::Milstd& milstd, const wf::VarShapping& sh,
                      FrontEndBuffers& b, wf::CVec& symbols, FrontEndTimes& times) {
    const double Sd = sh.oversamplingFactor;
    if (!(Sd >= 1 && Sd <= 1e6) || !wf::isWhole(Sd))
        return wholeFront(received, milstd, sh, b, symbols, times);
    const auto S = static_cast<std::size_t>(Sd);

    // wfMatched's checks, in its order, before anything is filtered.
    auto t0 = Clock::now();
    FrontEnd f;
    f.filteredLength = wf::detail::fullConvLength(
        received.size(), wf::rrcTapCount(sh.pulseDelay, sh.oversamplingFactor));
    const wf::RVec h = wf::unitEnergyPulse(sh);
    const std::size_t n = f.filteredLength;
    b.head.resize(std::min<std::size_t>(n, static_cast<std::size_t>(kSearchSymbols) * S));
    wf::detail::convolveFullRange(received, h, b.head, 0, b.head.size());
    times.matched = secondsSince(t0);

    t0 = Clock::now();
    const wf::RVec found = wf::wfFrameAlign(b.head, milstd, sh);
    times.frameAlign = secondsSince(t0);
    if (found.empty()) return f;

    // The outputs of the found start's phase: output phase + j*S is phase-stream sample j.
    t0 = Clock::now();
    const auto at = static_cast<std::size_t>(found[0]) - 1;
    const std::size_t phase = at % S;
    b.phase.resize((n - phase + S - 1) / S);
    wf::detail::convolveFullStrided(received, h, phase, S, b.phase, 0, b.phase.size());
    times.matched += secondsSince(t0);

    // The check on the phase stream at one sample per symbol reads the very samples it reads
    // on the whole output at S.
    t0 = Clock::now();
    const wf::VarShapping perSymbol{sh.rolloffFactor, sh.pulseDelay, 1};
    const wf::RVec checked = wf::checkFrameStart(b.phase, milstd, perSymbol,
                                                 {static_cast<double>((at - phase) / S + 1)});
    times.frameAlign += secondsSince(t0);
    const double start =
        static_cast<double>(phase + (static_cast<std::size_t>(checked[0]) - 1) * S + 1);
    f.start = start;

    t0 = Clock::now();
    const wf::SymbolPicks k = wf::symbolTimingPicks(n, start, sh);
    // Every pick is of the start's phase: k.first = phase + i*S and the step a multiple of S.
    // The picks past the input's end are zeros; the others overwrite what the column held.
    symbols.resize(k.count);
    if (k.inside > 0) {
        const wf::cplx* x = b.phase.data() + (k.first - phase) / S;
        const std::size_t step = k.step / S;
        for (std::size_t m = 0; m < k.inside; ++m) symbols[m] = x[m * step];
    }
    std::fill(symbols.begin() + static_cast<std::ptrdiff_t>(k.inside), symbols.end(), wf::cplx{});
    times.symbolTiming = secondsSince(t0);
    return f;
}

}  // namespace wfcli
