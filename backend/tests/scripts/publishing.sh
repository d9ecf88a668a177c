#!/usr/bin/env bash
# Drives the publisher's settings, destination checks, manifests, hosted stub, status
# and list through the headless command tool, on a fresh home folder whose vault is
# named by the global settings and whose destination lies outside it.
source "$(dirname "$0")/ipc_tool.bash"
tool="$(realpath "$tool")"  # the last checks run the tool from another folder
expect_line() {  # expect_line N TEXT OUTPUT
  local got
  got="$(printf '%s\n' "$3" | sed -n "$1p")"
  [ "$got" = "$2" ] || fail "line $1: expected $2, got $got"
}

vault="$home/vault"
mkdir -p "$vault" "$home/.config/Quillory" "$home/Sites"
printf '{"lastOpenedVault": "%s"}' "$vault" >"$home/.config/Quillory/settings.json"
publisher="$vault/.quillory/plugins/quillory-local-html-publisher"
settings="$publisher/settings.json"
defaults_tail='"flat_layout":false,"auto_index":true,"auto_feed":true,"wikilink_mode":"link_if_resolved","respect_drafts":true,"site_title":null,"site_url":null,"site_description":null,"default_og_image":null,"export_source_markdown":null}'

# --- settings: defaults without a file, a round trip, refusals, a damaged file ---
out="$(ipc <<REQ
{"cmd": "local_html_get_settings", "args": {}}
{"cmd": "local_html_default_destination_path", "args": {}}
REQ
)"
expect_line 1 '{"ok":{"schema_version":1,"destination_path":"'"$home"'/Documents/blog",'"$defaults_tail"'}' "$out"
expect_line 2 '{"ok":"'"$home"'/Documents/blog"}' "$out"
[ ! -e "$vault/.quillory/plugins" ] || fail "reading the settings wrote a file"

out="$(ipc <<REQ
{"cmd": "local_html_set_settings", "args": {"settings": {}}}
{"cmd": "local_html_get_settings", "args": {}}
{"cmd": "local_html_set_settings", "args": {"settings": {"siteTitle": "x"}}}
{"cmd": "local_html_set_settings", "args": {"settings": null}}
REQ
)"
expect_line 1 '{"ok":null}' "$out"
expect_line 2 '{"ok":{"schema_version":1,"destination_path":null,'"$defaults_tail"'}' "$out"
expect_line 3 '{"err":"invalid args `settings` for command `local_html_set_settings`: unknown field `siteTitle`, expected one of `schema_version`, `destination_path`, `flat_layout`, `auto_index`, `auto_feed`, `wikilink_mode`, `respect_drafts`, `site_title`, `site_url`, `site_description`, `default_og_image`, `export_source_markdown`","code":"invalid_args"}' "$out"
expect_line 4 '{"err":"invalid args `settings` for command `local_html_set_settings`: invalid type: null, expected struct LocalHtmlSettings","code":"invalid_args"}' "$out"
expected_file='{
  "schema_version": 1,
  "destination_path": null,
  "flat_layout": false,
  "auto_index": true,
  "auto_feed": true,
  "wikilink_mode": "link_if_resolved",
  "respect_drafts": true,
  "site_title": null,
  "site_url": null,
  "site_description": null,
  "default_og_image": null,
  "export_source_markdown": null
}'
[ "$(cat "$settings")" = "$expected_file" ] || fail "settings file: $(cat "$settings")"
[ -z "$(tail -c1 "$settings")" ] && fail "the settings file ends with a line break"
[ "$(ls -A "$publisher")" = "settings.json" ] || fail "a save left files beside the settings: $(ls -A "$publisher")"

printf '{"auto_feed": true,,}\n\x01' >"$settings"
cp "$settings" "$home/damaged.json"
out="$(ipc <<REQ
{"cmd": "local_html_get_settings", "args": {}}
{"cmd": "local_html_status", "args": {}}
REQ
)"
expect_line 1 '{"ok":{"schema_version":1,"destination_path":"'"$home"'/Documents/blog",'"$defaults_tail"'}' "$out"
expect_line 2 '{"ok":{"authenticated":true,"account_summary":"Publishing to '"$home"'/Documents/blog","quota_used_bytes":null,"quota_total_bytes":null}}' "$out"
copies=("$publisher"/.bak/settings-corrupt-*.json)
[ -e "${copies[0]}" ] || fail "no copy of the damaged settings was set aside"
for copy in "${copies[@]}"; do
  cmp -s "$copy" "$home/damaged.json" || fail "the set-aside copy differs from the damaged file"
done
cmp -s "$settings" "$home/damaged.json" || fail "the damaged settings file was changed"

