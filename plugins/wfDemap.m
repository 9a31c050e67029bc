% wfDemap  Descramble the data symbols, decide each one and turn it back into bits.
%
%   d = wfDemap(DemodulatorIn, milstd)
%
%   DemodulatorIn  complex column of data symbols (wfUnpack's out or wfEqualize's out), a whole
%                  number of data frames of milstd.dataLength symbols
%   milstd         the waveform record of wfSetup
%
%   d.DemodOutDemapIn  the decided point k = 0..3 of every symbol after descrambling (the
%                      QPSK point exp(1j*2*pi*k/4), which is 8-PSK point 2k)
%   d.DemapOut         their bits, bitsToSym (2) per symbol, most significant first: the
%                      interleaved coded bits, hard decisions (0/1)
%
%   Example (u and milstd as in help wfUnpack, tx as in help wfSend):
%     d = wfDemap(u.out, milstd);
%     sent = tx.MapOutScrambIn / 2;                 % the points k sent
%     ser = mean(d.DemodOutDemapIn ~= sent(1:numel(d.DemodOutDemapIn)))
%
%   See also wfUnpack, wfReorder, wfSoftDemap.
