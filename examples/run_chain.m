% run_chain.m — the whole chain in Octave, one plug-in after the other, every stage kept.
%
%   addpath('build/mex'); run('examples/run_chain.m')
%
% Settings can be preset in the workspace before running: a struct `chain` with any of the
% fields below (mode, K, nframe, seed, model, EsNodB, channelSeed, S, D, beta, plots).
% model may be 'bom', 'moderado', 'ruim', 'muito_ruim', 'awgn' (noise only) or 'none'.

defaults = struct('mode', 'short', 'K', 7, 'nframe', 1, 'seed', 1, 'model', 'moderado', ...
                  'EsNodB', 15, 'channelSeed', 2, 'S', 5, 'D', 6, 'beta', 0.35, ...
                  'plots', true);
if ~exist('chain', 'var'), chain = struct(); end
for f = fieldnames(defaults)'
  if ~isfield(chain, f{1}), chain.(f{1}) = defaults.(f{1}); end
end

varmilstd = struct('modointer', chain.mode, 'M', 1, 'N_tlc', 0, 'N_fixa', 1, ...
                   'codLength', chain.K, 'nFrames', chain.nframe, 'seed', chain.seed);
varShapping = struct('rolloffFactor', chain.beta, 'pulseDelay', chain.D, ...
                     'oversamplingFactor', chain.S);

t = struct();
tic; milstd = wfSetup(varmilstd);                          t.setup = toc;
tic; tx = wfSend(milstd, chain.nframe, chain.seed);        t.send = toc;
tic; shaped = wfPulseShape(tx.MultiplexOut, varShapping);  t.shape = toc;
tic;
switch chain.model
  case 'none'
    received = shaped.out;
  case 'awgn'
    % Noise only: the same noise the channel block adds, 10^(-EsNodB/10) per complex sample.
    rng(chain.channelSeed, 'twister');
    sigma = sqrt(0.5 / 10 ^ (chain.EsNodB / 10));
    received = shaped.out + sigma * complex(randn(size(shaped.out)), randn(size(shaped.out)));
  otherwise
    varWatterson = struct('model', chain.model, 'EsNodB', chain.EsNodB, 'seed', chain.channelSeed);
    faded = wfFading(shaped.out, varWatterson, varShapping);
    received = faded.AwgnOut;
end
t.channel = toc;
tic; matched = wfMatched(received, varShapping);            t.matched = toc;
tic; start = wfFrameAlign(matched.out, milstd, varShapping); t.align = toc;
if isempty(start)
  error('run_chain: no frame start found (no defined correlation)');
end
tic; timing = wfSymbolTiming(matched.out, start, varShapping); t.timing = toc;
tic; unpacked = wfUnpack(timing.out, milstd);                t.unpack = toc;
tic; demapped = wfDemap(unpacked.out, milstd);               t.demap = toc;
tic; reordered = wfReorder(demapped.DemapOut, milstd);       t.reorder = toc;

have_eq = exist('wfEqualize') == 3;
have_dec = exist('wfDecode') == 3 && exist('wfSoftDemap') == 3;
if have_eq
  tic; equalized = wfEqualize(timing.out, milstd);          t.equalize = toc;
  demappedEq = wfDemap(equalized.out, milstd);
  reorderedEq = wfReorder(demappedEq.DemapOut, milstd);
end

% Error counts: decided symbol numbers against the sent points, coded bits after the
% de-interleaver against the encoder's output, decoded bits against the data bits.
b = milstd.bitsToSym;
sentSym = tx.MapOutScrambIn * 2 ^ b / 8;
count = @(x, y) [sum(x(:) ~= y(:)), numel(y)];
n = min(numel(demapped.DemodOutDemapIn), numel(sentSym));
res.symbols = count(demapped.DemodOutDemapIn(1:n), sentSym(1:n));
res.coded = count(reordered.out, tx.CodOutInterIn(1:numel(reordered.out)));
if have_eq
  res.symbolsEq = count(demappedEq.DemodOutDemapIn, sentSym(1:numel(demappedEq.DemodOutDemapIn)));
  res.codedEq = count(reorderedEq.out, tx.CodOutInterIn(1:numel(reorderedEq.out)));
