#!/usr/bin/env bash
# The browser suite's dev server for the whole test run, as a CTest fixture:
#   browser-server.sh start STATE   starts dev-server.mjs apart from the test that
#                                   starts it and waits until it serves
#   browser-server.sh stop STATE    ends it; fails if it bundled dependencies midway
# STATE is the file the server writes its address and process id to (read by
# global-setup.ts through QUILLORY_BROWSER_SERVER); its output goes to STATE.log.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../../backend/tests/deadline.bash"
state="$2"

running() { [ -s "$state" ] && kill -0 "$(jq -r .pid "$state")" 2>/dev/null; }
stop() {
  if running; then
    kill "$(jq -r .pid "$state")"
    wait_for "the dev server to end" sh -c '! kill -0 "$1" 2>/dev/null' _ "$(jq -r .pid "$state")"
  fi
  rm -f "$state"
}

case "$1" in
  start)
    # One left by a run that was stopped midway goes first.
    stop
    rm -f "$state.late"
    # Its own session, its output in the log: CTest waits for the streams of the test
    # that starts it to close, and the server outlives that test.
    cd "$here/.."
    setsid node e2e/dev-server.mjs "$state" </dev/null >"$state.log" 2>&1 &
    server=$!
    wait_for "the dev server to serve" sh -c 'test -s "$1" || ! kill -0 "$2" 2>/dev/null' _ "$state" "$server" || true
    if ! running; then
      echo "the dev server did not start; its output:" >&2
      cat "$state.log" >&2
      kill "$server" 2>/dev/null || true
      exit 1
    fi
    echo "dev server at $(jq -r .url "$state")"
    ;;
  stop)
    stop
    if [ -s "$state.late" ]; then
      echo "the dev server bundled dependencies during the run (add their importers to optimizeDeps):" >&2
      cat "$state.late" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage: browser-server.sh start|stop STATE" >&2
    exit 2
    ;;
esac
