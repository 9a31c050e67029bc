% needs: wfSetup
% Every built plug-in called with malformed arguments generated from each argument's kind:
% wrong classes and shapes, content faults (non-finite, negative, fractional, huge, empty,
% lengths that do not divide), records with fields missing, extra or of the wrong kind, and
% tables whose entries point outside their arrays. Each call must return, or raise one error
% with an identifier or an "ERRO!" message; Octave must survive all of them and the host's
% random generator must be left as it was. Prints the number of cases given to each plug-in.
% WF_MALFORMED_VERBOSE=1 prints every case before it runs (to find the one that kills Octave).

verbose = ~isempty(getenv('WF_MALFORMED_VERBOSE'));
rand('twister', 20240601);
randn('twister', 20240602);

% Valid arguments: small, so that the thousands of calls stay quick.
varmilstd = default_varmilstd('ultrashort', 7);
milstd = wfSetup(varmilstd);
varShapping = struct('rolloffFactor', 0.35, 'pulseDelay', 2, 'oversamplingFactor', 5);
varWatterson = struct('model', 'bom', 'EsNodB', 20, 'seed', 3);
S = varShapping.oversamplingFactor;
points = @(n) milstd.constellation(1 + milstd.mapper(1 + floor(4 * rand(n, 1))));
noisy = @(n) complex(randn(n, 1), randn(n, 1));
period = milstd.dataLength + milstd.probeLength;
valid = struct();
valid.varmilstd = varmilstd;
valid.milstd = milstd;
valid.nframe = 1;
valid.seed = 7;
valid.ShappingIn = points(40);
valid.varShapping = varShapping;
valid.WattersonIn = noisy(300);
valid.varWatterson = varWatterson;
valid.MatchedFilterIn = noisy(300);
valid.SincroFrameIn = noisy(1023 * S + 20);
valid.SyncSymbolIn = noisy(400);
valid.FrameStartSample = 3;
valid.DemultiplexIn = points(milstd.preambleLength + milstd.probeLength + 2 * period);
valid.DemodulatorIn = points(2 * milstd.dataLength);
valid.DeinterleaverIn = double(rand(milstd.interLength, 1) < 0.5);
valid.SymbolsIn = valid.DemultiplexIn;
valid.noiseVariance = 0.1;
valid.DecoderIn = valid.DeinterleaverIn;

% The argument kinds of every plug-in, in call order (rec: a record of the table below).
entries = {
  'wfSetup',        {'varmilstd', 'rec'}
  'wfSend',         {'milstd', 'rec'; 'nframe', 'scalar'; 'seed', 'scalar'}
  'wfPulseShape',   {'ShappingIn', 'ccol'; 'varShapping', 'rec'}
  'wfFading',       {'WattersonIn', 'ccol'; 'varWatterson', 'rec'; 'varShapping', 'rec'}
  'wfMatched',      {'MatchedFilterIn', 'ccol'; 'varShapping', 'rec'}
  'wfFrameAlign',   {'SincroFrameIn', 'ccol'; 'milstd', 'rec'; 'varShapping', 'rec'}
  'wfSymbolTiming', {'SyncSymbolIn', 'ccol'; 'FrameStartSample', 'scalar'; 'varShapping', 'rec'}
  'wfUnpack',       {'DemultiplexIn', 'ccol'; 'milstd', 'rec'}
  'wfDemap',        {'DemodulatorIn', 'ccol'; 'milstd', 'rec'}
  'wfReorder',      {'DeinterleaverIn', 'rcol'; 'milstd', 'rec'}
  'wfEqualize',     {'SymbolsIn', 'ccol'; 'milstd', 'rec'}
  'wfSoftDemap',    {'DemodulatorIn', 'ccol'; 'milstd', 'rec'; 'noiseVariance', 'rcol'}
  'wfDecode',       {'DecoderIn', 'rcol'; 'milstd', 'rec'}
};

% The fields of every record and their kinds, in the host's order.
records.varmilstd = {
  'modointer', 'char:20'; 'M', 'scalar'; 'N_tlc', 'scalar'; 'N_fixa', 'scalar';
  'codLength', 'scalar'; 'nFrames', 'scalar'; 'seed', 'scalar'};
