#!/usr/bin/env bash
# Quillory's one entry point: ./quillory.sh run | test [SUITE...] | build | bench
# Each sub-command first installs what is missing (Debian packages, npm packages, and a
# Node of its own when the system's is too old), then builds incrementally into build/.
# The tests are CTest's, one label a suite; `test` runs them all, or the suites named.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="$ROOT/build"
# The suites, as CTest labels (see cmake/QuilloryTests.cmake).
SUITES=(unit fuzz script logic browser desktop style)
cd "$ROOT"

log() { printf '[quillory] %s\n' "$*" >&2; }

# The run's phases, each with its time and the load at its end, for the account at the
# end of the run.
PHASES=()
RUN_STARTED=$SECONDS
# phase NAME COMMAND...: runs COMMAND (in this shell) as a named phase of the run.
phase() {
  local name="$1" start=$SECONDS status=0
  shift
  "$@" || status=$?
  PHASES+=("$(printf '%-24s %5d s   load %5s at its end%s' "$name" $((SECONDS - start)) \
    "$(cut -d' ' -f1 /proc/loadavg)" "$([ "$status" -eq 0 ] || echo ', failed')")")
  return "$status"
}
print_phases() {
  [ "${#PHASES[@]}" -eq 0 ] && return 0
  log "time of each phase ($(nproc) cores; load now $(cut -d' ' -f1-3 /proc/loadavg)):"
  local p
  for p in "${PHASES[@]}"; do log "  $p"; done
  print_suite_times
  print_waits
  print_load
  log "  $(printf '%-24s %5d s' "the whole run" $((SECONDS - RUN_STARTED)))"
}
# The slow factor that stretches the tests' deadlines.
source "$ROOT/backend/tests/deadline.bash"

# Runs a command as root: as it is when we are root, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# install_apt [LIST]: the Debian packages of deps/apt.txt, or of the list named, that
# are missing.
install_apt() {
  local list="${1:-$ROOT/deps/apt.txt}"
  local missing=()
  local pkg
  while read -r pkg; do
    [ -z "$pkg" ] && continue
    case "$pkg" in \#*) continue ;; esac
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done <"$list"
  # Any Node and npm will do here: they fetch our own Node when this one is too old.
  if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
  if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi
  [ "${#missing[@]}" -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
    log "these Debian packages are missing, and without sudo they cannot be installed from here:"
    log "  ${missing[*]}"
    log "install them as root (apt-get install ${missing[*]}), then run this again"
    exit 1
  fi
  log "updating the Debian package lists"
  as_root apt-get update -q
  local count bytes
  count="$(apt-get install -s --no-install-recommends "${missing[@]}" 2>/dev/null | grep -c '^Inst ' || true)"
  bytes="$(apt-get install --print-uris -qq --no-install-recommends "${missing[@]}" 2>/dev/null |
    awk '{ s += $3 } END { print s + 0 }')"
  log "installing $count Debian packages, about $(((bytes + 524288) / 1048576)) MB to download, for: ${missing[*]}"
  # apt's own account of its progress (a percentage of the download, then of the
  # installation), told in steps of 5 per cent; its other output stays quiet.
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    -o APT::Status-Fd=1 "${missing[@]}" |
    awk -F: '
      $1 == "dlstatus" || $1 == "pmstatus" {
        step = int($3 / 5) * 5
        what = $1 == "dlstatus" ? "downloaded" : "installed"
        if (what != last || step > shown) {
          printf "[quillory] Debian packages: %d%% %s (%s)\n", step, what, $4 > "/dev/stderr"
          last = what; shown = step
        }
      }' || {
    log "apt-get could not install the Debian packages (its errors above)"
    return 1
  }
}

