% needs: wfSetup wfSend wfPulseShape wfFading wfMatched wfFrameAlign wfSymbolTiming wfUnpack wfDemap wfReorder wfEqualize wfSoftDemap wfDecode
% The Octave package round trip: scripts/octave-package makes wfchain-<version>.tar.gz; a fresh
% Octave, with HOME and the package prefix and list in a temporary folder (the user's own
% packages untouched), installs it (building the plug-ins from source with mkoctfile), loads
% it, finds the help, and runs the packaged example, which prints what wfchain prints.

function test_package()
  root = canonicalize_file_name(fullfile(fileparts(mfilename('fullpath')), '..', '..'));
  tmp = tempname();
  mkdir(tmp);
  cleanup = onCleanup(@() remove_tree(tmp));
  [status, out] = system(sprintf('"%s" "%s" 2>&1', fullfile(root, 'scripts', 'octave-package'), tmp));
  check(status == 0, 'octave-package failed:\n%s', out);
  tarball = strtrim(out);
  check(exist(tarball, 'file') == 2 && ~isempty(regexp(tarball, 'wfchain-[0-9.]+\.tar\.gz$', 'once')), ...
        'no package made: %s', out);

  prefix = fullfile(tmp, 'packages');
  home = fullfile(tmp, 'home');
  mkdir(home);
  mkdir(prefix);
  octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
  code = sprintf(['pkg prefix ''%s'' ''%s''; pkg local_list ''%s''; pkg install ''%s''; ' ...
                  'pkg load wfchain; disp(which(''wfSetup'')); ' ...
                  'h = help(''wfSend''); assert(~isempty(strfind(h, ''BitInCodIn''))); ' ...
                  'assert(any(strcmp(lookfor(''Viterbi''), ''wfDecode''))); ' ...
                  'p = pkg(''list'', ''wfchain''); ' ...
                  'chain = struct(''plots'', false, ''mode'', ''ultrashort''); ' ...
                  'run(fullfile(p{1}.dir, ''examples'', ''run_chain.m''));'], ...
                 prefix, prefix, fullfile(prefix, 'octave_packages'), tarball);
  [status, out] = system(sprintf('cd "%s" && env HOME="%s" "%s" --norc --quiet --eval "%s" 2>&1', ...
                                 tmp, home, octave, code));
  check(status == 0, 'pkg install / load / run failed:\n%s', out);
  check(~isempty(strfind(out, fullfile(prefix, 'wfchain-'))), ...
        'the plug-ins do not come from the package:\n%s', out);
  check(numel(dir(home)) == 2, 'the package round trip wrote into HOME');

  wfchain = fullfile(getenv('WF_MEX_DIR'), '..', 'apps', 'wfchain', 'wfchain');
  [status, ref] = system(sprintf('"%s" run --mode ultrashort --nframe 1 2>&1', wfchain));
  check(status == 0, 'wfchain failed:\n%s', ref);
  check(isequal(report_figures(out), report_figures(ref)), 'packaged run_chain %s, wfchain %s', ...
        mat2str(report_figures(out)), mat2str(report_figures(ref)));
end
