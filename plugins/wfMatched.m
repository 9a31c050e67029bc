% wfMatched  Receive matched filter: the transmit root-raised-cosine pulse again.
%
%   m = wfMatched(MatchedFilterIn, varShapping)
%
%   MatchedFilterIn  complex column of received samples (wfFading's AwgnOut)
%   varShapping      the shaping settings of wfPulseShape (rolloffFactor, pulseDelay,
%                    oversamplingFactor)
%
%   m.filter       the unit-energy pulse, a 1 x (2*S*D + 1) row
%   m.filterDelay  the delay of one filter in symbol periods (pulseDelay); both filters
%                  together put a symbol's peak 2*S*D samples after its upsampled position
%   m.out          the full convolution: numel(MatchedFilterIn) + 2*S*D samples, not decimated
%
%   A rolloffFactor whose pulse is not finite (0, a denormal, +-1e308, NaN) or an
%   oversamplingFactor of 0 ends the call with wf:badArgument. Ctrl-C stops a long call
%   between pieces of the filter.
%
%   Example (sh and r as in help wfPulseShape):
%     m = wfMatched(r.out, sh);
%     m.filterDelay                % 6
%     numel(m.out)                 % 63240 = 63180 + 60
%
%   See also wfPulseShape, wfFrameAlign, wfSymbolTiming.
