function check(cond, what, varargin)
  % Fails the host test with a message when cond is false.
  if ~(islogical(cond) || isnumeric(cond)) || isempty(cond) || ~all(cond(:))
    error('FAIL: %s', sprintf(what, varargin{:}));
  end
end
