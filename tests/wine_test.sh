#!/usr/bin/env bash
# Runs one Windows test program under Wine (inside isolate.sh) and prints its log: QtTest's log
# written to standard output does not reach Wine's, a file does. Without the X server that
# scripts/test-windows starts, as the Linux tests run: nothing on screen.
set -u
log=$(mktemp "${TMPDIR:-/tmp}/vantiro-wine-test.XXXXXX")
trap 'rm -f "$log"' EXIT
env -u DISPLAY wine "$1" -o "$(winepath -w "$log")",txt "${@:2}"
status=$?
cat "$log"
exit $status
