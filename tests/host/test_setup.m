% needs: wfSetup
% wfSetup in Octave: the record's fields, classes and shapes, the six checks and their order,
% argument and result counts, malformed settings, the properties record.

v = default_varmilstd('short', 7);
m = wfSetup(v);

% Field order, classes and shapes of the waveform record.
layout = {
  'symbolRate',         [1 1],     false
  'bitsToSym',          [1 1],     false
  'mapper',             [4 1],     false
  'demapper',           [4 1],     false
  'constellation',      [8 1],     true
  'dataFramesPerInter', [1 1],     false
  'interLength',        [1 1],     false
  'inputBitsPerInter',  [1 1],     false
  'interIncrement',     [1 1],     false
  'codeRate',           [1 1],     false
  'codLength',          [1 1],     false
  'genPolinomials',     [1 2],     false
  'puncturingMask',     [6 1],     false
  'repFactor',          [1 1],     false
  'dataLength',         [1 1],     false
  'probeLength',        [1 1],     false
  'scrambler',          [2176 1],  false
  'preambleFrame',      [2560 1],  true
  'preambleLength',     [1 1],     false
  'probeFrame',         [272 1],   true
  'probeShiftFrame',    [272 1],   true
  'interTable',         [17408 1], false
};
check(isequal(fieldnames(m), layout(:, 1)), 'field order of milstd');
for i = 1:rows(layout)
  x = m.(layout{i, 1});
  check(isa(x, 'double'), '%s is double', layout{i, 1});
  check(isequal(size(x), layout{i, 2}), '%s has size %s', layout{i, 1}, mat2str(size(x)));
  check(iscomplex(x) == layout{i, 3}, '%s complexity', layout{i, 1});
end
check(isequal(m.mapper, [0; 2; 6; 4]) && isequal(m.demapper, [0; 1; 3; 2]), 'mapper tables');
check(m.interLength == 17408 && m.interIncrement == 2177 && m.dataFramesPerInter == 4 && ...
      m.inputBitsPerInter == 13056, 'short mode values');
