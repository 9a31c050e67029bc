function [fault, text, seconds] = malformed_try(name, args, nout, refused)
  % Calls plug-in `name` with args, asking for nout results, and returns an empty fault when the
  % call either returned or raised one error with an identifier, or one of the authors' "ERRO!"
  % messages without one; with `refused` set the call must be refused by the argument
  % exchange ("wf:badArgument"). The host's random generator must be left as it was either way.
  % text tells what happened; seconds is how long the call took.
  if nargin < 4, refused = false; end
  fault = '';
  text = 'returned';
  rs = rand('state');
  ns = randn('state');
  t0 = tic;
  try
    if nout == 2
      [a, b] = feval(name, args{:});
    elseif nout == 1
      a = feval(name, args{:});
    else
      feval(name, args{:});
    end
    if refused, fault = 'accepted, expected wf:badArgument'; end
  catch err
    id = err.identifier;
    msg = err.message;
    text = sprintf('[%s] %s', id, msg);
    if isempty(msg)
      fault = 'error without a message';
    elseif isempty(id) && ~strncmp(msg, 'ERRO!', 5)
      fault = 'error without an identifier that is not an ERRO! message';
    elseif ~isempty(id) && strncmp(msg, 'ERRO!', 5)
      fault = 'ERRO! message with an identifier';
    elseif ~isempty(id) && isempty(regexp(id, '^[A-Za-z][\w-]*(:[\w-]+)+$', 'once'))
      fault = 'malformed identifier';
    elseif any(msg == char(10))
      fault = 'message of several lines';
    elseif refused && ~strcmp(id, 'wf:badArgument')
      fault = 'refused, but not by the argument exchange';
    end
  end
  seconds = toc(t0);
  if ~isequal(rand('state'), rs) || ~isequal(randn('state'), ns)
    fault = strtrim([fault ' host generator changed']);
    rand('state', rs);
    randn('state', ns);
  end
end
