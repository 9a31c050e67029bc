% The gateway every plug-in shares: argument and result counts with their identifiers and exact
% messages, zero wanted results, the properties record. Entries not built are skipped.
t = entries();
tested = 0;
for i = 1:rows(t)
  name = t{i, 1};
  n = t{i, 2};
  if exist(name) ~= 3
    printf('skipped %s (not built)\n', name);
    continue;
  end
  f = str2func(name);
  word = 'inputs';
  if n == 1, word = 'input'; end
  countMsg = sprintf('%d %s required for entry-point ''%s''.', n, word, name);
  for k = [0:n - 1, n + 1]
    args = num2cell(zeros(1, k));
    expect_error(@() f(args{:}), 'emlcoder:emlmex:WrongNumberOfInputs', countMsg);
    % A call wrong in both ways reports the argument count.
    try
      [a, b] = f(args{:});
      error('FAIL: %s accepted a wrong call', name);
    catch err
      check(strcmp(err.identifier, 'emlcoder:emlmex:WrongNumberOfInputs'), '%s: count first', name);
    end
  end
  args = num2cell(zeros(1, n));
  try
    [a, b] = f(args{:});
    error('FAIL: %s gave two results', name);
  catch err
    check(strcmp(err.identifier, 'emlcoder:emlmex:TooManyOutputArguments'), '%s: too many id', name);
    check(strcmp(err.message, sprintf('Too many output arguments for entry-point ''%s''.', name)), ...
          '%s: too many message [%s]', name, err.message);
  end
  p = props_probe(fullfile(getenv('WF_MEX_DIR'), [name '.mex']));
  check(strcmp(p.Version, '7.14.0.739 (R2012a)'), '%s version', name);
  e = p.EntryPoints;
  check(isequal(fieldnames(e), {'Name'; 'NumberOfInputs'; 'NumberOfOutputs'; 'ConstantInputs'}), '%s entry fields', name);
  check(strcmp(e.Name, name) && e.NumberOfInputs == n && e.NumberOfOutputs == 1, '%s entry values', name);
  check(islogical(e.ConstantInputs) && isequal(size(e.ConstantInputs), [1 n]) && ~any(e.ConstantInputs), ...
        '%s constant inputs', name);
  tested = tested + 1;
end
check(tested > 0, 'no plug-in built');
printf('test_gateway: %d entries ok\n', tested);
