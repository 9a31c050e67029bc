#!/usr/bin/env bash
# Under mpirun with 3 ranks of 2 threads the sweep's rows equal those of one process, a stop
# rule that ends mid-point included; only rank 0 writes the file.
set -euo pipefail
mpirun=$1 wfchain=$2
. "$(dirname "$0")/rows.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
args=(sweep --mode ultrashort --channels awgn,moderado --esno-list 4,12 --max-runs 12 --min-runs 3
      --target-errors 1500 --stop-metric symbols --genie --no-progress)
"$wfchain" "${args[@]}" --csv "$dir/one.csv"
(cd "$dir" && "$mpirun" --allow-run-as-root --oversubscribe -np 3 "$wfchain" "${args[@]}" \
    --threads 2 --csv mpi.csv) >"$dir/out" 2>&1 || { cat "$dir/out"; fail "mpirun failed"; }
[ -s "$dir/out" ] && { cat "$dir/out"; fail "ranks wrote to the terminal"; }
diff <(rows_without_elapsed "$dir/one.csv") <(rows_without_elapsed "$dir/mpi.csv") >&2 ||
    fail "rows differ under MPI"
grep -qx '# ranks: 3' "$dir/mpi.csv" || fail "no '# ranks: 3' line"
grep -q '^# complete: runs ' "$dir/mpi.csv" || fail "no complete marker"
# One point ends on its error target between --min-runs and --max-runs.
awk -F, '/^#/ { next } !c { for (i = 1; i <= NF; ++i) if ($i == "runs") r = i; c = 1; next }
         $r > 3 && $r < 12 { mid = 1 } END { exit !mid }' "$dir/one.csv" ||
    fail "no point stopped mid-way"
