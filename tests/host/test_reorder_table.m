% needs: wfSetup wfReorder
% wfReorder keeps Octave's index conversion of milstd.interTable once the table has been found to
% be a permutation, and skips the check only while Octave hands back that same conversion. Every
% way the table can change after a first call must still be seen: changed in place (an entry, a
% compound assignment), a field given another array, a copy changed while the checked original
% lives on, a cache made by the caller's own indexing, and the plug-in cleared in between. Each
% result equals the m-code scatter with the table as it is at the call, and the copying exchange
% (WF_MEX_EXCHANGE=copy) gives the same bits.
1;
function out = reference(in, table)
  % out(table(j) + B*c) = in(j + B*c): the de-interleaver as an index does it.
  B = numel(table);
  idx = table + B * (0:numel(in) / B - 1);
  out = zeros(numel(in), 1);
  out(idx(:)) = in;
end

function out = copied(in, ms)
  setenv('WF_MEX_EXCHANGE', 'copy');
  unwind_protect
    out = wfReorder(in, ms).out;
  unwind_protect_cleanup
    unsetenv('WF_MEX_EXCHANGE');
  end_unwind_protect
end

function same(in, ms, what)
  got = wfReorder(in, ms).out;
  check(isequal(got, reference(in, ms.interTable)), '%s: the m-code scatter', what);
  check(isequal(got, copied(in, ms)), '%s: the copying exchange', what);
end

ms = wfSetup(default_varmilstd('short'));
B = ms.interLength;
in = randn(3 * B, 1);
repeated = '~^wfReorder: milstd.interTable is not a permutation';

same(in, ms, 'a first call');
same(in, ms, 'the table checked before');

% An entry changed in place after calls that passed: one position named twice.
bad = ms;
bad.interTable(7) = bad.interTable(8);
expect_error(@() wfReorder(in, bad), 'wf:badRecord', repeated);
same(in, ms, 'the original beside its changed copy');
ms.interTable(7) = ms.interTable(8);
expect_error(@() wfReorder(in, ms), 'wf:badRecord', repeated);
ms.interTable(8) = ms.interTable(7);  % changed again in place: still a repeat
expect_error(@() wfReorder(in, ms), 'wf:badRecord', repeated);

% Put back, checked again and taken.
ms = wfSetup(default_varmilstd('short'));
same(in, ms, 'a new record');
% A compound assignment in place: a permutation shifted past the block.
ms.interTable += 1;
expect_error(@() wfReorder(in, ms), 'wf:indexOutOfRange');
ms.interTable -= 1;
same(in, ms, 'shifted there and back');

% Another permutation of the same length, swapped in place or given as a new array: the
% result follows the table at the call.
ms.interTable([1 2]) = ms.interTable([2 1]);
same(in, ms, 'two entries swapped in place');
ms.interTable = flipud(ms.interTable);
same(in, ms, 'a new array in the field');

% A conversion the caller's own indexing made (Octave caches it in the array) of a table that
% is not a permutation: checked in full.
bad = ms;
bad.interTable(1) = bad.interTable(2);
dummy = in(bad.interTable);  % caches the index conversion of the repeated table
expect_error(@() wfReorder(in, bad), 'wf:badRecord', repeated);
% A table that is no index at all.
bad.interTable(1) = 0.5;
expect_error(@() wfReorder(in, bad), 'Coder:MATLAB:NonIntegerInput');

% The plug-in cleared (its held conversion released) and loaded again, between calls that
% pass and after a change made while it was gone.
same(in, ms, 'before clearing');
clear wfReorder
same(in, ms, 'after clearing');
clear wfReorder
ms.interTable(3) = ms.interTable(4);
expect_error(@() wfReorder(in, ms), 'wf:badRecord', repeated);
clear mex
ms = wfSetup(default_varmilstd('short'));
same(in, ms, 'after clear mex');

% Two records of different modes in turn: each result of its own table.
long = wfSetup(default_varmilstd('long'));
inLong = randn(long.interLength, 1);
for k = 1:2
  same(in, ms, 'short, in turn');
  same(inLong, long, 'long, in turn');
end
disp('test_reorder_table: ok');
