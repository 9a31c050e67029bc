% wfEqualize  Probe-aided channel estimate and MMSE equalizer of the data frames.
%
%   eq = wfEqualize(SymbolsIn, milstd)
%
%   SymbolsIn  complex column, one value per symbol from the frame start (wfSymbolTiming's
%              out): preamble, probe 0, then at least one data frame and its probe; every
%              value finite; a trailing partial frame is ignored
%   milstd     the waveform record of wfSetup
%
%   eq.out             equalized data symbols laid out as wfUnpack's out (F frames of 2176),
%                      unbiased: a symbol sent as x arrives as x plus noise
%   eq.channelEstimate symbol-spaced channel at every probe, complex, 257 x (F+1): row r is
%                      the tap at delay r - 129 symbols (-128..128), column k probe k - 1
%                      (probe 0 follows the preamble); taps judged insignificant are 0
%   eq.noiseVariance   variance of the noise left on each output symbol, F*2176 x 1; large
%                      in a deep fade, so wfSoftDemap discounts those symbols
%
%   Use eq.out wherever wfUnpack's out goes (wfDemap, wfSoftDemap).
%
%   Example (t and milstd as in help wfSymbolTiming):
%     eq  = wfEqualize(t.out, milstd);
%     llr = wfSoftDemap(eq.out, milstd, eq.noiseVariance);
%
%   See also wfUnpack, wfSoftDemap, wfDecode.