records.milstd = {
  'symbolRate', 'scalar'; 'bitsToSym', 'scalar'; 'mapper', 'rcol:256';
  'demapper', 'rcol:256'; 'constellation', 'ccol:256'; 'dataFramesPerInter', 'scalar';
  'interLength', 'scalar'; 'inputBitsPerInter', 'scalar'; 'interIncrement', 'scalar';
  'codeRate', 'scalar'; 'codLength', 'scalar'; 'genPolinomials', 'rrow:2';
  'puncturingMask', 'rcol:16'; 'repFactor', 'scalar'; 'dataLength', 'scalar';
  'probeLength', 'scalar'; 'scrambler', 'rcol'; 'preambleFrame', 'ccol';
  'preambleLength', 'scalar'; 'probeFrame', 'ccol'; 'probeShiftFrame', 'ccol';
  'interTable', 'rcol'};
records.varShapping = {
  'rolloffFactor', 'scalar'; 'pulseDelay', 'scalar'; 'oversamplingFactor', 'scalar'};
records.varWatterson = {'model', 'char:50'; 'EsNodB', 'scalar'; 'seed', 'scalar'};

% Content faults of one argument or field in particular, beside those of its kind.
extra = struct();
extra.nframe = {'1e9 blocks', 1e9; '2^31 blocks', 2^31; 'three blocks', 3};
extra.seed = {'2^32', 2^32; '2^32 - 1', 2^32 - 1; '2^53', 2^53};
extra.M = {'33', 33; '32', 32};
extra.N_tlc = {'256', 256; '255', 255};
extra.N_fixa = {'9', 9; '3', 3};
extra.codLength = {'9', 9; '8', 8; '3', 3; '100', 100};
extra.modointer = {'long', 'long'; 'Long', 'Long'};
extra.rolloffFactor = {'0.25, taps on the zeros', 0.25; '1', 1; '2', 2};
extra.pulseDelay = {'1e9', 1e9; '0.1', 0.1; '2.5', 2.5};
extra.oversamplingFactor = {'1e6', 1e6; '3', 3; '4, no whole path delay', 4; '10', 10};
extra.model = {'muito_ruim', 'muito_ruim'; 'moderado', 'moderado'; 'ruim', 'ruim'};
extra.EsNodB = {'-300 dB', -300; '300 dB', 300};
extra.FrameStartSample = {'past the end', 1e6; 'last sample', 400; '1e300', 1e300};
extra.noiseVariance = {'two values', [0.1; 0.2]; 'one per symbol', 0.1 * ones(2 * milstd.dataLength, 1)};
extra.mapper = {'point 8 of 8', [0; 2; 6; 8]; 'point 255', [0; 2; 6; 255];
                'three entries', [0; 2; 6]; '256 entries', zeros(256, 1)};
extra.demapper = {'value 4 needs 3 bits', [0; 1; 3; 4]; 'two entries', [0; 1];
                  '256 entries', zeros(256, 1)};
