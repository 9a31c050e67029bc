% wfFrameAlign  Find the frame's first sample by Pearson correlation with the preamble.
%
%   start = wfFrameAlign(SincroFrameIn, milstd, varShapping)
%
%   SincroFrameIn  complex column of matched-filter samples (wfMatched's out), at least
%                  1023*S samples (S = varShapping.oversamplingFactor)
%   milstd         the waveform record of wfSetup (its first 512 preamble symbols are used)
%   varShapping    the shaping settings of wfPulseShape
%
%   start is the 1-based sample index of the frame start among the 512*S candidates, or []
%   (a 0x1 column) when no correlation is defined (for example an all-zero input). It is not a
%   struct. With no channel the start is 2*S*D + 1; through a fading channel it may lock to
%   the second path, 19200*S*RER samples later.
%
%   Example (milstd and sh as in help wfSend and help wfPulseShape):
%     m = wfMatched(wfPulseShape(tx.MultiplexOut, sh).out, sh);
%     start = wfFrameAlign(m.out, milstd, sh)    % 61 for S = 5, D = 6
%
%   See also wfMatched, wfSymbolTiming.
