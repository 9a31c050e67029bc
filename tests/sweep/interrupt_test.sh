#!/usr/bin/env bash
# SIGINT and SIGTERM end a sweep cleanly: the header is on disk at once, the current point is
# written with what it has and marked partial, no complete marker, a message, exit 130.
set -uo pipefail
wfchain=$1
. "$(dirname "$0")/rows.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for sig in INT TERM; do
    csv="$dir/$sig.csv"
    "$wfchain" sweep --mode ultrashort --channels moderado --esno-list 10,20 --max-runs 1000000 \
        --min-runs 1000000 --no-progress --csv "$csv" 2>"$dir/err" &
    pid=$!
    for _ in $(seq 1 400); do
        grep -q '^channel,' "$csv" 2>/dev/null && break
        sleep 0.05
    done
    grep -q '^channel,' "$csv" || fail "$sig: the header is not on disk while the sweep runs"
    sleep 0.5
    kill -"$sig" $pid
    wait $pid
    rc=$?
    [ $rc -eq 130 ] || fail "$sig: exit $rc, not 130"
    grep -q 'interrupted' "$dir/err" || fail "$sig: no message"
    row=$(rows_without_elapsed "$csv" | tail -n 1)
    case $row in moderado,10,*,partial,interrupted*) ;; *) fail "$sig: last row '$row'" ;; esac
    grep -q '^# complete' "$csv" && fail "$sig: a complete marker on an interrupted sweep"
    [ "$(rows_without_elapsed "$csv" | wc -l)" -eq 2 ] || fail "$sig: not header and one row"
    "$wfchain" merge "$csv" >/dev/null 2>"$dir/err" || { cat "$dir/err"; fail "$sig: unreadable"; }
done
exit 0
