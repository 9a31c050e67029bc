function interrupt_round(r)
  % Calls the session's plug-in until interrupted; the long loop makes one call only.
  global wf_loop
  wf_loop.result = [];
  printf('looping %d\n', r);
  fflush(stdout);
  if strcmp(wf_loop.name, 'long')
    % The result lands in the session's record as soon as the call returns.
    wf_loop.result = wfMatched(wf_loop.long, wf_loop.shLong);
    return;
  end
  while true
    switch wf_loop.name
      case 'fading'
        c = wfFading(wf_loop.x, wf_loop.w, wf_loop.sh);
      case 'send'
        t = wfSend(wf_loop.milstd, 1, 5);
      case 'matched'
        m = wfMatched(wf_loop.x, wf_loop.sh);
    end
  end
end
