#!/usr/bin/env bash
# Runs every script test in backend/tests/scripts/ against the build folder given as
# $1. Each script gets the build folder as $1 and the repository root as $2, and
# fails by exiting non-zero. Prints "N passed, N failed" at the end.
set -u
build="$(cd "$1" && pwd)"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
passed=0
failed=0
for script in "$root"/backend/tests/scripts/*.sh; do
  [ -e "$script" ] || continue
  name="$(basename "$script")"
  if bash "$script" "$build" "$root"; then
    echo "script $name: passed"
    passed=$((passed + 1))
  else
    echo "script $name: FAILED"
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
