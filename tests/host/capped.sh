#!/bin/sh
# capped.sh KB COMMAND...: runs COMMAND with its virtual memory capped at KB kilobytes.
ulimit -v "$1" || exit 1
shift
exec "$@"
