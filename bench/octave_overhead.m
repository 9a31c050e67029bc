% octave_overhead.m — each plug-in of the chain timed in Octave (median of reps, tic/toc)
% against the native time of the same stage from `wfchain bench --json`, on the same data
% ("long" mode, one interleaver block, S 5, pulse delay 6, "moderado" at 15 dB), or, where
% wfchain runs a stage in a form of its own, against the benchmark of the block the plug-in calls
% (the fourth column of `cases`, when given). Then the plug-ins that an index does in m-code
% against that index.
% Run by scripts/bench-octave, which sets WF_NATIVE_JSON (the native report), WF_WHOLE_JSON
% (Google Benchmark reports, separated by colons) and WF_REPS.
%
% Each plug-in is timed twice: with the previous call's result still held while the next one
% runs (out = f() in a loop: two results live at once), and with it freed first, as the native
% loops free theirs. With glibc's allocator the first often draws fresh pages from the system
% for the second result (the "faults" column: minor page faults per call), which the second
% does not.
reps = str2double(getenv('WF_REPS'));
if isnan(reps) || reps < 1, reps = 7; end
native = jsondecode(fileread(getenv('WF_NATIVE_JSON')));

varmilstd = struct('modointer', 'long', 'M', 1, 'N_tlc', 0, 'N_fixa', 1, ...
                   'codLength', 7, 'nFrames', 1, 'seed', 1);
varShapping = struct('rolloffFactor', 0.35, 'pulseDelay', 6, 'oversamplingFactor', 5);
varWatterson = struct('model', 'moderado', 'EsNodB', 15, 'seed', 2);

% Median seconds of reps calls, and minor page faults per call; `held` keeps the previous
% result while the next call runs.
function [t, faults] = timed(reps, f, held)
  ts = zeros(reps, 1);
  out = f();
  r0 = getrusage();
  for k = 1:reps
    if ~held, clear out; end
    tic; out = f(); ts(k) = toc;
  end
  r1 = getrusage();
  t = median(ts);
  faults = (r1.minflt - r0.minflt) / reps;
end

milstd = wfSetup(varmilstd);
tx = wfSend(milstd, 1, 1);
shaped = wfPulseShape(tx.MultiplexOut, varShapping);
faded = wfFading(shaped.out, varWatterson, varShapping);
matched = wfMatched(faded.AwgnOut, varShapping);
start = wfFrameAlign(matched.out, milstd, varShapping);
timing = wfSymbolTiming(matched.out, start, varShapping);
unpacked = wfUnpack(timing.out, milstd);
demapped = wfDemap(unpacked.out, milstd);
eq = wfEqualize(timing.out, milstd);
soft = wfSoftDemap(eq.out, milstd, eq.noiseVariance);
reordered = wfReorder(soft.out, milstd);

% plug-in, native stage, call, the benchmark of the block where wfchain's stage is another form
cases = {
  'wfSetup',        'setup',        @() wfSetup(varmilstd), ''
  'wfSend',         'send',         @() wfSend(milstd, 1, 1), ''
  'wfPulseShape',   'pulseShape',   @() wfPulseShape(tx.MultiplexOut, varShapping), 'BM_wfPulseShape/2560'
  'wfFading',       'channel',      @() wfFading(shaped.out, varWatterson, varShapping), 'BM_wfFading/2560/1'
  'wfMatched',      'matched',      @() wfMatched(faded.AwgnOut, varShapping), 'BM_wfMatched/2560'
  'wfFrameAlign',   'frameAlign',   @() wfFrameAlign(matched.out, milstd, varShapping), 'BM_wfFrameAlign/5'
  'wfSymbolTiming', 'symbolTiming', @() wfSymbolTiming(matched.out, start, varShapping), 'BM_wfSymbolTiming/5'
  'wfUnpack',       'unpack',       @() wfUnpack(timing.out, milstd), ''
  'wfDemap',        'demap',        @() wfDemap(unpacked.out, milstd), ''
  'wfReorder',      'softReorder',  @() wfReorder(soft.out, milstd), 'BM_wfReorder'
  'wfEqualize',     'equalize',     @() wfEqualize(timing.out, milstd), ''
  'wfSoftDemap',    'eqSoftDemap',  @() wfSoftDemap(eq.out, milstd, eq.noiseVariance), ''
  'wfDecode',       'decodeSoft',   @() wfDecode(reordered.out, milstd), ''
};

function t = nativeTime(native, name)
  t = NaN;
  for k = 1:numel(native.stages)
    s = native.stages(k);
    if iscell(native.stages), s = native.stages{k}; end
    if strcmp(s.stage, name), t = s.medianSeconds; return; end
  end
end

% The median, in seconds, of the benchmark run `name` in the Google Benchmark reports `files`
% (separated by colons; NaN when it was not run).
function t = benchmarkTime(files, name)
  t = NaN;
  for f = strsplit(files, ':')
    if isempty(f{1}) || ~exist(f{1}, 'file') || isempty(fileread(f{1})), continue; end
    b = jsondecode(fileread(f{1})).benchmarks;
    if ~iscell(b), b = num2cell(b); end
    for k = 1:numel(b)
      if isfield(b{k}, 'aggregate_name') && strcmp(b{k}.aggregate_name, 'median') && ...
         strcmp(b{k}.run_name, name)
        t = b{k}.real_time * struct('ns', 1e-9, 'us', 1e-6, 'ms', 1e-3, 's', 1).(b{k}.time_unit);
      end
    end
  end
end

printf('%-16s %-13s %9s %11s %7s %11s %7s %7s\n', 'plug-in', 'native stage', 'native', ...
       'held ms', 'faults', 'freed ms', 'faults', 'ratio');
