/*
 * Validates a received stream against its record, obtains a channel at every probe and hands both
 * to the frame equalizer. Each public entry first runs check, which yields the layout, probe
 * structure and alphabet that the later steps share. The entries then differ in where the channel
 * comes from: estimated from the stream, kept from an earlier call in EqualizeState, or given by
 * the caller as a matrix or a function. The calls with data priors equalize again the frames
 * flagged in priors.redo. A caller that wants to avoid a second estimate fills an EqualizeState
 * first and passes it on.
 */
#include "equalizer/equalizer.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/error.hpp"
#include "core/numeric.hpp"
#include "equalizer/channel_estimate.hpp"
#include "equalizer/frame_equalizer.hpp"
#include "equalizer/probe_layout.hpp"
#include "equalizer/soft_symbols.hpp"

namespace wf {

namespace {

// The position in the message counts from 1, so v[0] is reported as (1).
void checkFinite(const CVec& v, const char* what) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!std::isfinite(v[i].real()) || !std::isfinite(v[i].imag()))
            raise(ids::kNonFiniteInput, std::string("wfEqualize: ") + what + "(" +
                                            std::to_string(i + 1) + ") is not finite.");
}

// Received values beyond this magnitude are refused: far above any signal level, and below
// where the equalizer's sums of powers over a block (thousands of squares) would overflow to
// infinity and its outputs turn to NaN.
constexpr double kLargestSample = 1e100;

// A NaN passes both comparisons here, so this scan relies on checkFinite having run first.
void checkMagnitude(const CVec& v, const char* what) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (std::abs(v[i].real()) > kLargestSample || std::abs(v[i].imag()) > kLargestSample)
            raise(ids::kBadArgument, std::string("wfEqualize: ") + what + "(" +
                                         std::to_string(i + 1) +
                                         ") is too large to equalize (a part above 1e100 in "
                                         "magnitude).");
}

// Whether every part is finite and at most kLargestSample in magnitude: one pass without a
// branch, which the compiler vectorises; only a stream that fails it is scanned again for the
// first offending value and its error.
bool allOrdinary(const CVec& v) {
    // A std::complex array may be read as consecutive real and imaginary parts, so n samples give
    // 2n doubles.
    const double* x = reinterpret_cast<const double*>(v.data());
    bool bad = false;
    // The comparison is negated so that a NaN, for which every ordered comparison is false, counts
    // as bad along with infinities and oversized parts.
    for (std::size_t i = 0; i < 2 * v.size(); ++i) bad |= !(std::abs(x[i]) <= kLargestSample);
    return !bad;
}

// The record and the stream, checked in order: lengths, known sequences, values, length.
struct Checked {
    // Its shiftPhase and frames are filled in by check after construction; the copy passed to
    // probeStructure has neither.
    StreamLayout layout;
    ProbeStructure probes;
    DataAlphabet alphabet;
};

// Gives the layout in usable form: shiftPhase is copied from the probes before countFrames
// receives the layout, and frames is set last. Code that sizes anything by c.layout.frames must
// therefore run after this returns.
Checked check(const CVec& SymbolsIn, const Milstd& milstd) {
    const StreamLayout lengths = recordLengths(milstd);
    ProbeStructure probes = probeStructure(milstd, lengths);
    Checked c{lengths, std::move(probes), DataAlphabet(milstd, lengths.data)};
    c.layout.shiftPhase = c.probes.shiftPhase;
    if (!allOrdinary(SymbolsIn)) {
        // The whole stream is scanned for non-finite values before any magnitude is looked at.
        // With 2e100 in sample 1 and a NaN in sample 5, the error names sample 5.
        checkFinite(SymbolsIn, "SymbolsIn");
        checkMagnitude(SymbolsIn, "SymbolsIn");
    }
    c.layout.frames = countFrames(SymbolsIn.size(), c.layout);
    return c;
}

// The shape of the channel at the probes for the checked stream: delays -L .. L, one row each,
// and one column per probe.
struct ChannelShape {
    // Probe length less probe period, the largest delay of either sign. A probe of 31 symbols with
    // period 16 gives L = 15 and 31 rows, and delay d sits in row d + L.
    std::ptrdiff_t L;
    std::size_t rows, cols;
};

// There is one column more than there are frames because a probe stands at both ends of the run of
// frames.
ChannelShape channelShape(const Checked& c) {
    const auto L = static_cast<std::ptrdiff_t>(c.layout.probe - c.probes.period());
    return {L, 2 * static_cast<std::size_t>(L) + 1, c.layout.frames + 1};
}

}  // namespace

EqualizeResult wfEqualize(const CVec& SymbolsIn, const Milstd& milstd) {
    Checked c = check(SymbolsIn, milstd);
    const ProbeChannel channel = estimateChannel(SymbolsIn, c.layout, c.probes);
    return equalizeFrames(SymbolsIn, c.layout, c.probes, channel, c.alphabet);
}

