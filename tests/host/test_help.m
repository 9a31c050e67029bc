% needs: wfSetup wfSend wfPulseShape wfFading wfMatched wfFrameAlign wfSymbolTiming wfUnpack wfDemap wfReorder wfEqualize wfSoftDemap wfDecode
% Every plug-in has a help text beside its .mex: `help` shows it while the .mex still runs, it
% names every field of the plug-in's result, `lookfor` finds it, and its example runs. The
% examples run in chain order in one workspace (a later one uses what an earlier one made); an
% example line whose comment starts with a number or "true" must give that value.

function test_help()
  names = entries()(:, 1);
  ws = struct();
  for k = 1:numel(names)
    name = names{k};
    check(exist(name) == 3, '%s is not the .mex', name);
    [~, ~, ext] = fileparts(which(name));
    check(strcmp(ext, '.mex'), '%s resolves to %s', name, which(name));
    txt = help(name);
    check(~isempty(strfind(txt, [name '('])), '%s: no call line in its help', name);
    for w = {'Example', 'See also'}
      check(~isempty(strfind(txt, w{1})), '%s: no "%s" in its help', name, w{1});
    end
    ws = run_example(name, txt, ws);
    % The fields of the result the example made are all described.
    res = result_of(name, ws);
    if isstruct(res)
      for f = fieldnames(res)'
        check(~isempty(regexp(txt, ['\<' f{1} '\>'], 'once')), '%s: field %s not in its help', ...
              name, f{1});
      end
    end
    % lookfor matches the first sentence of the help.
    first = regexp(txt, [name '\s+(\w+)'], 'tokens', 'once');
    found = lookfor(first{1});
    check(any(strcmp(found, name)), 'lookfor %s does not find %s', first{1}, name);
  end
end

% The lines after "Example" up to "See also", run in the workspace ws; returns the workspace.
function ws = run_example(name, txt, ws)
  lines = strsplit(txt, "\n");
  at = find(~cellfun(@isempty, regexp(lines, '^\s*Example')), 1);
  stop = find(~cellfun(@isempty, regexp(lines, '^\s*See also')), 1);
  check(~isempty(at) && ~isempty(stop) && stop > at + 1, '%s: example not found', name);
  for v = fieldnames(ws)'
    eval([v{1} ' = ws.(v{1});']);
  end
  body = strtrim(lines(at + 1:stop - 1));
  for j = numel(body) - 1:-1:1  % continued lines joined
    if numel(body{j}) > 3 && strcmp(body{j}(end - 2:end), '...')
      body{j} = [body{j}(1:end - 3) ' ' body{j + 1}];
      body(j + 1) = [];
    end
  end
  for line = body
    code = line{1};
    if isempty(code), continue; end
    parts = regexp(code, '^(.*?)\s+%\s*(.*)$', 'tokens', 'once');
    try
      if isempty(parts)
        evalc(code);
      else
        expected = regexp(parts{2}, '^(true|\d+(\s+x\s+\d+)*)\>', 'match', 'once');
        if isempty(expected) || ~isempty(strfind(parts{1}, '='))
          evalc(parts{1});
        else
          got = eval([parts{1} ';']);
          if strcmp(expected, 'true')
            want = true;
          else
            want = str2double(strsplit(expected, 'x'));
          end
          check(isequal(double(got(:)'), double(want)), '%s example: %s gave %s, not %s', ...
                name, parts{1}, mat2str(got), expected);
        end
      end
    catch e
      if strncmp(e.message, 'FAIL:', 5), rethrow(e); end
      error('FAIL: %s example line "%s": %s', name, code, e.message);
    end
  end
  clear line code parts expected got want at stop lines txt e v body j;
  for v = who()'
    if ~any(strcmp(v{1}, {'ws', 'name'})), ws.(v{1}) = eval(v{1}); end
  end
end

% The variable an example leaves for the plug-in's result.
function r = result_of(name, ws)
  map = struct('wfSetup', 'milstd', 'wfSend', 'tx', 'wfPulseShape', 'r', 'wfFading', 'ch', ...
               'wfMatched', 'm', 'wfFrameAlign', 'start', 'wfSymbolTiming', 't', ...
               'wfUnpack', 'u', 'wfDemap', 'd', 'wfReorder', 'r', 'wfEqualize', 'eq', ...
               'wfSoftDemap', 's', 'wfDecode', 'b');
  r = ws.(map.(name));
end
