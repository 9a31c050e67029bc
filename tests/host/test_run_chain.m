% needs: wfSetup wfSend wfPulseShape wfFading wfMatched wfFrameAlign wfSymbolTiming wfUnpack wfDemap wfReorder wfEqualize wfSoftDemap wfDecode
% examples/run_chain.m as users start it: run() from the source root, `octave file.m` from the
% shell (no display: the figure goes to run_chain.png), by name from inside examples/ — each in
% a fresh Octave that has not been told where the plug-ins are. Every way prints the frame
% start and the error counts of `wfchain run` with the same settings. The noise-only channel
% leaves the caller's random stream alone, and a misspelled setting is refused.

function test_run_chain()
  root = canonicalize_file_name(fullfile(fileparts(mfilename('fullpath')), '..', '..'));
  script = fullfile(root, 'examples', 'run_chain.m');
  wfchain = fullfile(getenv('WF_MEX_DIR'), '..', 'apps', 'wfchain', 'wfchain');
  check(exist(wfchain, 'file') == 2, 'wfchain not found at %s', wfchain);
  octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
  tmp = tempname();
  mkdir(tmp);
  cleanup = onCleanup(@() remove_tree(tmp));

  ref = wfchain_figures(wfchain, '--nframe 1');
  refAwgn = wfchain_figures(wfchain, '--nframe 1 --channel awgn --esno 6 --channel-seed 9');

  % The three ways, each in a new process with no path to the plug-ins and no display.
  ways = {
    root, sprintf('--eval "chain = struct(''plots'', false); run(''examples/run_chain.m'')"'), ref
    tmp, sprintf('"%s"', script), ref
    fullfile(root, 'examples'), ['--eval "chain = struct(''plots'', false, ''model'', ''awgn'', ' ...
                                 '''EsNodB'', 6, ''channelSeed'', 9); run_chain"'], refAwgn
  };
  for k = 1:rows(ways)
    cmd = sprintf('cd "%s" && env -u DISPLAY -u WAYLAND_DISPLAY "%s" --norc --quiet %s 2>&1', ...
                  ways{k, 1}, octave, ways{k, 2});
    [status, out] = system(cmd);
    check(status == 0, 'run_chain started from %s failed:\n%s', ways{k, 1}, out);
    got = report_figures(out);
    want = ways{k, 3};
    check(isequal(got, want), 'run_chain started from %s: frame start and counts %s, wfchain %s', ...
          ways{k, 1}, mat2str(got), mat2str(want));
  end
  png = fullfile(tmp, 'run_chain.png');
  check(exist(png, 'file') == 2, 'no figure written without a display');
  fid = fopen(png, 'r');
  magic = fread(fid, 8, 'uint8')';
  fclose(fid);
  check(isequal(magic, [137 80 78 71 13 10 26 10]), 'run_chain.png is not a PNG');

  % More settings in this process, each against wfchain with the same ones.
  cases = {
    struct('nframe', 0),                                  '--nframe 0'
    struct('model', 'muito_ruim', 'S', 4, 'EsNodB', 10),  '--nframe 1 --channel muito_ruim --oversampling 4 --esno 10'
    struct('mode', 'medium', 'K', 9, 'model', 'none'),    '--nframe 1 --mode medium --K 9 --channel none'
    struct('model', 'bom', 'EsNodB', 5, 'channelSeed', 77, 'seed', 3), ...
                                   '--nframe 1 --channel bom --esno 5 --channel-seed 77 --seed 3'
  };
  for k = 1:rows(cases)
    c = cases{k, 1};
    c.plots = false;
    [~, out] = run_in(c, script);
    check(isequal(report_figures(out), wfchain_figures(wfchain, cases{k, 2})), ...
          'run_chain and wfchain %s differ:\n%s', cases{k, 2}, out);
  end

  % In this process: the counts left in the workspace, the caller's stream untouched.
  res = run_in(struct('plots', false, 'model', 'awgn', 'EsNodB', 6, 'channelSeed', 9), script);
  check(isequal([res.plain.symbols res.equalized.symbols], refAwgn(2:5)), ...
        'workspace counts differ from the report');
  rng_unchanged(@() run_in(struct('plots', false, 'model', 'awgn', 'mode', 'ultrashort'), script), ...
                'run_chain with the noise-only channel');

  % A figure that cannot be written is an error, not a success message.
  try
    run_in(struct('mode', 'ultrashort', 'plotFile', '/proc/run_chain.png'), script);
    error('FAIL: writing /proc/run_chain.png reported as done');
  catch e
    check(strcmp(e.identifier, 'run_chain:plotFile'), 'unwritable figure: %s', e.message);
  end

  % A misspelled setting is refused before anything runs.
  try
    run_in(struct('EsNodb', 3), script);
    error('FAIL: chain.EsNodb accepted');
  catch e
    check(strcmp(e.identifier, 'run_chain:unknownSetting'), 'misspelled setting: %s', e.message);
    check(~isempty(strfind(e.message, 'EsNodB')), 'no hint at EsNodB: %s', e.message);
  end
end

% Runs the script in this function's workspace with the preset settings; returns its counts.
function [res, out] = run_in(chain, script)
  out = evalc('run(script)');
end

function f = wfchain_figures(wfchain, args)
  [status, out] = system(sprintf('"%s" run --aided off %s', wfchain, args));
  check(status == 0, 'wfchain run %s failed:\n%s', args, out);
  f = report_figures(out);
end
