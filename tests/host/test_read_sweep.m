% wfReadSweep reads a sweep CSV back by column name and refuses foreign or cut files with the
% file and line.
root = fullfile(fileparts(mfilename('fullpath')), '..', '..');
addpath(fullfile(root, 'plugins'));
fixture = fullfile(root, 'tests', 'unit', 'data', 'sweep_small.csv');

s = wfReadSweep(fixture);
check(s.complete, 'complete');
check(strcmp(s.settings.date, '2026-12-18T20:30:00Z') && strcmp(s.settings.K, '7') && ...
      strcmp(s.settings.stop_metric, 'soft'), 'settings');
check(~isfield(s.settings, 'a_line_of_free_text__no_setting'), 'free text is no setting');
check(numel(s.names) == 28 && strcmp(s.names{1}, 'channel') && strcmp(s.names{end}, 'status_reason'), ...
      'names in file order');
check(iscellstr(s.columns.channel) && isequal(size(s.columns.channel), [6 1]) && ...
      strcmp(s.columns.channel{4}, 'bom'), 'text column');
check(isa(s.columns.SER_eq, 'double') && isequal(size(s.columns.SER_eq), [6 1]) && ...
      s.columns.SER_eq_hi(1) == 2.926e-01 && isnan(s.columns.SER_eq(6)), 'numeric column');
check(isnan(s.columns.SER_theory(4)) && s.columns.EbNodB(1) == -1.76, 'nan and negatives');
check(strcmp(s.columns.status_reason{6}, 'below 0.3 at 4 dB, the stop rule'), 'quoted field');
check(isequal(s.lines', 11:16), 'row lines');

dir = tempname();
mkdir(dir);
confirm_recursive_rmdir(false);
cleanup = onCleanup(@() rmdir(dir, 's'));
function write(path, text)
  fid = fopen(path, 'w');
  fwrite(fid, text);
  fclose(fid);
end
names = sprintf('channel,EsNodB,SER_eq\n');
cases = {
  '', ':1: empty file'
  sprintf('# seed: 1\n'), ':1: no column line'
  sprintf('a,b\n1,2\n'), ':1: not a sweep CSV'
  [names sprintf('awgn,1,0.1\nawgn,2\n')], ':3: 2 fields where the column line has 3'
  [names 'awgn,1,0.1'], ':2: the last line ends without a newline'
  [names sprintf('awgn,x1,0.1\n')], ':2: column EsNodB: "x1" is not a number'
  [names sprintf('awgn,1,0.1\n# complete: runs 1\nawgn,2,0.1\n')], ':4: a row after'
  [names sprintf('"awgn,1,0.1\n')], ':2: a quoted field is not closed'
  [names sprintf('awgn,1,\0\n')], ':2: binary data'
  [names sprintf('awgn,,0.1\n\n\nawgn,x,0.1\n')], ':5: column EsNodB: "x" is not a number'
};
for k = 1:rows(cases)
  f = fullfile(dir, sprintf('bad%d.csv', k));
  write(f, cases{k, 1});
  expect_error(@() wfReadSweep(f), 'wf:badSweepFile', ['~^' regexptranslate('escape', [f cases{k, 2}])]);
end
expect_error(@() wfReadSweep(fullfile(dir, 'absent.csv')), 'wf:badSweepFile', '~cannot read');
expect_error(@() wfReadSweep(dir), 'wf:badSweepFile', '~a folder');
expect_error(@() wfReadSweep(3), 'wf:badArgument');
write(fullfile(dir, 'old.csv'), [sprintf('# seed 1\n') names sprintf('awgn,1,inf\r\n')]);
s = wfReadSweep(fullfile(dir, 'old.csv'));
check(~s.complete && s.columns.SER_eq == Inf, 'a file of today''s sweep: no marker, CRLF');
write(fullfile(dir, 'empty.csv'), [names sprintf('awgn,,\n')]);
s = wfReadSweep(fullfile(dir, 'empty.csv'));
check(isnan(s.columns.EsNodB) && isnan(s.columns.SER_eq), 'empty fields are missing values');
