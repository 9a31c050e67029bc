function interrupt_check(r)
  % After an interrupt: the generator as the session left it before the loop.
  global wf_loop
  if ~isequal(interrupt_draws(), wf_loop.expected)
    printf('FAIL: round %d: the interrupted %s call left the generator changed\n', r, wf_loop.name);
  end
  if ~isempty(wf_loop.result)
    printf('FAIL: round %d: the %s call ran to its end instead of stopping\n', r, wf_loop.name);
  end
  printf('alive %d\n', r);
  fflush(stdout);
end
