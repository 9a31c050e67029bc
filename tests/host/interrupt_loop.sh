#!/usr/bin/env bash
# Ctrl-C into a running loop of plug-in calls, as a user gives it: one octave-cli session per
# plug-in, each loop interrupted by one SIGINT after a random delay, many times. Octave must
# survive every interrupt (it prints a line after each and exits with the status asked for),
# and the interrupted call must leave the generator as it was. The last session makes single
# calls of many seconds, which must stop when interrupted instead of running to their end.
#
#   interrupt_loop.sh OCTAVE_CLI MEX_DIR TEST_DIR [ROUNDS]
#   WF_INTERRUPT_SEED  seed of the random delays (printed with a failure), to replay a run
#   WF_KEEP=1          keep the sessions' output (the folder is printed)
set -u
octave=$1 mex=$2 tests=$3 rounds=${4:-12}
work=$(mktemp -d); [ -n "${WF_KEEP:-}" ] && echo "work: $work"
[ -n "${WF_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
seed=${WF_INTERRUPT_SEED:-$RANDOM}
RANDOM=$seed
status=0
# A session that died must not take the script with it when it writes the next command.
trap '' PIPE

# Waits until the session's output holds `line`; gives up when Octave is gone or after a minute.
wait_for() {
  local out=$1 pid=$2 line=$3 i
  for ((i = 0; i < 6000; i++)); do
    grep -qx -- "$line" "$out" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
}

for loop in fading send matched long; do
  n=$rounds
  [ "$loop" = long ] && n=3
  in="$work/$loop.fifo" out="$work/$loop.out"
  mkfifo "$in"
  "$octave" --norc --no-gui --quiet --no-window-system <"$in" >"$out" 2>&1 &
  pid=$!
  exec 3>"$in"
  echo "addpath('$mex'); addpath('$tests'); interrupt_setup('$loop');" >&3
  for ((r = 1; r <= n; r++)); do
    # Two lines: an interrupt drops the rest of the line it strikes.
    printf 'interrupt_round(%d);\ninterrupt_check(%d);\n' "$r" "$r" >&3 2>/dev/null || break
    if ! wait_for "$out" "$pid" "looping $r"; then break; fi
    # Up to 0.3 s into the loop: every part of a call gets its share of the interrupts.
    sleep "0.$(printf '%03d' $((RANDOM % 300)))"
    kill -INT "$pid" 2>/dev/null
    if ! wait_for "$out" "$pid" "alive $r"; then break; fi
  done
  echo "exit(7);" >&3 2>/dev/null
  exec 3>&-
  wait "$pid"
  rc=$?
  alive=$(grep -c '^alive ' "$out")
  if [ "$rc" -ne 7 ] || [ "$alive" -ne "$n" ] || grep -q "FAIL" "$out"; then
    echo "FAIL: $loop loop (seed $seed): exit $rc, $alive of $n interrupts survived"
    tail -n 20 "$out"
    status=1
  fi
done
exit "$status"
