// Two-path Watterson fading channel and additive white Gaussian noise.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "core/host.hpp"
#include "core/types.hpp"
#include "shaping/shaping.hpp"

namespace wf {

// Channel settings, members in the host's field order.
struct VarWatterson {
    std::string model;  // "bom", "moderado", "ruim" or "muito_ruim"
    double EsNodB = 20;
    double seed = 0;
};

struct FadingResult {
    CMat raios;  // N x 2 tap gains
    double RER = 0;
    double ED = 0;
    CVec WattersonOutAwgnIn;
    CVec noise;
    CVec AwgnOut;
};

// wfFading(host, WattersonIn, varWatterson, varShapping): two Watterson paths, the second D
// samples later, and complex Gaussian noise.
//   WattersonIn   N complex samples at S samples per symbol (19200 symbols/s).
//   varWatterson  model "bom" (Doppler spread ED 0.1 Hz, path delay RER 0.5 ms), "moderado"
//                 (0.5 Hz, 1 ms), "ruim" (1 Hz, 2 ms) or "muito_ruim" (5 Hz, 5 ms), compared
//                 exactly ("ERRO! Tipo de canal Watterson invalido." for any other); EsNodB
//                 the Es/N0 in dB, noise of variance 10^(-EsNodB/10) per complex sample (Inf:
//                 none; NaN, -Inf and values whose noise power overflows are refused,
//                 wf:badArgument); seed a whole number 0 .. 4294967295 (wf:badSeed), the seed of
//                 the fading and the noise.
//   varShapping   oversamplingFactor S: RER*19200*S must be whole ("ERRO! Superamostragem
//                 incompativel com o atraso entre raios Watterson desejado."), so D = RER*S*19200;
//                 S = 0 is refused (wf:badArgument).
// Each path is a sum of 20 sinusoids of random amplitude (-3 dB in all) and frequency (standard
// deviation ED/2); the draws come from the host (rows of path 1, rows of path 2, then the two
// noise columns) and its generator is restored on every way out; the host may stop a long call
// between blocks (Interrupted). Returns raios (the N x 2 tap gains), RER, ED,
// WattersonOutAwgnIn (the faded signal, N + D samples), noise and AwgnOut (their sum).
FadingResult wfFading(Host& host, const CVec& WattersonIn, const VarWatterson& varWatterson,
                      const VarShapping& varShapping);

struct ChannelPaths {
    double RER = 0;
    double ED = 0;
};

// Room for wfFading's columns: raios (2N samples, path 1's gains then path 2's) and
// WattersonOutAwgnIn, noise and AwgnOut (M = N + D samples each).
struct FadingRoom {
    cplx* raios = nullptr;
    cplx* WattersonOutAwgnIn = nullptr;
    cplx* noise = nullptr;
    cplx* AwgnOut = nullptr;
};
using FadingRoomFn = std::function<FadingRoom(std::size_t N, std::size_t M)>;

// wfFading (bit for bit: the same draws, sums and refusals) writing its columns into room the
// caller makes when their lengths are known: room(N, M) is called once, after every refusal and
// every draw, with the generator still held, and may throw (the generator is restored). Each
// column is written whole, unless the host stops the call (Interrupted): then the room is left
// partly written. Returns RER and ED.
ChannelPaths wfFadingInto(Host& host, std::span<const cplx> WattersonIn,
                          const VarWatterson& varWatterson, const VarShapping& varShapping,
                          const FadingRoomFn& room);

struct AwgnOutResult {
    double RER = 0;
    double ED = 0;
    CVec AwgnOut;
};

// wfFading's AwgnOut (bit for bit: the same draws, sums and refusals) with RER and ED, without
// building the tap gains, the faded signal and the noise columns: for callers that need only
// the channel's output.
AwgnOutResult wfFadingAwgnOut(Host& host, const CVec& WattersonIn, const VarWatterson& varWatterson,
                              const VarShapping& varShapping);

// Room the channel's in-place form works in; a caller that keeps it between calls (one per
// thread) has it allocated once.
struct ChannelScratch {
    RVec u, v;     // the noise columns: u whole, v a chunk at a time
    CVec history;  // the last inputs, which path 2 reads after the outputs overwrote them
};

// wfFadingAwgnOut on `signal` in place: on return it holds AwgnOut (its N samples grown to
// N + D; with room for them reserved beforehand nothing is allocated). The same draws in the
// same order, the v column in chunks as the outputs reach it (a host whose consecutive draws
// continue one stream, as every host's do, gives the same column). Refusals come before the
// signal is touched and leave it as it was; a call stopped by the host (Interrupted), or a host
// that fails a draw, leaves it partly overwritten.
ChannelPaths wfFadingAwgnOutInPlace(Host& host, CVec& signal, const VarWatterson& varWatterson,
                                    const VarShapping& varShapping, ChannelScratch& scratch);

// What a condition makes of the two paths at the given oversampling, for other fading
// generators: Doppler spread ED (Hz), delay RER (s), the sample rate, the second path's delay in
// samples and each path's mean power. Refuses an unknown model and an oversampling that does not
// make the delay a whole number of samples with wfFading's messages.
struct WattersonPaths {
    double ED = 0, RER = 0, sampleRate = 0;
    std::size_t delay = 0;
    double pathPower = 0;
};
WattersonPaths wattersonPaths(const std::string& model, const VarShapping& varShapping);

}  // namespace wf