extra.constellation = {'one point', 1; 'two points', [1; -1];
                       '256 points', exp(2i * pi * (0:255)' / 256)};
extra.puncturingMask = {'all ones', ones(6, 1); 'all zeros', zeros(6, 1);
                        'five entries', [1; 1; 1; 0; 0]; 'value 2', [2; 1; 1; 0; 0; 1];
                        '16 entries', repmat([1; 1; 1; 0], 4, 1); 'rate 1', [1; 0]};
extra.genPolinomials = {'one polynomial', 133; 'octal digit 8', [138 171]; 'zero', [0 171];
                        '1e20', [1e20 171]; '19', [19 171]; 'negative', [-133 171];
                        'K 9 polynomials', [561 753]};
extra.bitsToSym = {'1', 1; '3', 3; '4', 4; '8', 8; '16', 16; '53', 53};
extra.codeRate = {'uncoded', 1; 'half', 0.5};
extra.repFactor = {'2', 2; '3', 3; '1e9', 1e9};
extra.scrambler = {'value 8', [8; milstd.scrambler(2:end)]; 'value 1e10', [1e10; milstd.scrambler(2:end)]};
extra.probeShiftFrame = {'shorter than probeFrame', milstd.probeShiftFrame(1:100)};
for f = {'interLength', 'inputBitsPerInter', 'dataLength', 'probeLength', 'preambleLength', ...
         'dataFramesPerInter', 'interIncrement'}
  x = milstd.(f{1});
  extra.(f{1}) = {'one more', x + 1; 'one less', x - 1; 'twice', 2 * x};
end
extra.interTable = {'reversed', flipud(milstd.interTable); 'identity', (1:milstd.interLength)'};

total = 0;
failures = {};
slow = {};
skipped = {};
for e = 1:rows(entries)
  name = entries{e, 1};
  argt = entries{e, 2};
  if exist(name) ~= 3
    skipped{end + 1} = name;
    continue;
  end
  args = cellfun(@(a) valid.(a), argt(:, 1)', 'UniformOutput', false);
  n = numel(args);

  % The valid call itself must work, so that each case below isolates one fault.
  [fault, text] = malformed_try(name, args, 1);
  check(isempty(fault) && strcmp(text, 'returned'), '%s: the valid call failed: %s %s', ...
        name, fault, text);
  good = feval(name, args{:});

  % Argument and result counts, then every argument in turn.
  cases = {
    'no argument',           {},                      1
    'one argument too few',  args(1:n - 1),           1
    'one argument too many', [args {args{end}}],      1
    'two results',           args,                    2
  };
  count = 0;
  returned = 0;
  refused = 0;
  for k = 1:rows(cases)
    [fault, text] = malformed_try(name, cases{k, 2}, cases{k, 3});
    if isempty(regexp(text, '^\[emlcoder:emlmex:', 'once'))
      fault = strtrim([fault ' expected an argument-count error']);
    end
    count = count + 1;
    refused = refused + 1;
    if ~isempty(fault), failures{end + 1} = sprintf('%s(%s): %s -> %s', name, cases{k, 1}, fault, text); end
  end
  for a = 1:n
    arg = argt{a, 1};
    if strcmp(argt{a, 2}, 'rec')
      bad = malformed_record(args{a}, records.(arg), extra);
      % The fields in another order are the same record.
      w = args;
      w{a} = orderfields(args{a});
      check(isequal(feval(name, w{:}), good), '%s: %s with its fields in another order', name, arg);
      count = count + 1;
      returned = returned + 1;
    else
      bad = malformed_variants(argt{a, 2}, args{a});
      if isfield(extra, arg)
        more = extra.(arg);
        bad = [bad; more, repmat({false}, rows(more), 1)];
      end
    end
    for k = 1:rows(bad)
      w = args;
      w{a} = bad{k, 2};
      label = sprintf('%s(%s = %s)', name, arg, bad{k, 1});
      if verbose, printf('  %s\n', label); fflush(stdout); end
      [fault, text, seconds] = malformed_try(name, w, 1, bad{k, 3});
      if verbose, printf('    -> %s\n', text(1:min(end, 200))); end
      count = count + 1;
      if strcmp(text, 'returned')
        returned = returned + 1;
      elseif strncmp(text, '[wf:badArgument]', 16)
        refused = refused + 1;
      end
      if ~isempty(fault), failures{end + 1} = sprintf('%s: %s -> %s', label, fault, text); end
      if seconds > 2, slow{end + 1} = sprintf('%s: %.1f s (%s)', label, seconds, text); end
    end
  end
  printf('%-15s %5d malformed cases: %4d returned, %4d refused before the block, %4d raised by the block\n', ...
         name, count, returned, refused, count - returned - refused);
  fflush(stdout);
  total = total + count;
end

% The generator was never left changed; a last check on actual draws.
rand('twister', 20240601);
ref = rand(5, 1);
rand('twister', 20240601);
wfSetup(varmilstd);
if exist('wfSend') == 3, wfSend(milstd, 1, 99); end
check(isequal(rand(5, 1), ref), 'draws after the calls differ from the reference');

printf('%-15s %5d malformed cases in all\n', 'total', total);
if ~isempty(skipped), printf('skipped (not built): %s\n', strjoin(skipped, ' ')); end
for k = 1:numel(slow), printf('slow: %s\n', slow{k}); end
for k = 1:numel(failures), printf('FAIL: %s\n', failures{k}); end
check(isempty(failures), '%d malformed cases gave a bad outcome', numel(failures));
disp('test_malformed: ok');
