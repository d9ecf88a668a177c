#!/usr/bin/env bash
# Builds the front-end through ./quillory.sh build with Debian 12's own Node 18 first on
# PATH, as a stock Debian 12 has it: the start script must notice that this Node is too
# old for the front-end's packages, bring the Node of deps/node, and leave Debian's alone.
# Debian's packages are unpacked into the build folder (fetched once) and the node found
# first on PATH is a wrapper that points the dynamic loader at the unpacked libnode.
set -euo pipefail
build="$1"
root="$2"
fail() {
  echo "debian_node: $*" >&2
  exit 1
}

dir="$build/debian-node"
if [ ! -x "$dir/root/usr/bin/node" ]; then
  version="$(apt-cache madison nodejs | awk -F'|' '$2 ~ /deb12/ { gsub(/ /, "", $2); print $2; exit }')"
  if [ -z "$version" ] && [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    version="$(apt-cache madison nodejs | awk -F'|' '$2 ~ /deb12/ { gsub(/ /, "", $2); print $2; exit }')"
  fi
  [ -n "$version" ] || fail "apt knows no Debian 12 nodejs package"
  # nodejs holds only the launcher; the engine is in libnode<ABI> of the same version.
  libnode="$(apt-cache show "nodejs=$version" | sed -n 's/^Depends:.*\(libnode[0-9]*\) (= .*/\1/p' | head -n 1)"
  [ -n "$libnode" ] || fail "no libnode dependency found for nodejs $version"
  rm -rf "$dir"
  mkdir -p "$dir/debs"
  (cd "$dir/debs" && apt-get download -qq "nodejs=$version" "$libnode=$version" 2>/dev/null) ||
    fail "apt-get download nodejs=$version $libnode=$version failed"
  for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$dir/root"; done
fi
mkdir -p "$dir/bin"
cat >"$dir/bin/node" <<EOF
#!/bin/sh
LD_LIBRARY_PATH="$dir/root/usr/lib/x86_64-linux-gnu" exec "$dir/root/usr/bin/node" "\$@"
EOF
chmod +x "$dir/bin/node"

PATH="$dir/bin:$PATH"
export PATH
case "$(node --version)" in
  v18.*) ;;
  *) fail "the unpacked Debian Node is $(node --version), not 18" ;;
esac

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
# The front-end goes to a folder of its own: dist/ is what the other suites serve.
export QUILLORY_DIST="$dir/dist"
rm -rf "$QUILLORY_DIST"
# The build keeps to two of the cores this test may use, the two it takes in the test
# run: its own parallelism (the compiler's jobs, the bundler's workers) follows them.
cores="$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')"
taskset -c "$cores" "$root/quillory.sh" build >"$log" 2>&1 || {
  tail -n 40 "$log" >&2
  fail "./quillory.sh build failed with Debian's Node 18 first on PATH"
}
grep -q "the system's Node 18\.[0-9.]* is older than .*: using Node 2[0-9.]* from deps/node" "$log" ||
  fail "the build did not say it brought its own Node: $(head -c 2000 "$log")"
[ -f "$QUILLORY_DIST/index.html" ] && [ -f "$QUILLORY_DIST/.bridge/client.js" ] ||
  fail "the front-end build left no index.html and bridge client in $QUILLORY_DIST"
# Debian's Node is still the one first on PATH outside the start script.
case "$(node --version)" in
  v18.*) ;;
  *) fail "node on PATH changed to $(node --version)" ;;
esac