# --- destination checks ---
mkdir -p "$vault/Notes" "$home/repo/.git"
ln -s "$vault" "$home/vault-link"
out="$(ipc <<REQ
{"cmd": "local_html_validate_destination", "args": {"dest": ""}}
{"cmd": "local_html_validate_destination", "args": {"dest": "Sites/blog"}}
{"cmd": "local_html_validate_destination", "args": {"dest": "/"}}
{"cmd": "local_html_validate_destination", "args": {"dest": "/etc"}}
{"cmd": "local_html_validate_destination", "args": {"dest": "$home"}}
{"cmd": "local_html_validate_destination", "args": {"dest": "$vault"}}
{"cmd": "local_html_validate_destination", "args": {"dest": "$vault/Notes"}}
{"cmd": "local_html_validate_destination", "args": {"dest": "$home/Sites/../vault/new"}}
{"cmd": "local_html_validate_destination", "args": {"dest": "$home/vault-link"}}
{"cmd": "local_html_validate_destination", "args": {"dest": "$home/repo/.git/site"}}
{"cmd": "local_html_validate_destination", "args": {"dest": "$home/Sites/blog"}}
{"cmd": "local_html_validate_destination", "args": {}}
REQ
)"
parent_home="$(dirname "$home")"
printf '{"lastOpenedVault": "%s"}' "$home/Sites/inner/vault" >"$home/.config/Quillory/settings.json"
parent_out="$(ipc <<REQ
{"cmd": "local_html_validate_destination", "args": {"dest": "$home/Sites/inner"}}
REQ
)"
printf '{"lastOpenedVault": "%s"}' "$vault" >"$home/.config/Quillory/settings.json"
inside='{"ok":{"kind":"refuse","message":"destination cannot be inside the vault — pick an external folder"}}'
expect_line 1 '{"ok":{"kind":"refuse","message":"destination is empty"}}' "$out"
expect_line 2 '{"ok":{"kind":"refuse","message":"destination must be an absolute path"}}' "$out"
expect_line 3 "{\"ok\":{\"kind\":\"refuse\",\"message\":\"destination cannot be system path '/'\"}}" "$out"
expect_line 4 "{\"ok\":{\"kind\":\"refuse\",\"message\":\"destination cannot be system path '/etc'\"}}" "$out"
expect_line 5 '{"ok":{"kind":"refuse","message":"destination cannot be the user home directory"}}' "$out"
expect_line 6 "$inside" "$out"
expect_line 7 "$inside" "$out"
expect_line 8 "$inside" "$out"
expect_line 9 "$inside" "$out"
expect_line 10 "{\"ok\":{\"kind\":\"refuse\",\"message\":\"destination is inside a '.git' directory — pick the repo root or a subfolder instead\"}}" "$out"
expect_line 11 '{"ok":{"kind":"ok"}}' "$out"
expect_line 12 '{"err":"invalid args `dest` for command `local_html_validate_destination`: command local_html_validate_destination missing required key dest","code":"invalid_args"}' "$out"
expect_line 1 '{"ok":{"kind":"refuse","message":"destination cannot contain the vault — pick an external folder"}}' "$parent_out"
[ ! -e "$home/Sites/blog" ] && [ ! -e "$vault/new" ] || fail "a destination check created a folder"

# --- manifests: save, load, list, delete; refusals write nothing ---
published="$vault/.quillory/published"
manifest='{"schema_version":1,"stable_id":"s1","user_id":"u1","slug":"trip","kind":"Note","tags":["travel"],"source_paths":["/notes/trip.md"],"publications":[{"publisher_id":"someone-else","publisher_display_name":"Else","url":"https://else.example/trip","version_id":"v1","files":{},"size_bytes":7,"published_at":"1700000000"}],"title":"dropped"}'
out="$(ipc <<REQ
{"cmd": "publish_load_manifest", "args": {"slug": "trip"}}
{"cmd": "publish_list_local", "args": {}}
{"cmd": "publish_save_manifest", "args": {"manifest": $manifest}}
{"cmd": "publish_load_manifest", "args": {"slug": "trip"}}
{"cmd": "publish_list_local", "args": {}}
{"cmd": "publish_save_manifest", "args": {"manifest": {"schema_version":1,"stable_id":"s","user_id":"u","slug":"x","kind":"Note","tags":[],"publications":[]}}}
REQ
)"
compact='{"schema_version":1,"stable_id":"s1","user_id":"u1","slug":"trip","kind":"Note","tags":["travel"],"source_paths":["/notes/trip.md"],"publications":[{"publisher_id":"someone-else","publisher_display_name":"Else","url":"https://else.example/trip","version_id":"v1","files":{},"size_bytes":7,"published_at":"1700000000"}]}'
expect_line 1 '{"ok":null}' "$out"
expect_line 2 '{"ok":[]}' "$out"
expect_line 3 '{"ok":null}' "$out"
expect_line 4 '{"ok":'"$compact"'}' "$out"
expect_line 5 '{"ok":['"$compact"']}' "$out"
expect_line 6 '{"err":"invalid args `manifest` for command `publish_save_manifest`: missing field `source_paths`","code":"invalid_args"}' "$out"
expected_manifest='{
  "schema_version": 1,
  "stable_id": "s1",
  "user_id": "u1",
  "slug": "trip",
  "kind": "Note",
  "tags": [
    "travel"
  ],
  "source_paths": [
    "/notes/trip.md"
  ],
  "publications": [
    {
      "publisher_id": "someone-else",
      "publisher_display_name": "Else",
      "url": "https://else.example/trip",
      "version_id": "v1",
      "files": {},
      "size_bytes": 7,
      "published_at": "1700000000"
    }
  ]
}'
[ "$(cat "$published/trip.manifest.json")" = "$expected_manifest" ] ||
  fail "manifest file: $(cat "$published/trip.manifest.json")"
