% needs: wfSetup wfSend
% wfSend in Octave: the nine fields and their kinds, repeatability, the random stream left alone.
milstd = wfSetup(default_varmilstd('ultrashort', 7));
tx = wfSend(milstd, 2, 7);
names = {'BitInCodIn'; 'CodOutInterIn'; 'InterOutMapIn'; 'MapOutScrambIn'; ...
         'ScrambOutMultiplexIn'; 'ComplexPSKSymbols'; 'ModConstellation'; 'ProbeInfo'; 'MultiplexOut'};
check(isequal(fieldnames(tx), names), 'field order of the sender result');
lengths = [2 * 3264, 2 * 4352, 2 * 4352, 4352, 4352, 4352, 8, 0, 0];
lengths(8:9) = milstd.preambleLength + 272 + 2 * (2176 + 272);
for i = 1:numel(names)
  x = tx.(names{i});
  check(isa(x, 'double') && columns(x) == 1 && rows(x) == lengths(i), '%s is a column of %d', names{i}, lengths(i));
end
check(all(tx.BitInCodIn == 0 | tx.BitInCodIn == 1), 'bits are 0/1');
check(isequal(tx.ModConstellation, milstd.constellation), 'ModConstellation copies the constellation');
check(isequal(tx.MultiplexOut(1:milstd.preambleLength), milstd.preambleFrame), 'stream starts with the preamble');
check(isequal(tx.ProbeInfo == 0, ismember((1:numel(tx.ProbeInfo))', find(tx.ProbeInfo == 0))), 'marker');
check(sum(tx.ProbeInfo == 0) == numel(tx.ComplexPSKSymbols), 'marker zeros count data symbols');
check(isequal(tx.MultiplexOut(tx.ProbeInfo == 0), tx.ComplexPSKSymbols), 'data symbols at the marker zeros');

again = wfSend(milstd, 2, 7);
check(isequal(again, tx), 'same seed gives the same result');
other = wfSend(milstd, 2, 8);
check(~isequal(other.BitInCodIn, tx.BitInCodIn), 'another seed gives other bits');
rand(100, 1);
check(isequal(wfSend(milstd, 2, 7).BitInCodIn, tx.BitInCodIn), 'bits do not depend on earlier draws');

empty = wfSend(milstd, 0, 1);
check(isempty(empty.BitInCodIn) && numel(empty.MultiplexOut) == milstd.preambleLength + 272 && ...
      all(empty.ProbeInfo == 1), 'nframe 0');

% The random stream is left as it was after successful and failing calls.
rng_unchanged(@() wfSend(milstd, 1, 3), 'a successful call');
rng_unchanged(@() wfSend(milstd, 0.1, 3), 'a fractional bit count');
rng_unchanged(@() wfSend(milstd, 2.5, 3), 'a bit count that does not fill whole blocks');
rng_unchanged(@() wfSend(milstd, -1, 3), 'a negative nframe');
% Seeds outside the whole numbers 0 .. 2^32 - 1 would collide (every seed >= 2^32 gave the
% stream of 2^32 - 1): refused before the generator is touched.
for seed = {NaN, -1, -3, 1.5, 2^32, 2^32 + 1, 1e300, Inf, -Inf}
  expect_error(@() wfSend(milstd, 1, seed{1}), 'wf:badSeed', '~^The seed must be a whole number');
  rng_unchanged(@() wfSend(milstd, 1, seed{1}), sprintf('the seed %g', seed{1}));
end
check(~isequal(wfSend(milstd, 1, 2^32 - 1).BitInCodIn, wfSend(milstd, 1, 2^32 - 2).BitInCodIn), ...
      'the largest seeds give their own streams');
check(numel(wfSend(milstd, 1, 0).BitInCodIn) == 3264, 'seed 0');
bad = milstd; bad.mapper = [0; 2; 6; 9];
rng_unchanged(@() wfSend(bad, 1, 3), 'a mapper pointing outside the constellation');

expect_error(@() wfSend(milstd, 0.1, 3), 'Coder:MATLAB:NonIntegerInput');
expect_error(@() wfSend(milstd, 2.5, 3), 'Coder:MATLAB:getReshapeDims_notSameNumel');
expect_error(@() wfSend(milstd, 1, -3), 'wf:badSeed', '~-3');
bad = milstd; bad.preambleLength = bad.preambleLength + 1;
expect_error(@() wfSend(bad, 1, 1), 'wf:badRecord', '~preambleLength');
bad = milstd; bad.puncturingMask = [1; 1; 1; 0; 0; 2];
expect_error(@() wfSend(bad, 1, 1), '', 'ERRO! Mascara de truncamento invalida (puncturingMask).');
bad = milstd; bad.interLength = [17408 1];
expect_error(@() wfSend(bad, 1, 1), 'wf:badArgument', 'Expected milstd.interLength to be a real double scalar.');
bad = milstd; bad.constellation = complex(zeros(257, 1));
expect_error(@() wfSend(bad, 1, 1), 'wf:badArgument', '~^Expected milstd.constellation');
bad = milstd; bad.puncturingMask = ones(17, 1);
expect_error(@() wfSend(bad, 1, 1), 'wf:badArgument', '~^Expected milstd.puncturingMask');
bad = milstd; bad.genPolinomials = [133 171 1];
expect_error(@() wfSend(bad, 1, 1), 'wf:badArgument', '~^Expected milstd.genPolinomials');
disp('test_send: ok');
