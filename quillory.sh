#!/usr/bin/env bash
# Quillory's one entry point: ./quillory.sh run | test | build | bench
# Each sub-command first installs what is missing (Debian packages, npm packages, and a
# Node of its own when the system's is too old), then builds incrementally into build/.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="$ROOT/build"
# The unit suites again, compiled with AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZE_BUILD="$ROOT/build-sanitize"
cd "$ROOT"

log() { printf '[quillory] %s\n' "$*" >&2; }

# The run's phases, each with its time, for the account at the end.
PHASES=()
RUN_STARTED=$SECONDS
# phase NAME COMMAND...: runs COMMAND (in this shell) as a named phase of the run.
phase() {
  local name="$1" start=$SECONDS status=0
  shift
  "$@" || status=$?
  PHASES+=("$(printf '%-34s %5d s%s' "$name" $((SECONDS - start)) "$([ "$status" -eq 0 ] || echo ', failed')")")
  return "$status"
}
# noted NAME SECONDS [NOTE]: a phase timed elsewhere (one that ran beside another).
noted() { PHASES+=("$(printf '%-34s %5d s%s' "$1" "$2" "${3:+, $3}")"); }
print_phases() {
  [ "${#PHASES[@]}" -eq 0 ] && return 0
  log "time of each phase (load now $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores):"
  local p
  for p in "${PHASES[@]}"; do log "  $p"; done
  log "  $(printf '%-34s %5d s' "the whole run" $((SECONDS - RUN_STARTED)))"
}
# A copy of the test run's output, so that its end can name what failed.
RUN_LOG=""
# The tests that failed, each with the first line of its error, gathered from the
# run's output: a long run's failures are far above its end.
print_failures() {
  [ -n "$RUN_LOG" ] && [ -s "$RUN_LOG" ] || return 0
  local failed
  failed="$(sed 's/\x1b\[[0-9;]*[A-Za-z]//g' "$RUN_LOG" | awk '
    /^The following tests FAILED:/ { ctest = 1; next }
    ctest && /^\t/ { sub(/^\t/, ""); print "CTest " $0; next }
    { ctest = 0 }
    /^script .*: FAILED/ { print; next }
    /^ FAIL  / { print substr($0, 8); error = 1; next }
    error && NF { print "    " substr($0, 1, 300); error = 0 }
  ' | awk '!seen[$0]++')"
  rm -f "$RUN_LOG"
  [ -n "$failed" ] || return 0
  log "what failed:"
  local line
  while IFS= read -r line; do log "  $line"; done <<<"$failed"
}
# The tests' deadlines and the slow factor that stretches them.
source "$ROOT/backend/tests/deadline.bash"

# Runs a command as root: as it is when we are root, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_apt() {
  local missing=()
  local pkg
  while read -r pkg; do
    [ -z "$pkg" ] && continue
    case "$pkg" in \#*) continue ;; esac
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done <"$ROOT/deps/apt.txt"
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
      }'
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
      /^npm (ERR!|error|warn)/ { print > "/dev/stderr" }'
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
  npm_ci "$ROOT/deps/node" --ignore-scripts
  PATH="$ROOT/deps/node/node_modules/.bin:$PATH"
  export PATH
  log "the system's Node $have is older than $wanted: using Node $(node -p process.versions.node) from deps/node"
}

install_deps() {
  install_apt
  use_new_enough_node
  # The SQLite package's install script would build a Node add-on; we only want its sources.
  npm_ci "$ROOT/deps" --ignore-scripts
  npm_ci "$ROOT/frontend"
}

# $1: ON to build the benchmark programs as well (only the bench command needs them).
build_backend() {
  if [ ! -f "$BUILD/build.ninja" ] || ! grep -qx "QUILLORY_BENCHMARKS:BOOL=$1" "$BUILD/CMakeCache.txt"; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DQUILLORY_BENCHMARKS="$1" >/dev/null
  fi
  cmake --build "$BUILD" -- -j"$(nproc)"
}

