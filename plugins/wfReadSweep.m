function s = wfReadSweep(file)
% wfReadSweep  Read back a sweep CSV written by `wfchain sweep`.
%
%   s = wfReadSweep(FILE) returns a struct with the fields
%     file      FILE
%     settings  the header's "# key: value" lines as a struct (s.settings.seed, s.settings.K,
%               ...; values are the text after ": "; '-' and ' ' in a key become '_')
%     names     the column names in file order (a cell row)
%     columns   one field per column: numeric columns as double columns ("nan", "inf",
%               "-inf" as written, an empty field as NaN), the text columns channel,
%               stop_path, stop_metric, status and status_reason as cell columns of char
%     lines     the file line of each row (a double column)
%     complete  true when the file ends with its "# complete" line (a finished sweep)
%
%   Columns are found by name, so files with more or fewer columns read alike.
%
%   Example:
%     s = wfReadSweep('sweep.csv');
%     awgn = strcmp(s.columns.channel, 'awgn');
%     semilogy(s.columns.EsNodB(awgn), s.columns.SER_eq(awgn), 'o-');
%
%   A file that is not a sweep CSV, or was cut short, raises the error wf:badSweepFile with
%   the message "FILE:LINE: reason".
%
%   See also plot_sweep (examples/plot_sweep.m).

  if nargin ~= 1 || nargout > 1
    error('wf:badArgument', 'wfReadSweep: s = wfReadSweep(file) takes one file name');
  end
  if ~ischar(file) || (~isrow(file) && ~isempty(file)) || isempty(file)
    error('wf:badArgument', 'wfReadSweep: the file name must be a character row');
  end
  if exist(file, 'dir') == 7
    error('wf:badSweepFile', '%s: a folder, not a sweep CSV', file);
  end
  [fid, msg] = fopen(file, 'r');
  if fid < 0
    error('wf:badSweepFile', '%s: cannot read: %s', file, msg);
  end
  cleaner = onCleanup(@() fclose(fid));
  bytes = fread(fid, Inf, 'uint8=>char')';
  clear cleaner;

  bad = @(line, varargin) error('wf:badSweepFile', ['%s:%d: ' varargin{1}], file, line, ...
                                varargin{2:end});
  if isempty(bytes)
    bad(1, 'empty file, not a sweep CSV');
  end
  lines = strsplit(bytes, char(10), 'CollapseDelimiters', false);
  terminated = true(size(lines));
  terminated(end) = false;
  if isempty(lines{end})  % the file ends with a newline
    lines(end) = [];
    terminated(end) = [];
  end

  textColumns = {'channel', 'stop_path', 'stop_metric', 'status', 'status_reason'};
  s = struct('file', file, 'settings', struct(), 'names', {{}}, 'columns', struct(), ...
             'lines', zeros(0, 1), 'complete', false);
  names = {};
  rows = {};
  rowLines = zeros(0, 1);
  markerLast = false;
  for n = 1:numel(lines)
    line = lines{n};
    if ~isempty(line) && line(end) == char(13)
      line(end) = [];
    end
    if any(line == char(0))
      bad(n, 'binary data, not a sweep CSV');
    end
    if ~isempty(line) && line(1) == '#'
      markerLast = false;
      body = regexprep(line(2:end), '^ ', '');
      tok = regexp(body, '^([A-Za-z0-9_-]+(?: [A-Za-z0-9_-]+)*):(?: (.*))?$', 'tokens', 'once');
      if ~isempty(tok)
        key = tok{1};
        value = '';
        if numel(tok) > 1
          value = strtrim(tok{2});
        end
        if strcmp(key, 'complete')
          if isempty(names)
            bad(n, 'a "# complete" line before the columns');
          end
          markerLast = terminated(n);
        end
        field = validName(key);
        if ~isfield(s.settings, field)
          s.settings.(field) = value;
        end
      end
      continue;
    end
    if isempty(strtrim(line))
      continue;
    end
    if ~terminated(n)
      bad(n, 'the last line ends without a newline (truncated file)');
    end
    if markerLast
      bad(n, 'a row after the "# complete" line');
    end
    fields = splitFields(line, n, bad);
    if isempty(names)
      for i = 1:numel(fields)
        if isempty(fields{i})
          bad(n, 'an empty column name');
        end
        if any(strcmp(fields(1:i-1), fields{i}))
          bad(n, 'column %s appears twice', shown(fields{i}));
        end
      end
      if ~any(strcmp(fields, 'channel')) || ~any(strcmp(fields, 'EsNodB'))
        bad(n, 'not a sweep CSV (the column line has no "channel" and "EsNodB")');
      end
      names = fields;
      continue;
    end
    if numel(fields) ~= numel(names)
      bad(n, '%d fields where the column line has %d (truncated or foreign row)', ...
          numel(fields), numel(names));
    end
    rows{end+1, 1} = fields; %#ok<AGROW>
    rowLines(end+1, 1) = n; %#ok<AGROW>
  end
  if isempty(names)
    bad(numel(lines), 'no column line (not a sweep CSV, or cut short)');
  end

  if isempty(rows)
    table = cell(0, numel(names));
  else
    table = reshape([rows{:}], numel(names), numel(rows))';  % rows x columns of char
  end
  for i = 1:numel(names)
    cells = table(:, i);
    if any(strcmp(textColumns, names{i}))
      value = cells;
    else
      value = reshape(str2double(cells), [], 1);
      given = ~cellfun(@isempty, cells);
      wrong = (isnan(value) & given & ~strcmpi(cells, 'nan') & ~strcmpi(cells, '+nan')) | ...
              imag(value) ~= 0;
      if any(wrong)
        r = find(wrong, 1);
        bad(rowLines(r), 'column %s: "%s" is not a number', names{i}, shown(cells{r}));
      end
      value = real(value);
    end
    s.columns.(validName(names{i})) = value;
  end
  s.names = names;
  s.lines = rowLines;
  s.complete = markerLast;
