% needs: wfSetup wfSend wfPulseShape wfFading wfMatched wfFrameAlign wfSymbolTiming wfUnpack wfDemap wfReorder
% The example host script runs end to end (without drawing); with no channel every stage is exact.
here = fileparts(mfilename('fullpath'));
script = fullfile(here, '..', '..', 'examples', 'run_chain.m');
chain = struct('mode', 'ultrashort', 'model', 'none', 'plots', false);
run(script);
check(start == 2 * chain.S * chain.D + 1, 'frame start');
check(res.symbols(1) == 0 && res.coded(1) == 0, 'no errors without a channel');
if isfield(res, 'decodedHard')
  check(res.decodedHard(1) == 0 && res.decodedSoft(1) == 0, 'decoded exactly');
end
clear chain;
chain = struct('mode', 'ultrashort', 'model', 'moderado', 'EsNodB', 30, 'plots', false);
run(script);
check(res.symbols(2) == 2176 && res.coded(2) == 4352, 'counts through the channel');
disp('test_example: ok');
