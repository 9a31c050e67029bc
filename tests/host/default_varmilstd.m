function v = default_varmilstd(mode, K)
  % A valid setup settings record.
  if nargin < 1, mode = 'short'; end
  if nargin < 2, K = 7; end
  v = struct('modointer', mode, 'M', 1, 'N_tlc', 0, 'N_fixa', 1, 'codLength', K, ...
             'nFrames', 1, 'seed', 0);
end
