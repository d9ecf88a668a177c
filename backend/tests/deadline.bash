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

# wait_for WHAT COMMAND...: runs COMMAND until it succeeds, every 50 ms; gives up
# after SCRIPT_WAIT_S stretched (the factor read again at each try, the largest kept),
# saying "timed out after N s waiting for WHAT" on standard error, and returns 1.
wait_for() {
  local what="$1" start=$SECONDS limit=0 now
  shift
  until "$@"; do
    now="$(stretch "$SCRIPT_WAIT_S")" || return 1
    [ "$now" -gt "$limit" ] && limit="$now"
    if [ $((SECONDS - start)) -ge "$limit" ]; then
      echo "timed out after $((SECONDS - start)) s waiting for $what" >&2
      return 1
    fi
    sleep 0.05
  done
}