# The front-end build and the back-end's compile side by side. The front-end build
# empties dist/ before it writes it again; the asset pack step of every build folder,
# the one part of the back-end that reads dist/, takes the lock on frontend/, held
# here until the front-end build has ended.
build_both() {
  local lock status=0 backend
  exec {lock}<"$ROOT/frontend"
  flock "$lock"
  build_backend "$1" {lock}<&- &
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

# The house's own rules: ESLint and Prettier over the front-end, clang-format over the
# back-end. Each names the files that break them.
check_style() {
  local status=0
  (cd "$ROOT/frontend" && npm run --silent lint) || status=1
  (cd "$ROOT/frontend" && npm run --silent format:check) || status=1
  find "$ROOT/backend" \( -name '*.cc' -o -name '*.h' \) -not -path '*/fixtures/*' -print0 |
    xargs -0 clang-format --dry-run --Werror || status=1
  return "$status"
}

# The GoogleTest suites in a second build folder, compiled with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report fails its test. $1: how many compile jobs.
build_sanitized() {
  if [ ! -f "$SANITIZE_BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$SANITIZE_BUILD" -G Ninja -DQUILLORY_SANITIZE=ON \
      -DQUILLORY_BENCHMARKS=OFF >/dev/null
  fi
  cmake --build "$SANITIZE_BUILD" --target quillory_tests -- -j"$1"
}

# The CTest suites of the build folder $1, on every core.
unit_tests() {
  (cd "$1" && ctest --output-on-failure -j"$(nproc)" --timeout "$(stretch "$UNIT_TEST_S")")
}

# beside NAME COMMAND...: starts COMMAND (a function of this file will do) in the
# background, its output kept aside, while the run goes on; `joined NAME` waits for it.
declare -A BESIDE_PID=() BESIDE_LOG=()
beside() {
  local name="$1" log started=$SECONDS
  shift
  log="$(mktemp)"
  (
    result=0
    "$@" || result=$?
    echo "$((SECONDS - started))" >"$log.time"
    exit "$result"
  ) >"$log" 2>&1 &
  BESIDE_PID[$name]=$!
  BESIDE_LOG[$name]=$log
}
# joined NAME NOTE: waits for what `beside NAME` started, prints its output and notes
# its time as a phase that ran beside NOTE; fails as it failed.
joined() {
  local name="$1" note="$2" status=0 log="${BESIDE_LOG[$1]}"
  wait "${BESIDE_PID[$name]}" || status=$?
  cat "$log"
  noted "$name" "$(cat "$log.time" 2>/dev/null || echo 0)" \
    "beside $note$([ "$status" -eq 0 ] || echo ', failed')"
  rm -f "$log" "$log.time"
  unset "BESIDE_PID[$name]"
  return "$status"
}
# Ends what still runs beside a run that stopped early (a failed build), with
# everything it started.
end_beside() {
  local pid
  for pid in "${BESIDE_PID[@]}"; do end_tree "$pid"; done
}
end_tree() {
  local child
  for child in $(pgrep -P "$1"); do end_tree "$child"; done
  kill "$1" 2>/dev/null || true
}

# The unit suites and the script tests side by side, a script for every two cores but
# at least two at once (most of a script's time is spent waiting for the processes it
# drives; more than that only crowds CTest), the scripts' output following.
backend_tests() {
  local status=0 slots=$(($(nproc) / 2))
  [ "$slots" -ge 2 ] || slots=2
  beside "script tests" "$ROOT/backend/tests/run_scripts.sh" "$BUILD" "$slots"
  phase "unit tests" unit_tests "$BUILD" || status=1
  joined "script tests" "the unit tests" || status=1
  return "$status"
}

# The desktop suite, the real window on the build above driven through WebKitWebDriver
# on X displays of its own.
desktop_tests() {
  (cd "$ROOT/frontend" && QUILLORY_BUILD="$BUILD" npm run --silent test:desktop)
}

# The sanitizer build, on every core but at a lower priority than the tests beside it,
# so that it takes only what they leave.
build_sanitized_aside() {
  renice -n 10 -p "$BASHPID" >/dev/null
  build_sanitized "$(nproc)"
}

# Everything after the first build. The style check and the sanitizer build started
# beside it; the sanitizer build goes on beside the tests, and its suites run last, on
# every core.
run_tests() {
  local status=0 factor
  factor="$(slow_factor)"
  log "test deadlines stretched $factor times (load $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores${QUILLORY_TEST_SLOW:+, QUILLORY_TEST_SLOW=$QUILLORY_TEST_SLOW})"
  joined "style" "the build" || status=1
  backend_tests || status=1
  phase "logic tests" bash -c 'cd "$1/frontend" && exec node_modules/.bin/vitest run' _ "$ROOT" ||
    status=1
  phase "browser tests" bash -c \
    'cd "$1/frontend" && exec node_modules/.bin/vitest run --config vitest.e2e.config.ts' _ "$ROOT" ||
    status=1
  phase "desktop tests" desktop_tests || status=1
  if joined "sanitizer build" "the build and the tests"; then
    phase "sanitized unit tests" unit_tests "$SANITIZE_BUILD" || status=1
  else
    status=1
  fi
  return "$status"
}

cmd="${1:-}"
case "$cmd" in
  build)
    build_all
    ;;
  test)
    RUN_LOG="$(mktemp)"
    exec > >(tee "$RUN_LOG") 2>&1
    trap 'end_beside; print_phases; print_failures' EXIT
    phase "install" install_deps
    beside "style" check_style
    beside "sanitizer build" build_sanitized_aside
    phase "build" build_both OFF
    run_tests
    ;;
  bench)
    build_all ON
    shift
    "$ROOT/backend/bench/run.sh" "$BUILD" "$@"
    ;;
  run)
    build_all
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
    echo "usage: ./quillory.sh run | test | build | bench" >&2
    exit 2
    ;;
esac
