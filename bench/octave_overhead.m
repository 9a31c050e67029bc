% octave_overhead.m — each plug-in of the chain timed in Octave (median of reps, tic/toc)
% against the native time of the same stage from `wfchain bench --json`, on the same data
% ("long" mode, one interleaver block, S 5, pulse delay 6, "moderado" at 15 dB), and
% wfSymbolTiming against the same pick as a strided index in m-code.
% Run by scripts/bench-octave, which sets WF_NATIVE_JSON (the native report) and WF_REPS.
reps = str2double(getenv('WF_REPS'));
if isnan(reps) || reps < 1, reps = 7; end
native = jsondecode(fileread(getenv('WF_NATIVE_JSON')));

varmilstd = struct('modointer', 'long', 'M', 1, 'N_tlc', 0, 'N_fixa', 1, ...
                   'codLength', 7, 'nFrames', 1, 'seed', 1);
varShapping = struct('rolloffFactor', 0.35, 'pulseDelay', 6, 'oversamplingFactor', 5);
varWatterson = struct('model', 'moderado', 'EsNodB', 15, 'seed', 2);

function [t, out] = timed(reps, f)
  ts = zeros(reps, 1);
  for k = 1:reps
    tic; out = f(); ts(k) = toc;
  end
  t = median(ts);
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

% plug-in, native stage, call
cases = {
  'wfSetup',        'setup',        @() wfSetup(varmilstd)
  'wfSend',         'send',         @() wfSend(milstd, 1, 1)
  'wfPulseShape',   'pulseShape',   @() wfPulseShape(tx.MultiplexOut, varShapping)
  'wfFading',       'channel',      @() wfFading(shaped.out, varWatterson, varShapping)
  'wfMatched',      'matched',      @() wfMatched(faded.AwgnOut, varShapping)
  'wfFrameAlign',   'frameAlign',   @() wfFrameAlign(matched.out, milstd, varShapping)
  'wfSymbolTiming', 'symbolTiming', @() wfSymbolTiming(matched.out, start, varShapping)
  'wfUnpack',       'unpack',       @() wfUnpack(timing.out, milstd)
  'wfDemap',        'demap',        @() wfDemap(unpacked.out, milstd)
  'wfReorder',      'softReorder',  @() wfReorder(soft.out, milstd)
  'wfEqualize',     'equalize',     @() wfEqualize(timing.out, milstd)
  'wfSoftDemap',    'eqSoftDemap',  @() wfSoftDemap(eq.out, milstd, eq.noiseVariance)
  'wfDecode',       'decodeSoft',   @() wfDecode(reordered.out, milstd)
};

function t = nativeTime(native, name)
  t = NaN;
  for k = 1:numel(native.stages)
    s = native.stages(k);
    if iscell(native.stages), s = native.stages{k}; end
    if strcmp(s.stage, name), t = s.medianSeconds; return; end
  end
end

printf('%-16s %-13s %11s %11s %7s\n', 'plug-in', 'native stage', 'native ms', 'Octave ms', 'ratio');
total = [0 0];
for k = 1:size(cases, 1)
  tn = nativeTime(native, cases{k, 2});
  to = timed(reps, cases{k, 3});
  total = total + [tn to];
  printf('%-16s %-13s %11.2f %11.2f %6.2fx\n', cases{k, 1}, cases{k, 2}, 1e3 * tn, 1e3 * to, to / tn);
end
printf('%-16s %-13s %11.2f %11.2f %6.2fx\n', 'all', '', 1e3 * total(1), 1e3 * total(2), total(2) / total(1));

% The same pick in m-code: from the frame start, every S-th sample, zero-extended past the end.
S = varShapping.oversamplingFactor;
L = numel(timing.out);
x = matched.out;
mcode = @() x(start:S:start + (L - 1) * S);
if start + (L - 1) * S > numel(x)
  mcode = @() [x(start:S:end); zeros(L - numel(start:S:numel(x)), 1)];
end
assert(isequal(mcode(), timing.out));
tm = timed(reps, mcode);
tp = timed(reps, @() wfSymbolTiming(x, start, varShapping));
printf('\nwfSymbolTiming %.3f ms, x(start:S:end) in m-code %.3f ms: the plug-in at %.2fx the m-code speed\n', ...
       1e3 * tp, 1e3 * tm, tm / tp);
