#!/usr/bin/env bash
# cmake --install into a fresh prefix: the window and the command tool in bin/, a desktop
# entry that desktop-file-validate accepts and that names them, and the icon it names in
# the hicolor theme. The installed command tool answers from there.
source "$(dirname "$0")/ipc_tool.bash"
prefix="$home/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"

entry="$prefix/share/applications/quillory.desktop"
for file in bin/quillory bin/quillory-ipc share/applications/quillory.desktop \
  share/icons/hicolor/scalable/apps/quillory.svg; do
  [ -f "$prefix/$file" ] || fail "$file was not installed"
done
[ -x "$prefix/bin/quillory" ] && [ -x "$prefix/bin/quillory-ipc" ] || fail "programs not executable"
report="$(desktop-file-validate "$entry" 2>&1)" || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate has remarks: $report"

key() { sed -n "s/^$1=//p" "$entry"; }
[ "$(key Exec)" = quillory ] || fail "Exec is $(key Exec), not the installed window"
[ "$(key Icon)" = quillory ] || fail "Icon is $(key Icon), not the installed icon"
[ -n "$(key Name)" ] && [ -n "$(key Comment)" ] && [ -n "$(key Categories)" ] ||
  fail "Name, Comment or Categories missing"
! grep -q '^MimeType=' "$entry" || fail "the entry claims MIME types"
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/quillory.svg" || fail "the icon is no SVG"

tool="$prefix/bin/quillory-ipc"
[ "$(printf '%s\n' '{"cmd": "get_startup_error", "args": {}}' | ipc)" = '{"ok":null}' ] ||
  fail "the installed command tool did not answer"