# npm ci only when the lock file changed since the last install.
npm_ci() {
  local dir="$1"
  shift
  local stamp="$dir/node_modules/.quillory-lock"
  if [ -f "$stamp" ] && cmp -s "$dir/package-lock.json" "$stamp"; then return 0; fi
  local where="${dir#"$ROOT"/}" count
  count="$(jq '[.packages // {} | keys[] | select(. != "")] | length' "$dir/package-lock.json")"
  log "installing $count npm packages in $where"
  # npm names each package archive it fetches (or finds in its cache): a count of
  # them, told every tenth of the way, and npm's own errors as they come.
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=http "$@" 2>&1 >/dev/null) |
    awk -v total="$count" -v where="$where" '
      / http fetch GET .*\.tgz / {
        done++
        if (total > 0 && int(done * 10 / total) > told) {
          told = int(done * 10 / total)
          printf "[quillory] npm packages in %s: %d of %d fetched\n", where, done, total > "/dev/stderr"
        }
        next
      }
      /^npm (ERR!|error|warn)/ { print > "/dev/stderr" }' || {
    log "npm could not install the packages in $where (its errors above)"
    return 1
  }
  cp "$dir/package-lock.json" "$stamp"
}

# True when version $1 is $2 or newer (both as in 18.20.4).
version_at_least() {
  [ "$(printf '%s\n' "$2" "$1" | sort -V | head -n 1)" = "$2" ]
}

# The front-end's packages declare the lowest Node they run on (engines in
# frontend/package.json). A system Node that old or newer is used as it is; else the Node
# pinned in deps/node is installed there and put first on PATH for every later step. The
# system's own Node is left in place.
use_new_enough_node() {
  local wanted have
  wanted="$(jq -r '.engines.node // empty' "$ROOT/frontend/package.json")"
  wanted="${wanted#>=}"
  have="$(node -p process.versions.node)"
  if version_at_least "$have" "$wanted"; then return 0; fi
  npm_ci "$ROOT/deps/node" --ignore-scripts || return
  PATH="$ROOT/deps/node/node_modules/.bin:$PATH"
  export PATH
  log "the system's Node $have is older than $wanted: using Node $(node -p process.versions.node) from deps/node"
}

# Each step stops the install when it fails: a phase runs its command where the
# shell's exit on error does not hold.
install_deps() {
  install_apt || return
  use_new_enough_node || return
  # The SQLite package's install script would build a Node add-on; we only want its sources.
  npm_ci "$ROOT/deps" --ignore-scripts || return
  npm_ci "$ROOT/frontend"
}


# configure BENCHMARKS: the build folder, configured again only when the benchmark
# switch (ON or OFF) changed.
configure() {
  if [ ! -f "$BUILD/build.ninja" ] || ! grep -qx "QUILLORY_BENCHMARKS:BOOL=$1" "$BUILD/CMakeCache.txt"; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DQUILLORY_BENCHMARKS="$1" >/dev/null
  fi
}

# build_backend BENCHMARKS TARGET...: those targets of the back-end (every one when
# none is named).
build_backend() {
  configure "$1"
  shift
  cmake --build "$BUILD" ${1:+--target "$@"} -- -j"$(nproc)"
}

# build_both BENCHMARKS TARGET...: the front-end build and the back-end's compile side
# by side. The front-end build empties dist/ before it writes it again; the asset pack
# step of every build folder, the one part of the back-end that reads dist/, takes the
# lock on frontend/, held here until the front-end build has ended.
build_both() {
  local lock status=0 backend
  exec {lock}<"$ROOT/frontend"
  flock "$lock"
  build_backend "$@" {lock}<&- &
  backend=$!
  (cd "$ROOT/frontend" && npm run --silent build) {lock}<&- || status=1
  exec {lock}<&-
  wait "$backend" || status=1
  return "$status"
}

build_all() {
  phase "install" install_deps
  phase "build" build_both "${1:-OFF}"
}

# build_for SUITE...: what those suites need (everything when none is named): the
# back-end's programs they run, and the front-end for those that read dist/.
build_for() {
  local suite targets=() frontend=0
  [ "$#" -eq 0 ] && {
    build_both OFF
    return
  }
  for suite in "$@"; do
    case "$suite" in
      unit) targets+=(quillory_tests quillory) ;;
      fuzz) targets+=(zip_rules_fuzz_build request_reader_fuzz_build) ;;
      script | desktop) targets+=(quillory quillory-ipc) frontend=1 ;;
      browser) targets+=(quillory-ipc) frontend=1 ;;
    esac
  done
  if [ "$frontend" -eq 1 ]; then
    build_both OFF "${targets[@]}"
  elif [ "${#targets[@]}" -gt 0 ]; then
    build_backend OFF "${targets[@]}"
  else
    configure OFF
  fi
}

