function interrupt_setup(loop)
  % The session of interrupt_loop.sh: the arguments of the loop's plug-in and the generator state
  % every interrupted call must leave behind.
  global wf_loop
  wf_loop.name = loop;
  wf_loop.sh = default_shaping(5, 6, 0.35);
  wf_loop.x = exp(2j * pi * (1:20000)' / 37);
  wf_loop.w = struct('model', 'moderado', 'EsNodB', 20, 'seed', 11);
  wf_loop.milstd = wfSetup(default_varmilstd());
  if strcmp(loop, 'long')
    % One call of many seconds (12001 taps over a million samples) unless it stops when asked.
    wf_loop.long = exp(2j * pi * (1:1e6)' / 37);
    wf_loop.shLong = default_shaping(1000, 6, 0.35);
  end
  wf_loop.result = [];
  rng(4242, 'twister');
  % This session's caller is on the legacy generators, which the calls must leave active.
  wf_loop.legacy = strcmp(loop, 'send');
  if wf_loop.legacy
    rand('seed', 42); randn('seed', 43);
  end
  wf_loop.expected = interrupt_draws();
end
