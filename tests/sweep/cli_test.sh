#!/usr/bin/env bash
# The sweep's command line: --json gives the same points as the CSV, a run of a sweep is
# replayed by wfchain run, merge joins pieces, and bad input exits 2 (command line) or 1
# (files) naming the option or the line, with nothing overwritten.
set -uo pipefail
wfchain=$1
. "$(dirname "$0")/rows.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
common=(sweep --mode ultrashort --nframe 1 --channels awgn,moderado --esno-list 6
        --target-errors 1000000 --no-progress --seed 9)
args=("${common[@]}" --max-runs 3)
"$wfchain" "${args[@]}" --csv "$dir/s.csv" --json >"$dir/s.json" || fail "sweep failed"
python3 - "$dir/s.csv" "$dir/s.json" <<'PY' || fail "JSON differs from the CSV"
import csv, json, math, sys
rows = list(csv.DictReader(l for l in open(sys.argv[1]) if not l.startswith('#')))
doc = json.load(open(sys.argv[2]))
assert len(rows) == len(doc['points']) == 2 and doc['complete']['runs'] == 6
for r, p in zip(rows, doc['points']):
    for k, v in r.items():
        j = p[k]
        if j == 'NaN': assert v == 'nan', k
        elif isinstance(j, str): assert j == v, k
        elif j is None: assert v == '', k
        else: assert math.isclose(float(v), j, rel_tol=1e-6, abs_tol=1e-12), k
PY
# Run 2 of moderado 6 dB replayed alone gives that run's share of the point.
"$wfchain" run --mode ultrashort --nframe 1 --channel moderado --esno 6 --replay-of-seed 9 \
    --run 2 --json >"$dir/run.json" || fail "replay failed"
for r in 0 1; do
    "$wfchain" run --mode ultrashort --nframe 1 --channel moderado --esno 6 \
        --replay-of-seed 9 --run $r --json >"$dir/run$r.json" || fail "replay $r failed"
done
python3 - "$dir/s.csv" "$dir"/run.json "$dir"/run0.json "$dir"/run1.json <<'PY' || fail "replays do not add up to the point"
import csv, json, sys
row = [r for r in csv.DictReader(l for l in open(sys.argv[1]) if not l.startswith('#'))][1]
def errors(doc):
    def find(o):
        if isinstance(o, dict):
            for k, v in o.items():
                if k in ('equalized', 'eq') and isinstance(v, dict) and 'symbols' in v:
                    return v['symbols']
                f = find(v)
                if f is not None: return f
        return None
    s = find(doc)
    return s['errors'] if isinstance(s, dict) else None
total = sum(errors(json.load(open(p))) for p in sys.argv[2:])
assert total == int(row['symbol_errors_eq']), (total, row['symbol_errors_eq'])
PY
# Pieces by runs merge into the whole.
"$wfchain" "${common[@]}" --max-runs 1 --csv "$dir/a.csv" || fail "piece a"
"$wfchain" "${common[@]}" --max-runs 2 --first-run 1 --csv "$dir/b.csv" || fail "piece b"
"$wfchain" merge "$dir/b.csv" "$dir/a.csv" --csv "$dir/m.csv" || fail "merge failed"
diff <(rows_without_elapsed "$dir/s.csv") <(rows_without_elapsed "$dir/m.csv") >&2 ||
    fail "merged rows differ from the whole"
grep -q '^# complete: runs 6,' "$dir/m.csv" || fail "merged file has no complete marker"

# Bad input: exit code, a message naming the option or the file and line, nothing written.
echo keep >"$dir/keep.csv"
check() {  # expected-exit text args...
    local want=$1 text=$2
    shift 2
    "$wfchain" "$@" >"$dir/out" 2>"$dir/err"
    local rc=$?
    [ $rc -eq "$want" ] || fail "$*: exit $rc, not $want"
    grep -q -- "$text" "$dir/err" || { cat "$dir/err"; fail "$*: no '$text'"; }
    [ "$(cat "$dir/keep.csv")" = keep ] || fail "$*: overwrote the output"
}
check 2 "--min-runs 5 is above --max-runs 3" "${args[@]}" --min-runs 5 --csv "$dir/keep.csv"
check 2 "--stop-path genie needs" "${args[@]}" --stop-path genie --csv "$dir/keep.csv"
check 2 "--stop-metric is symbols" "${args[@]}" --stop-metric bits --csv "$dir/keep.csv"
check 2 "--stop-below needs a rate" "${args[@]}" --stop-below 2 --csv "$dir/keep.csv"
check 2 "give both" run --run 3
check 2 "cannot be given together" run --replay-of-seed 1 --seed 2
head -c 3000 "$dir/s.csv" >"$dir/cut.csv"
check 1 "cut.csv:" merge "$dir/cut.csv" --csv "$dir/keep.csv"
check 1 "overlaps" merge "$dir/s.csv" "$dir/b.csv" --csv "$dir/keep.csv"
exit 0
