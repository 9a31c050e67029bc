% needs: wfSetup wfSend wfPulseShape wfFading wfMatched wfFrameAlign wfSymbolTiming wfUnpack wfDemap wfReorder wfEqualize wfSoftDemap wfDecode
% cmake --install into a temporary prefix: wfchain runs from P/bin, every plug-in lies in
% P/lib/wfchain/octave with its help, and the installed example, started in a fresh Octave
% that knows nothing of the build, finds the installed plug-ins and prints what the installed
% wfchain prints.

function test_install()
  build = canonicalize_file_name(fullfile(getenv('WF_MEX_DIR'), '..'));
  prefix = tempname();
  cleanup = onCleanup(@() remove_tree(prefix));
  [status, out] = system(sprintf('cmake --install "%s" --prefix "%s" 2>&1', build, prefix));
  check(status == 0, 'cmake --install failed:\n%s', out);

  plugins = fullfile(prefix, 'lib', 'wfchain', 'octave');
  for name = entries()(:, 1)'
    for ext = {'.mex', '.m'}
      check(isfile(fullfile(plugins, [name{1} ext{1}])), 'not installed: %s%s', ...
            name{1}, ext{1});
    end
  end
  for f = {fullfile('share', 'wfchain', 'examples', 'run_chain.m'), ...
           fullfile('share', 'doc', 'wfchain', 'README.md')}
    check(isfile(fullfile(prefix, f{1})), 'not installed: %s', f{1});
  end

  wfchain = fullfile(prefix, 'bin', 'wfchain');
  [status, out] = system(sprintf('"%s" run --mode ultrashort --nframe 1 2>&1', wfchain));
  check(status == 0, 'installed wfchain failed:\n%s', out);
  want = report_figures(out);
  octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
  example = fullfile(prefix, 'share', 'wfchain', 'examples', 'run_chain.m');
  [status, out] = system(sprintf(['cd "%s" && "%s" --norc --quiet --eval ' ...
      '"chain = struct(''plots'', false, ''mode'', ''ultrashort''); run(''%s''); ' ...
      'disp(which(''wfSetup''))" 2>&1'], prefix, octave, example));
  check(status == 0, 'installed run_chain failed:\n%s', out);
  check(~isempty(strfind(out, fullfile(plugins, 'wfSetup.mex'))), ...
        'installed run_chain did not use the installed plug-ins:\n%s', out);
  check(isequal(report_figures(out), want), 'installed run_chain %s, wfchain %s', ...
        mat2str(report_figures(out)), mat2str(want));
end
