function rng_unchanged(fn, what)
  % Requires that calling fn (successful or failing) leaves the host's random stream as it was:
  % the numbers drawn after the call equal those drawn when the call does not happen. Checked
  % for a caller on the twister and for one on the legacy generators (rand('seed', x)).
  rng(12345, 'twister');
  randn(3, 1);
  s = rng();
  expected = [rand(4, 1); randn(4, 1)];
  rng(s);
  try
    fn();
  catch
  end
  got = [rand(4, 1); randn(4, 1)];
  check(isequal(got, expected), 'random stream changed by %s', what);

  rand('seed', 42); randn('seed', 43);
  rand(3, 1); randn(2, 1);
  seeds = {rand('seed'), randn('seed')};
  states = {rand('state'), randn('state')};
  expected = [rand(4, 1); randn(4, 1)];
  rand('seed', seeds{1}); randn('seed', seeds{2});
  try
    fn();
  catch
  end
  got = [rand(4, 1); randn(4, 1)];
  check(isequal(got, expected), 'legacy random stream changed by %s', what);
  check(isequal({rand('state'), randn('state')}, states), 'twister states changed by %s', what);
  rng(12345, 'twister');
end
