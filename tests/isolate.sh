#!/usr/bin/env bash
# Runs one test executable headless with a temporary profile folder and settings home.
set -u
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantiro-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/profile" "$scratch/config" "$scratch/home" "$scratch/serial"
export USERPROFILE="$scratch/profile" XDG_CONFIG_HOME="$scratch/config" HOME="$scratch/home"
# No test reaches a real serial device: ports map into an empty folder unless a test attaches one.
export QUORIX_SERIAL_DIR="$scratch/serial"
# VANTIRO_TEST_SCREEN=1280x1024 runs it in a real X server of that size instead, for windows whose
# size or place depends on the screen.
if [ -n "${VANTIRO_TEST_SCREEN:-}" ]; then
  export QT_QPA_PLATFORM=xcb
  xvfb-run -a -s "-screen 0 ${VANTIRO_TEST_SCREEN}x24" "$@"
  exit $?
fi
export QT_QPA_PLATFORM=offscreen
"$@"
