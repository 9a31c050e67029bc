// Probe-aided channel estimation and equalization of the data frames.
//
// wfEqualize(SymbolsIn, milstd)
//   SymbolsIn  the out of wfSymbolTiming: one value per symbol from the frame start (preamble,
//              probe 0, then data frame and probe repeated). At least one complete period of
//              data frame and probe must follow the preamble and probe 0; a trailing partial
//              period is ignored, as wfUnpack ignores it. Every value must be finite
//              (wf:nonFiniteInput) with real and imaginary parts of at most 1e100 in magnitude
//              (wf:badArgument): beyond, the sums of powers would overflow.
//   milstd     the waveform record. Read: preambleLength, probeLength, dataLength (sizes;
//              dataLength >= 1, probeLength >= 2), preambleFrame (preambleLength symbols),
//              probeFrame (probeLength symbols: a sequence of period N < probeLength with a
//              perfect periodic autocorrelation, repeated), probeShiftFrame (the same sequence
//              started later), sent after data frames 63, 127, ...
//
// Method (docs/equalizer.md): least-squares taps at every probe by circular correlation with
// the probe's base, delays the period leaves ambiguous told apart through each reading's clean
// window, the noise variance from the probe windows' residual; between the probes each tap
// follows the cubic through its estimates at the four nearest probes; each data frame with the
// following probe is one circular block, equalized in the frequency domain by an MMSE filter
// with soft decision feedback (up to two passes more), cut into up to four parts where the
// channel changes too much over the frame for one mean to stand for it. Where the channel turns
// faster than the polynomial follows, the taps are re-estimated at every symbol from the trusted
// decisions, and each pass detects the symbols through them: jointly along the chains that the
// two strongest taps couple, then each read with the others cancelled.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "core/types.hpp"
#include "equalizer/channel_estimate.hpp"
#include "setup/records.hpp"

namespace wf {

struct EqualizeResult {
    CVec out;              // equalized data symbols, laid out as wfUnpack's out
    CMat channelEstimate;  // one column per probe, one row per symbol-spaced delay
    RVec noiseVariance;    // estimated noise variance of every data symbol after equalization
    // Per data frame, whether its taps were tracked between the probes (not in the host's
    // record: for a receiver that works on from here, as equalizeWithDataPriors does).
    std::vector<char> tracked;
};

// out: F * dataLength symbols, data frame after data frame, scaled so that a symbol sent as x
//      arrives as x plus noise (no bias).
// channelEstimate: 2(K-N)+1 rows and F+1 columns; row r (0-based) holds the tap at delay
//      r - (K-N) symbols (for the waveform's probe: rows 1..257 are delays -128..128), column k
//      the estimate at probe k (probe 0 follows the preamble). Taps judged insignificant are 0.
//      A negative delay is a path that arrives before the one frame synchronisation locked to.
// noiseVariance: F * dataLength values, the variance of the noise left on each output symbol.
EqualizeResult wfEqualize(const CVec& SymbolsIn, const Milstd& milstd);
// The same into `result`, whose columns keep their room for the next call (a sweep thread's);
// the same errors, after which its contents are unspecified.
void wfEqualizeInto(const CVec& SymbolsIn, const Milstd& milstd, EqualizeResult& result);

// What the equalizer estimated of a stream besides its result, kept for equalizing the same
// stream again (equalizeWithDataPriorsInto): the channel at the probes.
struct EqualizeState {
    ProbeChannel channel;
};

// wfEqualizeInto, the channel it estimated kept in `state` (the same result and errors).
void wfEqualizeInto(const CVec& SymbolsIn, const Milstd& milstd, EqualizeResult& result,
                    EqualizeState& state);

// The state alone, the channel estimated as wfEqualize estimates it (the same errors).
EqualizeState equalizeState(const CVec& SymbolsIn, const Milstd& milstd);

// The same equalizer given the channel instead of estimating it (a genie for measurements):
// `channel` has the layout of channelEstimate, column k the channel at stream position
// times[k] (0-based symbol index in SymbolsIn, fractional allowed), and noiseVariance the
// noise per received symbol. Taps whose power is below 1e-9 of the largest are ignored.
EqualizeResult equalizeWithChannel(const CVec& SymbolsIn, const Milstd& milstd, const CMat& channel,
                                   const RVec& times, double noiseVariance);

// The channel at every symbol: the tap at `delay` (-(K-N) .. K-N) for 0-based symbol `symbol`
// of SymbolsIn.
using SymbolChannel = std::function<cplx(std::size_t symbol, std::ptrdiff_t delay)>;

// The same equalizer given the channel at every symbol (the per-symbol genie): the taps kept
// are chosen as equalizeWithChannel chooses them from the channel at the probes' centres, and
// every pass cancels through the true taps as they change symbol by symbol.
EqualizeResult equalizeWithSymbolChannel(const CVec& SymbolsIn, const Milstd& milstd,
                                         const SymbolChannel& channel, double noiseVariance);

// Priors of the data symbols for equalizeWithDataPriors: a mean and a variance for every data
// symbol (wfUnpack's layout, F * dataLength each), and the frames to equalize again with them.
struct DataPriors {
    CVec mean;               // finite
    RVec variance;           // finite, >= 0; below trust * Es the symbol counts as known
    std::vector<char> redo;  // F flags: frame f + 1 is equalized again where redo[f] is set
    double trust = 0.5;      // above 0
};

// wfEqualize again with the data symbols' priors (the decoder's decisions re-encoded): the
// frames flagged in priors.redo are equalized anew, the others keep base's figures. A frame
// whose channel is tracked takes its taps from the trusted priors, where a stretch of turned
// decisions no longer misleads them, and reads every symbol through those taps with its own
// prior left out of its estimate; a frame that is not tracked would come out as from wfEqualize
// and keeps base's figures (its first pass tells, and nothing more is done).
// `base` is wfEqualize's result for the same SymbolsIn and milstd (its sizes checked).
EqualizeResult equalizeWithDataPriors(const CVec& SymbolsIn, const Milstd& milstd,
                                      const EqualizeResult& base, const DataPriors& priors);

// The frames of equalizeWithDataPriors that come from their priors, equalized through the
// channel that wfEqualizeInto kept in `state` for the same SymbolsIn and milstd (its sizes
// checked, wf:sizeMismatch) instead of estimating it again: `again` holds the frames flagged in
// priors.redo (the others are 0) and fromPriors[f] is set where frame f + 1 came from its
// priors. Those frames, out and noiseVariance, are what equalizeWithDataPriors puts over the
// base; nothing is equalized (again empty, no flag set) where no frame is flagged. The same
// refusals of the priors as equalizeWithDataPriors; `again` keeps its room.
void equalizeWithDataPriorsInto(const CVec& SymbolsIn, const Milstd& milstd,
                                const EqualizeState& state, const DataPriors& priors,
                                EqualizeResult& again, std::vector<char>& fromPriors);

}  // namespace wf