void wfEqualizeInto(const CVec& SymbolsIn, const Milstd& milstd, EqualizeResult& result) {
    Checked c = check(SymbolsIn, milstd);
    const ProbeChannel channel = estimateChannel(SymbolsIn, c.layout, c.probes);
    equalizeFramesInto(SymbolsIn, c.layout, c.probes, channel, c.alphabet, {}, result);
}

// Leaves the estimated channel in `state`, so that equalizeWithDataPriorsInto can equalize flagged
// frames of the same stream without estimating it again.
void wfEqualizeInto(const CVec& SymbolsIn, const Milstd& milstd, EqualizeResult& result,
                    EqualizeState& state) {
    Checked c = check(SymbolsIn, milstd);
    state.channel = estimateChannel(SymbolsIn, c.layout, c.probes);
    equalizeFramesInto(SymbolsIn, c.layout, c.probes, state.channel, c.alphabet, {}, result);
}

// Only estimates the channel; no frame is equalized.
EqualizeState equalizeState(const CVec& SymbolsIn, const Milstd& milstd) {
    const Checked c = check(SymbolsIn, milstd);
    return {estimateChannel(SymbolsIn, c.layout, c.probes)};
}

namespace {

// The checks of the priors for the checked stream, with the base result's where one is given;
// false where no frame is flagged.
bool checkPriors(const Checked& c, const DataPriors& priors, const EqualizeResult* base) {
    const std::size_t F = c.layout.frames;
    const std::size_t total = checkedProduct(F, c.layout.data, "out");
    // The sizes are settled before any value is read, since the loop below indexes the variances
    // up to `total`.
    if (priors.mean.size() != total || priors.variance.size() != total || priors.redo.size() != F)
        raise(ids::kSizeMismatch, "equalizeWithDataPriors: the priors must have " +
                                      std::to_string(total) + " means and variances and " +
                                      std::to_string(F) + " frame flags.");
    if (base && (base->out.size() != total || base->noiseVariance.size() != total))
        raise(ids::kSizeMismatch, "equalizeWithDataPriors: the base result must have " +
                                      std::to_string(total) + " symbols and variances.");
    // Written as !(trust > 0) so that a NaN is refused too.
    if (!(priors.trust > 0) || !std::isfinite(priors.trust))
        raise(ids::kBadArgument, "equalizeWithDataPriors: the trust must be finite and above 0.");
    // Without a branch first: the loops that name the first bad value run only when one is.
    bool finite = true;
    // The single & evaluates both parts without a short circuit, which keeps the loop free of
    // branches.
    for (const cplx& x : priors.mean) finite &= std::isfinite(x.real()) & std::isfinite(x.imag());
    if (!finite) checkFinite(priors.mean, "priors.mean");
    bool valid = true;
    for (const double v : priors.variance) valid &= (v >= 0) & std::isfinite(v);
    if (!valid)
        for (std::size_t i = 0; i < total; ++i)
            if (!(priors.variance[i] >= 0) || !std::isfinite(priors.variance[i]))
                raise(ids::kBadArgument, "equalizeWithDataPriors: priors.variance(" +
                                             std::to_string(i + 1) + ") is not finite and >= 0.");
    // Reached only when every prior is valid, so bad priors raise an error even if no frame is
    // flagged.
    return std::any_of(priors.redo.begin(), priors.redo.end(), [](char r) { return r != 0; });
}

// The frames flagged in priors.redo equalized from their priors through `channel`.
void equalizeFromPriors(const CVec& SymbolsIn, Checked& c, const ProbeChannel& channel,
                        const DataPriors& priors, EqualizeResult& again,
                        std::vector<char>& fromPriors) {
    // The options hold pointers to the caller's priors and to fromPriors, so these must stay alive
    // and unmoved until equalizeFramesInto returns.
    FrameOptions options;
    options.dataMean = &priors.mean;
    options.dataVariance = &priors.variance;
    options.redo = &priors.redo;
    options.dataTrust = priors.trust;
    // Cleared for every frame first, so a flag is nonzero afterwards only where the equalizer set
    // it.
    fromPriors.assign(c.layout.frames, 0);
    options.fromPriors = &fromPriors;
    equalizeFramesInto(SymbolsIn, c.layout, c.probes, channel, c.alphabet, options, again);
}

// A kept channel that does not fit the checked stream would lead the equalizer's look-ups
// astray: its sizes and span are those estimateChannel gives for this layout.
void checkKeptChannel(const Checked& c, const ProbeChannel& ch) {
    const auto [L, rows, cols] = channelShape(c);
    // The order of the tests matters: times[0] is read only once times is known to have `cols`
    // entries, and cols is at least 1. The span rule is the one estimateChannel keeps, that one
    // probe window must see only probe symbols through all delays. With L = 15, delays -4 .. 11
    // need 11 + 4 = 15 and fit, while -4 .. 12 do not.
    const bool fits =
        ch.maxDelay == L && ch.taps.rows == rows && ch.taps.cols == cols &&
        ch.taps.data.size() == rows * cols && ch.times.size() == cols &&
        ch.firstDelay <= ch.lastDelay && ch.firstDelay >= -L && ch.lastDelay <= L &&
        std::max<std::ptrdiff_t>(ch.lastDelay, 0) + std::max<std::ptrdiff_t>(-ch.firstDelay, 0) <=
            L &&
        ch.tapCount >= 1 &&
        ch.tapCount <= static_cast<std::size_t>(ch.lastDelay - ch.firstDelay + 1) &&
        std::isfinite(ch.noiseVariance) && ch.noiseVariance >= 0 && std::isfinite(ch.tapNoise) &&
        ch.tapNoise >= 0 && std::isfinite(ch.times[0]);
    // Starting from `fits` keeps the loop from indexing times whose size was found wrong.
    bool increasing = fits;
    for (std::size_t k = 1; increasing && k < cols; ++k)
        increasing = ch.times[k] > ch.times[k - 1] && std::isfinite(ch.times[k]);
    if (!increasing)
        raise(ids::kSizeMismatch,
              "equalizeWithDataPriorsInto: the kept channel was not estimated from a stream of " +
                  std::to_string(c.layout.frames) + " data frames of this record.");
    checkFinite(ch.taps.data, "the kept channel");
}

}  // namespace

