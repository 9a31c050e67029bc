% run_chain.m — the whole chain in Octave, one plug-in after the other, every stage kept.
%
% Start it any way you like; it finds the plug-ins itself when they are not on the path (the
% build/mex folder of this source tree, or <prefix>/lib/wfchain/octave when installed):
%
%   run('examples/run_chain.m')            % from the source tree's root, in Octave
%   octave examples/run_chain.m            % from the shell
%   run_chain                              % from inside examples/
%
% Settings: preset a struct `chain` in the workspace with any of these fields (defaults in
% brackets, those of `wfchain run` but for nframe):
%   mode [short]  K [7]  nframe [1]  seed [1]            waveform, data blocks, data seed
%   model [moderado]  EsNodB [15]  channelSeed [2]       'bom', 'moderado', 'ruim',
%                                                        'muito_ruim', 'awgn' (noise only) or
%                                                        'none' (nothing between the filters)
%   S [5]  D [6]  beta [0.35]                            oversampling, pulse delay, roll-off
%   plots [true]  plotFile ['']                          draw; write the figure to this PNG
%                                                        (with no display: run_chain.png in
%                                                        the current folder, or in tempdir()
%                                                        when started by run(), which works
%                                                        in the script's folder; a relative
%                                                        plotFile is taken from that folder)
% For example:  chain = struct('model', 'ruim', 'EsNodB', 20); run('examples/run_chain.m')
%
% With the same settings and seeds it prints the same frame start and error counts as
% `wfchain run --mode short --K 7 --nframe 1 --seed 1 --channel moderado --esno 15
% --channel-seed 2 --oversampling 5 --pulse-delay 6 --rolloff 0.35 --aided off` (the
% equalized path as the plug-ins make it, without wfchain's decoder-aided pass): the plug-ins
% draw from Octave's generator exactly what wfchain's generator draws. Your own random stream is left
% as it was (the noise of 'awgn' is drawn with rng(channelSeed) and your settings put back).
% The results stay in the workspace: res (error counts [errors total]), start, tx, eq, ...

defaults = struct('mode', 'short', 'K', 7, 'nframe', 1, 'seed', 1, 'model', 'moderado', ...
                  'EsNodB', 15, 'channelSeed', 2, 'S', 5, 'D', 6, 'beta', 0.35, ...
                  'plots', true, 'plotFile', '');
if ~exist('chain', 'var'), chain = struct(); end
if ~isstruct(chain) || ~isscalar(chain)
  error('run_chain:badSettings', 'run_chain: chain must be a 1x1 struct of settings.');
end
for f = fieldnames(chain)'
  if ~isfield(defaults, f{1})
    known = fieldnames(defaults);
    near = known(strcmpi(known, f{1}));
    hint = '';
    if ~isempty(near), hint = sprintf(' (did you mean "%s"?)', near{1}); end
    error('run_chain:unknownSetting', 'run_chain: unknown setting chain.%s%s; the settings are %s.', ...
          f{1}, hint, strjoin(known', ', '));
  end
end
for f = fieldnames(defaults)'
  if ~isfield(chain, f{1}), chain.(f{1}) = defaults.(f{1}); end
end
clear defaults f known near hint;

% The plug-ins: on the path already, or beside this script's source tree or installation.
if exist('wfSetup') ~= 3
  here = fileparts(mfilename('fullpath'));
  for d = {fullfile(here, '..', 'build', 'mex'), fullfile(here, '..', '..', '..', 'lib', 'wfchain', 'octave')}
    if exist(fullfile(d{1}, 'wfSetup.mex'), 'file')
      addpath(canonicalize_file_name(d{1}));
      break;
    end
  end
  if exist('wfSetup') ~= 3
    error('run_chain:noPlugins', ['run_chain: the plug-ins (wfSetup.mex, ...) are not on the path; ' ...
          'build them (scripts/build) or addpath their folder.']);
  end
  clear here d;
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
    % Noise only, as wfchain adds it: 10^(-EsNodB/10) per complex sample, all real parts drawn
    % first, then all imaginary parts, right after rng(channelSeed). The caller's generator
    % settings are put back afterwards, also when a draw fails. rng() records only the twister
    % states, so a caller on the legacy generators (rand('seed', x)) gets its seeds back too:
    % one draw tells, as it moves rand's legacy seed only in legacy mode.
    saved = rng();
    seeds = {rand('seed'), randn('seed')};
    rand(1);
    legacy = ~isequal(typecast(rand('seed'), 'uint64'), typecast(seeds{1}, 'uint64'));
    restore = @() rng(saved);
    if legacy
      restore = @() cellfun(@(f, s) f('seed', s), {@rand, @randn}, seeds);
      rng(saved);
    end
    try
      rng(chain.channelSeed, 'twister');
      n = numel(shaped.out);
      u = randn(n, 1);
      v = randn(n, 1);
    catch err
      rng(saved); restore();
      rethrow(err);
    end
    rng(saved); restore();
    noise = sqrt(0.5 * (1 / 10 ^ (chain.EsNodB / 10))) * complex(u, v);
    received = shaped.out + noise;
    clear saved seeds legacy restore n u v;
  otherwise
    varWatterson = struct('model', chain.model, 'EsNodB', chain.EsNodB, 'seed', chain.channelSeed);
    faded = wfFading(shaped.out, varWatterson, varShapping);
    received = faded.AwgnOut;
end
t.channel = toc;
tic; matched = wfMatched(received, varShapping);            t.matched = toc;
tic; start = wfFrameAlign(matched.out, milstd, varShapping); t.align = toc;

% Error counts as wfchain makes them: [errors total] against what was sent, an element missing
% from the receiver's output counts as an error. A symbol is wrong when any of its bits is.
b = milstd.bitsToSym;
bitCount = @(got, sent) [sum(got(1:min(end, numel(sent))) ~= sent(1:min(numel(got), end))) + ...
                         max(numel(sent) - numel(got), 0), numel(sent)];
symCount = @(got, sent) [sum(any(reshape(got(1:b * floor(min(numel(got), numel(sent)) / b)) ~= ...
                                         sent(1:b * floor(min(numel(got), numel(sent)) / b)), b, []), 1)) + ...
                         floor(numel(sent) / b) - floor(min(numel(got), numel(sent)) / b), ...
                         floor(numel(sent) / b)];
lost = struct('symbols', symCount([], tx.InterOutMapIn), 'coded', bitCount([], tx.CodOutInterIn), ...
              'hard', bitCount([], tx.BitInCodIn), 'soft', bitCount([], tx.BitInCodIn));
% One receive path: demap, reorder and decode hard bits and soft values of its data symbols.
count_path = @(demapped, coded, hard, soft) struct( ...
    'symbols', symCount(demapped, tx.InterOutMapIn), 'coded', bitCount(coded, tx.CodOutInterIn), ...
    'hard', bitCount(hard, tx.BitInCodIn), 'soft', bitCount(soft, tx.BitInCodIn));

res = struct('plain', lost, 'equalized', lost);
if ~isempty(start)
  tic; timing = wfSymbolTiming(matched.out, start, varShapping); t.timing = toc;
  tic; unpacked = wfUnpack(timing.out, milstd);                t.unpack = toc;
  tic; demapped = wfDemap(unpacked.out, milstd);               t.demap = toc;
  tic; reordered = wfReorder(demapped.DemapOut, milstd);       t.reorder = toc;
  tic;
  hard = wfDecode(reordered.out, milstd);
  % Without a channel estimate the soft values assume the noise the settings ask for.
  noiseVar = max(10 ^ (-chain.EsNodB / 10), 1e-12);
  soft = wfDecode(wfReorder(wfSoftDemap(unpacked.out, milstd, noiseVar).out, milstd).out, milstd);
  t.decode = toc;
  res.plain = count_path(demapped.DemapOut, reordered.out, hard.out, soft.out);
  if ~isempty(unpacked.out)
    tic; eq = wfEqualize(timing.out, milstd);                  t.equalize = toc;
    demappedEq = wfDemap(eq.out, milstd);
    reorderedEq = wfReorder(demappedEq.DemapOut, milstd);
    hardEq = wfDecode(reorderedEq.out, milstd);
    softEq = wfDecode(wfReorder(wfSoftDemap(eq.out, milstd, eq.noiseVariance).out, milstd).out, milstd);
    res.equalized = count_path(demappedEq.DemapOut, reorderedEq.out, hardEq.out, softEq.out);
  end
end
% Short names kept for scripts that read them: the plain path's counts.
res.symbols = res.plain.symbols;
res.coded = res.plain.coded;
res.decodedHard = res.plain.hard;
res.decodedSoft = res.plain.soft;

% The report, in wfchain's words.
S = chain.S;
path1 = 2 * S * chain.D + 1;
delay = numel(received) - numel(shaped.out);
printf('run_chain: mode %s, K %d, nframe %g, seed %g; %s, Es/N0 %g dB, channel seed %g; S %g, D %g, roll-off %g\n', ...
       chain.mode, chain.K, chain.nframe, chain.seed, chain.model, chain.EsNodB, ...
       chain.channelSeed, S, chain.D, chain.beta);
printf('  stream       %d symbols = %.4f s on air; %d data bits, %d coded bits, %d data symbols\n', ...
       numel(tx.MultiplexOut), numel(tx.MultiplexOut) / milstd.symbolRate, numel(tx.BitInCodIn), ...
       numel(tx.CodOutInterIn), numel(tx.ComplexPSKSymbols));
if isempty(start)
  printf('\nframe start  not found (no defined correlation); expected %d for path 1 (2*S*D + 1)', path1);
else
  printf('\nframe start  %d found; expected %d for path 1 (2*S*D + 1)', start, path1);
end
if delay > 0, printf(', %d for path 2', path1 + delay); end
if isempty(start)
  lock = 'no lock';
elseif start == path1
  lock = 'path 1';
elseif delay > 0 && start == path1 + delay
  lock = 'path 2';
else
  lock = sprintf('%+d samples from path 1', start - path1);
end
printf(': %s\n', lock);
count_text = @(c) [sprintf('%d/%d', c(1), c(2)), repmat(sprintf(' = %.3e', c(1) / max(c(2), 1)), 1, c(2) > 0)];
printf('\nerror rates        %-30sequalized path\n', 'plain path');
rows = {'decided symbols', 'symbols'; 'coded bits', 'coded'; 'decoded, hard', 'hard'; 'decoded, soft', 'soft'};
for r = 1:size(rows, 1)
  a = res.plain.(rows{r, 2});
  e = res.equalized.(rows{r, 2});
  printf('  %-17s%-30s%s\n', rows{r, 1}, count_text(a), count_text(e));
end
printf('\ntimes (ms)  ');
for f = fieldnames(t)'
  printf(' %s %.1f', f{1}, 1e3 * t.(f{1}));
end
printf('\n');
clear r a e f rows lock count_text;

% Figures: the data symbols before and after descrambling, after the equalizer, the channel
% estimate at the probes and the matched-filter output around the frame start. On screen when
% there is a display, in a PNG file when there is none or when chain.plotFile names one.
if chain.plots && ~isempty(start)
  display = have_window_system();  % false without DISPLAY or with --no-window-system
  file = chain.plotFile;
  if ~display && isempty(file)
    % run() works in the script's own folder, which may be the source tree or a read-only
    % installation: then the figure goes to the temporary folder, else to the current one.
    caller = dbstack();
    if numel(caller) >= 2 && strcmp(caller(2).name, 'run')
      file = fullfile(tempdir(), 'run_chain.png');
    else
      file = 'run_chain.png';
    end
  end
  warnings = warning('off', 'Octave:gnuplot-graphics');
  visible = 'off';
  if display, visible = 'on'; end
  fig = figure('visible', visible, 'position', [50 50 1500 900], 'name', 'run_chain');
  U = milstd.dataLength;
  rot = repmat(exp(-1j * pi * milstd.scrambler / 4), numel(unpacked.out) / U, 1);
  panels = {unpacked.out, 'received data symbols'; unpacked.out .* rot, 'after descrambling'};
  if exist('eq', 'var') && isstruct(eq)
    panels(end + 1, :) = {eq.out .* rot, 'equalized, descrambled'};
  end
  for k = 1:size(panels, 1)
    subplot(2, 3, k);
    plot(real(panels{k, 1}), imag(panels{k, 1}), '.', 'markersize', 2);
    axis equal; grid on; title(panels{k, 2});
  end
  if exist('eq', 'var') && isstruct(eq)
    subplot(2, 3, 4);
    K = size(eq.channelEstimate, 1);
    lag = (1:K) - (K + 1) / 2;
    % The strongest taps kept by the equalizer, at most six.
    power = mean(abs(eq.channelEstimate) .^ 2, 2);
    [~, order] = sort(power, 'descend');
    used = sort(order(1:min(6, nnz(power))));
    if isempty(used), used = (K + 1) / 2; end
    plot(0:size(eq.channelEstimate, 2) - 1, abs(eq.channelEstimate(used, :)).');
    grid on; xlabel('probe'); ylabel('|tap|');
    title(sprintf('channel estimate (%d of %d taps)', numel(used), nnz(power)));
    legend(arrayfun(@(d) sprintf('delay %d', d), lag(used), 'uniformoutput', false), ...
           'location', 'northeastoutside');
  end
  subplot(2, 3, 5);
  span = max(1, start - 40 * S):min(numel(matched.out), start + 140 * S);
  plot(span, abs(matched.out(span))); hold on;
  plot([start start], [0 max(abs(matched.out(span)))], 'r--'); hold off; grid on;
  xlabel('sample'); title(sprintf('matched filter, frame start %d', start));
  if exist('eq', 'var') && isstruct(eq)
    subplot(2, 3, 6);
    plot((1:numel(eq.noiseVariance)) / U, 10 * log10(eq.noiseVariance)); grid on;
    xlabel('data frame'); ylabel('dB');
    title('noise variance after the equalizer');
  end
  if ~isempty(file)
    % Drawn into a new file beside the target, then renamed: a failure leaves no half-written
    % figure and an older file of that name as it was.
    folder = fileparts(file);
    if isempty(folder), folder = '.'; end
    part = [tempname(folder, '.run_chain-') '.png'];
    try
      if strcmp(graphics_toolkit(fig), 'gnuplot')
        drawnow('pngcairo size 1500,900', part);  % gnuplot's own terminal: no Ghostscript needed
      else
        print(fig, part, '-dpng', '-r100');
      end
      if ~exist(part, 'file')
        error('run_chain:plotFile', 'run_chain: the figures could not be written to "%s".', file);
      end
      [ok, msg] = movefile(part, file, 'f');
      if ~ok
        error('run_chain:plotFile', 'run_chain: the figures could not be written to "%s": %s', ...
              file, msg);
      end
    catch err
      if exist(part, 'file'), delete(part); end
      if ~display, close(fig); end
      warning(warnings);
      rethrow(err);
    end
    printf('figures written to %s\n', file);
  end
  if ~display, close(fig); end
  warning(warnings);
  clear display visible file warnings fig U rot panels k K lag power order used span err folder part ok msg caller;
end
