% wfUnpack  Take the data frames out of the symbol stream, without preamble and probes.
%
%   u = wfUnpack(SymbolsIn, milstd)
%
%   SymbolsIn  complex column, one value per symbol from the frame start (wfSymbolTiming's out)
%   milstd     the waveform record of wfSetup (preambleLength, probeLength, dataLength)
%
%   u.out  complex column of the data symbols, data frame after data frame (2176 symbols each);
%          a last period of data frame and probe that is not complete is left out whole, even
%          when its data frame is
%
%   Example (t and milstd as in help wfSymbolTiming):
%     u = wfUnpack(t.out, milstd);
%     numel(u.out) / milstd.dataLength       % data frames received
%
%   See also wfSymbolTiming, wfDemap, wfEqualize.
