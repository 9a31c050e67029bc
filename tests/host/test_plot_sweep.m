% examples/plot_sweep.m draws a sweep headless into a PNG and leaves the old file on failure.
1;
function names = dir_entries(folder)
  d = dir(folder);
  names = setdiff({d.name}, {'.', '..'});
end
root = fullfile(fileparts(mfilename('fullpath')), '..', '..');
addpath(fullfile(root, 'plugins'));
dir = tempname();
mkdir(dir);
confirm_recursive_rmdir(false);
cleanup = onCleanup(@() rmdir(dir, 's'));
png = fullfile(dir, 'sweep.png');
sweep = struct('file', fullfile(root, 'tests', 'unit', 'data', 'sweep_small.csv'), ...
               'output', png, 'metrics', {{'ser', 'soft', 'bler'}}, 'x', 'ebno');
run(fullfile(root, 'examples', 'plot_sweep.m'));
fid = fopen(png, 'r');
magic = fread(fid, 8, 'uint8')';
fclose(fid);
check(isequal(magic, [137 80 78 71 13 10 26 10]), 'a PNG file');
d = dir_entries(dir);
check(isequal(d, {'sweep.png'}), 'nothing else left: %s', strjoin(d, ' '));

fid = fopen(fullfile(dir, 'cut.csv'), 'w');
fprintf(fid, 'channel,EsNodB,SER_eq\nawgn,1');
fclose(fid);
sweep.file = fullfile(dir, 'cut.csv');
try
  run(fullfile(root, 'examples', 'plot_sweep.m'));
  check(false, 'a cut file drawn');
catch err
  check(strcmp(err.identifier, 'wf:badSweepFile') && ~isempty(strfind(err.message, 'cut.csv:2:')), ...
        'cut file: [%s] %s', err.identifier, err.message);
end
fid = fopen(png, 'r');
check(isequal(magic, fread(fid, 8, 'uint8')'), 'the old picture kept');
fclose(fid);
