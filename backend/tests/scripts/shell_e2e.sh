#!/usr/bin/env bash
# End-to-end check of the desktop window: starts the real quillory on an X display with
# a temporary HOME and a test page that calls the back-end the way the front-end does
# (commands, refused plug-in calls, scopes, events, both image schemes), logs its
# results and quits through quit_app. Keeps a screenshot in test-artifacts/.
set -u
build="$1"
root="$2"
source "$root/backend/tests/deadline.bash"
app="$build/backend/src/shell/quillory"
[ -x "$app" ] || { echo "missing $app"; exit 1; }

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/Documents/Quillory/_images" "$root/test-artifacts"
# A 1x1 PNG, inside the vault and outside it.
pixel='iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='
echo "$pixel" | base64 -d >"$home/Documents/Quillory/_images/pixel.png"
echo "$pixel" | base64 -d >"$home/pixel.png"
shot="$root/test-artifacts/shell-window.png"
rm -f "$shot"

# The display CTest gave this test (one of the test run's, see quillory.sh), else a
# server of its own.
on_display=(xvfb-run -a)
if [[ "${CTEST_RESOURCE_GROUP_0_DISPLAYS:-}" =~ ^id:([0-9]+), ]]; then
  on_display=(env DISPLAY=":${BASH_REMATCH[1]}")
fi
env -i PATH="$PATH" HOME="$home" LANG=C.UTF-8 \
  QUILLORY_TEST_PAGE_DIR="$root/backend/tests/fixtures/shell_e2e" \
  QUILLORY_TEST_SCREENSHOT="$shot" \
  timeout "$(stretch "$SCRIPT_WAIT_S")" "${on_display[@]}" "$app" >"$home/stdout.log" 2>&1
status=$?

fail() {
  echo "shell_e2e: $*"
  tail -n 30 "$home/stdout.log"
  exit 1
}
[ "$status" -eq 0 ] || fail "quillory exited with $status"
log="$home/.config/Quillory/debug.log"
[ -f "$log" ] || fail "no debug.log in the log folder"
grep -q 'E2E-RESULT PASS' "$log" || fail "page checks failed: $(grep -o 'E2E-RESULT.*' "$log")"
[ -f "$home/.config/com.quillory.app/.window-state.json" ] || fail "window state not stored"
[ -s "$shot" ] || fail "no screenshot"
echo "shell_e2e: all page checks passed; screenshot in $shot"
