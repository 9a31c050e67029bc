% plot_sweep.m — the error-rate curves of a sweep CSV in Octave, as `wfchain plot` draws them.
%
%   addpath('plugins');                       % for wfReadSweep
%   sweep = struct('file', 'sweep.csv');      % the CSV of `wfchain sweep --csv sweep.csv`
%   run('examples/plot_sweep.m')
%
% Settings can be preset in the workspace in a struct `sweep`:
%   file      the sweep CSV (required)
%   output    a .png file to print the figure to; without one the figure is shown, or, when
%             there is no display, printed next to the CSV (FILE.png)
%   x         'esno' or 'ebno'                                        ['esno']
%   metrics   cell of 'ser', 'coded', 'hard', 'soft', 'bler', 'bler-hard' [{'ser', 'soft'}]
%   paths     cell of 'plain', 'eq', 'genie'                          [{'eq'}]
%   channels  cell of channel names                                   [every channel of the file]
%
% One colour per channel, one line style per metric, one marker per receive path; 95 %
% confidence bars where the file has the columns X_lo and X_hi; the QPSK symbol error rate of
% theory when awgn and 'ser' are drawn. A point with no errors cannot sit on a log axis: it is
% drawn at its upper bound (an open downward triangle) when the file has one, else left out,
% and the title says how many.

if ~exist('sweep', 'var') || ~isstruct(sweep) || ~isfield(sweep, 'file')
  error('plot_sweep: preset sweep = struct(''file'', ''sweep.csv'') first');
end
defaults = struct('output', '', 'x', 'esno', 'metrics', {{'ser', 'soft'}}, ...
                  'paths', {{'eq'}}, 'channels', {{}});
for f = fieldnames(defaults)'
  if ~isfield(sweep, f{1}), sweep.(f{1}) = defaults.(f{1}); end
end

% Metric: column prefix, legend text, line style. Path: column suffix, legend text, marker.
metricTable = {'ser', 'SER_', 'SER', '-'; 'coded', 'coded_BER_', 'coded BER', ':'; ...
               'hard', 'hard_BER_', 'decoded BER, hard', '-.'; ...
               'soft', 'soft_BER_', 'decoded BER, soft', '--'; ...
               'bler', 'BLER_soft_', 'BLER, soft', '-.'; 'bler-hard', 'BLER_hard_', 'BLER, hard', ':'};
pathTable = {'plain', 'plain path', 'o'; 'eq', 'equalized path', 's'; 'genie', 'genie path', 'd'};
axisTable = {'esno', 'EsNodB', 'E_s/N_0 (dB)'; 'ebno', 'EbNodB', 'E_b/N_0 (dB)'};
colours = [0 114 178; 213 94 0; 0 158 115; 204 121 167; 230 159 0; 86 180 233; ...
           140 86 75; 127 127 127] / 255;

s = wfReadSweep(sweep.file);
c = s.columns;
ax = find(strcmp(axisTable(:, 1), sweep.x));
if isempty(ax), error('plot_sweep: x must be ''esno'' or ''ebno'''); end
if ~isfield(c, axisTable{ax, 2})
  error('wf:badSweepFile', '%s: no column %s for x ''%s''', sweep.file, axisTable{ax, 2}, sweep.x);
end
xs = c.(axisTable{ax, 2});
channels = sweep.channels;
if isempty(channels), channels = unique(c.channel, 'stable')'; end
drawn = true(size(xs));
if isfield(c, 'status'), drawn = ~strcmp(c.status, 'skipped'); end

headless = isempty(getenv('DISPLAY')) && isempty(getenv('WAYLAND_DISPLAY'));
if headless && isempty(sweep.output)
  sweep.output = [regexprep(sweep.file, '\.csv$', '', 'ignorecase') '.png'];
end
toFile = ~isempty(sweep.output);
if strcmp(graphics_toolkit(), 'gnuplot')
  warning('off', 'Octave:gnuplot-graphics');
  warning('off', 'print:nogs');  % pngcairo needs no Ghostscript
