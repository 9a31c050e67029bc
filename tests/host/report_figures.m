function f = report_figures(out)
  % The frame start, then errors and total of every row of the error-rate table (plain path,
  % equalized path), read from the text report of wfchain run or of run_chain.m.
  start = regexp(out, 'frame start\s+(\d+) found', 'tokens', 'once');
  at = strfind(out, 'error rates');
  check(~isempty(start) && ~isempty(at), 'no report in:\n%s', out);
  pairs = regexp(out(at(1):end), '(\d+)/(\d+)', 'tokens');
  pairs = pairs(1:min(8, end));
  f = [str2double(start{1}), str2double([pairs{:}])];
end
