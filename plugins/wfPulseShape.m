% wfPulseShape  Upsample the symbols and filter them with a root-raised-cosine pulse.
%
%   r = wfPulseShape(ShappingIn, varShapping)
%
%   ShappingIn   complex column of symbols (wfSend's MultiplexOut); a real column is taken as
%                complex with zero imaginary parts
%   varShapping  1x1 struct with exactly these fields:
%     rolloffFactor       roll-off beta of the pulse, not 0 (0.35 is usual)
%     pulseDelay          D, half the pulse span in symbol periods (a whole number of samples)
%     oversamplingFactor  S, samples per symbol, a whole number >= 1
%
%   r.filter  the unit-energy pulse, a 1 x (2*S*D + 1) row
%   r.out     the stream at S samples per symbol (zeros inserted, then filtered): a column of
%             S*numel(ShappingIn) + 2*S*D samples, delayed by D symbol periods
%
%   The input must be longer than the pulse at S samples per symbol: more than 2*D + 1
%   symbols. A rolloffFactor whose pulse is not finite (0, a denormal, +-1e308, NaN) ends the
%   call with wf:badArgument. Ctrl-C stops a long call between pieces of the filter.
%
%   Example (tx as in help wfSend):
%     sh = struct('rolloffFactor', 0.35, 'pulseDelay', 6, 'oversamplingFactor', 5);
%     r = wfPulseShape(tx.MultiplexOut, sh);
%     size(r.filter)               % 1 x 61
%     numel(r.out)                 % 63180 = 5*12624 + 60
%
%   See also wfMatched, wfFading.