# The X displays of the run's tests: Xvfb servers that pick their own free display
# numbers, and end with the run.
DISPLAY_SERVERS=()
DISPLAYS=()
# start_displays COUNT: starts that many, their numbers in DISPLAYS.
start_displays() {
  local i files=() file
  for ((i = 0; i < $1; i++)); do
    file="$(mktemp)"
    files+=("$file")
    # The server writes the number it took to fd 3. It must not reset when its last
    # client goes, or a window started in that moment cannot open it.
    Xvfb -displayfd 3 -screen 0 1280x800x24 -noreset -nolisten tcp 3>"$file" </dev/null \
      >/dev/null 2>&1 &
    DISPLAY_SERVERS+=("$!")
  done
  for file in "${files[@]}"; do
    wait_for "an Xvfb server to take a display" test -s "$file" || return 1
    DISPLAYS+=("$(head -n 1 "$file")")
    rm -f "$file"
  done
}
stop_displays() {
  local pid
  for pid in "${DISPLAY_SERVERS[@]}"; do kill "$pid" 2>/dev/null || true; done
}

# The browser suite's dev server (a CTest fixture's) when a run stopped midway left it.
stop_browser_server() {
  local state="$BUILD/frontend/browser-server.json"
  [ -s "$state" ] && bash "$ROOT/frontend/e2e/browser-server.sh" stop "$state" >/dev/null 2>&1 || true
}

# The run's browser slots: one for every four cores, at least one.
browser_slots() { echo $(($(nproc) >= 8 ? $(nproc) / 4 : 1)); }

# write_resources FILE DISPLAY...: CTest's resource file for the run: those displays,
# one test on each at a time, and the browser slots: a browser file takes one (and a
# core) for the browser it starts.
write_resources() {
  local file="$1"
  shift
  jq -n --argjson browsers "$(browser_slots)" '{
      version: {major: 1, minor: 0},
      local: [{
        displays: [$ARGS.positional[] | {id: ., slots: 1}],
        browsers: [{id: "browsers", slots: $browsers}]
      }]
    }' --args "$@" >"$file"
}