[ -z "$(tail -c1 "$published/trip.manifest.json")" ] && fail "the manifest ends with a line break"
[ -d "$published/.tombstones" ] || fail "no tombstones folder"
[ "$(ls -A "$published")" = ".tombstones
trip.manifest.json" ] || fail "published folder holds: $(ls -A "$published")"

before="$(find "$vault" | sort)"
refusals=""
for slug in '../x' 'A' 'index' ''; do
  refusals+='{"cmd": "publish_save_manifest", "args": {"manifest": '"${manifest/\"slug\":\"trip\"/\"slug\":\"$slug\"}"'}}'$'\n'
  refusals+='{"cmd": "publish_load_manifest", "args": {"slug": "'"$slug"'"}}'$'\n'
  refusals+='{"cmd": "publish_delete_manifest", "args": {"slug": "'"$slug"'"}}'$'\n'
done
out="$(printf '%s' "$refusals" | ipc)"
for n in 1 2 3; do
  expect_line "$n" "{\"err\":\"schema/validation error: slug contains illegal char '.' (allowed: a-z 0-9 -)\",\"code\":\"other\"}" "$out"
done
for n in 4 5 6; do
  expect_line "$n" "{\"err\":\"schema/validation error: slug contains illegal char 'A' (allowed: a-z 0-9 -)\",\"code\":\"other\"}" "$out"
done
for n in 7 8 9; do
  expect_line "$n" "{\"err\":\"schema/validation error: slug 'index' is reserved\",\"code\":\"other\"}" "$out"
done
for n in 10 11 12; do
  expect_line "$n" '{"err":"schema/validation error: slug must be 1..=96 chars","code":"other"}' "$out"
done
[ "$(find "$vault" | sort)" = "$before" ] || fail "a refused slug changed the vault"

before_delete="$(date +%s)"
out="$(ipc <<REQ
{"cmd": "publish_delete_manifest", "args": {"slug": "trip"}}
{"cmd": "publish_load_manifest", "args": {"slug": "trip"}}
{"cmd": "publish_delete_manifest", "args": {"slug": "trip"}}
REQ
)"
expect_line 1 '{"ok":null}' "$out"
expect_line 2 '{"ok":null}' "$out"
expect_line 3 '{"ok":null}' "$out"
tombstone="$(ls "$published/.tombstones")"
secs="${tombstone#trip.}"
secs="${secs%.json}"
[[ "$tombstone" =~ ^trip\.[0-9]+\.json$ ]] && [ "$secs" -ge "$before_delete" ] ||
  fail "tombstone name: $tombstone"
[ "$(cat "$published/.tombstones/$tombstone")" = "$expected_manifest" ] || fail "tombstone content differs"

