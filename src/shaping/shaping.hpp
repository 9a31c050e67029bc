// Root-raised-cosine design, transmit shaping and matched filtering.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "core/host.hpp"
#include "core/types.hpp"

namespace wf {

// Pulse-shaping settings, members in the host's field order.
struct VarShapping {
    double rolloffFactor = 0.35;    // beta, not 0
    double pulseDelay = 6;          // D, half the pulse span in symbol periods
    double oversamplingFactor = 4;  // S, samples per symbol
};

// A setting as messages show it: every digit it needs, and NaN, Inf and -Inf as the host writes
// them.
std::string settingText(double x);

// Raw root-raised-cosine pulse: a row of 2*S*D + 1 taps at t = k/S - D.
RVec rrc_fir(double rolloffFactor, double pulseDelay, double oversamplingFactor);

// The tap count 2*S*D + 1, refused as a host size (not whole, negative, above 2147483647).
std::size_t rrcTapCount(double pulseDelay, double oversamplingFactor);

// rrc_fir scaled to unit energy: the taps both filters use. Settings whose pulse is not finite
// (rolloffFactor 0, denormal, +-1e308 or NaN; oversamplingFactor 0) are refused (kBadArgument).
RVec unitEnergyPulse(const VarShapping& s);

struct PulseShapeResult {
    RVec filter;  // row
    CVec out;
};

// wfPulseShape(ShappingIn, varShapping): zero insertion to S samples per symbol (symbol i at
// sample i*S) and the full convolution with the unit-energy root-raised-cosine pulse.
//   ShappingIn   N complex symbols, any N >= 0.
//   varShapping  rolloffFactor beta whose pulse is finite (0, denormals, +-1e308 and NaN are
//                refused: wf:badArgument); pulseDelay D and oversamplingFactor S with 2*S*D + 1
//                taps a host size (Coder:MATLAB:NonIntegerInput, wf:negativeSize,
//                Coder:MATLAB:pmaxsize); with N > 0, S a whole number >= 1
//                (Coder:MATLAB:NonIntegerInput, wf:indexOutOfRange for S = 0).
//   host         where given, may stop a long call between two pieces of the filter
//                (Interrupted).
// The upsampled signal must be longer than the pulse unless the result is one sample
// (Coder:toolbox:conv_dynamicVectorOrientation). Returns `filter` (the 2*S*D + 1 taps) and
// `out`, N*S + 2*S*D samples.
PulseShapeResult wfPulseShape(const CVec& ShappingIn, const VarShapping& varShapping,
                              Host* host = nullptr);

// wfPulseShape's `out` into `out`, whose room is reused (a caller that keeps it between calls
// has it allocated once), with room for `extra` samples more (a channel that then grows the
// signal in place); the same checks and refusals, `out` untouched by a refusal.
void wfPulseShapeInto(const CVec& ShappingIn, const VarShapping& varShapping, CVec& out,
                      Host* host = nullptr, std::size_t extra = 0);

// wfPulseShape's `out` into room the caller makes once its length is known: room(length) is
// called once, after every refusal, and returns storage for `length` samples, written whole
// (unless the host stops the call: Interrupted). Returns the filter.
RVec wfPulseShapeTo(std::span<const cplx> ShappingIn, const VarShapping& varShapping,
                    const std::function<cplx*(std::size_t)>& room, Host* host = nullptr);

struct MatchedResult {
    RVec filter;  // row
    double filterDelay = 0;
    CVec out;
};

// wfMatched(MatchedFilterIn, varShapping): the full convolution with the same unit-energy pulse
// (symmetric, so its own time reverse).
//   MatchedFilterIn  M complex samples.
//   varShapping      as for wfPulseShape (S = 0 refused: wf:badArgument); the tap count is
//                    checked before the pulse is built.
//   host             as for wfPulseShape.
// M must exceed the tap count unless the result is one sample
// (Coder:toolbox:conv_dynamicVectorOrientation). Returns `filter`, `filterDelay` (pulseDelay, in
// symbol periods) and `out`, M + 2*S*D samples.
MatchedResult wfMatched(const CVec& MatchedFilterIn, const VarShapping& varShapping,
                        Host* host = nullptr);

// wfMatched's `out` into room the caller makes once its length is known, as wfPulseShapeTo;
// returns the filter (filterDelay is pulseDelay).
RVec wfMatchedTo(std::span<const cplx> MatchedFilterIn, const VarShapping& varShapping,
                 const std::function<cplx*(std::size_t)>& room, Host* host = nullptr);

}  // namespace wf
