#!/usr/bin/env bash
# Runs every script test in backend/tests/scripts/ against the build folder given as
# $1. Each script gets the build folder as $1 and the repository root as $2, and
# fails by exiting non-zero. Up to $2 scripts run at once (one when not given); each
# one's output is printed whole when it ends. A script still running after the
# scripts' deadline (backend/tests/deadline.bash) is ended and fails. Prints
# "N passed, N failed" at the end.
set -u
build="$(cd "$1" && pwd)"
jobs="${2:-1}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/backend/tests/deadline.bash"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
passed=0
failed=0

# Prints the output of the script that ran as job $1 and counts its result.
report() {
  local pid="$1" status="$2"
  local name="${names[$pid]}"
  cat "$logs/$name.log"
  if [ "$status" -eq 0 ]; then
    echo "script $name: passed"
    passed=$((passed + 1))
  elif [ "$status" -eq 124 ]; then
    echo "script $name: FAILED (still running at its deadline, ${limits[$pid]} s)"
    failed=$((failed + 1))
  else
    echo "script $name: FAILED"
    failed=$((failed + 1))
  fi
  unset "limits[$pid]"
  unset "names[$pid]"
}

# Waits for one running script to end and reports it.
reap() {
  local pid status
  wait -n -p pid "${!names[@]}"
  status=$?
  report "$pid" "$status"
}

declare -A names=() limits=()
for script in "$root"/backend/tests/scripts/*.sh; do
  [ -e "$script" ] || continue
  while [ "${#names[@]}" -ge "$jobs" ]; do reap; done
  name="$(basename "$script")"
  limit="$(stretch "$SCRIPT_TEST_S")"
  timeout --kill-after=10 "$limit" bash "$script" "$build" "$root" >"$logs/$name.log" 2>&1 &
  names[$!]="$name"
  limits[$!]="$limit"
done
while [ "${#names[@]}" -gt 0 ]; do reap; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
