#!/usr/bin/env bash
# Runs one test executable headless with a temporary profile folder and settings home.
set -u
# Inside the suite's namespace each test gets one of its own, so tests can run side by side (ctest -j)
# without sharing the handsets' fixed UDP ports or hearing each other's broadcasts.
if [ "${VANTIRO_NETNS:-}" = inside ] && [ -z "${VANTIRO_TEST_NETNS:-}" ]; then
  export VANTIRO_TEST_NETNS=1
  exec "$(dirname "$0")/../scripts/netns" --fresh "$0" "$@"
fi
# And pseudo-terminals of its own: numbers come back as soon as a test closes one, and a console
# in another test, still reopening its lost receiver's old name, must never reach this test's.
# (Not under Wine: its programs meet their server and services in the suite's mount namespace.)
if [ "${VANTIRO_TEST_NETNS:-}" = 1 ] && [ -z "${VANTIRO_TEST_PTS:-}" ] && [ -z "${WINEPREFIX:-}" ]; then
  export VANTIRO_TEST_PTS=1
  exec unshare --mount --propagation private -- bash -c '
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts /dev/pts &&
    mount --bind /dev/pts/ptmx /dev/ptmx && exec "$@"' isolate "$0" "$@"
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantiro-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/profile" "$scratch/config" "$scratch/home" "$scratch/serial" "$scratch/tmp"
export USERPROFILE="$scratch/profile" XDG_CONFIG_HOME="$scratch/config" HOME="$scratch/home"
# Files the console falls back to the system's temporary folder for stay with the test.
chmod 1777 "$scratch/tmp"
export TMPDIR="$scratch/tmp"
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
