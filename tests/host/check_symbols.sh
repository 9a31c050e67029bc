#!/usr/bin/env bash
# Every plug-in exports exactly mexFunction, emlrtMexFcnProperties, NAME, NAME_initialize and
# NAME_terminate.
set -u
dir=$1; shift
status=0
for name in "$@"; do
  got=$(nm -D --defined-only "$dir/$name.mex" | awk '{print $3}' | sort | tr '\n' ' ')
  want=$(printf '%s\n' emlrtMexFcnProperties mexFunction "$name" "${name}_initialize" "${name}_terminate" | sort | tr '\n' ' ')
  if [ "$got" != "$want" ]; then
    echo "FAIL: $name exports [$got], expected [$want]"
    status=1
  else
    echo "ok: $name"
  fi
done
exit $status
