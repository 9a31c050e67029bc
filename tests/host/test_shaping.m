% needs: wfPulseShape wfMatched
% The transmit and matched filters in Octave: shapes, identical taps, the cascade's peak, refusals.
sh = default_shaping(4, 6, 0.35);
x = complex(zeros(100, 1)); x(1) = 1; x(50) = 1j;
p = wfPulseShape(x, sh);
check(isequal(fieldnames(p), {'filter'; 'out'}), 'pulse shape fields');
check(isequal(size(p.filter), [1 49]) && isequal(size(p.out), [448 1]), 'pulse shape sizes');
check(abs(sum(p.filter .^ 2) - 1) < 1e-12, 'unit energy');
check(max(abs(p.out(1:49) - p.filter.')) < 1e-15, 'an impulse reproduces the taps');
m = wfMatched(p.out, sh);
check(isequal(fieldnames(m), {'filter'; 'filterDelay'; 'out'}), 'matched fields');
check(isequal(m.filter, p.filter), 'both filters have identical taps');
check(m.filterDelay == 6 && isequal(size(m.out), [496 1]), 'matched delay and length');
check(abs(m.out(2 * 4 * 6 + 1) - 1) < 1e-12, 'cascade peak of symbol 1');
check(abs(m.out(49 * 4 + 1 + 48) - 1j) < 1e-12, 'cascade peak of symbol 50');
% A real column is taken as complex with zero imaginary parts.
r = wfPulseShape(real(x), sh);
check(max(abs(r.out - real(p.out))) < 1e-15, 'real input accepted');
% The convolution refuses an input not longer than the filter.
one = default_shaping(1, 2, 0.35);
expect_error(@() wfPulseShape(ones(5, 1), one), 'Coder:toolbox:conv_dynamicVectorOrientation');
check(numel(wfPulseShape(ones(6, 1), one).out) == 10, 'six symbols accepted');
expect_error(@() wfMatched(ones(5, 1), one), 'Coder:toolbox:conv_dynamicVectorOrientation');
expect_error(@() wfPulseShape(ones(10, 1), setfield(sh, 'extra', 1)), 'wf:badArgument', '~^Expected varShapping');
expect_error(@() wfPulseShape(ones(10, 2), sh), 'wf:badArgument', '~^Expected ShappingIn');
% Settings whose pulse is not finite (every sample would be NaN) are refused, naming the field.
for beta = {0, 5e-324, 1e308, -1e308, NaN}
  b = setfield(sh, 'rolloffFactor', beta{1});
  expect_error(@() wfPulseShape(x, b), 'wf:badArgument', '~varShapping\.rolloffFactor');
  expect_error(@() wfMatched(p.out, b), 'wf:badArgument', '~varShapping\.rolloffFactor');
end
expect_error(@() wfMatched(p.out, setfield(sh, 'oversamplingFactor', 0)), 'wf:badArgument', ...
             '~varShapping\.oversamplingFactor');
disp('test_shaping: ok');
