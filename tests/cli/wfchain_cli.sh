#!/usr/bin/env bash
# wfchain as a user meets it: malformed and refused command lines (exit code and a word of the
# message), per-command help, write failures, and a --csv file left alone by a refused sweep.
# Usage: wfchain_cli.sh PATH_TO_WFCHAIN
set -uo pipefail
wfchain=$1
failures=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Runs wfchain with the arguments of one line; checks its exit code and that its standard
# error holds the word.
expect() {
  local code=$1 word=$2
  shift 2
  "$wfchain" "$@" >"$tmp/out" 2>"$tmp/err"
  local got=$?
  if [ "$got" -ne "$code" ]; then
    fail "wfchain $* exited with $got, not $code: $(head -c 300 "$tmp/err")"
  elif ! grep -q -F -- "$word" "$tmp/err"; then
    fail "wfchain $*: the message lacks '$word': $(head -c 300 "$tmp/err")"
  fi
}

# exit code | a word the message must hold | the command line
while IFS='|' read -r code word args; do
  [ -z "$code" ] && continue
  # shellcheck disable=SC2086
  expect "$code" "$word" $args
done <<'TABLE'
2|unknown command|walk
2|unknown option|--unknown
2|--esno needs a value|--esno
2|--esno needs a number|--esno high
2|--esno|--esno nan
2|--esno|--esno -inf
2|--esno-list|sweep --esno-list 1,nan
2|--rolloff|--rolloff 0
2|--rolloff|--rolloff -1
2|--rolloff|--rolloff 2
2|--pulse-delay|--pulse-delay -1
2|--oversampling|--oversampling 0
2|--oversampling|--oversampling 2.5
2|--nframe|--nframe -1
2|--nframe|--nframe 1.5
2|--seed|run --seed -1
2|--seed|sweep --seed -1
2|--seed|send --seed 4294967296
2|--channel-seed|--channel-seed 0.5
2|--max-runs|sweep --max-runs 99999999999999999999
2|--max-runs|sweep --max-runs 0
2|--target-errors|sweep --target-errors -3
2|--threads|sweep --threads 1025
2|--stop-path|sweep --stop-path both
2|--channel|--channel Bom
2|--channels|sweep --channels awgn,,bom
2|--esno-range|sweep --esno-range 0:4
2|takes no value|--json=1
2|takes no value|sweep --no-progress=true
2|more than once|--esno 1 --esno 2
2|does not apply to run|run --max-runs 3
2|does not apply to sweep|sweep --reps 2
2|does not apply to sweep|sweep --channel-seed 3
2|does not apply to setup|setup --nframe 2
2|does not apply to send|send --oversampling 5
2|does not apply to setup|setup --channel bom
2|cannot be given together|sweep --esno-list 1,2 --esno-range 0:4:1
2|cannot be given together|sweep --esno 3 --esno-list 1,2
2|cannot be given together|sweep --channel bom --channels awgn
2|unexpected argument|run extra
2|no help|help walk
1|--mode|--mode Long
1|--K|--K 8
1|--M|--M 40
1|--nfixa|--M 2 --nfixa 1
1|--ntlc|setup --ntlc 256
1|--oversampling 4 with channel moderado|sweep --channels awgn,moderado --oversampling 4 --esno-list 30 --max-runs 1
1|--oversampling 4 with channel bom|run --channel good --oversampling 4
1|--pulse-delay 0.15|--pulse-delay 0.15
1|--nframe|--nframe 1e9
1|--oversampling 100000|run --oversampling 100000 --channel muito_ruim
TABLE

# No internal names in any message of the table above or of these.
for args in "--M 2 --nfixa 1" "--K 8" "--oversampling 0" "--nframe -1"; do
  # shellcheck disable=SC2086
  "$wfchain" $args >/dev/null 2>"$tmp/err"
  if grep -q -E 'varmilstd|varShapping|dados_|drawDataBits|oversamplingFactor' "$tmp/err"; then
    fail "wfchain $args names an internal variable: $(cat "$tmp/err")"
  fi
done

# Each command's help, from the help command and from --help after the command.
for c in setup send run sweep bench; do
  for form in "help $c" "$c --help"; do
    # shellcheck disable=SC2086
    if ! "$wfchain" $form >"$tmp/help" 2>"$tmp/err"; then
      fail "wfchain $form exited with an error: $(cat "$tmp/err")"
    elif ! grep -q "^Usage: wfchain $c " "$tmp/help"; then
      fail "wfchain $form does not give the help of $c"
    fi
  done
done
"$wfchain" help sweep >"$tmp/help"
grep -q -- "--max-runs" "$tmp/help" || fail "sweep's help lacks --max-runs"
grep -q -- "--reps" "$tmp/help" && fail "sweep's help shows --reps"
"$wfchain" --help >"$tmp/help"
grep -q "very_poor" "$tmp/help" || fail "--help lacks the English channel names"

# Standard output on a full device: an error with its reason, exit 1.
if [ -w /dev/full ]; then
  for args in "run --nframe 0 --channel none" "setup" "run --json --nframe 0 --channel none" \
              "--help" "help sweep" "sweep --channels none --max-runs 1"; do
    # shellcheck disable=SC2086
    "$wfchain" $args >/dev/full 2>"$tmp/err"
    got=$?
    [ "$got" -eq 1 ] || fail "wfchain $args >/dev/full exited with $got, not 1"
    grep -q "No space left" "$tmp/err" || fail "wfchain $args >/dev/full: $(cat "$tmp/err")"
  done
  expect 1 "No space left" sweep --channels none --max-runs 1 --csv /dev/full
fi
expect 1 "Is a directory" sweep --channels none --max-runs 1 --csv "$tmp"
expect 1 "No such file" sweep --channels none --max-runs 1 --csv "$tmp/missing/x.csv"

# Every JSON report, as the program writes it, parses (where python3 is at hand; the unit test
# parses the same reports in process).
if command -v python3 >/dev/null 2>&1; then
  for args in "setup --json" "send --json --mode ultrashort --nframe 1" \
              "run --json --mode ultrashort --nframe 1" \
              "run --json --mode ultrashort --nframe 0 --esno inf --channel awgn" \
              "bench --json --mode ultrashort --nframe 1 --reps 1"; do
    # shellcheck disable=SC2086
    "$wfchain" $args 2>"$tmp/err" | python3 -m json.tool >/dev/null 2>&1 ||
      fail "wfchain $args: not JSON $(cat "$tmp/err")"
  done
fi

# A refused sweep leaves the user's file as it was; an accepted one writes it.
echo "the user's own data" >"$tmp/kept.csv"
expect 1 "--oversampling" sweep --channels awgn,moderado --oversampling 4 --max-runs 1 \
  --csv "$tmp/kept.csv"
[ "$(cat "$tmp/kept.csv")" = "the user's own data" ] || fail "a refused sweep changed --csv"
expect 2 "--threads" sweep --threads 0 --csv "$tmp/kept.csv"
[ "$(cat "$tmp/kept.csv")" = "the user's own data" ] || fail "a malformed sweep changed --csv"
"$wfchain" sweep --channels none --esno-list 10 --max-runs 1 --no-progress --csv "$tmp/kept.csv" \
  2>"$tmp/err" || fail "a small sweep failed: $(cat "$tmp/err")"
grep -q "^none,10," "$tmp/kept.csv" || fail "the sweep's row is missing from --csv"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