end
visible = 'on';
if toFile, visible = 'off'; end
fig = figure('visible', visible, 'position', [100 100 1100 700]);
hold on;
lowest = Inf;
leftOut = 0;
bounds = false;
bars = false;
for ci = 1:numel(channels)
  sel = strcmp(c.channel, channels{ci}) & drawn & isfinite(xs);
  colour = colours(mod(ci - 1, size(colours, 1)) + 1, :);
  for pk = 1:numel(sweep.paths)
    p = find(strcmp(pathTable(:, 1), sweep.paths{pk}));
    if isempty(p), error('plot_sweep: unknown path ''%s''', sweep.paths{pk}); end
    for mi = 1:numel(sweep.metrics)
      m = find(strcmp(metricTable(:, 1), sweep.metrics{mi}));
      if isempty(m), error('plot_sweep: unknown metric ''%s''', sweep.metrics{mi}); end
      name = [metricTable{m, 2} pathTable{p, 1}];
      if ~isfield(c, name)
        error('wf:badSweepFile', '%s: no column %s', sweep.file, name);
      end
      x = xs(sel);
      y = c.(name)(sel);
      hi = NaN(size(y));
      lo = NaN(size(y));
      if isfield(c, [name '_hi']), hi = c.([name '_hi'])(sel); end
      if isfield(c, [name '_lo']), lo = c.([name '_lo'])(sel); end
      [x, order] = sort(x);
      y = y(order); lo = lo(order); hi = hi(order);
      some = y > 0;
      none = y == 0 & isfinite(hi) & hi > 0;
      leftOut = leftOut + sum(y == 0 & ~none);
      style = {'color', colour, 'linestyle', metricTable{m, 4}, 'linewidth', 1.5, ...
               'marker', pathTable{p, 3}, 'markersize', 5, 'markerfacecolor', colour};
      if any(some)
        lowest = min([lowest; y(some); lo(some & lo > 0)]);
        if any(isfinite(lo(some)) | isfinite(hi(some)))
          % Thin bars as segments: a bound of 0 has no place on a log axis, so it is drawn
          % from the smallest positive number, cut at the bottom edge.
          bars = true;
          l = lo(some); h = hi(some); v = y(some);
          l(~isfinite(l)) = v(~isfinite(l)); h(~isfinite(h)) = v(~isfinite(h));
          l = max(l, realmin);
          n = sum(some);
          plot(reshape([x(some) x(some) NaN(n, 1)]', [], 1), ...
               reshape([l h NaN(n, 1)]', [], 1), 'color', colour, 'linewidth', 0.75);
        end
        plot(x(some), y(some), style{:});
      end
      if any(none)
        bounds = true;
        lowest = min([lowest; hi(none)]);
        plot(x(none), hi(none), 'linestyle', 'none', 'marker', 'v', 'color', colour, ...
             'markersize', 7);
      end
    end
  end
end
if ~isfinite(lowest)
  close(fig);
  error('wf:badSweepFile', '%s: nothing to draw: no point with errors for these choices', ...
        sweep.file);
end
set(gca, 'yscale', 'log');
ymin = 10 ^ floor(log10(lowest));
xl = [min(xs(drawn)) max(xs(drawn))];
if diff(xl) == 0, xl = xl + [-1 1]; end

% The key by attribute: colours name channels, line styles metrics, markers paths.
keys = [];
labels = {};
if any(strcmp(sweep.metrics, 'ser')) && any(strcmp(channels, 'awgn'))
  xt = linspace(xl(1), xl(2), 200);
  esno = xt;
  if strcmp(sweep.x, 'ebno')
    k = find(isfinite(c.EsNodB) & isfinite(xs), 1);
    esno = esno + c.EsNodB(k) - xs(k);
  end
  q = 0.5 * erfc(sqrt(10 .^ (esno / 10)) / sqrt(2));
  theory = 2 * q - q .^ 2;
  keep = theory >= ymin;
  keys(end+1) = plot(xt(keep), theory(keep), 'k:', 'linewidth', 2);
  labels{end+1} = 'awgn, QPSK theory: 2Q(sqrt(Es/N0)) - Q^2';
end
for ci = 1:numel(channels)
  keys(end+1) = plot(NaN, NaN, 'color', colours(mod(ci - 1, size(colours, 1)) + 1, :), 'linewidth', 3);
  labels{end+1} = channels{ci};
end
for mi = 1:numel(sweep.metrics)
  m = find(strcmp(metricTable(:, 1), sweep.metrics{mi}));
  keys(end+1) = plot(NaN, NaN, 'color', [0.35 0.35 0.35], 'linestyle', metricTable{m, 4}, ...
                     'linewidth', 1.5);
  labels{end+1} = metricTable{m, 3};
end
for pk = 1:numel(sweep.paths)
  p = find(strcmp(pathTable(:, 1), sweep.paths{pk}));
  keys(end+1) = plot(NaN, NaN, 'color', [0.35 0.35 0.35], 'linestyle', 'none', ...
                     'marker', pathTable{p, 3});
  labels{end+1} = pathTable{p, 2};
end
if bounds
  keys(end+1) = plot(NaN, NaN, 'k', 'linestyle', 'none', 'marker', 'v');
  labels{end+1} = 'no error: 95 % upper bound';
end
hold off;
grid on;
set(gca, 'yminorgrid', 'on');
ylim([ymin 1]);
xlim(xl + [-0.02 0.02] * diff(xl));
xlabel(axisTable{ax, 3});
ylabel('error rate');
legend(keys, labels, 'location', 'northeastoutside', 'interpreter', 'none');
notes = {};
if bars, notes{end+1} = 'bars: 95 % confidence intervals'; else, notes{end+1} = 'no intervals in the file'; end
if leftOut, notes{end+1} = sprintf('%d point(s) with no error left out', leftOut); end
if ~s.complete, notes{end+1} = 'no "# complete" line: the sweep may have been cut short'; end
[~, base, ext] = fileparts(sweep.file);
% One line: the gnuplot toolkit draws no multi-line titles.
title(['Error rates: ' base ext ' - ' strjoin(notes, '; ')], 'interpreter', 'none', 'fontsize', 9);

if toFile
  % Printed beside the target and renamed over it, so a failure leaves the old file as it was.
  partial = [sweep.output '.part.png'];
  if strcmp(graphics_toolkit(), 'gnuplot')
    print(fig, partial, '-dpngcairo');
  else
    print(fig, partial, '-dpng', '-r100');
  end
  close(fig);
  [ok, msg] = movefile(partial, sweep.output, 'f');
  if ~ok
    delete(partial);
    error('plot_sweep: cannot write %s: %s', sweep.output, msg);
  end
end
