function d = interrupt_draws()
  % The generator state of an interrupt_loop.sh session and the next draws, which tell the
  % legacy generators from the twister; the draws are undone.
  global wf_loop
  d = {rng(), rand('seed'), randn('seed')};
  d{4} = [rand(2, 1); randn(2, 1)];
  if wf_loop.legacy
    rand('seed', d{2}); randn('seed', d{3});
  else
    rng(d{1});
  end
end
