// Probe-aided channel estimation and equalization of the data frames.
//
// wfEqualize(SymbolsIn, milstd)
//   SymbolsIn  the out of wfSymbolTiming: one value per symbol from the frame start (preamble,
//              probe 0, then data frame and probe repeated). At least one complete period of
//              data frame and probe must follow the preamble and probe 0; a trailing partial
//              period is ignored, as wfUnpack ignores it. Every value must be finite.
//   milstd     the waveform record. Read: preambleLength, probeLength, dataLength (sizes;
//              dataLength >= 1, probeLength >= 2), preambleFrame (preambleLength symbols),
//              probeFrame (probeLength symbols: a sequence of period N < probeLength with a
//              perfect periodic autocorrelation, repeated), probeShiftFrame (the same sequence
//              started later), sent after data frames 63, 127, ...
//
// Method. The last N symbols of every probe window (shifted so as to see only probe symbols
// through the channel) form a circular convolution of the probe's base with the channel, so a
// circular correlation gives the least-squares estimate of every symbol-spaced tap whose delay
// lies in -(K-N) .. K-N (K = probeLength). The taps kept are those whose power, averaged over
// all probes, stands clear of the noise floor and of 1e-3 of the total; delays that the period
// leaves ambiguous (d or d - N) are told apart by reading every probe through the window that
// sees only probe symbols under each reading: under the wrong one it reaches into the data and
// the taps lose most of their power there. The noise variance comes from the least-squares
// residual of the probe windows. Between the probes every tap follows the cubic through its
// estimates at the four nearest probes (two before the frame, two after; a quadratic for the
// first and last frames, a line when the stream has a single frame). Each data frame is then
// equalized as one block of data frame plus probe, which the identical probe symbols on both
// sides make exactly circular for the channel's span, by a frequency-domain MMSE equalizer
// with soft decision feedback (up to two passes more, fewer when the decisions settle): each
// pass takes the symbols' soft estimates out of the block through the channel as it changes
// symbol by symbol, filters the rest with the MMSE filter of the channel's mean and puts each
// symbol's own part back. Where the channel changes too much over a frame for one mean to
// stand for it, the frame is cut into up to four parts, each filtered with its own mean; the
// filter's regularisation also allows for the change it meets over its own length (large
// near a spectral null), which keeps it from ringing through a null that moves.
#pragma once

#include "core/types.hpp"
#include "setup/records.hpp"

namespace wf {

struct EqualizeResult {
    CVec out;              // equalized data symbols, laid out as wfUnpack's out
    CMat channelEstimate;  // one column per probe, one row per symbol-spaced delay
    RVec noiseVariance;    // estimated noise variance of every data symbol after equalization
};

// out: F * dataLength symbols, data frame after data frame, scaled so that a symbol sent as x
//      arrives as x plus noise (no bias).
// channelEstimate: 2(K-N)+1 rows and F+1 columns; row r (0-based) holds the tap at delay
//      r - (K-N) symbols (for the waveform's probe: rows 1..257 are delays -128..128), column k
//      the estimate at probe k (probe 0 follows the preamble). Taps judged insignificant are 0.
//      A negative delay is a path that arrives before the one frame synchronisation locked to.
// noiseVariance: F * dataLength values, the variance of the noise left on each output symbol.
EqualizeResult wfEqualize(const CVec& SymbolsIn, const Milstd& milstd);

// The same equalizer given the channel instead of estimating it (a genie for measurements):
// `channel` has the layout of channelEstimate, column k the channel at stream position
// times[k] (0-based symbol index in SymbolsIn, fractional allowed), and noiseVariance the
// noise per received symbol. Taps whose power is below 1e-9 of the largest are ignored.
EqualizeResult equalizeWithChannel(const CVec& SymbolsIn, const Milstd& milstd, const CMat& channel,
                                   const RVec& times, double noiseVariance);

}  // namespace wf
