% needs: wfSetup
% Thousands of calls of every built plug-in in one Octave process, successful and failing
% (refused by the argument exchange, by the argument count, by the block itself, and by the
% host's generator), must leave the resident memory flat. Prints the growth per plug-in.

1;

function memory_cycle(name, good, faults)
  % One successful call of plug-in `name`, then one call with each argument list of `faults`,
  % each of which must fail (the failures themselves are what test_malformed checks).
  out = feval(name, good{:});
  for k = 1:numel(faults)
    failed = false;
    try
      out = feval(name, faults{k}{:});
    catch
      failed = true;
    end
    if ~failed, error('FAIL: %s accepted an argument list meant to fail (%d)', name, k); end
  end
end

% A leak of 80 bytes per call, as Octave 7.3 made when an argument was converted after a size
% query, grows the memory by 1.6 MB over 20000 calls; once warmed up, the memory moves by a few
% kB at most.
limit_mb = 1;        % allowed growth of the resident memory over one plug-in's calls
seconds_each = 5;    % about how long each plug-in is measured for
rss_kb = @() str2double(regexp(fileread('/proc/self/status'), 'VmRSS:\s*(\d+)', 'tokens', 'once'));

% Small valid arguments.
milstd = wfSetup(default_varmilstd('ultrashort', 7));
varShapping = struct('rolloffFactor', 0.35, 'pulseDelay', 2, 'oversamplingFactor', 1);
varWatterson = struct('model', 'muito_ruim', 'EsNodB', 10, 'seed', 3);
rand('twister', 1);
randn('twister', 2);
points = @(n) milstd.constellation(1 + milstd.mapper(1 + floor(4 * rand(n, 1))));
noisy = @(n) complex(randn(n, 1), randn(n, 1));
stream = points(milstd.preambleLength + milstd.probeLength + milstd.dataLength + milstd.probeLength);
bits = double(rand(milstd.interLength, 1) < 0.5);
data = points(milstd.dataLength);
with = @(s, f, x) setfield(s, f, x);

% Per plug-in: valid arguments, calls that fail inside the block, and calls that fail in a host
% call-back, which are slow (Octave's rng builds its usage text for every seed it refuses) and
% so are made only every 50th cycle.
plugins = {
  'wfSetup',        {default_varmilstd('ultrashort', 7)}, ...
                    {{with(default_varmilstd('ultrashort', 7), 'modointer', 'Long')}}, {}
  'wfSend',         {milstd, 1, 5}, ...
                    {{with(milstd, 'interTable', [milstd.interTable(1:end - 1); 0]), 1, 5}, ...
                     {milstd, 1e9, 5}}, {{milstd, 1, -1}}
  'wfPulseShape',   {points(50), varShapping}, ...
                    {{points(50), with(varShapping, 'oversamplingFactor', 2.5)}}, {}
  'wfFading',       {noisy(200), varWatterson, varShapping}, ...
                    {{noisy(200), with(varWatterson, 'model', 'bom'), varShapping}}, ...
                    {{noisy(200), with(varWatterson, 'seed', -1), varShapping}}
  'wfMatched',      {noisy(200), varShapping}, {{noisy(3), varShapping}}, {}
  'wfFrameAlign',   {noisy(1100), milstd, varShapping}, {{noisy(1000), milstd, varShapping}}, {}
  'wfSymbolTiming', {noisy(200), 2, varShapping}, {{noisy(200), 0, varShapping}}, {}
  'wfUnpack',       {stream, milstd}, {{stream, with(milstd, 'dataLength', 0.5)}}, {}
  'wfDemap',        {data, milstd}, {{data(1:end - 1), milstd}}, {}
  'wfReorder',      {bits, milstd}, {{bits, with(milstd, 'codeRate', 1)}}, {}
  'wfEqualize',     {stream, milstd}, {{[stream(1:end - 1); NaN], milstd}}, {}
  'wfSoftDemap',    {data, milstd, 0.1}, {{data, milstd, -1}}, {}
  'wfDecode',       {bits, milstd}, {{bits, with(milstd, 'codeRate', 1)}}, {}
};

failures = {};
for p = 1:rows(plugins)
  [name, good, faults, rare] = plugins{p, :};
  if exist(name) ~= 3
    printf('%-15s skipped (not built)\n', name);
    continue;
  end
  % The same failures for every plug-in: refused by the exchange, wrong argument count.
  faults = [faults, {[{int8(1)}, good(2:end)], {}}];
  cycle = @(k) memory_cycle(name, good, [faults, rare(mod(k, 50) == 0 & true(size(rare)))]);

  % Warm up for two seconds (the allocator's pools fill) and time the cycles, then measure.
  t0 = tic;
  warm = 0;
  while warm < 200 || toc(t0) < 2
    warm = warm + 1;
    cycle(warm);
  end
  cycles = max(500, min(5000, round(seconds_each / (toc(t0) / warm))));
  before = rss_kb();
  t0 = tic;
  for k = 1:cycles, cycle(k); end
  growth = (rss_kb() - before) / 1024;
  elapsed = toc(t0);
  calls = cycles * (1 + numel(faults)) + floor(cycles / 50) * numel(rare);
  printf('%-15s %6d calls (%5d successful) in %4.1f s: resident memory %+6.2f MB (%+5.1f bytes a call)\n', ...
         name, calls, cycles, elapsed, growth, growth * 2^20 / calls);
  fflush(stdout);
  if growth >= limit_mb
    failures{end + 1} = sprintf('%s: resident memory grew by %.1f MB over %d calls', name, growth, calls);
  end
end
for k = 1:numel(failures), printf('FAIL: %s\n', failures{k}); end
check(isempty(failures), 'resident memory not flat');
disp('test_memory: ok');
