% needs: wfSetup wfSend wfPulseShape wfFading wfMatched wfFrameAlign wfSymbolTiming wfUnpack wfDemap wfReorder wfEqualize wfSoftDemap wfDecode
% The exchange with Octave's own arrays: a complex column is read in Octave's storage and a
% real one in place (neither copied, nor ever changed), results keep the block's storage. The
% whole chain gives the same results, bit for bit, through the MEX API's copying paths
% (WF_MEX_EXCHANGE=copy), as do the same values given as a real column where a complex one is
% expected; the arguments are as they were after every call.
1;
function r = chain(ms, sh)
  % Every block once, on a faded and noisy frame; every result kept.
  r.tx = wfSend(ms, 1, 3);
  r.shaped = wfPulseShape(r.tx.MultiplexOut, sh);
  r.faded = wfFading(r.shaped.out, struct('model', 'moderado', 'EsNodB', 30, 'seed', 4), sh);
  r.matched = wfMatched(r.faded.AwgnOut, sh);
  r.start = wfFrameAlign(r.matched.out, ms, sh);
  r.timing = wfSymbolTiming(r.matched.out, r.start, sh);
  r.unpacked = wfUnpack(r.timing.out, ms);
  r.demapped = wfDemap(r.unpacked.out, ms);
  r.reordered = wfReorder(r.demapped.DemapOut, ms);
  r.eq = wfEqualize(r.timing.out, ms);
  r.soft = wfSoftDemap(r.eq.out, ms, r.eq.noiseVariance);
  r.decoded = wfDecode(wfReorder(r.soft.out, ms).out, ms);
end

ms = wfSetup(default_varmilstd('short'));
sh = default_shaping(4, 6, 0.35);
host = chain(ms, default_shaping(5, 6, 0.35));
setenv('WF_MEX_EXCHANGE', 'copy');
unwind_protect
  msCopied = wfSetup(default_varmilstd('short'));
  copied = chain(msCopied, default_shaping(5, 6, 0.35));
unwind_protect_cleanup
  unsetenv('WF_MEX_EXCHANGE');
end_unwind_protect
check(isequal(ms, msCopied), 'wfSetup: the same record through either exchange');
names = fieldnames(host);
for k = 1:numel(names)
  check(isequal(host.(names{k}), copied.(names{k})), '%s: the same through either exchange', ...
        names{k});
end
check(host.start > 0 && nnz(host.decoded.out ~= host.tx.BitInCodIn) == 0, ...
      'the chain decodes its own frame');

% wfSend field by field, both ways: sizes and complexity too (isequal ignores them), for
% a long send, no frames, and a real constellation (complex columns whose values are all real).
msReal = ms;
msReal.constellation = [1; -1; 1; -1; 1; -1; 1; -1];
msReal.preambleFrame = real(ms.preambleFrame);
msReal.probeFrame = real(ms.probeFrame);
msReal.probeShiftFrame = real(ms.probeShiftFrame);
sends = {ms, 2, 5; ms, 0, 6; msReal, 1, 7};
for k = 1:size(sends, 1)
  rand('seed', 42);
  direct = wfSend(sends{k, :});
  afterDirect = rand();
  setenv('WF_MEX_EXCHANGE', 'copy');
  unwind_protect
    rand('seed', 42);
    copied = wfSend(sends{k, :});
    afterCopied = rand();
  unwind_protect_cleanup
    unsetenv('WF_MEX_EXCHANGE');
  end_unwind_protect
  check(isequal(afterDirect, afterCopied), 'wfSend %d: the generator left alike both ways', k);
  for f = fieldnames(copied)'
    a = direct.(f{1});
    b = copied.(f{1});
    check(isequal(size(a), size(b)) && iscomplex(a) == iscomplex(b) && isequal(a, b) && ...
          strcmp(class(a), class(b)), 'wfSend %d: %s the same through either exchange', k, f{1});
  end
end
check(~iscomplex(wfSend(msReal, 1, 7).ModConstellation), ...
      'wfSend: an all-real constellation comes back real');

tx = wfSend(ms, 1, 1);

% Bit-for-bit copies made apart from the arguments (a + 0 makes a new array).
x = tx.MultiplexOut;
xKeep = x + 0;
tableKeep = ms.interTable + 0;

