% wfSetup  Build the waveform record (every size and table of the waveform) from its settings.
%
%   milstd = wfSetup(varmilstd)
%
%   varmilstd is a 1x1 struct with exactly these fields, in any order:
%     modointer   interleaver mode: 'ultrashort', 'short', 'medium' or 'long'
%                 (1, 4, 16 or 64 data frames of 2176 symbols per interleaver block)
%     M           superframes in the preamble, 1..32; must be 1 when N_fixa is 1
%     N_tlc       TLC blocks of 256 symbols at the start of the preamble, 0..255
%     N_fixa      fixed subsection of a superframe in Walsh symbols, 1 or 9
%     codLength   constraint length K of the code: 7 (polynomials 133, 171 octal) or 9 (561, 753)
%     nFrames     kept for the caller (not used; wfSend takes its own nframe)
%     seed        kept for the caller (not used; wfSend takes its own seed)
%
%   milstd is a struct of 22 fields, read by every later block and never changed:
%     symbolRate 19200 symbols/s; bitsToSym 2 bits per data symbol; mapper, demapper (4x1,
%     0-based); constellation (8x1 complex, 8-PSK); dataFramesPerInter; interLength (coded bits
%     per interleaver block); inputBitsPerInter (data bits per block); interIncrement; codeRate
%     0.75; codLength; genPolinomials (1x2, octal digits); puncturingMask (6x1); repFactor 1;
%     dataLength 2176 and probeLength 272 symbols; scrambler (2176x1, values 0..7);
%     preambleFrame (preambleLength x 1 complex); preambleLength = 256*N_tlc +
%     M*(256*N_fixa + 2304) symbols; probeFrame, probeShiftFrame (272x1 complex);
%     interTable (interLength x 1, a permutation of 1..interLength).
%
%   A refused setting ends the call with the waveform's own message, e.g.
%   "ERRO! Modo interleaving inválido (varmilstd.modointer)."
%
%   Example:
%     varmilstd = struct('modointer', 'short', 'M', 1, 'N_tlc', 0, 'N_fixa', 1, ...
%                        'codLength', 7, 'nFrames', 1, 'seed', 0);
%     milstd = wfSetup(varmilstd);
%     milstd.interLength          % 17408 coded bits per interleaver block
%
%   See also wfSend, wfFrameAlign, wfUnpack, wfDemap, wfReorder.
