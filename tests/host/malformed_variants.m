function cases = malformed_variants(kind, v)
  % Malformed stand-ins for a valid value v of an argument kind, as an n x 3 cell of
  % {label, value, refused}: refused is true for the class and shape faults that the argument
  % exchange must refuse ("wf:badArgument"), false for values of the right class and shape
  % that are wrong in content (non-finite, negative, fractional, huge, empty, one element too
  % few or too many, entries outside their range), which the block must refuse or survive.
  % Kinds: scalar, rcol[:B], ccol[:B], rrow[:B], char:B (B the length bound, if any).
  [base, rest] = strtok(kind, ':');
  B = Inf;
  if ~isempty(rest), B = str2double(rest(2:end)); end
  r = real(double(v));
  one = 1;
  if ~isempty(r), one = r(1); end

  % Wrong classes and dimensions, the same for every kind.
  cases = {
    'logical',            logical(r ~= 0),          true
    'int8',               int8(r),                  true
    'int32',              int32(r),                 true
    'uint16',             uint16(abs(r)),           true
    'single',             single(v),                true
    'cell',               {v},                      true
    'struct',             struct('x', v),           true
    'struct array',       struct('x', {v, v}),      true
    'function handle',    @sin,                     true
    '3-D array',          cat(3, v, v),             true
  };
  if strcmp(base, 'char')
    cases = [cases; {
      'double',           double(v),                true
      'empty double',     [],                       true
      'two rows',         [v; v],                   true
      'column',           [v v](:),                 true
      'too long',         repmat('a', 1, B + 1),    true
      'empty',            '',                       false
      'one character',    'x',                      false
      'capitals',         upper(v),                 false
      'trailing blank',   [v ' '],                  false
      'leading blank',    [' ' v],                  false
      'accented',         'ação',                   false
      'NUL inside',       [v char(0) 'x'],          false
    }];
    return;
  end

  cases = [cases; {
    'char',               repmat('1', max(size(v), 1)), true
    'sparse',             sparse(r),                true
    'empty 0x0',          [],                       strcmp(base, 'scalar')
    'empty 0x1',          zeros(0, 1),              ~any(strcmp(base, {'rcol', 'ccol'}))
    'empty 1x0',          zeros(1, 0),              ~strcmp(base, 'rrow')
  }];
  if ~strcmp(base, 'ccol')
    cases = [cases; {'complex', complex(r, ones(size(r))), true}];
  end

  switch base
    case 'scalar'
      cases = [cases; {
        'row of 2',       [one one],                true
        'column of 2',    [one; one],               true
        '2x2 matrix',     one * eye(2),             true
        'NaN',            NaN,                      false
        'Inf',            Inf,                      false
        '-Inf',           -Inf,                     false
        'negative',       -1,                       false
        'zero',           0,                        false
        'one',            1,                        false
        'fraction 0.5',   0.5,                      false
        'fraction 2.5',   2.5,                      false
        '2^31',           2^31,                     false
        '1e12',           1e12,                     false
        '1e300',          1e300,                    false
        '-1e300',         -1e300,                   false
        'denormal',       realmin / 4,              false
      }];
    case {'rcol', 'ccol', 'rrow'}
      if isempty(v), v = [1; 2]; end
      if strcmp(base, 'rrow'), v = v(:).'; else v = v(:); end
      z = 0;
      if strcmp(base, 'ccol'), z = 1i; end
      n = numel(v);
      if isfinite(B)
        long = zeros(B + 1, 1) + z;
        if strcmp(base, 'rrow'), long = long.'; end
        cases = [cases; {'too long', long, true}];
      end
      cases = [cases; {
        'two columns',            [v(:) v(:)],                        true
        'transposed',             v.',                                true
        'first NaN',              setat(v, 1, NaN),                   false
        'last Inf',               setat(v, n, Inf),                   false
        'last -Inf',              setat(v, n, -Inf),                  false
        'first negative',         setat(v, 1, -1),                    false
        'first fraction',         setat(v, 1, 0.5),                   false
        'last past the maximum',  setat(v, n, max(real(v)) + 1),      false
        'last past the length',   setat(v, n, n + 1),                 false
        'first zero',             setat(v, 1, 0),                     false
        'last 2^31',              setat(v, n, 2^31),                  false
        'last 1e300',             setat(v, n, 1e300),                 false
        'all zero',               zeros(size(v)),                     false
        'all NaN',                NaN(size(v)) + z,                   false
        'one too few',            v(1:n - 1),                         false
        'one too many',           v([1:n 1]),                         false
        'single element',         v(1),                               false
        'first repeated',         setat(v, min(2, n), v(1)),          false
        'doubled',                v([1:n 1:n]),                       false
      }];
      if n == 1, cases(strcmp(cases(:, 1), 'transposed'), 3) = {false}; end
  end
end

function w = setat(w, k, x)
  w(k) = x;
end
