#!/usr/bin/env bash
# Quillory's one entry point: ./quillory.sh run | test | build | bench
# Each sub-command first installs what is missing (Debian packages, npm packages),
# then builds incrementally into build/.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="$ROOT/build"
cd "$ROOT"

log() { printf '[quillory] %s\n' "$*" >&2; }

sudo_if_needed() {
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
  if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi
  if [ "${#missing[@]}" -gt 0 ]; then
    log "installing Debian packages: ${missing[*]}"
    sudo_if_needed apt-get update -qq
    DEBIAN_FRONTEND=noninteractive sudo_if_needed apt-get install -y -qq --no-install-recommends \
      "${missing[@]}" >/dev/null
  fi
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

install_deps() {
  install_apt
  # The SQLite package's install script would build a Node add-on; we only want its sources.
  npm_ci "$ROOT/deps" --ignore-scripts
  if [ -f "$ROOT/frontend/package-lock.json" ]; then npm_ci "$ROOT/frontend"; fi
}

build_frontend() {
  if [ -f "$ROOT/frontend/package.json" ]; then
    (cd "$ROOT/frontend" && npm run --silent build)
  fi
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

run_tests() {
  local status=0
  (cd "$BUILD" && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=1
  if [ -x "$ROOT/backend/tests/run_scripts.sh" ]; then
    "$ROOT/backend/tests/run_scripts.sh" "$BUILD" || status=1
  fi
  if [ -f "$ROOT/frontend/package.json" ]; then
    (cd "$ROOT/frontend" && npm run --silent test) || status=1
    # The real window on the build above, driven through WebKitWebDriver.
    (cd "$ROOT/frontend" && QUILLORY_BUILD="$BUILD" npm run --silent test:desktop) || status=1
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
      log "the desktop window is not built yet"
      exit 0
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
