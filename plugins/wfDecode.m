% wfDecode  Tail-biting Viterbi decoder: from coded bits or ratios back to the data bits.
%
%   b = wfDecode(DecoderIn, milstd)
%
%   DecoderIn  real column in wfReorder's order, a whole number of interleaver blocks of
%              milstd.interLength values: hard bits (every value exactly 0 or 1) or
%              log-likelihood ratios (positive meaning 0 more likely; 0 an erasure, +-Inf a
%              certainty, NaN refused)
%   milstd     the waveform record of wfSetup (code, puncturing, repetition, block sizes)
%
%   b.out  real column of decoded data bits (0/1), milstd.inputBitsPerInter per block, in the
%          order of wfSend's BitInCodIn. With no channel it equals BitInCodIn exactly.
%
%   Example (tx as in help wfSend, milstd as in help wfSetup):
%     b = wfDecode(tx.CodOutInterIn, milstd);
%     isequal(b.out, tx.BitInCodIn)             % true
%
%   See also wfReorder, wfSoftDemap, wfEqualize.
