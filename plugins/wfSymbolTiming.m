% wfSymbolTiming  Take one sample per symbol from the frame start on.
%
%   t = wfSymbolTiming(SymbolTimingIn, FrameStartSample, varShapping)
%
%   SymbolTimingIn    complex column of matched-filter samples (wfMatched's out)
%   FrameStartSample  1-based sample of the first symbol, a whole number >= 1 (wfFrameAlign's
%                     result; its empty "not found" result is refused here)
%   varShapping       the shaping settings of wfPulseShape
%
%   t.out  complex column, one value per symbol: every S-th sample from FrameStartSample on,
%          as many as the input holds symbols once 2*S*D samples are set aside at both ends
%          (picks past the end read zeros)
%
%   Example (m, milstd and sh as in help wfFrameAlign):
%     start = wfFrameAlign(m.out, milstd, sh);
%     t = wfSymbolTiming(m.out, start, sh);
%
%   See also wfFrameAlign, wfUnpack, wfEqualize.
