function err = expect_error(fn, id, msg)
  % Calls fn and requires it to raise one error with identifier id (exactly; '' for none) and,
  % when msg is given, the exact message. A msg starting with '~' is a regular expression.
  try
    fn();
  catch err
    check(strcmp(err.identifier, id), 'identifier [%s], expected [%s] (message [%s])', ...
          err.identifier, id, err.message);
    if nargin > 2
      if numel(msg) > 0 && msg(1) == '~'
        check(~isempty(regexp(err.message, msg(2:end), 'once')), 'message [%s] does not match [%s]', ...
              err.message, msg(2:end));
      else
        check(strcmp(err.message, msg), 'message [%s], expected [%s]', err.message, msg);
      end
    end
    return;
  end
  error('FAIL: no error raised, expected [%s]', id);
end
