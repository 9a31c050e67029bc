% needs: wfSetup wfSend wfPulseShape wfMatched wfFrameAlign wfSymbolTiming wfUnpack wfDemap wfReorder
% The receive path in Octave: from the matched filter's output back to the coded bits, with no
% channel between the filters, and the refusals of the receiving blocks.
sh = default_shaping(4, 6, 0.35);
for c = {{'ultrashort', 9}, {'short', 7}}
  milstd = wfSetup(default_varmilstd(c{1}{1}, c{1}{2}));
  tx = wfSend(milstd, 1, 5);
  s = wfPulseShape(tx.MultiplexOut, sh);
  m = wfMatched(s.out, sh);
  start = wfFrameAlign(m.out, milstd, sh);
  check(isequal(size(start), [1 1]) && start == 2 * 4 * 6 + 1, 'frame start %g', start);
  st = wfSymbolTiming(m.out, start, sh);
  check(isequal(fieldnames(st), {'out'}) && numel(st.out) == numel(tx.MultiplexOut), 'one sample per symbol');
  u = wfUnpack(st.out, milstd);
  check(numel(u.out) == numel(tx.ComplexPSKSymbols), 'data symbols');
  d = wfDemap(u.out, milstd);
  check(isequal(fieldnames(d), {'DemodOutDemapIn'; 'DemapOut'}), 'demap fields');
  check(isequal(d.DemapOut, tx.InterOutMapIn), 'demapped bits are the interleaved bits');
  r = wfReorder(d.DemapOut, milstd);
  check(isequal(r.out, tx.CodOutInterIn), 'de-interleaved bits are the coded bits (%s)', c{1}{1});
end

% Symbol timing is x(start:S:...) zero-extended past the end, for complex and real inputs and
% starts inside, near and past the end of the input.
S = sh.oversamplingFactor; G = 2 * sh.pulseDelay * S;
for x = {m.out, real(m.out), m.out(1:2 * G + 1)}
  n = numel(x{1}); L = numel(G + 1:S:n - G);
  for f = unique([1, start, n - 3 * S + 2, n, n + 2 * S])
    want = [x{1}; zeros(f + (L - 1) * S - n, 1)](f:S:f + (L - 1) * S);
    got = wfSymbolTiming(x{1}, f, sh).out;
    check(isequal(got, want) && iscomplex(got) == iscomplex(want), 'symbol timing from %d of %d', f, n);
  end
end

% Functions of the caller's path named like Octave's own are not the ones symbol timing calls.
d = tempname(); mkdir(d);
for f = {'colon', 'subsref', 'vertcat'}
  fid = fopen(fullfile(d, [f{1} '.m']), 'w');
  fprintf(fid, 'function varargout = %s(varargin)\n  error(''shadow:called'', ''called'');\nend\n', f{1});
  fclose(fid);
end
quiet = warning('off', 'Octave:shadowed-function');
addpath(d);
try
  got = wfSymbolTiming(m.out, numel(m.out), sh).out;
catch err
  got = err.message;
end
rmpath(d); warning(quiet); confirm_recursive_rmdir(false, 'local'); rmdir(d, 's');
check(isequal(got, [m.out(end); zeros(numel(G + 1:S:numel(m.out) - G) - 1, 1)]), 'shadowed host functions');

% The empty frame start of an all-zero input is refused by symbol timing.
z = wfFrameAlign(complex(zeros(1023 * 4, 1)), milstd, sh);
check(isequal(size(z), [0 1]), 'all-zero input gives an empty column');
expect_error(@() wfSymbolTiming(m.out, z, sh), 'wf:badArgument', '~^Expected FrameStartSample');
expect_error(@() wfSymbolTiming(m.out, 2.5, sh), 'Coder:MATLAB:NonIntegerInput');
expect_error(@() wfFrameAlign(m.out(1:1023 * 4 - 1), milstd, sh), 'wf:indexOutOfRange');

% De-interleaver refusals.
bad = milstd; bad.codeRate = 1;
expect_error(@() wfReorder(r.out, bad), '', 'ERRO! Esta configuracao da forma de onda nao utiliza interleaving.');
bad = milstd; bad.interTable(2) = bad.interTable(1);
expect_error(@() wfReorder(r.out, bad), 'wf:badRecord', '~interTable');
expect_error(@() wfReorder(r.out(1:end - 1), milstd), 'Coder:MATLAB:getReshapeDims_notSameNumel');
expect_error(@() wfDemap(u.out(1:end - 1), milstd), 'Coder:MATLAB:getReshapeDims_notSameNumel');
disp('test_receive: ok');