# Each test that ended, a line each: the moment it ended, its seconds, ok or failed,
# its name (from CTest's own line for it); and when the tests began.
TEST_ENDS=""
TESTS_STARTED=""
# note_ends FILE: passes CTest's output through as it comes, noting each test's end.
note_ends() {
  local line
  while IFS= read -r line; do
    printf '%s\n' "$line"
    if [[ "$line" =~ Test\ +#[0-9]+:\ ([^ ]+)\ .*\ ([0-9]+\.[0-9]+)\ sec$ ]]; then
      printf '%s %s %s %s\n' "$EPOCHREALTIME" "${BASH_REMATCH[2]}" \
        "$([[ "$line" == *" Passed "* ]] && echo ok || echo failed)" "${BASH_REMATCH[1]}" >>"$1"
    fi
  done
}

# The time of each suite in the last test run: its tests, how many failed, when its
# first test began and its last one ended (seconds into the tests), and the time of its
# tests added up, with the longest.
print_suite_times() {
  [ -n "$TEST_ENDS" ] && [ -s "$TEST_ENDS" ] || return 0
  local labels
  # A parameterised GoogleTest case is named "Case/param  # GetParam() = ...": its
  # first word, as CTest's line for it gives it.
  labels="$(ctest --test-dir "$BUILD" --show-only=json-v1 | jq -r '.tests[] | (.name | split(" ")[0]) as $name |
    (.properties // []) as $p | ($p | map(select(.name == "TIMEOUT"))[0].value // 0) as $limit |
    ($p | map(select(.name == "LABELS"))[0].value // ["(none)"])[] | "\($name) \(.) \($limit)"')"
  log "  $(printf '%-8s %5s %6s %7s %7s %8s   %s' suite tests failed began ended 'test time' 'longest (its time limit)')"
  awk -v t0="$TESTS_STARTED" -v order="${SUITES[*]}" '
    NR == FNR { label[$1] = $2; limit[$1] = $3; next }
    {
      l = ($4 in label) ? label[$4] : "(none)"
      end = $1 - t0; began = end - $2
      if (!(l in count) || began < first[l]) first[l] = began
      if (!(l in count) || end > last[l]) last[l] = end
      count[l]++; sum[l] += $2; if ($3 != "ok") failed[l]++
      if ($2 > most[l]) { most[l] = $2; longest[l] = $4; its[l] = limit[$4] }
    }
    END {
      n = split(order, suites, " ")
      for (l in count) { known = 0; for (i = 1; i <= n; i++) if (suites[i] == l) known = 1; if (!known) suites[++n] = l }
      for (i = 1; i <= n; i++) {
        l = suites[i]
        if (!(l in count)) continue
        printf "[quillory]   %-8s %5d %6d %6.0fs %6.0fs %8.0fs   %s (%.0f s of %.0f s)\n", l, count[l], failed[l], first[l], last[l], sum[l], longest[l], most[l], its[l]
      }
    }' <(printf '%s\n' "$labels") "$TEST_ENDS" >&2
  rm -f "$TEST_ENDS"
}

# What the test run keeps for its account: the tests' waits nearest their deadlines
# (QUILLORY_WAIT_LOG, see backend/tests/deadline.bash) and the load while they ran
# (backend/tests/load_monitor.py).
WAIT_LOG=""
LOAD_FILE=""
LOAD_MONITOR=""

# run_tests SUITE...: those suites (every one when none is named) through CTest, as
# many tests side by side as fit the cores (each test's PROCESSORS), with the X
# displays the desktop suite and the window's script test need as CTest resources.
run_tests() {
  local status=0 resources selected=() jobs
  log "test deadlines stretched $(slow_factor) times now, and as the load changes (load $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores${QUILLORY_TEST_SLOW:+, QUILLORY_TEST_SLOW=$QUILLORY_TEST_SLOW})"
  if [ "$#" -eq 0 ] || [[ " $* " == *" desktop "* || " $* " == *" script "* ]]; then
    # A display for every two cores: a window's test takes two, so the displays are
    # never what a test waits for.
    start_displays $(($(nproc) >= 4 ? $(nproc) / 2 : 1)) || return 1
  fi
  resources="$BUILD/test-resources.json"
  write_resources "$resources" "${DISPLAYS[@]}"
  [ "$#" -gt 0 ] && selected=(-L "^($(IFS='|'; echo "$*"))\$")
  # A browser file keeps about two cores busy (its Chromium's renderers, compositor
  # and worker pools, and its Vitest), though it takes one of CTest's: CTest starts a
  # test only when all the cores it asks for are free at once, which two seldom are
  # while the short tests take each one that frees. So a core for each browser slot
  # is kept out of CTest's count instead, for the browsers' second cores. Two tests
  # side by side stay: on two cores one at a time would leave a core idle through
  # every short test.
  jobs="$(nproc)"
  if [ "$#" -eq 0 ] || [[ " $* " == *" browser "* ]]; then
    jobs=$((jobs - $(browser_slots) > 2 ? jobs - $(browser_slots) : (jobs > 2 ? 2 : jobs)))
  fi
  TEST_ENDS="$(mktemp)"
  WAIT_LOG="$(mktemp)"
  LOAD_FILE="$(mktemp)"
  python3 "$ROOT/backend/tests/load_monitor.py" $$ "$LOAD_FILE" &
  LOAD_MONITOR=$!
  TESTS_STARTED="$EPOCHREALTIME"
  QUILLORY_WAIT_LOG="$WAIT_LOG" ctest --test-dir "$BUILD" -j"$jobs" --output-on-failure \
    --resource-spec-file "$resources" --timeout "$(stretch 300)" "${selected[@]}" |
    note_ends "$TEST_ENDS" || status=1
  kill "$LOAD_MONITOR" 2>/dev/null || true
  wait "$LOAD_MONITOR" 2>/dev/null || true
  return "$status"
}

# For each suite, the wait that came nearest its deadline: how long it took, the
# deadline as it stood then (stretched by the load), the test and what it waited for;
# and apart, the longest of its waits that had no deadline of their own (a limit of
# 0: a step the test means to take however long it takes, bounded by the test's).
print_waits() {
  [ -n "$WAIT_LOG" ] && [ -s "$WAIT_LOG" ] || return 0
  log "  the wait of each suite nearest its deadline (the deadline as the load stretched it):"
  awk -F'\t' -v order="${SUITES[*]}" '
    NF >= 5 && $3 > 0 {
      if (!($1 in share) || $2 / $3 > share[$1]) { share[$1] = $2 / $3; line[$1] = $0 }
    }
    NF >= 5 && $3 == 0 {
      if (!($1 in open) || $2 > open[$1]) { open[$1] = $2; openLine[$1] = $0 }
    }
    END {
      n = split(order, suites, " ")
      for (i = 1; i <= n; i++) {
        l = suites[i]
        if (l in line) {
          split(line[l], f, "\t")
          printf "[quillory]   %-8s %7.1f s of %6.1f s (%3.0f %%)   %s: %s\n", l, f[2] / 1000, f[3] / 1000, 100 * share[l], f[4], f[5]
        }
        if (l in openLine) {
          split(openLine[l], f, "\t")
          printf "[quillory]   %-8s %7.1f s, no deadline of its own   %s: %s\n", l, f[2] / 1000, f[4], f[5]
        }
      }
    }' "$WAIT_LOG" >&2
  rm -f "$WAIT_LOG"
}

# The highest one-minute load while the tests ran, the machine's and the run's own.
print_load() {
  [ -n "$LOAD_FILE" ] && [ -s "$LOAD_FILE" ] || return 0
  local machine own cores
  read -r machine own cores <"$LOAD_FILE"
  log "  peak load during the tests: $machine on $cores cores (the run's own processes: $own)"
  rm -f "$LOAD_FILE"
}

# check_suites SUITE...: fails, naming the suites, unless each is one of SUITES.
check_suites() {
  local suite
  for suite in "$@"; do
    if [[ " ${SUITES[*]} " != *" $suite "* ]]; then
      log "no suite \"$suite\": the suites are ${SUITES[*]}"
      return 1
    fi
  done
}

# The sub-command. Bash reads a script as it goes: with main's call and the exit on the
# last line, all of this file is read before anything runs, so that a checkout changed
# under a long test run leaves the run alone.
main() {
  local cmd="${1:-}"
  case "$cmd" in
    build)
      build_all
      ;;
    test)
      shift
      check_suites "$@" || exit 2
      trap 'stop_displays; stop_browser_server; print_phases' EXIT
      phase "install" install_deps
      phase "build" build_for "$@"
      phase "tests" run_tests "$@"
      ;;
    bench)
      # The programs the benchmarks measure against, beside what the build needs.
      install_apt "$ROOT/deps/apt-bench.txt"
      build_all ON
      shift
      "$ROOT/backend/bench/run.sh" "$BUILD" "$@"
      ;;
    run)
      phase "install" install_deps
      phase "build" build_both OFF quillory
      if [ ! -x "$BUILD/backend/src/shell/quillory" ]; then
        log "the desktop window was not built (see the build output above): nothing to start"
        exit 1
      fi
      if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        exec xvfb-run -a "$BUILD/backend/src/shell/quillory"
      fi
      exec "$BUILD/backend/src/shell/quillory"
      ;;
    *)
      echo "usage: ./quillory.sh run | test [${SUITES[*]// /|}]... | build | bench" >&2
      exit 2
      ;;
  esac
}

main "$@"; exit
