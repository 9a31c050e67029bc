function rng_unchanged(fn, what)
  % Requires that calling fn (successful or failing) leaves the host's random stream as it was:
  % the numbers drawn after the call equal those drawn when the call does not happen.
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
end
