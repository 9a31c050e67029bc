% wfFading  Two-path Watterson HF fading channel and white Gaussian noise.
%
%   ch = wfFading(WattersonIn, varWatterson, varShapping)
%
%   WattersonIn   complex column of samples at S = varShapping.oversamplingFactor samples per
%                 symbol (wfPulseShape's out); fs = 19200*S samples/s
%   varWatterson  1x1 struct with exactly these fields:
%     model    the condition: Doppler spread (Hz) and delay of the second path (s)
%                'bom'        0.1 Hz, 0.5 ms      'moderado'   0.5 Hz, 1 ms
%                'ruim'       1 Hz,   2 ms        'muito_ruim' 5 Hz,   5 ms
%     EsNodB   Es/N0 in dB: noise of variance 10^(-EsNodB/10) per complex sample; Inf for none
%     seed     seed of the fading and the noise, a whole number 0..2^32-1
%   varShapping   the shaping settings of wfPulseShape (only oversamplingFactor is read). The
%                 path delay must be a whole number of samples, 19200*S*delay: 'bom',
%                 'moderado' and 'ruim' need S a multiple of 5, 'muito_ruim' takes any S.
%
%   ch.raios               tap gains of path 1 and path 2, N x 2 complex (N input samples)
%   ch.RER                 delay of path 2 in seconds
%   ch.ED                  Doppler spread in Hz
%   ch.WattersonOutAwgnIn  faded signal, N + Dp samples (Dp = 19200*S*RER)
%   ch.noise               the noise added, N + Dp samples
%   ch.AwgnOut             WattersonOutAwgnIn + noise: the received samples
%
%   Random numbers: the fading and the noise come from the host's generator, seeded for this
%   call with rng(seed, 'twister') and restored afterwards, so the same seed gives the same
%   channel and noise and the caller's own random stream is left as it was. wfchain draws the
%   same numbers for the same seed. A caller on the legacy generators (rand('seed', x)) keeps
%   them too, with their seeds. A seed that is not a whole number 0..2^32-1 (NaN, -1, 1.5,
%   2^32, Inf) ends the call with wf:badSeed before the generator is touched. Ctrl-C stops
%   the call (between blocks of samples) and leaves the generator as it was.
%
%   EsNodB Inf means no noise. EsNodB NaN, -Inf or so low that the noise power overflows, and
%   oversamplingFactor 0, end the call with wf:badArgument.
%
%   An unknown model ends the call with "ERRO! Tipo de canal Watterson invalido.".
%
%   Example:
%     sh = struct('rolloffFactor', 0.35, 'pulseDelay', 6, 'oversamplingFactor', 5);
%     w  = struct('model', 'moderado', 'EsNodB', 15, 'seed', 2);
%     ch = wfFading(zeros(1000, 1), w, sh);
%     numel(ch.AwgnOut)            % 1096: 1000 samples plus 96 of path delay
%
%   See also wfPulseShape, wfMatched.
