% needs: wfSetup wfSend wfPulseShape wfMatched wfUnpack wfReorder
% The exchange with Octave's own arrays: a complex column is read in Octave's storage and a
% real one in place (neither copied, nor ever changed), results keep the block's storage. The
% same values given through the copying paths (a real column where a complex one is expected)
% give the same results, bit for bit; the arguments are as they were after every call.
ms = wfSetup(default_varmilstd('short'));
tx = wfSend(ms, 1, 1);
sh = default_shaping(4, 6, 0.35);

% Bit-for-bit copies made apart from the arguments (a + 0 makes a new array).
x = tx.MultiplexOut;
xKeep = x + 0;
tableKeep = ms.interTable + 0;

% Lent complex columns against the same values taken through the copying path.
re = real(x);
cases = {
  'wfPulseShape', @(v) wfPulseShape(v, sh).out
  'wfMatched',    @(v) wfMatched(v, sh).out
  'wfUnpack',     @(v) wfUnpack(v, ms).out
};
for k = 1:size(cases, 1)
  f = cases{k, 2};
  lent = f(complex(re, zeros(size(re))));
  copied = f(re);
  check(isequal(lent, copied), '%s: lent and copied arguments give the same result', cases{k, 1});
  check(isequal(f(x), f(xKeep)), '%s: the same result for a shared and an unshared argument', ...
        cases{k, 1});
end
check(isequal(x, xKeep), 'no call changed its complex argument');

% The interleaver table lent by wfSend and wfReorder: the table unchanged, the results as
% for a copy of the record.
msCopy = ms;
msCopy.interTable = tableKeep;
bits = tx.CodOutInterIn;
check(isequal(wfReorder(tx.InterOutMapIn, ms), wfReorder(tx.InterOutMapIn, msCopy)), ...
      'wfReorder: the same result for a lent and a fresh table');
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