# --- the hosted stub records its manifest ---
out="$(ipc <<REQ
{"cmd": "publish_note_stub", "args": {"notePath": "$vault/Notes/My Daily_Note.MD", "opts": {"user_id": "ann", "tags": ["a"], "publisher_id": "hosted"}}}
{"cmd": "publish_note_stub", "args": {"notePath": "$vault/a.md", "opts": {"userId": "ann", "tags": [], "publisher_id": "hosted"}}}
REQ
)"
stub="$(printf '%s\n' "$out" | sed -n 1p)"
[[ "$stub" =~ ^\{\"ok\":\{\"url\":\"https://publish\.quillory\.example/u/ann/my-daily-note/\",\"version_id\":\"stub-([0-9]+)\",\"size_bytes\":0,\"published_at\":\"([0-9]+)\"\}\}$ ]] &&
  [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ] || fail "stub answer: $stub"
expect_line 2 '{"err":"invalid args `opts` for command `publish_note_stub`: missing field `user_id`","code":"invalid_args"}' "$out"
grep -q '"stable_id": "stub-'"${BASH_REMATCH[1]}"'"' "$published/my-daily-note.manifest.json" ||
  fail "stub manifest: $(cat "$published/my-daily-note.manifest.json")"
grep -qF "\"$vault/Notes/My Daily_Note.MD\"" "$published/my-daily-note.manifest.json" ||
  fail "the stub manifest does not name the note"

# --- status for the default, an absent and the home folder destination; the list ---
rm -f "$settings"
# A destination nobody chose is refused, naming it; the settings stay as they were.
out="$(ipc <<REQ
{"cmd": "local_html_set_settings", "args": {"settings": {"destination_path": "$home/.config/autostart"}}}
{"cmd": "local_html_set_settings", "args": {"settings": {"destination_path": "$home/Documents/blog/.."}}}
REQ
)"
expect_line 1 "{\"err\":\"the destination folder was not chosen in the folder dialog: $home/.config/autostart\",\"code\":\"not_chosen\"}" "$out"
expect_line 2 "{\"err\":\"the destination folder was not chosen in the folder dialog: $home/Documents/blog/..\",\"code\":\"not_chosen\"}" "$out"
[ ! -e "$settings" ] || fail "a refused destination was stored"
local_pub='{"publisher_id":"quillory-local-html-publisher","publisher_display_name":"Local HTML Publisher","url":"file://'"$home"'/Sites/blog/mine/","version_id":"v2","files":{},"size_bytes":42,"published_at":"1700000001"}'
out="$(ipc --place="$home" <<REQ
{"cmd": "local_html_status", "args": {}}
{"cmd": "local_html_set_settings", "args": {"settings": {"destination_path": null}}}
{"cmd": "local_html_status", "args": {}}
{"cmd": "local_html_set_settings", "args": {"settings": {"destination_path": "$home"}}}
{"cmd": "local_html_status", "args": {}}
{"cmd": "publish_save_manifest", "args": {"manifest": {"schema_version":1,"stable_id":"m1","user_id":"local","slug":"mine","kind":"Note","tags":["x"],"source_paths":[],"publications":[$local_pub]}}}
{"cmd": "local_html_list", "args": {}}
REQ
)"
status() { printf '{"ok":{"authenticated":true,"account_summary":%s,"quota_used_bytes":null,"quota_total_bytes":null}}' "$1"; }
expect_line 1 "$(status "\"Publishing to $home/Documents/blog\"")" "$out"
expect_line 3 "$(status '"No destination configured"')" "$out"
expect_line 5 "$(status '"✗ destination cannot be the user home directory"')" "$out"
expect_line 7 '{"ok":[{"stable_id":"m1","title":"","kind":"Note","slug":"mine","url":"file://'"$home"'/Sites/blog/mine/","tags":["x"],"size_bytes":42,"published_at":"1700000001"}]}' "$out"
[ ! -e "$home/Documents/blog" ] || fail "the status created the destination"

# --- the publisher's settings folder is no plug-in ---
python3 - "$home/reserved.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("manifest.json", '{"id":"quillory-local-html-publisher","name":"X","version":"1.0.0"}')
    z.writestr("main.js", "export default function activate() {}")
PY
out="$(ipc --place="$home/reserved.zip" <<REQ
{"cmd": "install_plugin_from_zip", "args": {"zipPath": "$home/reserved.zip", "vaultPath": "$vault"}}
{"cmd": "uninstall_plugin", "args": {"vaultPath": "$vault", "pluginId": "quillory-local-html-publisher"}}
REQ
)"
reserved="{\"err\":\"plugin id 'quillory-local-html-publisher' is reserved for the local HTML publisher's settings\",\"code\":\"other\"}"
expect_line 1 "$reserved" "$out"
expect_line 2 "$reserved" "$out"
[ -f "$settings" ] || fail "the publisher's settings were removed"

# --- a recorded vault path that is empty or relative is never taken against the
# working folder: the publisher works on the vault the tool opened, the default one ---
for recorded in "" "vault"; do
  printf '{"lastOpenedVault": "%s"}' "$recorded" >"$home/.config/Quillory/settings.json"
  out="$(cd "$home" && ipc <<REQ
{"cmd": "publish_save_manifest", "args": {"manifest": $manifest}}
{"cmd": "local_html_set_settings", "args": {"settings": {}}}
REQ
)"
  expect_line 1 '{"ok":null}' "$out"
  expect_line 2 '{"ok":null}' "$out"
done
[ -f "$home/Documents/Quillory/.quillory/published/trip.manifest.json" ] ||
  fail "the manifest did not go into the default vault"
[ ! -e "$home/.quillory" ] && [ ! -e "$home/vault/.quillory/published/trip.manifest.json" ] ||
  fail "an empty or relative vault path wrote into the working folder"
echo "publishing.sh: ok"
