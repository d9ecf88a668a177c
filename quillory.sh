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
  log "installing Debian packages: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}

# npm ci only when the lock file changed since the last install.
npm_ci() {
  local dir="$1"
  shift
  local stamp="$dir/node_modules/.quillory-lock"
  if [ -f "$stamp" ] && cmp -s "$dir/package-lock.json" "$stamp"; then return 0; fi
  log "installing npm packages in ${dir#"$ROOT"/}"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error "$@" >/dev/null)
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

# The front-end build empties dist/ before it writes it again; it holds a lock on
# frontend/ meanwhile, which the asset pack step of every build folder takes too.
build_frontend() {
  (cd "$ROOT/frontend" && flock . npm run --silent build)
}

# $1: ON to build the benchmark programs as well (only the bench command needs them).
build_backend() {
  if [ ! -f "$BUILD/build.ninja" ] || ! grep -qx "QUILLORY_BENCHMARKS:BOOL=$1" "$BUILD/CMakeCache.txt"; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DQUILLORY_BENCHMARKS="$1" >/dev/null
  fi
  cmake --build "$BUILD" -- -j"$(nproc)"
}

build_all() {
  install_deps
  build_frontend
  build_backend "${1:-OFF}"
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
# UndefinedBehaviorSanitizer; any report fails its test.
run_sanitized_tests() {
  if [ ! -f "$SANITIZE_BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$SANITIZE_BUILD" -G Ninja -DQUILLORY_SANITIZE=ON \
      -DQUILLORY_BENCHMARKS=OFF >/dev/null
  fi
  cmake --build "$SANITIZE_BUILD" --target quillory_tests -- -j"$(nproc)" &&
    (cd "$SANITIZE_BUILD" && ctest --output-on-failure -j"$(nproc)" --timeout "$(stretch "$UNIT_TEST_S")")
}

unit_tests() {
  (cd "$BUILD" && ctest --output-on-failure -j"$(nproc)" --timeout "$(stretch "$UNIT_TEST_S")")
}

# The unit suites and the script tests: on a machine of four cores or more side by
# side, half the cores' worth of scripts at once, the scripts' output following.
backend_tests() {
  local status=0
  if [ "$(nproc)" -lt 4 ]; then
    unit_tests || status=1
    "$ROOT/backend/tests/run_scripts.sh" "$BUILD" || status=1
    return "$status"
  fi
  local log
  log="$(mktemp)"
  "$ROOT/backend/tests/run_scripts.sh" "$BUILD" $(($(nproc) / 2)) >"$log" 2>&1 &
  local scripts=$!
  unit_tests || status=1
  wait "$scripts" || status=1
  cat "$log"
  rm -f "$log"
  return "$status"
}

run_tests() {
  local status=0 factor
  factor="$(slow_factor)"
  log "test deadlines stretched $factor times (load $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores${QUILLORY_TEST_SLOW:+, QUILLORY_TEST_SLOW=$QUILLORY_TEST_SLOW})"
  check_style || status=1
  # The sanitizer build and its run go on beside the other suites, scheduled only on
  # CPU time nothing else wants (SCHED_IDLE); their output follows the others'.
  local sanitized_log="$SANITIZE_BUILD/run.log" started=$SECONDS
  mkdir -p "$SANITIZE_BUILD"
  (
    chrt --idle -p 0 "$BASHPID" 2>/dev/null || renice -n 19 -p "$BASHPID" >/dev/null
    result=0
    run_sanitized_tests || result=1
    echo "done in $((SECONDS - started)) s"
    exit "$result"
  ) >"$sanitized_log" 2>&1 &
  local sanitized=$!
  backend_tests || status=1
  (cd "$ROOT/frontend" && npm run --silent test) || status=1
  # The real window on the build above, driven through WebKitWebDriver.
  (cd "$ROOT/frontend" && QUILLORY_BUILD="$BUILD" npm run --silent test:desktop) || status=1
  local sanitized_status=0
  wait "$sanitized" || sanitized_status=1
  log "the unit suites under the sanitizers (${SANITIZE_BUILD#"$ROOT"/}):"
  if [ "$sanitized_status" -eq 0 ]; then
    grep -E '^(100% tests passed|Total Test time|done in)' "$sanitized_log" || true
  else
    tail -n 200 "$sanitized_log"
    log "(all of it in ${sanitized_log#"$ROOT"/})"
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
    build_all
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