end
if have_dec
  noiseVar = 10 ^ (-chain.EsNodB / 10);
  if strcmp(chain.model, 'none'), noiseVar = 1e-6; end
  tic;
  hard = wfDecode(reordered.out, milstd);
  soft = wfDecode(wfReorder(wfSoftDemap(unpacked.out, milstd, noiseVar).out, milstd).out, milstd);
  t.decode = toc;
  res.decodedHard = count(hard.out, tx.BitInCodIn(1:numel(hard.out)));
  res.decodedSoft = count(soft.out, tx.BitInCodIn(1:numel(soft.out)));
  if have_eq
    softEq = wfSoftDemap(equalized.out, milstd, equalized.noiseVariance);
    decEq = wfDecode(wfReorder(softEq.out, milstd).out, milstd);
    res.decodedSoftEq = count(decEq.out, tx.BitInCodIn(1:numel(decEq.out)));
  end
end

expected = 2 * chain.S * chain.D + 1;
printf('settings    mode %s, K %d, nframe %d, channel %s, Es/N0 %g dB, S %d, D %g, beta %g\n', ...
       chain.mode, chain.K, chain.nframe, chain.model, chain.EsNodB, chain.S, chain.D, chain.beta);
printf('sizes       bits %d, coded %d, symbols %d, stream %d, shaped %d, received %d, matched %d\n', ...
       numel(tx.BitInCodIn), numel(tx.CodOutInterIn), numel(tx.ComplexPSKSymbols), ...
       numel(tx.MultiplexOut), numel(shaped.out), numel(received), numel(matched.out));
printf('frame start found %d, expected %d (first path)\n', start, expected);
rate = @(c) c(1) / max(c(2), 1);
printf('plain       symbol errors %d / %d (SER %.3g), coded-bit errors %d / %d (BER %.3g)\n', ...
       res.symbols, rate(res.symbols), res.coded, rate(res.coded));
if have_eq
  printf('equalized   symbol errors %d / %d (SER %.3g), coded-bit errors %d / %d (BER %.3g)\n', ...
         res.symbolsEq, rate(res.symbolsEq), res.codedEq, rate(res.codedEq));
end
if have_dec
  printf('decoded     hard %d / %d (BER %.3g), soft %d / %d (BER %.3g)\n', ...
         res.decodedHard, rate(res.decodedHard), res.decodedSoft, rate(res.decodedSoft));
  if have_eq
    printf('decoded eq  soft %d / %d (BER %.3g)\n', res.decodedSoftEq, rate(res.decodedSoftEq));
  end
end
printf('times (ms) ');
for f = fieldnames(t)'
  printf(' %s %.1f', f{1}, 1e3 * t.(f{1}));
end
printf('\n');

if chain.plots && ~isempty(available_graphics_toolkits()) && ...
   (~isempty(getenv('DISPLAY')) || ~isempty(getenv('WAYLAND_DISPLAY')))
  figure(1); clf;
  subplot(1, 3, 1);
  plot(real(unpacked.out), imag(unpacked.out), '.'); axis equal; grid on;
  title('received data symbols (scrambled)');
  subplot(1, 3, 2);
  U = milstd.dataLength;
  rot = repmat(exp(-1j * pi * milstd.scrambler / 4), numel(unpacked.out) / U, 1);
  plot(real(unpacked.out .* rot), imag(unpacked.out .* rot), '.'); axis equal; grid on;
  title('after descrambling');
  subplot(1, 3, 3);
  span = max(1, start - 20 * chain.S):min(numel(matched.out), start + 20 * chain.S);
  plot(span, abs(matched.out(span))); hold on;
  plot([start start], ylim(), 'r--'); hold off; grid on;
  title('matched-filter output around the frame start'); xlabel('sample');
end
