% wfSoftDemap  Descramble and give one log-likelihood ratio per bit instead of hard bits.
%
%   s = wfSoftDemap(DemodulatorIn, milstd, noiseVariance)
%
%   DemodulatorIn  complex column of data symbols (wfUnpack's or wfEqualize's out), a whole
%                  number of data frames of milstd.dataLength symbols
%   milstd         the waveform record of wfSetup
%   noiseVariance  the noise variance E|n|^2 per symbol: one value for all symbols or one per
%                  symbol (wfEqualize's noiseVariance); finite and > 0. Without a channel
%                  estimate use 10^(-EsNodB/10).
%
%   s.out  real column, bitsToSym (2) ratios per symbol in wfDemap's DemapOut order:
%          ln P(bit = 0 | y) / P(bit = 1 | y), positive meaning 0 more likely; a symbol that
%          is not finite gives ratios of 0
%
%   Example (eq and milstd as in help wfEqualize):
%     s = wfSoftDemap(eq.out, milstd, eq.noiseVariance);
%     bits = wfDecode(wfReorder(s.out, milstd).out, milstd);
%
%   See also wfDemap, wfReorder, wfDecode.