// Writes the frames equalized from priors to `again` and marks them in fromPriors; merging them
// into an earlier result is left to the caller. The kept channel is checked for shape, span and
// finite values only, so the caller must pair `state` with the stream it was estimated from.
void equalizeWithDataPriorsInto(const CVec& SymbolsIn, const Milstd& milstd,
                                const EqualizeState& state, const DataPriors& priors,
                                EqualizeResult& again, std::vector<char>& fromPriors) {
    Checked c = check(SymbolsIn, milstd);
    fromPriors.assign(c.layout.frames, 0);
    // With no frame flagged, `again` is emptied rather than left with an earlier call's content,
    // fromPriors is all zero, and the kept channel is not looked at.
    if (!checkPriors(c, priors, nullptr)) {
        again.out.clear();
        again.noiseVariance.clear();
        again.channelEstimate = CMat{};
        again.tracked.clear();
        return;
    }
    checkKeptChannel(c, state.channel);
    equalizeFromPriors(SymbolsIn, c, state.channel, priors, again, fromPriors);
}

// Starts from a copy of `base` and overwrites symbols and noise variances only in the frames
// marked in fromPriors. Everything else in the result, such as channelEstimate and tracked, stays
// as in `base`.
EqualizeResult equalizeWithDataPriors(const CVec& SymbolsIn, const Milstd& milstd,
                                      const EqualizeResult& base, const DataPriors& priors) {
    Checked c = check(SymbolsIn, milstd);
    const std::size_t F = c.layout.frames;
    EqualizeResult res = base;
    if (!checkPriors(c, priors, &base)) return res;
    const ProbeChannel channel = estimateChannel(SymbolsIn, c.layout, c.probes);
    EqualizeResult again;
    std::vector<char> fromPriors;
    equalizeFromPriors(SymbolsIn, c, channel, priors, again, fromPriors);
    const std::size_t U = c.layout.data;
    for (std::size_t f = 0; f < F; ++f)
        if (fromPriors[f]) {
            // Frame f owns entries f * U .. f * U + U - 1 of both arrays; with U = 256, frame 2 is
            // 512 .. 767.
            std::copy_n(again.out.begin() + static_cast<std::ptrdiff_t>(f * U), U,
                        res.out.begin() + static_cast<std::ptrdiff_t>(f * U));
            std::copy_n(again.noiseVariance.begin() + static_cast<std::ptrdiff_t>(f * U), U,
                        res.noiseVariance.begin() + static_cast<std::ptrdiff_t>(f * U));
        }
    return res;
}

