#!/usr/bin/env bash
# Opens a published note page in Debian's Chromium: the theme toggle cycles auto,
# light and dark and keeps the choice, an explicit theme beats the system's
# preference, code blocks stay dark, and the copy button copies the code.
source "$(dirname "$0")/ipc_tool.bash"
root="$2"
vault="$home/vault"
mkdir -p "$vault" "$home/.config/Quillory"
printf '{"lastOpenedVault": "%s"}' "$vault" >"$home/.config/Quillory/settings.json"
out="$(python3 - "$home/site" <<'PY' | ipc --place="$home/site"
import json, sys
print(json.dumps({"cmd": "local_html_set_settings", "args": {"settings": {
    "destination_path": sys.argv[1], "flat_layout": True}}}))
print(json.dumps({"cmd": "local_html_publish_note", "args": {"userId": "u", "note": {
    "slug": "page", "title": "Page", "date_iso": "1714521600",
    "source_md": "## One\n\n```js\nconst x = 1;\n```\n\n## Two\n"}}}))
PY
)"
printf '%s\n' "$out" | sed -n 2p | grep -q '^{"ok":' || fail "publish: $out"
node "$(dirname "$0")/published_page.mjs" "$root/frontend/node_modules/playwright-core/index.mjs" \
  "$home/site/page.html" "$(($(stretch "$SCRIPT_WAIT_S") * 1000))" ||
  fail "the page does not behave in the browser"
