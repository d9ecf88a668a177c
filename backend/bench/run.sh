#!/usr/bin/env bash
# Runs every benchmark program of the build folder given as $1; further arguments
# pick programs by name (default: all).
set -euo pipefail
build="$1"
shift
dir="$build/backend/bench"
for exe in "$dir"/*_bench; do
  [ -x "$exe" ] || continue
  name="$(basename "$exe")"
  if [ "$#" -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
  echo "== $name"
  "$exe"
done
