# How long the script tests wait before they give up, and the slow factor that CTest's
# time limits for every test are stretched by (cmake/TestLimits.cmake); sourced.
#
# A test waits for the condition it means (a file's content, a process's end), never
# for a fixed time; a deadline only ends a wait that would otherwise never end. The
# base deadlines below are for a machine whose cores are free, and each is stretched
# by the slow factor: QUILLORY_TEST_SLOW (a number of 1 or more, for a machine that
# many times slower than a usual one; 1 when unset) times the machine's load per core
# at the moment (the one-minute load average over the cores this process may run on,
# never under 1). The browser and desktop suites take theirs the same way from
# frontend/e2e/deadline.ts.

# One wait of a script test, in seconds (a whole test's limit is CTest's).
SCRIPT_WAIT_S=30

# Prints the slow factor, as in 1.75.
slow_factor() {
  local set="${QUILLORY_TEST_SLOW:-1}"
  if ! [[ "$set" =~ ^[0-9]+(\.[0-9]+)?$ ]] || awk -v f="$set" 'BEGIN { exit !(f < 1) }'; then
    echo "QUILLORY_TEST_SLOW must be a number of 1 or more, not \"$set\"" >&2
    return 1
  fi
  awk -v f="$set" -v cores="$(nproc)" '{ l = $1 / cores; printf "%.2f\n", f * (l > 1 ? l : 1) }' \
    /proc/loadavg
}

# stretch SECONDS: prints SECONDS on a free machine as they are here now (whole seconds).
stretch() {
  local factor
  factor="$(slow_factor)" || return 1
  awk -v s="$1" -v f="$factor" 'BEGIN { t = s * f; printf "%d\n", (t == int(t)) ? t : int(t) + 1 }'
}

# wait_for WHAT COMMAND...: runs COMMAND until it succeeds, every 50 ms (every 250 ms
# once it has waited a second, so that a long wait keeps a busy machine no busier); gives up
# after SCRIPT_WAIT_S stretched (the factor read again every second, the largest
# kept), saying "timed out after N ms waiting for WHAT" on standard error, and
# returns 1.
wait_for() {
  local what="$1" start now limit=0 read_at=0 status=0
  shift
  start="$(now_ms)"
  until "$@"; do
    now="$(now_ms)"
    if [ $((now - read_at)) -ge 1000 ]; then
      local stretched
      stretched="$(stretch "$SCRIPT_WAIT_S")" || return 1
      [ $((stretched * 1000)) -gt "$limit" ] && limit=$((stretched * 1000))
      read_at="$now"
    fi
    if [ $((now - start)) -ge "$limit" ]; then
      echo "timed out after $((now - start)) ms waiting for $what (its deadline: ${SCRIPT_WAIT_S} s on a free machine, $((limit / 1000)) s at the load seen)" >&2
      status=1
      break
    fi
    if [ $((now - start)) -ge 1000 ]; then sleep 0.25; else sleep 0.05; fi
  done
  now=$(($(now_ms) - start))
  if [ "$now" -ge 100 ]; then
    [ "$limit" -gt 0 ] || limit=$(($(stretch "$SCRIPT_WAIT_S") * 1000))
    note_wait "$what" "$now" "$limit"
  fi
  return "$status"
}

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# The nearest a wait of this script came to its deadline so far, in thousandths.
WAIT_NEAREST=0
# note_wait WHAT ELAPSED_MS LIMIT_MS: for the run's account of the waits nearest their
# deadlines: the test run (./quillory.sh test) names a file in QUILLORY_WAIT_LOG,
# where a line is added for each wait that came nearer than any before it in this
# script (as frontend/e2e/deadline.ts does for the browser and desktop suites).
note_wait() {
  local share=$(($2 * 1000 / $3))
  [ -n "${QUILLORY_WAIT_LOG:-}" ] && [ "$share" -gt "$WAIT_NEAREST" ] || return 0
  WAIT_NEAREST="$share"
  printf 'script\t%s\t%s\t%s\t%s\n' "$2" "$3" "$(basename "$0")" "${1:0:300}" >>"$QUILLORY_WAIT_LOG"
}
