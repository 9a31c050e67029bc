% needs: wfFading
% The channel block in Octave: the six fields, the conditions, repeatability and the random stream.
sh = default_shaping(5, 6, 0.35);
x = exp(2j * pi * (1:2000)' / 37);
w = struct('model', 'moderado', 'EsNodB', 20, 'seed', 11);
c = wfFading(x, w, sh);
check(isequal(fieldnames(c), {'raios'; 'RER'; 'ED'; 'WattersonOutAwgnIn'; 'noise'; 'AwgnOut'}), 'fading fields');
D = 96;
check(isequal(size(c.raios), [2000 2]) && numel(c.AwgnOut) == 2000 + D, 'fading sizes');
check(c.RER == 0.001 && c.ED == 0.5, 'moderado values');
check(isequal(c.AwgnOut, c.WattersonOutAwgnIn + c.noise), 'AwgnOut is the sum');
check(isequal(wfFading(x, w, sh), c), 'same seed, same channel');
conds = {'bom', 0.1, 0.0005, 48; 'moderado', 0.5, 0.001, 96; 'ruim', 1, 0.002, 192; 'muito_ruim', 5, 0.005, 480};
for i = 1:rows(conds)
  w.model = conds{i, 1};
  r = wfFading(x, w, sh);
  check(r.ED == conds{i, 2} && r.RER == conds{i, 3} && numel(r.noise) == 2000 + conds{i, 4}, '%s', conds{i, 1});
end
w.model = 'bom';
e = wfFading(complex(zeros(0, 1)), w, sh);
check(isequal(size(e.raios), [0 2]) && numel(e.AwgnOut) == 48 && isequal(e.AwgnOut, e.noise), 'empty input');
w.EsNodB = Inf;
q = wfFading(x, w, sh);
check(all(q.noise == 0) && isequal(q.AwgnOut, q.WattersonOutAwgnIn), 'no noise at +Inf');
w.EsNodB = 10;
for model = {'Bom', 'bom ', ''}
  w.model = model{1};
  expect_error(@() wfFading(x, w, sh), '', 'ERRO! Tipo de canal Watterson invalido.');
end
w.model = 'bom';
expect_error(@() wfFading(x, w, default_shaping(4, 6, 0.35)), '', ...
             'ERRO! Superamostragem incompativel com o atraso entre raios Watterson desejado.');
rng_unchanged(@() wfFading(x, w, sh), 'a successful call');
rng_unchanged(@() wfFading(x, w, default_shaping(4, 6, 0.35)), 'the oversampling check');
for seed = {NaN, -1, 1.5, 2^32, 2^32 + 1, 1e300, Inf}
  expect_error(@() wfFading(x, setfield(w, 'seed', seed{1}), sh), 'wf:badSeed', '~^The seed must be');
  rng_unchanged(@() wfFading(x, setfield(w, 'seed', seed{1}), sh), sprintf('the seed %g', seed{1}));
end
check(~isequal(wfFading(x, setfield(w, 'seed', 2^32 - 1), sh).noise, ...
               wfFading(x, setfield(w, 'seed', 2^32 - 2), sh).noise), 'the largest seeds differ');
% Settings that can only give non-finite samples are refused, naming the field.
bad = {setfield(w, 'EsNodB', NaN), 'EsNodB'; setfield(w, 'EsNodB', -Inf), 'EsNodB'; ...
       setfield(w, 'EsNodB', -1e4), 'EsNodB'};
for i = 1:rows(bad)
  expect_error(@() wfFading(x, bad{i, 1}, sh), 'wf:badArgument', ['~varWatterson\.' bad{i, 2}]);
  rng_unchanged(@() wfFading(x, bad{i, 1}, sh), bad{i, 2});
end
for model = {'bom', 'muito_ruim'}
  expect_error(@() wfFading(x, setfield(w, 'model', model{1}), default_shaping(0, 6, 0.35)), ...
               'wf:badArgument', '~varShapping\.oversamplingFactor');
end
q = wfFading(x, setfield(w, 'EsNodB', -300), sh);
check(all(isfinite(q.AwgnOut)), 'a very low but finite noise level stays finite');
expect_error(@() wfFading(x, setfield(w, 'model', repmat('a', 1, 51)), sh), 'wf:badArgument', '~^Expected varWatterson.model');
disp('test_fading: ok');