% Complex columns read from the host's own storage against the same values taken through the copying path.
re = real(x);
cases = {
  'wfPulseShape', @(v) wfPulseShape(v, sh).out
  'wfMatched',    @(v) wfMatched(v, sh).out
  'wfUnpack',     @(v) wfUnpack(v, ms).out
};
for k = 1:size(cases, 1)
  f = cases{k, 2};
  direct = f(complex(re, zeros(size(re))));
  copied = f(re);
  check(isequal(direct, copied), '%s: arguments from the host storage and copied ones give the same result', cases{k, 1});
  check(isequal(f(x), f(xKeep)), '%s: the same result for a shared and an unshared argument', ...
        cases{k, 1});
end
check(isequal(x, xKeep), 'no call changed its complex argument');

% The interleaver table read by wfSend and wfReorder: the table unchanged, the results as
% for a copy of the record.
msCopy = ms;
msCopy.interTable = tableKeep;
bits = tx.CodOutInterIn;
check(isequal(wfReorder(tx.InterOutMapIn, ms), wfReorder(tx.InterOutMapIn, msCopy)), ...
      'wfReorder: the same result for the table and a fresh copy of it');
check(isequal(wfReorder(tx.InterOutMapIn, ms).out, bits), 'wfReorder undoes the interleaver');
check(isequal(wfSend(ms, 1, 1), tx), 'wfSend: the same result for the same record');
check(isequal(ms.interTable, tableKeep), 'no call changed milstd.interTable');

% Results own their storage: they outlive the arguments and the calls' other results.
p = wfPulseShape(x, sh);
pKeep = p.out + 0;
clear x tx
q = wfMatched(p.out, sh);
clear q
check(isequal(p.out, pKeep), 'a result outlives its argument and the next call');

% Empty results keep their shape.
u = wfUnpack(complex(zeros(3, 1), 1), ms);
check(isequal(size(u.out), [0 1]), 'an empty result is 0x1, got %dx%d', rows(u.out), columns(u.out));

% The channel writes its columns straight into the host's arrays: the same record as through
% the copying path, field by field and of the same kind (a column whose imaginary parts are all
% zero, as the noise at EsNodB Inf, is real either way), for a signal and for an empty one.
sh5 = default_shaping(5, 6, 0.35);
quiet = struct('model', 'ruim', 'EsNodB', Inf, 'seed', 7);
for in = {complex(randn(3000, 1), randn(3000, 1)), zeros(0, 1)}
  direct = wfFading(in{1}, quiet, sh5);
  setenv('WF_MEX_EXCHANGE', 'copy');
  unwind_protect
    copied = wfFading(in{1}, quiet, sh5);
  unwind_protect_cleanup
    unsetenv('WF_MEX_EXCHANGE');
  end_unwind_protect
  check(isequal(fieldnames(direct), fieldnames(copied)), 'wfFading: the same fields in the same order');
  for f = fieldnames(direct)'
    a = direct.(f{1});
    b = copied.(f{1});
    check(isequal(a, b) && isequal(size(a), size(b)) && iscomplex(a) == iscomplex(b), ...
          'wfFading %s (%d samples in): the same through either exchange', f{1}, numel(in{1}));
  end
end

% The pulse shape and the matched filter write their outputs straight into the host's arrays:
% the same records as through the copying path, for a signal, a real one and a pulse of one tap
% (whose phases without a tap must read exact zeros, since the room comes uncleared).
symbols = complex(randn(400, 1), randn(400, 1));
cases = {symbols, sh5; symbols, default_shaping(4, 0, 0.35); real(symbols), default_shaping(3, 2, 0.5)};
filters = {'wfPulseShape', @wfPulseShape; 'wfMatched', @wfMatched};
for k = 1:rows(cases)
  for j = 1:rows(filters)
    direct = filters{j, 2}(cases{k, 1}, cases{k, 2});
    setenv('WF_MEX_EXCHANGE', 'copy');
    unwind_protect
      copied = filters{j, 2}(cases{k, 1}, cases{k, 2});
    unwind_protect_cleanup
      unsetenv('WF_MEX_EXCHANGE');
    end_unwind_protect
    check(isequal(fieldnames(direct), fieldnames(copied)), '%s: the same fields in the same order', ...
          filters{j, 1});
    for f = fieldnames(direct)'
      a = direct.(f{1});
      b = copied.(f{1});
      check(isequal(a, b) && isequal(size(a), size(b)) && iscomplex(a) == iscomplex(b), ...
            '%s %s (case %d): the same through either exchange', filters{j, 1}, f{1}, k);
    end
  end
end
