#!/usr/bin/env bash
# Runs one test executable headless with a temporary profile folder and settings home.
set -u
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantiro-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/profile" "$scratch/config" "$scratch/home"
export USERPROFILE="$scratch/profile" XDG_CONFIG_HOME="$scratch/config" HOME="$scratch/home"
export QT_QPA_PLATFORM=offscreen
"$@"