check(isequal(m.genPolinomials, [133 171]) && isequal(m.puncturingMask, [1; 1; 1; 0; 0; 1]), 'K 7 code');
check(imag(m.constellation(5)) == 1.2246467991473532e-16, 'constellation residue');
check(isequal(m.scrambler(1:16)', [1 0 0 1 4 0 3 0 1 7 4 2 5 1 4 5]), 'scrambler start');
check(isequal(sort(m.interTable), (1:17408)'), 'interTable is a permutation');
check(isequal(wfSetup(v), m), 'same settings give the same record');

% The longest preamble and long mode.
big = wfSetup(struct('modointer', 'long', 'M', 32, 'N_tlc', 255, 'N_fixa', 9, 'codLength', 9, ...
                     'nFrames', NaN, 'seed', NaN));
check(big.preambleLength == 212736 && numel(big.preambleFrame) == 212736, 'longest preamble');
check(numel(big.interTable) == 278528 && big.interTable(9) == 4361, 'long interTable');
check(isequal(big.genPolinomials, [561 753]), 'K 9 polynomials');

% The six checks, alone and in combination (only the first failing one is reported).
msg = {
  'ERRO! Modo interleaving inválido (varmilstd.modointer).'
  'ERRO! O número de repetições do superquadro deve estar entre 1 e 32 (varmilstd.M).'
  'ERRO! O número de blocos TLC deve estar entre 0 e 255 (varmilstd.N_tlc)'
  'ERRO! O tamanho da subseção fixa do superquadro deve ser 1 ou 9 (varmilstd.N_fixa).'
  'ERRO! Quando o tamanho da subseção fixa (varmilstd.N_fixa) for 1, o número e repetições do subquadro (varmilstd.M) também deverá ser 1.'
  'ERRO! Constraint Length do codificador deve ser 7 ou 9 (varmilstd.codLength).'
};
cases = {
  % changes to a valid record                           expected message
  {'modointer', 'Long'},                                1
  {'modointer', 'long '},                               1
  {'modointer', ''},                                    1
  {'modointer', 'Long', 'M', 0, 'codLength', 8},        1
  {'M', 0, 'N_fixa', 9},                                2
  {'M', 33, 'N_fixa', 9},                               2
  {'M', 2.5, 'N_fixa', 9},                              2
  {'M', NaN, 'N_fixa', 9},                              2
  {'M', 40, 'codLength', 8},                            2
  {'N_tlc', 256},                                       3
  {'N_tlc', -1},                                        3
  {'N_tlc', Inf, 'N_fixa', 3},                          3
  {'N_fixa', 3, 'M', 2},                                4
  {'N_fixa', 1, 'M', 2},                                5
  {'N_fixa', 1, 'M', 2, 'codLength', 8},                5
  {'codLength', 8},                                     6
  {'codLength', 7.5},                                   6
};
for i = 1:rows(cases)
  w = v;
  c = cases{i, 1};
  for k = 1:2:numel(c), w.(c{k}) = c{k + 1}; end
  expect_error(@() wfSetup(w), '', msg{cases{i, 2}});
end
for M = [1 32]
  w = v; w.N_fixa = 9; w.M = M; wfSetup(w);
end
w = v; w.N_tlc = 0; w.nFrames = NaN; w.seed = -Inf; wfSetup(w);

% Argument and result counts.
expect_error(@() wfSetup(), 'emlcoder:emlmex:WrongNumberOfInputs', ...
             '1 input required for entry-point ''wfSetup''.');
expect_error(@() wfSetup(v, v), 'emlcoder:emlmex:WrongNumberOfInputs', ...
             '1 input required for entry-point ''wfSetup''.');
try
  [a, b] = wfSetup(v);
  error('FAIL: two results accepted');
catch err
  check(strcmp(err.identifier, 'emlcoder:emlmex:TooManyOutputArguments'), 'too many outputs id');
  check(strcmp(err.message, 'Too many output arguments for entry-point ''wfSetup''.'), 'too many outputs message');
end
clear ans;
wfSetup(v);
check(exist('ans', 'var') == 1 && isequal(ans, m), 'zero wanted results still returns the record');

% Malformed settings: one clear error each, never a crash.
bad = {
  'not a struct',            3
  'char',                    'short'
  'cell',                    {v}
  'struct array',            [v v]
  'empty struct',            struct([])
  'missing field',           rmfield(v, 'seed')
  'extra field',             setfield(v, 'extra', 1)
  'modointer 21 chars',      setfield(v, 'modointer', repmat('a', 1, 21))
  'modointer column',        setfield(v, 'modointer', ['s'; 'h'])
  'modointer number',        setfield(v, 'modointer', 5)
  'modointer cell',          setfield(v, 'modointer', {'short'})
  'M logical',               setfield(v, 'M', true)
  'M int8',                  setfield(v, 'M', int8(1))
  'M single',                setfield(v, 'M', single(1))
  'M complex',               setfield(v, 'M', complex(1, 1))
  'M row',                   setfield(v, 'M', [1 1])
  'M empty',                 setfield(v, 'M', [])
  'M char',                  setfield(v, 'M', '1')
  'M struct',                setfield(v, 'M', struct('a', 1))
  'M sparse',                setfield(v, 'M', sparse(1))
  'codLength cell',          setfield(v, 'codLength', {7})
  'seed matrix',             setfield(v, 'seed', eye(2))
};
for i = 1:rows(bad)
  expect_error(@() wfSetup(bad{i, 2}), 'wf:badArgument', '~^Expected varmilstd');
end
expect_error(@() wfSetup(setfield(v, 'modointer', repmat('a', 1, 21))), 'wf:badArgument', ...
             'Expected varmilstd.modointer to be a character row of at most 20 elements.');
w = v; w.modointer = repmat('a', 1, 20);
expect_error(@() wfSetup(w), '', msg{1});

% The properties record, read through the plug-in's exported function.
p = props_probe(fullfile(getenv('WF_MEX_DIR'), 'wfSetup.mex'));
check(isequal(fieldnames(p), {'Version'; 'EntryPoints'}), 'properties fields');
check(strcmp(p.Version, '7.14.0.739 (R2012a)'), 'properties version');
e = p.EntryPoints;
check(isequal(fieldnames(e), {'Name'; 'NumberOfInputs'; 'NumberOfOutputs'; 'ConstantInputs'}), 'entry fields');
check(strcmp(e.Name, 'wfSetup') && e.NumberOfInputs == 1 && e.NumberOfOutputs == 1, 'entry values');
check(islogical(e.ConstantInputs) && isequal(size(e.ConstantInputs), [1 1]) && ~any(e.ConstantInputs), 'constant inputs');
disp('test_setup: ok');
