#!/usr/bin/env bash
# Requests nested far too deep, in a command's arguments and in an event's payload,
# are answered with an error line and the tool goes on serving; nesting within the
# limit is still read.
source "$(dirname "$0")/ipc_tool.bash"
nested() {  # nested DEPTH: DEPTH arrays inside one another
  python3 -c "import sys; d = int(sys.argv[1]); sys.stdout.write('[' * d + ']' * d)" "$1"
}
deep="$(nested 200000)"
fits="$(nested 500)"
out="$(ipc <<REQ
{"cmd": "greet", "args": {"name": "x", "extra": $deep}}
{"emit": "some-event", "payload": $deep}
{"cmd": "greet", "args": {"name": "after", "extra": $fits}}
REQ
)" || fail "the tool ended with status $?"
line() { printf '%s\n' "$out" | sed -n "$1p"; }
expected='{"err":"invalid request: nested deeper than 512 levels at byte '
[[ "$(line 1)" == "$expected"* ]] || fail "deep arguments: got $(line 1 | cut -c1-200)"
[[ "$(line 2)" == "$expected"* ]] || fail "deep event payload: got $(line 2 | cut -c1-200)"
[ "$(line 3)" = '{"ok":"Hello, after! You'"'"'ve been greeted from the back-end!"}' ] ||
  fail "the request after them: got $(line 3 | cut -c1-200)"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 3 ] || fail "expected three lines, got: $out"
echo "deep_requests.sh: ok"
