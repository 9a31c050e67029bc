% needs: wfPulseShape
% memory cap: 786432
% Runs under a memory cap (ulimit -v, the line above): results of hundreds of MB that
% the block can build but the host cannot take over. Whether the block's own allocation or the
% host's array for the result fails, the call ends with wf:outOfMemory; only the host's own
% conversion after the call returns has its own identifier (Octave:bad-alloc). Never an error
% without an identifier, and the session goes on.
sh = default_shaping(160, 6, 0.35);
ids = {};
n = 60000;
while n < 200000
  x = complex(ones(n, 1), 0);
  try
    r = wfPulseShape(x, sh);
    clear r;
  catch err
    check(any(strcmp(err.identifier, {'wf:outOfMemory', 'Octave:bad-alloc'})), ...
          'at %d symbols: identifier [%s], message [%s]', n, err.identifier, err.message);
    ids{end + 1} = err.identifier;
  end
  clear x;
  n = round(n * 1.12);
end
check(any(strcmp(ids, 'wf:outOfMemory')), 'no call ran out of memory: is the cap in force?');
r = wfPulseShape(complex(ones(1000, 1), 0), sh);
check(numel(r.out) == 1000 * 160 + 2 * 160 * 6, 'a small call after running out of memory');
disp('test_out_of_memory: ok');
