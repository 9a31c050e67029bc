% wfReorder  De-interleave: put bits (or soft values) back in the encoder's output order.
%
%   r = wfReorder(DeinterleaverIn, milstd)
%
%   DeinterleaverIn  real column, a whole number of interleaver blocks of milstd.interLength
%                    values: wfDemap's DemapOut (hard bits) or wfSoftDemap's out (ratios)
%   milstd           the waveform record of wfSetup (interTable, interLength)
%
%   r.out  real column of the same length in the order of wfSend's CodOutInterIn
%
%   Example (d, milstd and tx as in help wfDemap):
%     r = wfReorder(d.DemapOut, milstd);
%     ber = mean(r.out ~= tx.CodOutInterIn(1:numel(r.out)))
%
%   See also wfDemap, wfDecode.
