function cases = malformed_record(rec, fields, extra)
  % Malformed stand-ins for a valid record rec whose fields and kinds are the rows of `fields`
  % ({name, kind}), as an n x 3 cell {label, value, refused} like malformed_variants: the record
  % of another class or size, each field missing or misspelt in turn, a field too many, and
  % every field replaced in turn by each stand-in of its kind and by the values that `extra`
  % lists for it (a struct of n x 2 cells {label, value}, by field name).
  cases = {
    'double',                 3,                           true
    'char',                   'x',                         true
    'cell',                   {rec},                       true
    'function handle',        @sin,                        true
    'struct array 1x2',       [rec rec],                   true
    'struct array 2x1',       [rec; rec],                  true
    'struct array 0x0',       rec([]),                     true
    'no fields',              struct(),                    true
    'extra field',            setfield(rec, 'extra', 1),   true
    'extra empty field',      setfield(rec, 'extra', []),  true
  };
  for i = 1:rows(fields)
    name = fields{i, 1};
    cases(end + 1, :) = {['missing ' name], rmfield(rec, name), true};
    w = rmfield(rec, name);
    w.([name '_']) = rec.(name);
    cases(end + 1, :) = {['misspelt ' name], w, true};
    bad = malformed_variants(fields{i, 2}, rec.(name));
    if isfield(extra, name)
      more = extra.(name);
      bad = [bad; more, repmat({false}, rows(more), 1)];
    end
    for k = 1:rows(bad)
      w = rec;
      w.(name) = bad{k, 2};
      cases(end + 1, :) = {[name ': ' bad{k, 1}], w, bad{k, 3}};
    end
  end
end
