% wfSend  Send random data: encode, interleave, map, scramble and multiplex with preamble and probes.
%
%   tx = wfSend(milstd, nframe, seed)
%
%   milstd   the waveform record of wfSetup
%   nframe   interleaver blocks to send, a whole number >= 0 (0 sends only the preamble and
%            probe 0); each block is milstd.dataFramesPerInter data frames
%   seed     seed of the data bits, a whole number 0..2^32-1
%
%   tx is a struct of 9 columns, one per stage of the sender:
%     BitInCodIn            data bits (0/1), nframe*inputBitsPerInter
%     CodOutInterIn         coded bits after the tail-biting punctured encoder (rate 3/4)
%     InterOutMapIn         the coded bits after the interleaver
%     MapOutScrambIn        8-PSK point of every bit pair (0, 2, 4, 6: QPSK on 8-PSK)
%     ScrambOutMultiplexIn  the points after the scrambler, 0..7
%     ComplexPSKSymbols     the data symbols (complex, unit energy)
%     ModConstellation      a copy of milstd.constellation
%     ProbeInfo             1 for a known symbol (preamble, probe), 0 for a data symbol
%     MultiplexOut          the transmitted stream (complex): preamble, probe 0, then every
%                           data frame of 2176 symbols followed by a probe of 272
%
%   Random numbers: the data bits come from the host's generator, seeded for this call with
%   rng(seed, 'twister') and restored afterwards, so the same seed gives the same bits and the
%   caller's own random stream is left as it was. wfchain draws the same numbers for the same
%   seed, so its figures match a run through the plug-ins. A caller on the legacy generators
%   (rand('seed', x)) keeps them too, with their seeds. A seed that is not a whole number
%   0..2^32-1 (NaN, -1, 1.5, 2^32, Inf) ends the call with wf:badSeed before the generator is
%   touched. Ctrl-C stops the call and leaves the generator as it was.
%
%   Example:
%     milstd = wfSetup(struct('modointer', 'short', 'M', 1, 'N_tlc', 0, 'N_fixa', 1, ...
%                             'codLength', 7, 'nFrames', 1, 'seed', 0));
%     tx = wfSend(milstd, 1, 5);
%     numel(tx.MultiplexOut)       % 12624 symbols: 0.6575 s at 19200 symbols/s
%
%   See also wfSetup, wfPulseShape, wfDecode.