end

function fields = splitFields(line, n, bad)
  % Comma-separated fields; a field may be double-quoted ("" inside stands for one quote).
  if ~any(line == '"')
    fields = strtrim(strsplit(line, ',', 'CollapseDelimiters', false));
    return;
  end
  fields = {};
  i = 1;
  len = numel(line);
  while true
    if i <= len && line(i) == '"'
      i = i + 1;
      field = '';
      while true
        if i > len
          bad(n, 'a quoted field is not closed');
        end
        if line(i) == '"'
          if i < len && line(i + 1) == '"'
            field(end+1) = '"'; %#ok<AGROW>
            i = i + 2;
            continue;
          end
          i = i + 1;
          break;
        end
        field(end+1) = line(i); %#ok<AGROW>
        i = i + 1;
      end
      if i <= len && line(i) ~= ','
        bad(n, 'text after a quoted field');
      end
    else
      stop = find(line(i:end) == ',', 1);
      if isempty(stop)
        stop = len + 1;
      else
        stop = i + stop - 1;
      end
      field = strtrim(line(i:stop-1));
      i = stop;
    end
    fields{end+1} = field; %#ok<AGROW>
    if i > len
      return;
    end
    i = i + 1;  % the comma
  end
end

function name = validName(key)
  % A struct field name for a key or column: other characters become '_'.
  name = regexprep(key, '[^A-Za-z0-9_]', '_');
  if isempty(name) || ~isletter(name(1))
    name = ['x' name];
  end
  name = name(1:min(end, namelengthmax()));
end

function t = shown(text)
  % A short, printable excerpt of a field for a message.
  t = text(1:min(end, 40));
  t(t < 32 | t > 126) = '?';
  if numel(text) > 40
    t = [t '...'];
  end
end