total = [0 0 0];
natives = zeros(1, size(cases, 1));
for k = 1:size(cases, 1)
  tn = nativeTime(native, cases{k, 2});
  [th, fh] = timed(reps, cases{k, 3}, true);
  [tf, ff] = timed(reps, cases{k, 3}, false);
  name = cases{k, 2};
  if ~isempty(cases{k, 4})
    tr = benchmarkTime(getenv('WF_WHOLE_JSON'), cases{k, 4});
    printf('%-16s %-13s %9.2f   (wfchain''s own form)\n', '', name, 1e3 * tn);
    if ~isnan(tr), tn = tr; name = 'the block'; end
  end
  natives(k) = tn;
  total = total + [tn th tf];
  printf('%-16s %-13s %9.2f %11.2f %7.0f %11.2f %7.0f %6.2fx\n', cases{k, 1}, name, 1e3 * tn, ...
         1e3 * th, fh, 1e3 * tf, ff, tf / tn);
end
printf('%-16s %-13s %9.2f %11.2f %7s %11.2f %7s %6.2fx\n', 'all', '', 1e3 * total(1), ...
       1e3 * total(2), '', 1e3 * total(3), '', total(3) / total(1));

% The whole chain in a loop, as a script runs it: every stage's result in its own variable,
% replaced in the next pass (median of reps passes after two warm-up passes).
T = zeros(reps + 2, size(cases, 1));
for it = 1:reps + 2
  t = zeros(1, size(cases, 1));
  tic; c.milstd = wfSetup(varmilstd); t(1) = toc;
  tic; c.tx = wfSend(c.milstd, 1, it); t(2) = toc;
  tic; c.shaped = wfPulseShape(c.tx.MultiplexOut, varShapping); t(3) = toc;
  tic; c.faded = wfFading(c.shaped.out, varWatterson, varShapping); t(4) = toc;
  tic; c.matched = wfMatched(c.faded.AwgnOut, varShapping); t(5) = toc;
  tic; c.start = wfFrameAlign(c.matched.out, c.milstd, varShapping); t(6) = toc;
  tic; c.timing = wfSymbolTiming(c.matched.out, c.start, varShapping); t(7) = toc;
  tic; c.unpacked = wfUnpack(c.timing.out, c.milstd); t(8) = toc;
  tic; c.demapped = wfDemap(c.unpacked.out, c.milstd); t(9) = toc;
  tic; c.eq = wfEqualize(c.timing.out, c.milstd); t(11) = toc;
  tic; c.soft = wfSoftDemap(c.eq.out, c.milstd, c.eq.noiseVariance); t(12) = toc;
  tic; c.reordered = wfReorder(c.soft.out, c.milstd); t(10) = toc;
  tic; c.decoded = wfDecode(c.reordered.out, c.milstd); t(13) = toc;
  T(it, :) = t;
end
chain = median(T(3:end, :), 1);
printf('\n%-16s %9s %11s %7s   (the whole chain in a loop)\n', 'plug-in', 'native', 'chain ms', 'ratio');
for k = 1:size(cases, 1)
  printf('%-16s %9.2f %11.2f %6.2fx\n', cases{k, 1}, 1e3 * natives(k), 1e3 * chain(k), ...
         chain(k) / natives(k));
end
printf('%-16s %9.2f %11.2f %6.2fx\n', 'all', 1e3 * sum(natives), 1e3 * sum(chain), ...
       sum(chain) / sum(natives));

% The same steps in m-code, where an index does them (the index made beforehand).
S = varShapping.oversamplingFactor;
L = numel(timing.out);
x = matched.out;
pick = @() x(start:S:start + (L - 1) * S);
if start + (L - 1) * S > numel(x)
  pick = @() [x(start:S:end); zeros(L - numel(start:S:numel(x)), 1)];
end
% wfUnpack: the first dataLength symbols of every whole period after preamble and probe.
y = timing.out;
first = milstd.preambleLength + milstd.probeLength;
period = milstd.dataLength + milstd.probeLength;
periods = floor((numel(y) - first) / period);
dataIdx = first + (1:milstd.dataLength)' + period * (0:periods - 1);
dataIdx = dataIdx(:);
% wfReorder: out(interTable(j)) = in(j), block by block.
r = soft.out;
B = milstd.interLength;
scatterIdx = milstd.interTable + B * (0:numel(r) / B - 1);
scatterIdx = scatterIdx(:);
function out = scatterTo(idx, in)
  out = zeros(numel(in), 1);
  out(idx) = in;
end
mcases = {
  'wfSymbolTiming', 'x(start:S:end)', pick, @() wfSymbolTiming(x, start, varShapping), timing.out
  'wfUnpack', 'x(dataIdx)', @() y(dataIdx), @() wfUnpack(y, milstd), unpacked.out
  'wfReorder', 'out(scatterIdx) = x', @() scatterTo(scatterIdx, r), @() wfReorder(r, milstd), ...
      reordered.out
};
printf('\n%-16s %-22s %9s %11s %s\n', 'plug-in', 'm-code', 'm-code ms', 'plug-in ms', ...
       'plug-in speed / m-code speed');
for k = 1:size(mcases, 1)
  got = mcases{k, 4}();
  assert(isequal(mcases{k, 3}(), mcases{k, 5}, got.out));
  tm = timed(reps, mcases{k, 3}, false);
  tp = timed(reps, mcases{k, 4}, false);
  printf('%-16s %-22s %9.3f %11.3f %6.2fx\n', mcases{k, 1}, mcases{k, 2}, 1e3 * tm, 1e3 * tp, ...
         tm / tp);
end