namespace {

// Turns a channel given by the caller into the ProbeChannel that estimateChannel would otherwise
// supply, after checking its shape, times and values. `truth` may be null; it is only passed on in
// the options.
EqualizeResult withChannel(const Checked& c, const CVec& SymbolsIn, const CMat& channel,
                           const RVec& times, double noiseVariance, DataAlphabet& alphabet,
                           const SymbolChannel* truth) {
    ProbeChannel pc;
    const auto [L, rows, cols] = channelShape(c);
    pc.maxDelay = L;
    if (channel.rows != rows || channel.cols != cols || channel.data.size() != rows * cols ||
        times.size() != cols)
        raise(ids::kSizeMismatch, "equalizeWithChannel: the channel must have " +
                                      std::to_string(rows) + " rows and " + std::to_string(cols) +
                                      " columns, with one time per column.");
    for (std::size_t k = 1; k < cols; ++k)
        if (!(times[k] > times[k - 1]))
            raise(ids::kBadRecord, "equalizeWithChannel: the times must increase.");
    if (!(noiseVariance >= 0) || !std::isfinite(noiseVariance))
        raise(ids::kBadRecord, "equalizeWithChannel: the noise variance must be finite and >= 0.");
    checkFinite(channel.data, "channel");

    // The taps that matter, trimmed at their weaker end until they fit the probe window.
    RVec power(rows, 0.0);
    // The sum over the probes is not averaged, because the powers are only compared with one
    // another.
    for (std::size_t k = 0; k < cols; ++k)
        for (std::size_t i = 0; i < rows; ++i) power[i] += std::norm(channel(i, k));
    const double top = *std::max_element(power.begin(), power.end());
    // last < first stands for "no row found yet". The first strong row sets both ends and later
    // ones move only `last`: strong rows 3 and 7 give 3 .. 7, with any weak rows between them
    // included.
    std::ptrdiff_t first = 0, last = -1;
    for (std::size_t i = 0; i < rows; ++i)
        if (power[i] > 1e-9 * top) {
            if (last < first) first = static_cast<std::ptrdiff_t>(i);
            last = static_cast<std::ptrdiff_t>(i);
        }
    // An all-zero channel has no row strictly above the threshold; it is given the single row L,
    // which is delay 0.
    if (last < first) first = last = L;
    auto fits = [&] {
        return std::max<std::ptrdiff_t>(last - L, 0) + std::max<std::ptrdiff_t>(L - first, 0) <= L;
    };
    // Always ends with at least one row, since a single delay within -L .. L fits. With L = 15,
    // rows 5 .. 24 are delays -10 .. 9 and need 19, so four rows are dropped, each time from the
    // end with less power; on a tie the last row goes.
    while (!fits()) {
        if (power[static_cast<std::size_t>(first)] < power[static_cast<std::size_t>(last)])
            ++first;
        else
            --last;
    }
    pc.firstDelay = first - L;
    pc.lastDelay = last - L;
    pc.taps = CMat(rows, cols);
    for (std::size_t k = 0; k < cols; ++k)
        for (auto i = first; i <= last; ++i)
            pc.taps(static_cast<std::size_t>(i), k) = channel(static_cast<std::size_t>(i), k);
    // Counts every row of the span, weak ones included, whereas estimateChannel counts only the
    // delays it kept.
    pc.tapCount = static_cast<std::size_t>(last - first + 1);
    pc.times = times;
    pc.noiseVariance = noiseVariance;
    pc.tapNoise = 0;
    FrameOptions options;
    options.track = false;
    options.truth = truth;
    return equalizeFrames(SymbolsIn, c.layout, c.probes, pc, alphabet, options);
}

}  // namespace

EqualizeResult equalizeWithChannel(const CVec& SymbolsIn, const Milstd& milstd, const CMat& channel,
                                   const RVec& times, double noiseVariance) {
    Checked c = check(SymbolsIn, milstd);
    return withChannel(c, SymbolsIn, channel, times, noiseVariance, c.alphabet, nullptr);
}

// Samples the channel function at the middle of each probe to build the matrix withChannel
// expects, and also passes the function itself on as the truth.
EqualizeResult equalizeWithSymbolChannel(const CVec& SymbolsIn, const Milstd& milstd,
                                         const SymbolChannel& channel, double noiseVariance) {
    Checked c = check(SymbolsIn, milstd);
    const auto [L, rows, cols] = channelShape(c);
    CMat atProbes(rows, cols);
    RVec times(cols);
    for (std::size_t k = 0; k < cols; ++k) {
        // The middle of a probe of K symbols lies (K - 1) / 2 after its start. For even K this is
        // a half position: K = 48 gives start + 23.5, which `times` keeps while the channel is
        // sampled at start + 23.
        times[k] = static_cast<double>(c.layout.probeStart(k)) +
                   0.5 * (static_cast<double>(c.layout.probe) - 1);
        const auto at = static_cast<std::size_t>(times[k]);
        for (std::ptrdiff_t d = -L; d <= L; ++d)
            atProbes(static_cast<std::size_t>(d + L), k) = channel(at, d);
    }
    return withChannel(c, SymbolsIn, atProbes, times, noiseVariance, c.alphabet, &channel);
}

}  // namespace wf
