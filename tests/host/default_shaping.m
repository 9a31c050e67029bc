function s = default_shaping(S, D, beta)
  % A pulse-shaping settings record.
  if nargin < 1, S = 5; end
  if nargin < 2, D = 6; end
  if nargin < 3, beta = 0.35; end
  s = struct('rolloffFactor', beta, 'pulseDelay', D, 'oversamplingFactor', S);
end
